#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>

// Walks the text of an ASS event: text runs, line breaks and the override
// blocks "{\...}", reporting each through the callbacks that are set. Each
// tag must end at "\" or "}"; an unknown tag is skipped. "\h" and other
// escapes stay in the text. The text is UTF-8; runs are byte ranges of it.
class VLASSOverrideParser {
public:
    struct Callbacks {
        std::function<void(const QByteArray &run)> text;
        std::function<void(bool forced)> newLine; // \N forced, \n not
        // 'b', 'i', 'u' or 's'; close 1 for "0", 0 for "1", -1 without a value
        std::function<void(char style, int close)> style;
        // &HBBGGRR& (0xFFFFFFFF without a value) and the colour number 1 to 4
        std::function<void(uint32_t colour, int number)> color;
        // 0-255, -1 without a value, and the alpha number (0 for \alpha)
        std::function<void(int alpha, int number)> alpha;
        std::function<void(const std::optional<QByteArray> &name)> fontName; // none resets
        std::function<void(int size)> fontSize; // -1 without a value
        // numeric-keypad alignment (legacy \a values converted), -1 without a value
        std::function<void(int alignment)> alignment;
        std::function<void(const QByteArray &style)> cancelOverrides;
        // \pos(x,y) arrives as a move with equal points and times -1
        std::function<void(int x1, int y1, int x2, int y2, int t1, int t2)> move;
        std::function<void(int x, int y)> origin;
        std::function<void()> end;
    };

    // Returns false, without the end callback, when an override block is not
    // closed; the runs before it have been reported.
    static bool parse(const Callbacks &callbacks, const QByteArray &text);
};
