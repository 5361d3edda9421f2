/*
 * Turns the override-parser callbacks for ASS event text into the bytes of one tx3g sample: a
 * length-prefixed UTF-8 text, then optional `styl` and `tbox` boxes. addASSEvent() extracts the
 * dialog text and addEventText() routes the parser's callbacks to the members here. Text and style
 * runs pile up in member buffers, while style(), color(), alpha() and fontSize() change only the
 * state that later runs copy. end() rebuilds the whole sample from what has gathered, so it has to
 * come after the runs and overrides it is meant to include.
 */
#include "VLTimedTextSampleBuilder.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/bitstream/VLASSOverrideParser.h>
#include <VLMedia/bitstream/VLASSScript.h>

#include <QStringDecoder>

#include <algorithm>

namespace {
// Writes the high byte first whatever the machine's own byte order, as the sample's fields are
// big-endian: 0x0123 becomes 01 23. Bits above the low 16 are dropped, so callers keep their
// values in range.
void appendUInt16(QByteArray &out, uint32_t value)
{
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

void appendUInt32(QByteArray &out, uint32_t value)
{
    appendUInt16(out, value >> 16);
    appendUInt16(out, value & 0xFFFF);
}

// Length in UTF-16 units, or 0 when the bytes are not valid UTF-8.
int utf16Length(const QByteArray &utf8)
{
    // Stateless makes a sequence cut off at the end of the run count as an error instead of being
    // held back for a next call. A two-byte "é" counts as 1, a four-byte emoji as 2.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    return decoder.hasError() ? 0 : int(text.size());
}

// Saturates instead of wrapping: -5 becomes 0 and 70000 becomes 65535, so a position far off the
// picture stays at its edge of the range.
uint16_t clampToUInt16(int64_t value)
{
    return uint16_t(std::clamp<int64_t>(value, 0, 0xFFFF));
}
} // namespace

VLTimedTextSampleBuilder::VLTimedTextSampleBuilder(const Geometry &geometry) : m_geometry(geometry)
{
    // A missing source size takes the destination's, which makes the scaling in move() a factor of
    // one. It stays 0 only when both are 0, and move() tests for that before it divides.
    if (!m_geometry.sourceWidth)
        m_geometry.sourceWidth = m_geometry.destinationWidth;
    if (!m_geometry.sourceHeight)
        m_geometry.sourceHeight = m_geometry.destinationHeight;
}

void VLTimedTextSampleBuilder::addEventText(const QByteArray &text)
{
    VLASSOverrideParser::Callbacks callbacks;
    callbacks.text = [this](const QByteArray &run) { this->text(run); };
    callbacks.newLine = [this](bool) { newLine(); };
    callbacks.style = [this](char s, int close) { style(s, close); };
    callbacks.color = [this](uint32_t colour, int number) { color(colour, number); };
    callbacks.alpha = [this](int value, int number) { alpha(value, number); };
    // Font names, style resets and origins are only logged; they leave the sample as it is.
    callbacks.fontName = [](const std::optional<QByteArray> &name) {
        if (name)
            VLMEDIA_LOG_INFO("vl_text_font_name_cb: %@", *name);
        else
            VLMEDIA_LOG_INFO("vl_text_font_name_cb reset");
    };
    callbacks.fontSize = [this](int size) { fontSize(size); };
    callbacks.alignment = [this](int value) { alignment(value); };
    callbacks.cancelOverrides = [](const QByteArray &styleName) {
        VLMEDIA_LOG_INFO("vl_text_cancel_overrides_cb: %@", styleName);
    };
    callbacks.move = [this](int x1, int y1, int x2, int y2, int t1, int t2) { move(x1, y1, x2, y2, t1, t2); };
    callbacks.origin = [](int x, int y) { VLMEDIA_LOG_INFO("vl_text_origin_cb: %d %d", x, y); };
    callbacks.end = [this] { end(); };
    VLASSOverrideParser::parse(callbacks, text);
}

void VLTimedTextSampleBuilder::text(const QByteArray &run)
{
    // One byte of TextCapacity stays unused, so the text ends at 2047 bytes. A run that does not
    // fit is dropped whole, never split inside a character: with 2040 bytes held, 7 are free and a
    // run of 8 is left out.
    const int64_t freeSpace = int64_t(TextCapacity - 1) - m_text.size();
    if (run.size() > freeSpace) {
        VLMEDIA_LOG_INFO("Subtitle too long: %d (free: %lu)", int(run.size()), uint64_t(std::max<int64_t>(freeSpace, 0)));
        return;
    }
    // Style records count UTF-16 units while the sample's text length counts bytes, so the two are
    // tracked apart, in m_characters and m_text.
    const int n = utf16Length(run);
    StyleRecord record;
    record.startChar = m_characters;
    record.endChar = uint16_t(m_characters + n);
    record.fontId = m_fontId;
    // The bits are bold 1, italic 2 and underline 4, so bold underlined text gives 5. Strikeout
    // has no bit here.
    record.faceFlags = uint8_t((m_bold > 0 ? 1 : 0) | (m_italic > 0 ? 2 : 0) | (m_underline > 0 ? 4 : 0));
    record.fontSize = m_fontSize;
    record.red = m_red;
    record.green = m_green;
    record.blue = m_blue;
    record.alpha = m_alpha;
    // Runs of one style share a record, and a full style box extends its last
    // record: a line of thousands of tiny runs must not overflow the sample.
    if (m_styleCount > 0 && (m_styles[size_t(m_styleCount - 1)].sameStyle(record) || m_styleCount == MaxStyleRecords))
        m_styles[size_t(m_styleCount - 1)].endChar = record.endChar;
    else
        m_styles[size_t(m_styleCount++)] = record;
    // Runs "Hi" and "you" with a line break between them cover characters 0-2 and 3-6; in one
    // style they become a single record 0-6, which takes in the break.
    m_text.append(run);
    m_characters = record.endChar;
}

void VLTimedTextSampleBuilder::newLine()
{
    // Keeps to the same limit as text(): a break is added only up to 2046 bytes, and one that does
    // not fit is dropped without a count, so offsets still match the text.
    if (TextCapacity - m_text.size() >= 2) {
        m_text.append('\n');
        ++m_characters;
    }
}

void VLTimedTextSampleBuilder::style(char style, int close)
{
    uint8_t *counter = nullptr;
    switch (style) {
    case 'b': counter = &m_bold; break;
    case 'i': counter = &m_italic; break;
    case 'u': counter = &m_underline; break;
    case 's': counter = &m_strikeout; break;
    default: VLMEDIA_LOG_INFO("encounterd unknown stlye: %@", QString(QChar::fromLatin1(style))); break;
    }
    // Saturating: a closing override without an opening one ("{\b0}" on
    // plain text) must not wrap the counter into "on".
    if (counter && close == 1 && *counter > 0)
        --*counter;
    else if (counter && close == 0 && *counter < 0xFF)
        ++*counter;
    m_stylesChanged = true;
}

void VLTimedTextSampleBuilder::color(uint32_t colour, int number)
{
    // Outline, shadow and secondary colours are not the text's colour.
    if (number == 1) {
        // ASS colours hold blue, green and red from the high byte down, so 0x0000FF is pure red.
        m_red = uint8_t(colour & 0xFF);
        m_green = uint8_t((colour >> 8) & 0xFF);
        m_blue = uint8_t((colour >> 16) & 0xFF);
    }
    m_stylesChanged = true;
}

void VLTimedTextSampleBuilder::alpha(int value, int number)
{
    // ASS alpha 00 is opaque, tx3g alpha 255 is; "\alpha" sets every colour's
    // alpha, the primary's among them. Without a value the default returns.
    if (number == 0 || number == 1)
        m_alpha = value < 0 ? 255 : uint8_t(255 - (value & 0xFF));
    m_stylesChanged = true;
}

void VLTimedTextSampleBuilder::fontSize(int size)
{
    VLMEDIA_LOG_INFO("vl_text_font_size_cb: %d", size);
    // Without a value the default size returns.
    m_fontSize = size < 0 ? 24 : uint8_t(size & 0xFF);
    m_stylesChanged = true;
}

void VLTimedTextSampleBuilder::alignment(int value)
{
    if (value >= 1 && value <= 9)
        m_alignment = uint8_t(value);
    else
        VLMEDIA_LOG_WARN("invalid subtitle alignment: %d", value);
}

void VLTimedTextSampleBuilder::move(int x1, int y1, int x2, int y2, int t1, int t2)
{
    VLMEDIA_LOG_INFO("vl_text_move_cb: %d %d %d %d %d %d", x1, y1, x2, y2, t1, t2);
    // 64-bit arithmetic keeps the midpoint sum and the scaling products below from overflowing
    // int.
    int64_t x = x1;
    int64_t y = y1;
    if (x1 != x2 || y1 != y2) {
        VLMEDIA_LOG_WARN("subtitle movement not supported by tx3g. using midpoint.");
        x = (int64_t(x1) + x2) / 2;
        y = (int64_t(y1) + y2) / 2;
    }
    // Without a coordinate space on either side the position cannot be
    // scaled; it is taken as it stands.
    if (m_geometry.sourceWidth)
        x = x * int64_t(m_geometry.destinationWidth) / int64_t(m_geometry.sourceWidth);
    // Each axis is scaled on its own: with a source 288 high and a destination 1080 high, y 144
    // becomes 540.
    if (m_geometry.sourceHeight)
        y = y * int64_t(m_geometry.destinationHeight) / int64_t(m_geometry.sourceHeight);
    m_x = clampToUInt16(x);
    m_y = clampToUInt16(y);
}

void VLTimedTextSampleBuilder::end()
{
    // Starting afresh lets end() run once per event: each pass writes the text of all events so
    // far, not just the newest.
    m_sample.clear();
    appendUInt16(m_sample, uint32_t(m_text.size()));
    m_sample.append(m_text);
    // Without any style override the box is left out. Its size is 10 bytes of header (size, type,
    // record count) plus 12 per record, so two records give 34. The fields of a record must keep
    // this order and width.
    if (m_stylesChanged) {
        appendUInt32(m_sample, uint32_t(10 + 12 * m_styleCount));
        m_sample.append("styl", 4);
        appendUInt16(m_sample, uint32_t(m_styleCount));
        for (int i = 0; i < m_styleCount; ++i) {
            const StyleRecord &r = m_styles[size_t(i)];
            appendUInt16(m_sample, r.startChar);
            appendUInt16(m_sample, r.endChar);
            appendUInt16(m_sample, r.fontId);
            m_sample.append(char(r.faceFlags));
            m_sample.append(char(r.fontSize));
            m_sample.append(char(r.red));
            m_sample.append(char(r.green));
            m_sample.append(char(r.blue));
            m_sample.append(char(r.alpha));
        }
    }

    // Box edges are 16-bit fields, so the picture size is capped before thirds are taken from it.
    const int64_t w = int64_t(std::min<uint64_t>(m_geometry.destinationWidth, 0xFFFF));
    const int64_t h = int64_t(std::min<uint64_t>(m_geometry.destinationHeight, 0xFFFF));
    int64_t top = 0, left = 0, bottom = 0, right = 0;
    // Both coordinates at 0 mean no position: the box is then the ninth of the picture the
    // alignment names. In 1920x1080, alignment 2 gives left 640, right 1280, top 720, bottom 1080.
    if (m_x == 0 && m_y == 0) {
        if (m_alignment != 0) {
            switch (m_alignment % 3) {
            case 1: left = 0; right = w / 3; break;
            case 2: left = w / 3; right = 2 * w / 3; break;
            default: left = 2 * w / 3; right = w; break;
            }
            if (m_alignment <= 3) {
                top = 2 * h / 3;
                bottom = h;
            } else if (m_alignment <= 6) {
                top = h / 3;
                bottom = 2 * h / 3;
            } else {
                top = 0;
                bottom = h / 3;
            }
        }
    } else {
        // A position without an alignment is treated as the centre of the text. The 5 is stored,
        // so it also holds for later events until another alignment arrives.
        if (m_alignment == 0)
            m_alignment = 5;
        const int64_t x = m_x;
        const int64_t y = m_y;
        // The position is the anchor the keypad alignment names: the bottom
        // of the text for 1-3, its left edge for 1, 4 and 7.
        if (m_alignment <= 3) {
            top = std::max<int64_t>(y - h / 3, 0);
            bottom = y;
        } else if (m_alignment <= 6) {
            top = std::max<int64_t>(y - h / 6, 0);
            bottom = std::min<int64_t>(y + h / 6, h);
        } else {
            top = y;
            bottom = std::min<int64_t>(y + h / 3, h);
        }
        // Modulo 3 gives the keypad column: 1 left, 2 centre, 0 right. At x 960 in a width of
        // 1920, column 2 spans 640 to 1280.
        switch (m_alignment % 3) {
        case 1: left = x; right = std::min<int64_t>(x + w / 3, w); break;
        case 2:
            left = std::max<int64_t>(x - w / 6, 0);
            right = std::min<int64_t>(x + w / 6, w);
            break;
        default: left = std::max<int64_t>(x - w / 3, 0); right = x; break;
        }
    }

    if (!m_geometry.obeyFormatting)
        return;
    const uint16_t t = clampToUInt16(top), l = clampToUInt16(left), b = clampToUInt16(bottom), r = clampToUInt16(right);
    // All four edges are 0 when neither alignment nor position was given; the sample then carries
    // no box.
    if (!t && !l && !b && !r)
        return;
    VLMEDIA_LOG_INFO("subtitle rect: %d - %d, %d - %d", int(t), int(b), int(l), int(r));
    // 16 is the whole box: 4 bytes of size, 4 of type and four 16-bit edges, in the order top,
    // left, bottom, right.
    appendUInt32(m_sample, 16);
    m_sample.append("tbox", 4);
    appendUInt16(m_sample, t);
    appendUInt16(m_sample, l);
    appendUInt16(m_sample, b);
    appendUInt16(m_sample, r);
}

QByteArray VLTimedTextSampleBuilder::plainSample(const QByteArray &utf8)
{
    QByteArray sample;
    // The length field has 16 bits, so longer text is cut to 65535 bytes; TextCapacity does not
    // apply here.
    const QByteArray text = utf8.left(0xFFFF);
    appendUInt16(sample, uint32_t(text.size()));
    sample.append(text);
    return sample;
}

void VLTimedTextSampleBuilder::addASSEvent(const char *event)
{
    if (!event || !*event)
        return;
    const std::optional<VLASSScript::Dialog> dialog = VLASSScript::splitDialog(QByteArray(event));
    if (!dialog)
        return;
    // The break goes in before the new text, so the first event has none ahead of it and the last
    // none after it.
    if (m_hasEventText)
        addLineBreak();
    addEventText(dialog->text);
    m_hasEventText = true;
}
