#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

// An ASS/SSA script split into the parts the timed-text conversion reads:
// the play resolution, the styles (by their Format line) and the events.
// Any bytes are accepted; what does not fit the format is skipped.
class VLASSScript {
public:
    struct Style {
        QByteArray name;
        QByteArray fontName;
        double fontSize = 0;
        uint32_t primaryColour = 0xFFFFFF; // &HAABBGGRR
        uint32_t secondaryColour = 0;
        uint32_t outlineColour = 0;
        uint32_t backColour = 0;
        int bold = 0;
        int italic = 0;
        int underline = 0;
        int strikeOut = 0;
        int alignment = 2; // numeric keypad (SSA's legacy values converted)
        int marginL = 0;
        int marginR = 0;
        int marginV = 0;
    };

    struct Dialog {
        int readOrder = 0;
        int layer = 0;
        int64_t start = 0; // centiseconds; events of a script only
        int64_t end = 0;
        QByteArray style;
        QByteArray name;
        int marginL = 0;
        int marginR = 0;
        int marginV = 0;
        QByteArray effect;
        QByteArray text;
    };

    // Splits a script header or whole script. None when it has no section
    // header ("[Script Info]", "[V4+ Styles]", "[Events]"...).
    static std::optional<VLASSScript> parse(const QByteArray &script);

    // Splits one event as FFmpeg's decoders give it:
    // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"; the
    // text is everything after the eighth comma. None with fewer fields.
    static std::optional<Dialog> splitDialog(const QByteArray &line);

    int playResX = 0;
    int playResY = 0;
    QList<Style> styles;
    QList<Dialog> dialogs;
};
