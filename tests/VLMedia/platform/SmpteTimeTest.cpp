/*
 * Checks the conversion between time code text and VLTime in both directions. Parsing is held to a
 * table of texts and milliseconds and must yield a timescale of 1000; rejected text must yield an
 * invalid time, with or without a log record. Formatting is held to a table of its own, and a last
 * test joins the two directions.
 */
#include "TestSupport.h"

#include <VLMedia/platform/VLSmpteTime.h>

#include <gtest/gtest.h>

TEST(SmpteTest, ParsesTimeCodes)
{
    struct Case {
        const char *text;
        int64_t milliseconds;
    };
    // "1:2:3" is 3600 + 120 + 3 = 3723 s. Digits after the separator are a fraction by their
    // count, so ".5" is 500 ms and ".05" is 50 ms; in "0:0:1::5" the second colon makes the 5
    // hundredths.
    const Case cases[] = {
        {"01:02:03.500", 3723500},
        {"1:2:3", 3723000},
        {"00:00:05.05", 5050},
        {"00:00:05.5", 5500},
        {"00:00:10:12", 10120}, // a frames field reads as a decimal fraction
        {"1.2.3", 3723000},
        {"00:01:02,500", 62000}, // the comma ends the scan
        {"00:00:01.500 extra", 1500},
        {"0:0:1::5", 1050}, // the fraction's divisor counts the separators after the first
        {"00:00:00.0004", 0},
        {"100:00:00", 360000000},
    };
    for (const Case &c : cases) {
        const VLTime time = CMTimeFromSmpteString(QString::fromLatin1(c.text));
        ASSERT_TRUE(time.isNumeric()) << c.text;
        EXPECT_EQ(time.timescale, 1000) << c.text;
        EXPECT_EQ(time.value, c.milliseconds) << c.text;
    }
}

TEST(SmpteTest, RejectsTextWithoutThreeNumbers)
{
    vltest::LogCapture log;
    // A leading space is refused although three numbers follow it, while trailing text is accepted
    // by the cases above.
    for (const char *text : {"12:34", "", " 1:2:3", "a:b:c", "1:2:"}) {
        // Cleared for each text, so a message left by the one before cannot satisfy the check.
        log.clear();
        EXPECT_FALSE(CMTimeFromSmpteString(QString::fromLatin1(text)).isValid()) << text;
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse Timestamp %1!").arg(QString::fromLatin1(text)))) << text;
    }
    log.clear();
    // A null string is rejected too, but without a log record.
    EXPECT_FALSE(CMTimeFromSmpteString(QString()).isValid());
    EXPECT_TRUE(log.records().empty());
}

TEST(SmpteTest, FormatsTimes)
{
    struct Case {
        VLTime time;
        const char *text;
    };
    // 90061 s is 25 h 1 min 1 s, printed as hour 01. 1001/30000 s is 33.37 ms, printed as 033.
    // Times without a number share one placeholder.
    const Case cases[] = {
        {VLTime::make(3723500, 1000), "01:02:03.500"},
        {VLTime::make(90061, 1), "01:01:01.000"}, // hours wrap at 24
        {VLTime::makeWithSeconds(1.9996, 1000000), "00:00:01.000"},
        {VLTime::makeWithSeconds(0.0004, 1000000), "00:00:00.000"},
        {VLTime::makeWithSeconds(59.9994, 1000000), "00:00:59.999"},
        {VLTime::make(1001, 30000), "00:00:00.033"},
        {VLTime::make(-1500, 1000), "-00:00:01.500"},
        {VLTime::invalid(), "--:--:--.---"},
        {VLTime::indefinite(), "--:--:--.---"},
        {VLTime::positiveInfinity(), "--:--:--.---"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CMTimeCopySmpteDescription(c.time), QString::fromLatin1(c.text)) << c.text;
}

TEST(SmpteTest, FormattingAParsedTimeGivesTheSameText)
{
    // These survive the round trip because they lie below 24 hours, use two-digit fields and have
    // exactly three decimals.
    for (const char *text : {"01:02:03.500", "00:00:00.001", "23:59:59.999"})
        EXPECT_EQ(CMTimeCopySmpteDescription(CMTimeFromSmpteString(QString::fromLatin1(text))), QString::fromLatin1(text));
}
