/*
 * Feeds subtitle event text with ASS override tags to VLTimedTextSampleBuilder and compares the
 * resulting sample byte by byte. The small helpers assemble the expected sample from big-endian
 * fields: a 16-bit text length, the UTF-8 text, then an optional "styl" box and an optional "tbox"
 * box. Boxes open with a 32-bit size that counts their own header, so a change of layout shows up
 * in the helpers and in the size bounds of the last two tests alike.
 */
#include <VLMedia/conversion/VLTimedTextSampleBuilder.h>

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray build(const QByteArray &event, bool obey = true, uint64_t width = 1920, uint64_t height = 1080,
                 uint64_t sourceWidth = 0, uint64_t sourceHeight = 0)
{
    // The builder's settings take the source size before the destination size, the reverse of this
    // helper's parameters.
    VLTimedTextSampleBuilder builder({obey, sourceWidth, sourceHeight, width, height});
    builder.addEventText(event);
    return builder.sample();
}

// Builds binary data from integers, because a string literal would end at its first zero byte.
// Values above 127 keep their low eight bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The size 16 is the 8-byte box header plus four 16-bit edges, in the order top, left, bottom,
// right.
QByteArray tbox(int top, int left, int bottom, int right)
{
    return bytes({0, 0, 0, 16}) + "tbox"
           + bytes({top >> 8, top & 0xFF, left >> 8, left & 0xFF, bottom >> 8, bottom & 0xFF, right >> 8, right & 0xFF});
}

// One 12-byte record: start and end offsets, font id 1, style flags (1 bold, 2 italic), font size
// and RGBA.
QByteArray styleRecord(int start, int end, int flags, int size, int r, int g, int b, int a)
{
    return bytes({start >> 8, start & 0xFF, end >> 8, end & 0xFF, 0, 1, flags, size, r, g, b, a});
}

} // namespace

TEST(TimedTextSampleBuilder, ItalicRunGivesTwoStyleRecordsAndNoTextBox)
{
    // The box size 0x22 is 34: 8 bytes of header, 2 of record count and two records of 12. The
    // second record covers offsets 2 to 8, the six characters of " there".
    const QByteArray expected = bytes({0, 8}) + "Hi there" + bytes({0, 0, 0, 0x22}) + "styl" + bytes({0, 2})
                                + styleRecord(0, 2, 2, 0x18, 255, 255, 255, 255)
                                + styleRecord(2, 8, 0, 0x18, 255, 255, 255, 255);
    EXPECT_EQ(build("{\\i1}Hi{\\i0} there"), expected);
}

// The box is a third of the picture each way, 640x360 here, and is clipped to the picture. Without
// an alignment tag a position is the box's centre: y 1000 gives 820 to 1180, cut to 1080. A move
// counts as its midpoint: (100,100) to (300,300) gives centre (200,200), so left would be -120 and
// becomes 0.
TEST(TimedTextSampleBuilder, TextBoxes)
{
    struct Case {
        const char *event;
        bool obey;
        QByteArray box;
    } cases[] = {
        {"{\\an5}Hi", true, tbox(360, 640, 720, 1280)},
        {"{\\an5}Hi", false, {}},
        {"Hi", true, {}},
        // Keypad: 1-3 is the bottom row, 7-9 the top row.
        {"{\\an2}Hi", true, tbox(720, 640, 1080, 1280)},
        {"{\\an8}Hi", true, tbox(0, 640, 360, 1280)},
        {"{\\an7}Hi", true, tbox(0, 0, 360, 640)},
        {"{\\an3}Hi", true, tbox(720, 1280, 1080, 1920)},
        // A position is the anchor the alignment names.
        {"{\\pos(960,1000)}Hi", true, tbox(820, 640, 1080, 1280)},
        {"{\\an1\\pos(100,1000)}Hi", true, tbox(640, 100, 1000, 740)},
        {"{\\an9\\pos(1800,50)}Hi", true, tbox(50, 1160, 410, 1800)},
        {"{\\move(100,100,300,300)}Hi", true, tbox(20, 0, 380, 520)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(build(c.event, c.obey), bytes({0, 2}) + "Hi" + c.box);
    }
}

// In the first case 480 * 1920 / 960 is 960 and 500 * 1080 / 540 is 1000, the same box as the
// unscaled position. In the last, the centre stops at 65535, the largest 16-bit value.
TEST(TimedTextSampleBuilder, PositionsScaleFromTheSourceSize)
{
    // 960x540 source on a 1920x1080 destination; without a source size the
    // destination's is taken, and without either nothing is scaled.
    EXPECT_EQ(build("{\\pos(480,500)}Hi", true, 1920, 1080, 960, 540), bytes({0, 2}) + "Hi" + tbox(820, 640, 1080, 1280));
    EXPECT_EQ(build("{\\pos(960,1000)}Hi", true, 1920, 1080, 0, 0), bytes({0, 2}) + "Hi" + tbox(820, 640, 1080, 1280));
    EXPECT_TRUE(build("{\\pos(5,5)}Hi", true, 0, 0).startsWith(bytes({0, 2}) + "Hi"));
    // Huge coordinates are limited, neither overflowing nor wrapping.
    EXPECT_EQ(build("{\\pos(2000000000,2000000000)}Hi", true, 1920, 1080, 1, 1),
              bytes({0, 2}) + "Hi" + tbox(65535 - 180, 65535 - 320, 1080, 1920));
}

// ASS writes colours as blue, green, red, so 0000FF is red. Its alpha counts transparency and is
// inverted: 255 - 0x80 is 127. A tag that leaves the style plain still yields one record.
TEST(TimedTextSampleBuilder, ColourAndAlphaFromThePrimaryColourOnly)
{
    struct Case {
        const char *event;
        int r, g, b, a;
    } cases[] = {
        {"{\\c&H0000FF&}X", 255, 0, 0, 255},
        {"{\\1c&H00FF00&}X", 0, 255, 0, 255},
        {"{\\3c&H000000&}X", 255, 255, 255, 255},  // outline colour
        {"{\\alpha&H00&}X", 255, 255, 255, 255},   // ASS 00 is opaque
        {"{\\alpha&H80&}X", 255, 255, 255, 127},
        {"{\\1a&HFF&}X", 255, 255, 255, 0},
        {"{\\3a&HFF&}X", 255, 255, 255, 255},      // outline alpha
        {"{\\b0}X", 255, 255, 255, 255},           // closing without opening stays plain
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        const QByteArray expected = bytes({0, 1}) + "X" + bytes({0, 0, 0, 22}) + "styl" + bytes({0, 1})
                                    + styleRecord(0, 1, 0, 24, c.r, c.g, c.b, c.a);
        EXPECT_EQ(build(c.event), expected);
    }
}

// In the last case "é" takes two bytes, so the text length is 5 while the record ends at offset 4.
// Switching italic off where it was never on leaves the style bold, hence a single record.
TEST(TimedTextSampleBuilder, RunsAreMergedAndBounded)
{
    // Thousands of alternating runs: the style box stays within its 340
    // records, the text within 2047 bytes, and the records cover the text.
    QByteArray event;
    for (int i = 0; i < 3000; ++i)
        event += (i % 2) ? "{\\b0}b" : "{\\b1}a";
    const QByteArray sample = build(event);
    // The casts matter: 2047 is 07 FF, and a signed 0xFF would extend to -1 and spoil the result.
    const int textLength = (uchar(sample[0]) << 8) | uchar(sample[1]);
    EXPECT_EQ(textLength, 2047);
    const QByteArray styl = sample.mid(2 + textLength);
    const int count = (uchar(styl[8]) << 8) | uchar(styl[9]);
    EXPECT_EQ(count, VLTimedTextSampleBuilder::MaxStyleRecords);
    EXPECT_EQ(styl.size(), 10 + 12 * count);
    // Records start at byte 10 of the box, after size, type and count; a record's end offset is
    // its third and fourth byte.
    const int lastEnd = (uchar(styl[10 + 12 * (count - 1) + 2]) << 8) | uchar(styl[10 + 12 * (count - 1) + 3]);
    EXPECT_EQ(lastEnd, 2047);

    // Runs of one style share a record: UTF-16 offsets count "é" as one.
    EXPECT_EQ(build("{\\b1}é{\\i0}x\\Ny"), bytes({0, 5}) + QByteArray("é") + "x\ny" + bytes({0, 0, 0, 22}) + "styl"
                                               + bytes({0, 1}) + styleRecord(0, 4, 1, 24, 255, 255, 255, 255));
}

TEST(TimedTextSampleBuilder, GarbageNeverOverflowsTheSample)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(9);
    // The two bytes of "é" are drawn separately, so malformed UTF-8 is common, and the subtraction
    // of one below leaves out the terminating zero.
    const char alphabet[] = "{}\\()&H,0123456789abcinupos movealphafnrN \xC3\xA9\xFF";
    for (int round = 0; round < 400; ++round) {
        QByteArray event;
        const int length = int(random() % 6000);
        for (int i = 0; i < length; ++i)
            event.append(random() % 4 ? alphabet[random() % (sizeof alphabet - 1)] : char(random()));
        VLTimedTextSampleBuilder builder({bool(random() % 2), random() % 3000, random() % 3000, random() % 3000,
                                          random() % 3000});
        builder.addEventText(event);
        builder.addLineBreak();
        // Adding text after a possibly full first event checks that the limits hold for the whole
        // sample, not for each call.
        builder.addEventText(event.left(100));
        const QByteArray &sample = builder.sample();
        ASSERT_LE(sample.size(), 2 + 2047 + 10 + 12 * 340 + 16);
        if (!sample.isEmpty()) {
            const int textLength = (uchar(sample[0]) << 8) | uchar(sample[1]);
            ASSERT_LE(textLength, 2047);
            ASSERT_LE(2 + textLength, sample.size());
        }
    }
}
