/*
 * Checks the forms VLMetaData derives from its fields: the artwork list and its PNG bytes, title
 * and definition text, the rating string, the movie property list, and dates. Most tests fill a
 * record through its setters, read the derived form, then change one field and read again, so
 * later checks depend on the state left by earlier steps. The rating and property list tests also
 * feed text into a second record to check the parsing direction. Dates depend on the process's
 * time zone, which a guard sets and puts back.
 */
#include <VLMedia/VLMetaData.h>

#include "TestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <ctime>

namespace {

QImage solidImage(int width, int height, QColor color)
{
    // The format has an alpha channel, and fill sets all pixels, which a new QImage leaves
    // uninitialised.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Pins the process's time zone for the duration of a test.
class TimeZoneGuard {
public:
    // The old value is copied in the initialiser, before the body overwrites the variable.
    explicit TimeZoneGuard(const char *zone) : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneGuard()
    {
        // qgetenv gives an empty array for a variable that is not set, so that case is restored by
        // unsetting it.
        if (m_previous.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_previous);
        // Without this call the C library could go on using the test's zone after the variable is
        // restored.
        tzset();
    }

private:
    QByteArray m_previous;
};

} // namespace

TEST(MetaDataForms, ArtworkListKeepsCurrentFirstAndOneEmptySlot)
{
    VLMetaData record;
    const QImage a = solidImage(2, 2, Qt::red);
    const QImage b = solidImage(3, 3, Qt::green);
    record.setArtworks(VLArtworkList{a, b});
    // A null image goes to the front as an empty slot instead of clearing the list: {a, b} becomes
    // {null, a, b}.
    record.setArtwork(QImage());
    ASSERT_EQ(record.artworks()->size(), 3);
    EXPECT_TRUE(record.artworks()->at(0).isNull());
    EXPECT_TRUE(record.artwork().isNull());
    EXPECT_TRUE(record.artworkData().isEmpty());
    // b is already in the list, so it moves to the front rather than appearing twice, and the
    // empty slot goes: {null, a, b} becomes {b, a}.
    record.setArtwork(b);
    EXPECT_EQ(*record.artworks(), (VLArtworkList{b, a}));
    EXPECT_EQ(record.artwork(), b);
}

TEST(MetaDataForms, ArtworkDataPadsTVShowPostersToSquareWhenForced)
{
    VLMetaData record;
    record.setArtwork(solidImage(600, 900, Qt::red));
    record.setArtworkType(VLArtworkTypeSquareForced);
    record.setVideoKind(VLVideoKindTVShow);
    const QImage square = QImage::fromData(record.artworkData(), "PNG");
    // The 600 by 900 poster is centred on a square of its longer side, leaving (900 - 600) / 2 =
    // 150 transparent columns on each side. Columns 10 and 890 lie in those bars, and column 150
    // is the poster's first.
    ASSERT_EQ(square.size(), QSize(900, 900));
    EXPECT_EQ(qAlpha(square.pixel(10, 450)), 0);
    EXPECT_EQ(qAlpha(square.pixel(890, 450)), 0);
    EXPECT_EQ(square.pixelColor(450, 450), QColor(Qt::red));
    EXPECT_EQ(qAlpha(square.pixel(150, 0)), 255);

    // The forced square type is still set; the change of kind alone brings back the original size.
    record.setVideoKind(VLVideoKindMovie);
    EXPECT_EQ(QImage::fromData(record.artworkData(), "PNG").size(), QSize(600, 900));
}

TEST(MetaDataForms, TitleAndDefinitionText)
{
    VLMetaData record;
    record.setName(QStringLiteral("N"));
    record.setShow(QStringLiteral("S"));
    // The video kind decides the source of the title: the show for a TV show, the name for a
    // movie.
    record.setVideoKind(VLVideoKindTVShow);
    EXPECT_EQ(record.title(), QStringLiteral("S"));
    record.setVideoKind(VLVideoKindMovie);
    EXPECT_EQ(record.title(), QStringLiteral("N"));
    record.setVideoKind(VLVideoKindTVShow);
    record.setShow(QStringLiteral(""));
    EXPECT_EQ(record.title(), QString());
    record.setShow(QString());
    record.setName(QString());
    // With show and name both null the title is still a non-null string.
    EXPECT_FALSE(record.title().isNull());

    // 7 lies outside the known definitions and falls back to SD.
    const std::pair<qint64, const char *> definitions[] = {{0, "SD"}, {1, "HD"}, {2, "HD 1080p"}, {3, "4K"}, {7, "SD"}};
    for (const auto &[hd, text] : definitions) {
        record.setHd(hd);
        EXPECT_EQ(record.hdString(), QLatin1StringView(text)) << hd;
    }
}

TEST(MetaDataForms, ExtendedContentRatingTextAndParser)
{
    VLMetaData record;
    record.setVideoKind(VLVideoKindMovie);
    // No rating has been set yet, so there is no text to write.
    EXPECT_TRUE(record.contentRatingStringMP4().isNull());
    record.setContentRating(300);
    // The fields are the rating system, the label, the code and the annotation; the last bar stays
    // when there is no annotation.
    EXPECT_EQ(record.contentRatingStringMP4(), QStringLiteral("mpaa|PG-13|300|"));
    EXPECT_EQ(record.contentRatingString(), QStringLiteral("PG-13"));
    // A code between two catalogue codes carries the catalogue's code.
    record.setContentRating(250);
    EXPECT_EQ(record.contentRatingStringMP4(), QStringLiteral("mpaa|PG-13|300|"));
    record.setContentRatingAnnotation(QStringLiteral("violence"));
    record.setCountryCode(QStringLiteral("DE"));
    // The country selects another catalogue, and the code is padded to three digits, so 75 is
    // written as 075.
    record.setContentRating(75);
    EXPECT_EQ(record.contentRatingStringMP4(), QStringLiteral("de-movie|ab 0 Jahren|075|violence"));
    record.setVideoKind(VLVideoKindHomeVideo);
    EXPECT_TRUE(record.contentRatingStringMP4().isNull());
    record.setVideoKind(VLVideoKindMovie);
    // The code is still 75, which gave a text under DE but gives none once the country is null.
    record.setCountryCode(QString());
    EXPECT_TRUE(record.contentRatingStringMP4().isNull());

    VLMetaData parsed;
    parsed.setContentRatingAnnotation(QStringLiteral("kept"));
    // Two fields carry no code, so the rating stays unset and the annotation is left alone.
    parsed.setContentRatingStringMP4(QStringLiteral("a|b"));
    EXPECT_EQ(parsed.contentRating(), quint64(VLNoContentRating));
    parsed.setContentRatingStringMP4(QStringLiteral("a|b|300"));
    EXPECT_EQ(parsed.contentRating(), 300u);
    // Text with three fields sets the code but does not clear an annotation set earlier; a fourth
    // field, as below, replaces it.
    EXPECT_EQ(parsed.contentRatingAnnotation(), QStringLiteral("kept"));
    parsed.setContentRatingStringMP4(QStringLiteral("us-tv|TV-MA|600|strong language"));
    EXPECT_EQ(parsed.contentRating(), 600u);
    EXPECT_EQ(parsed.contentRatingAnnotation(), QStringLiteral("strong language"));
}

TEST(MetaDataForms, MovieInfoPropertyList)
{
    VLMetaData record;
    EXPECT_TRUE(record.iTunMOVI().isNull());
    // An empty list differs from one that was never set: it is written as a key with an empty
    // array, while the unset studio is not written at all.
    record.setActors(QStringList{});
    const QString emptyCast = record.iTunMOVI();
    EXPECT_TRUE(emptyCast.contains(QStringLiteral("<key>cast</key>")));
    EXPECT_TRUE(emptyCast.contains(QStringLiteral("<array/>")) || emptyCast.contains(QStringLiteral("<array></array>")))
        << emptyCast.toStdString();
    EXPECT_FALSE(emptyCast.contains(QStringLiteral("studio")));

    record.setActors(QStringList{QStringLiteral("A"), QStringLiteral("B")});
    record.setDirectors(QStringList{QStringLiteral("D")});
    record.setStudio(QStringLiteral("S"));
    // A second record reads the text back, so writer and parser are checked against each other.
    // Producers were never set, so they must come back without a value, not as an empty list.
    VLMetaData parsed;
    parsed.setITunMOVI(record.iTunMOVI());
    EXPECT_EQ(parsed.actors(), record.actors());
    EXPECT_EQ(parsed.directors(), record.directors());
    EXPECT_FALSE(parsed.producers().has_value());
    EXPECT_EQ(parsed.studio(), QStringLiteral("S"));

    // Unparsable text changes nothing.
    parsed.setITunMOVI(QStringLiteral("<plist><dict><key>cast"));
    EXPECT_EQ(parsed.actors(), record.actors());
    // An entry without the key "name" yields no list at all.
    EXPECT_EQ(VLMetaData::nameArrayFromPropertyList({QVariantMap{{QStringLiteral("nom"), QStringLiteral("x")}}}),
              std::nullopt);
}

TEST(MetaDataForms, TextConversion)
{
    EXPECT_EQ(VLMetaData::stringFromMetadata(nullptr), QString(QLatin1StringView("")));
    // QString's comparison treats null and empty as equal, so being non-null needs its own check.
    EXPECT_FALSE(VLMetaData::stringFromMetadata(nullptr).isNull());
    // The bytes C3 A4 are UTF-8 for one letter, so decoding them as Latin-1 would give two.
    EXPECT_EQ(VLMetaData::stringFromMetadata("K\xc3\xa4se"), QStringLiteral("Käse"));
}

TEST(MetaDataForms, DatesUseTheLocalCalendarDay)
{
    // The zones lie on either side of UTC, so a slip in either direction would show as a wrong
    // day.
    for (const char *zone : {"Pacific/Auckland", "America/Los_Angeles"}) {
        TimeZoneGuard guard(zone);
        // The day is taken as written and the time dropped, giving local midnight. Converting the
        // instant instead would give 2 May in Auckland, where 23:30Z is 11:30 the next day.
        const QDateTime date = VLMetaData::dateFromMetadata("2019-05-01T23:30:00Z");
        ASSERT_TRUE(date.isValid()) << zone;
        EXPECT_EQ(date.toLocalTime().date(), QDate(2019, 5, 1)) << zone;
        EXPECT_EQ(date.toLocalTime().time(), QTime(0, 0)) << zone;
        // The local day is written with a fixed 10:00Z. Midnight of 1 May in Auckland is 12:00Z on
        // 30 April, so writing the UTC day would lose a day.
        EXPECT_EQ(VLMetaData::formattedDate(date), QStringLiteral("2019-05-01T10:00:00Z")) << zone;
        // A UTC instant that is already the next day in Auckland is written as
        // that local day.
        const QDateTime utc(QDate(2019, 5, 1), QTime(20, 0), Qt::UTC);
        // 20:00Z is 08:00 on 2 May in Auckland but 13:00 on 1 May in Los Angeles.
        EXPECT_EQ(VLMetaData::formattedDate(utc),
                  QString::fromLatin1(qstrcmp(zone, "Pacific/Auckland") == 0 ? "2019-05-02T10:00:00Z"
                                                                            : "2019-05-01T10:00:00Z"));
    }
    EXPECT_FALSE(VLMetaData::dateFromMetadata("").isValid());
    // Month 13 and day 45 are rejected, not carried over into a later date.
    EXPECT_FALSE(VLMetaData::dateFromMetadata("2019-13-45").isValid());
    vltest::LogCapture log;
    // Text that is not in ISO form is still searched for a date, and the log names the text when
    // one is found this way.
    EXPECT_EQ(VLMetaData::dateFromMetadata("May 1, 2019").date(), QDate(2019, 5, 1));
    EXPECT_TRUE(log.contains(QStringLiteral("Date according to standard: May 1, 2019")));
    EXPECT_FALSE(VLMetaData::dateFromMetadata("no date here").isValid());
}
