#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

// Builds one 3GPP timed-text sample (TS 26.245) from the events of one ASS
// subtitle rectangle: the text runs and line breaks of each event become the
// sample text, the inline override codes become `styl` style records and,
// when the destination keeps the source formatting, a `tbox` text box from
// the alignment or position overrides.
//
// The output is bounded whatever the input: at most 2047 bytes of text (runs
// that do not fit are dropped), at most 340 style records (runs that share
// the previous record's style extend it; once the box is full the last record
// is extended), so a sample never exceeds 2 + 2047 + 10 + 12 * 340 + 16 bytes.
// Colour and alpha come from the primary colour overrides only, and the tx3g
// alpha is 255 minus the ASS alpha. Text-box placement follows the ASS
// numeric keypad (1-3 bottom row, 7-9 top row).
//
// Not thread-safe; one builder per rectangle.
class VLTimedTextSampleBuilder {
public:
    struct Geometry {
        bool obeyFormatting = false;
        // Coordinate space of position overrides; 0 takes the destination's.
        uint64_t sourceWidth = 0;
        uint64_t sourceHeight = 0;
        // Coordinate space of the text box.
        uint64_t destinationWidth = 0;
        uint64_t destinationHeight = 0;
    };

    static constexpr int TextCapacity = 2048;
    static constexpr int MaxStyleRecords = 340;

    explicit VLTimedTextSampleBuilder(const Geometry &geometry);

    // Runs the override parser over one event's text; the sample is
    // re-assembled at the end of each event. Events accumulate.
    void addEventText(const QByteArray &text);
    // Starts a new line between the texts of two rectangles.
    void addLineBreak() { newLine(); }
    // Adds the dialog text of one decoded ASS event line (a subtitle
    // rectangle), on a line of its own after earlier text; a line without
    // dialog adds nothing.
    void addASSEvent(const char *event);
    // Whether an ASS event has added text.
    bool hasEventText() const { return m_hasEventText; }

    // The assembled sample; empty until an event has ended.
    const QByteArray &sample() const { return m_sample; }

    // The override-code callbacks, public for tests.
    void text(const QByteArray &run);
    void newLine();
    void style(char style, int close);
    void color(uint32_t colour, int number);
    void alpha(int alpha, int number);
    void fontSize(int size);
    void alignment(int alignment);
    void move(int x1, int y1, int x2, int y2, int t1, int t2);
    void end();

    // The timed-text sample of plain text: its length and UTF-8 bytes.
    static QByteArray plainSample(const QByteArray &utf8);
    // The empty sample: a text length of 0.
    static QByteArray emptySample() { return QByteArray(2, '\0'); }

private:
    struct StyleRecord {
        uint16_t startChar = 0;
        uint16_t endChar = 0;
        uint16_t fontId = 0;
        uint8_t faceFlags = 0;
        uint8_t fontSize = 0;
        uint8_t red = 0, green = 0, blue = 0, alpha = 0;
        bool sameStyle(const StyleRecord &other) const
        {
            return fontId == other.fontId && faceFlags == other.faceFlags && fontSize == other.fontSize
                   && red == other.red && green == other.green && blue == other.blue && alpha == other.alpha;
        }
    };

    Geometry m_geometry;
    QByteArray m_sample;
    bool m_stylesChanged = false;
    bool m_hasEventText = false;
    std::array<StyleRecord, MaxStyleRecords> m_styles{};
    int m_styleCount = 0;
    uint16_t m_x = 0;
    uint16_t m_y = 0;
    uint8_t m_alignment = 0;
    QByteArray m_text;
    uint16_t m_characters = 0;
    uint16_t m_fontId = 1;
    uint8_t m_fontSize = 24;
    uint8_t m_red = 255, m_green = 255, m_blue = 255, m_alpha = 255;
    uint8_t m_bold = 0, m_italic = 0, m_underline = 0, m_strikeout = 0;
};
