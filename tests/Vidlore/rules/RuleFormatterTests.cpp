/*
 * Feeds text to the rule formatters and checks the typed value each one parses out, along with the
 * text that several of them build back from a value. Parsing runs through getObjectValue, which
 * reports success apart from the value, so a successful parse may still leave no value. The parsed
 * helper hides that split when a test cares only about the value. Each test builds its own
 * formatter, so the tests share no state and can run in any order.
 */
#include "rules/formatters/VLArrayFormatter.h"
#include "rules/formatters/VLDateDetector.h"
#include "rules/formatters/VLDateFormatter.h"
#include "rules/formatters/VLImageFormatter.h"
#include "rules/formatters/VLNumberFormatter.h"
#include "rules/formatters/VLPlainNumberFormatter.h"
#include "rules/formatters/VLURLFormatter.h"

#include <QImage>
#include <QLocale>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The description is dropped. Without the ok pointer, a refusal that writes no value shows up only
// as an invalid QVariant.
QVariant parsed(const VLValueFormatter &formatter, const QString &text, bool *ok = nullptr)
{
    QVariant value;
    QString description;
    const bool result = formatter.getObjectValue(&value, text, &description);
    if (ok)
        *ok = result;
    return value;
}

TEST(NumberFormatter, ExpressionsLocaleNumbersAndLeadingNumbers)
{
    const VLNumberFormatter formatter;
    // Blank text and text without a leading number both parse to 0 and count as success. An
    // expression is evaluated, so 1/2 gives 0.5, while 12abc falls back to its leading 12.
    const struct {
        const char *text;
        QVariant expected;
    } cases[] = {
        {"", QVariant::fromValue(qint64(0))},
        {"   ", QVariant::fromValue(qint64(0))},
        {"2*3", QVariant::fromValue(qint64(6))},
        {"1/2", QVariant(0.5)},
        {"2, 3", QVariant(2.0)},        // one expression only: not muparser's last value
        {"316, 317", QVariant(316.0)},
        {"abc", QVariant::fromValue(qint64(0))},
        {"12abc", QVariant(12.0)},
        {"123tv", QVariant(123.0)},
        {"_pi*0", QVariant::fromValue(qint64(0))},
    };
    for (const auto &c : cases) {
        bool ok = false;
        const QVariant value = parsed(formatter, QString::fromUtf8(c.text), &ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(value, c.expected) << c.text << " gave " << value.toString().toStdString();
    }
    // The whole part decides: 0.5 and -0.9 both cut to 0 and give a null string just as 0 does,
    // while 2.5 gives 2.
    EXPECT_TRUE(formatter.stringForObjectValue(0).isNull());
    EXPECT_TRUE(formatter.stringForObjectValue(0.5).isNull());
    EXPECT_TRUE(formatter.stringForObjectValue(-0.9).isNull());
    EXPECT_EQ(formatter.stringForObjectValue(2), QStringLiteral("2"));
    EXPECT_EQ(formatter.stringForObjectValue(2.5), QStringLiteral("2"));
}

TEST(PlainNumberFormatter, RefusesTextThatIsNoNumber)
{
    const VLPlainNumberFormatter formatter;
    QVariant value;
    QString description;
    // VLNumberFormatter turns such text into 0; this one fails and explains why.
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("five"), &description));
    EXPECT_FALSE(description.isEmpty());
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral("42"), &description));
    EXPECT_EQ(value, QVariant::fromValue(qint64(42)));
}

TEST(ArrayAndURLFormatters, SplitJoinAndPaths)
{
    const VLArrayFormatter arrays;
    // Entries are trimmed and blank ones dropped, so the lone space between two commas adds
    // nothing.
    EXPECT_EQ(parsed(arrays, QStringLiteral(" Ann , ,Bob,  Cid ")), QStringList({"Ann", "Bob", "Cid"}));
    EXPECT_EQ(parsed(arrays, QString()), QStringList());
    EXPECT_EQ(arrays.stringForObjectValue(QStringList({"Ann", "Bob"})), QStringLiteral("Ann, Bob"));
    // A bare string is not treated as a list of one.
    EXPECT_TRUE(arrays.stringForObjectValue(QStringLiteral("Ann")).isNull());

    const VLURLFormatter urls;
    // The colon is removed from the path, not replaced or escaped.
    EXPECT_EQ(parsed(urls, QStringLiteral("/tmp/A:B/x")), QUrl::fromLocalFile(QStringLiteral("/tmp/AB/x")));
    EXPECT_EQ(urls.stringForObjectValue(QUrl::fromLocalFile(QStringLiteral("/tmp/x y"))), QStringLiteral("/tmp/x y"));
}

TEST(DateFormatter, ShortStyleDetectorAndEmptyText)
{
    const VLDateFormatter formatter;
    bool ok = false;
    // Success does not mean that a date was found: callers must test the value for validity too.
    EXPECT_FALSE(parsed(formatter, QStringLiteral("  "), &ok).isValid());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(parsed(formatter, QStringLiteral("no date here"), &ok).isValid());
    EXPECT_TRUE(ok);

    const QDate may3(2019, 5, 3);
    // A date may sit inside a sentence, and a lone year stands for its first of January.
    const struct {
        const char *text;
        QDate date;
    } cases[] = {
        {"2019-05-03", may3},
        {"Released on May 3, 2019 in cinemas", may3},
        {"3rd of May 2019", may3},
        {"1995", QDate(1995, 1, 1)},
    };
    for (const auto &c : cases) {
        const QDateTime date = parsed(formatter, QString::fromUtf8(c.text)).toDateTime();
        EXPECT_EQ(date.date(), c.date) << c.text;
        // Text without a time of day gets noon.
        EXPECT_EQ(date.time(), QTime(12, 0)) << c.text;
    }
    // The locale's short text reads back as the same day, with two-digit
    // years in the century around today.
    const QString text = formatter.stringForObjectValue(QDateTime(may3, QTime(12, 0)));
    EXPECT_EQ(parsed(formatter, text).toDateTime().date(), may3) << text.toStdString();
    // The reference day is passed in, so the result does not depend on the clock: seen from 2026,
    // 19 becomes 2019, but 80 becomes 1980 and not 2080.
    EXPECT_EQ(VLDateDetector::expandedYear(19, QDate(2026, 1, 1)), 2019);
    EXPECT_EQ(VLDateDetector::expandedYear(80, QDate(2026, 1, 1)), 1980);
    // A time and zone in the text are kept and not replaced by noon.
    EXPECT_EQ(VLDateDetector::firstDate(QStringLiteral("2019-05-03T10:00:00Z"))->toUTC(),
              QDateTime(may3, QTime(10, 0), Qt::UTC));
}

TEST(ImageFormatter, RoundTripKeepsPixelsAndIgnoresLineBreaks)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // One blue pixel in the second row makes an upside-down result fail the comparison.
    image.setPixel(1, 1, qRgba(0, 0, 255, 255));
    const VLImageFormatter formatter;
    const QString text = formatter.stringForObjectValue(image);
    ASSERT_FALSE(text.isEmpty());
    const QImage back = parsed(formatter, text).value<QImage>();
    // QImage equality includes the pixel format, which decoding may change, so the picture is
    // converted back first.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), image);

    QString wrapped = text;
    // Working from the end keeps the positions still to come unshifted by the breaks already
    // inserted.
    for (qsizetype i = wrapped.size() - 10; i > 0; i -= 10)
        wrapped.insert(i, QLatin1Char('\n'));
    EXPECT_EQ(parsed(formatter, wrapped).value<QImage>().convertToFormat(QImage::Format_ARGB32), image);
    EXPECT_FALSE(parsed(formatter, QStringLiteral("not a picture")).isValid());
}

} // namespace
