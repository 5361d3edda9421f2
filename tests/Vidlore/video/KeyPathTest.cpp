/*
 * Checks that a video's properties can be read and written by dotted text paths such as
 * metaData.name, through VLKeyPath's value and setValue. The fixture opens one generated movie for
 * each test, and its get and set helpers pass that video along, so a test can write by path and
 * then look at the outcome through the typed accessors of VLVideo and its records. The tests go
 * from reads and round trips to refusals: unknown paths, read-only keys, wrong types and numbers
 * out of range. A refused write has to return false with an error text and leave the stored value
 * alone.
 */
#include "VideoTestSupport.h"

#include "core/video/VLKeyPath.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <limits>

namespace {

// Holds a video of its own for each test, since GoogleTest makes a new fixture object every time;
// an edit in one test does not reach the next.
class KeyPathTest : public VideoFixture {
protected:
    void SetUp() override
    {
        VideoFixture::SetUp();
        video = openVideo(makeMovie(QStringLiteral("Movie.mkv")));
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests and
        // both helpers dereference video without checking it again.
        ASSERT_TRUE(video);
    }

    // The found flag tells two empty answers apart: a known key without a value gives true and a
    // typed empty value, an unknown path gives false and an invalid QVariant.
    QVariant get(const QString &keyPath, bool *found = nullptr) { return VLKeyPath::value(*video, keyPath, found); }
    bool set(const QString &keyPath, const QVariant &value, QString *error = nullptr)
    {
        // Leaves out setValue's last argument, the one ExactTypesRefuseValuesOfAnotherType passes
        // as true, so writes through this helper convert leniently.
        return VLKeyPath::setValue(*video, keyPath, value, error);
    }

    std::shared_ptr<VLVideo> video;
};

} // namespace

TEST_F(KeyPathTest, AbsentValuesAnswerTheirTypesEmptyValue)
{
    // Each expected value carries a type as well as a content: the season number is an unsigned
    // zero, hd a signed one, and a missing release date is text like a missing name.
    const std::pair<const char *, QVariant> cases[] = {
        {"metaData.longDescription", QString()},
        {"metaData.seasonNumber", qulonglong(0)},
        {"metaData.hd", qlonglong(0)},
        {"metaData.tmdbMovieId", qlonglong(0)},
        {"metaData.gapless", false},
        {"metaData.directors", QStringList()},
        {"metaData.releaseDate", QString()},
        {"trackMetadata.name", QString()},
    };
    for (const auto &[keyPath, expected] : cases) {
        bool found = false;
        const QVariant value = get(QString::fromLatin1(keyPath), &found);
        EXPECT_TRUE(found) << keyPath;
        EXPECT_EQ(value, expected) << keyPath;
        // QVariant compares numbers of different integer types by value, so qulonglong(0) equals
        // qlonglong(0). Only the type id shows that a key answers in its own type.
        EXPECT_EQ(value.typeId(), expected.typeId()) << keyPath;
    }
}

TEST_F(KeyPathTest, ValuesRoundTripInTheirOutsideForms)
{
    // The outside form can differ from the stored one: a date travels as ISO 8601 text with
    // milliseconds and Z, a destination as a plain path and not as a URL.
    const std::pair<const char *, QVariant> cases[] = {
        {"metaData.name", QStringLiteral("New")},
        {"metaData.seasonNumber", qulonglong(3)},
        {"metaData.videoKind", qlonglong(10)},
        {"metaData.gapless", true},
        {"metaData.tags", QStringList{"red", "blue"}},
        {"metaData.releaseDate", QStringLiteral("2001-02-03T04:05:06.000Z")},
        {"fileName", QStringLiteral("Other.m4v")},
        {"optimize", true},
        {"destination", QStringLiteral("/tmp/out")},
    };
    for (const auto &[keyPath, value] : cases) {
        QString error;
        EXPECT_TRUE(set(QString::fromLatin1(keyPath), value, &error)) << keyPath << " " << qPrintable(error);
        EXPECT_EQ(get(QString::fromLatin1(keyPath)), value) << keyPath;
    }
    // The loop proves only that reading and writing agree with each other. These two look past the
    // key paths at the video itself, where the destination "/tmp/out" has become a file URL.
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("New"));
    EXPECT_EQ(video->destination(), QUrl::fromLocalFile(QStringLiteral("/tmp/out")));
    // Numbers given as text are taken when they are numbers.
    EXPECT_TRUE(set(QStringLiteral("metaData.episodeNumber"), QStringLiteral("7")));
    EXPECT_EQ(video->metaData()->episodeNumber(), 7u);
}

TEST_F(KeyPathTest, EmptyValuesMakeTheKeyAbsent)
{
    // Both keys get a value first, otherwise clearing them would succeed without having removed
    // anything.
    ASSERT_TRUE(set(QStringLiteral("metaData.name"), QStringLiteral("Named")));
    ASSERT_TRUE(set(QStringLiteral("metaData.tags"), QStringList{"a"}));
    EXPECT_TRUE(set(QStringLiteral("metaData.name"), QString()));
    EXPECT_TRUE(set(QStringLiteral("metaData.tags"), QStringList()));
    // Absent is stricter than empty here: the name must be a null string, and the tags must have
    // no value at all instead of holding an empty list.
    EXPECT_TRUE(video->metaData()->name().isNull());
    EXPECT_FALSE(video->metaData()->tags().has_value());
    // An empty destination is "beside the source".
    EXPECT_TRUE(set(QStringLiteral("destination"), QString()));
    EXPECT_TRUE(video->destination().isEmpty());
}

TEST_F(KeyPathTest, PresetAndJobPaths)
{
    // The test has set nothing yet, so these are the values of a freshly opened Matroska file:
    // passthrough, status 0, and a movie that cannot be updated in place.
    EXPECT_EQ(get(QStringLiteral("preset.identifier")), QString::fromLatin1(VLPresetPassthrough));
    EXPECT_EQ(get(QStringLiteral("job.status")), qlonglong(0));
    EXPECT_EQ(get(QStringLiteral("job.movie.isUpdateable")), false);
    EXPECT_TRUE(set(QStringLiteral("preset.identifier"), QString::fromLatin1(VLPresetApple720p)));
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetApple720p));
    QString error;
    EXPECT_FALSE(set(QStringLiteral("preset.identifier"), QStringLiteral("NoSuchPreset"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The refused identifier must not disturb the preset chosen just before it; a fallback to some
    // default would show here.
    EXPECT_EQ(video->presetIdentifier(), QString::fromLatin1(VLPresetApple720p));
}

TEST_F(KeyPathTest, UnknownReadOnlyAndWronglyTypedPathsAreErrors)
{
    // Covers the ways a path can miss: empty, an unknown first part, a whole record instead of one
    // of its values, a trailing dot, an unknown last part, and a step beyond a plain value.
    for (const char *keyPath : {"", "nothing", "metaData", "metaData.", "metaData.noSuchKey", "job.noSuchKey",
                                "job.movie.noSuchKey", "movie.name", "metaData.name.more"}) {
        // Starts as true so that the lookup has to clear it; a lookup that left the flag alone
        // would fail.
        bool found = true;
        EXPECT_FALSE(get(QString::fromLatin1(keyPath), &found).isValid()) << keyPath;
        EXPECT_FALSE(found) << keyPath;
        QString error;
        EXPECT_FALSE(set(QString::fromLatin1(keyPath), QStringLiteral("x"), &error)) << keyPath;
        EXPECT_FALSE(error.isEmpty()) << keyPath;
    }
    // These paths do exist, trackMetadata.name is even read in the first test, but the write is
    // refused because of the key or because of the value.
    const std::pair<const char *, QVariant> refused[] = {
        {"status", qlonglong(5)},                          // read-only
        {"job.status", qlonglong(5)},                      // the job's own
        {"metaData.seasonNumber", QStringLiteral("two")}, // not a number
        {"metaData.releaseDate", QStringLiteral("soon")}, // not a date
        {"metaData.tags", QStringLiteral("red")},         // not a list
        // The sources' own tags: the file's and the media library track's.
        {"movieMetadata.name", QStringLiteral("Source")},
        {"trackMetadata.name", QStringLiteral("Source")},
    };
    for (const auto &[keyPath, value] : refused) {
        QString error;
        EXPECT_FALSE(set(QString::fromLatin1(keyPath), value, &error)) << keyPath;
        EXPECT_FALSE(error.isEmpty()) << keyPath;
    }
    // All of these still have their starting values, so no refused write was carried out in part.
    EXPECT_EQ(video->status(), 0);
    EXPECT_EQ(video->metaData()->seasonNumber(), 0u);
    EXPECT_TRUE(video->movieMetadata()->name().isEmpty());
    EXPECT_TRUE(video->trackMetadata()->name().isEmpty());
}

TEST_F(KeyPathTest, NumbersOutsideTheirKeysRangeAreRefusedNamingTheKey)
{
    // Several values sit just past a limit: 65536 is one more than 16 bits hold, 256 one more than
    // 8 bits, and 9223372036854775808 one more than the largest signed 64-bit number. The advisory
    // rating is a set and not a range: 3 and 5 are refused while 4 is taken below.
    const std::pair<const char *, QVariant> refused[] = {
        {"metaData.episodeNumber", qlonglong(-1)},       // unsigned
        {"metaData.seasonNumber", -2.0},                 // unsigned, as a real number
        {"metaData.seasonNumber", QStringLiteral("-1")}, // unsigned, as text
        {"metaData.episodeNumber", 1.5},                 // no integer
        // More than the files keep: never cut short when written.
        {"metaData.seasonNumber", qlonglong(std::numeric_limits<qint64>::max())},
        {"metaData.episodeNumber", qulonglong(18446744073709551615ull)},
        {"metaData.trackNumber", qlonglong(65536)},
        {"metaData.advisoryRating", qlonglong(3)},
        {"metaData.advisoryRating", qlonglong(5)},
        {"metaData.rating", qlonglong(101)},
        {"metaData.hd", qlonglong(4)},
        {"metaData.videoKind", qlonglong(256)},
        // Kept by the saved list as a signed number.
        {"metaData.absoluteEpisodeNumber", qulonglong(9223372036854775808ull)},
    };
    for (const auto &[keyPath, value] : refused) {
        QString error;
        EXPECT_FALSE(set(QString::fromLatin1(keyPath), value, &error)) << keyPath << " " << value.toString().toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(keyPath))) << error.toStdString();
    }
    // Zero shows that the refused numbers were neither clamped to the limit nor wrapped; -1 forced
    // into an unsigned field would have become a huge episode number.
    EXPECT_EQ(video->metaData()->episodeNumber(), 0u);
    EXPECT_EQ(video->metaData()->seasonNumber(), 0u);
    EXPECT_EQ(video->metaData()->advisoryRating(), 0);
    // The largest the files keep is taken.
    EXPECT_TRUE(set(QStringLiteral("metaData.episodeNumber"), qulonglong(4294967295ull)));
    EXPECT_EQ(video->metaData()->episodeNumber(), 4294967295ull);
    EXPECT_TRUE(set(QStringLiteral("metaData.advisoryRating"), qlonglong(4)));
    EXPECT_EQ(video->metaData()->advisoryRating(), 4);
}

// A content rating is a code of the rating catalogue for the video's kind
// and country. Any other was taken and then written as the name of another
// rating (999999 as "Unrated", 500 of a British film as "R18").
TEST_F(KeyPathTest, ContentRatingsTheCatalogueDoesNotHoldForTheVideoAreRefused)
{
    // The rows change one thing at a time. Code 500 is taken for a US film and refused for a
    // British one, and 700 is refused for a US film and taken for a US show. Zero does not stand
    // for "no rating"; VLNoContentRating does.
    const struct {
        qint64 kind;
        const char *country;
        quint64 code;
        bool taken;
    } cases[] = {
        {VLVideoKindMovie, "US", 500, true}, // NC-17
        {VLVideoKindMovie, "US", 999999, false},
        {VLVideoKindMovie, "US", 700, false}, // only TV shows have it
        {VLVideoKindTVShow, "US", 700, true},
        {VLVideoKindMovie, "GB", 500, false},
        {VLVideoKindMovie, "GB", 0, false},
        {VLVideoKindMovie, "GB", quint64(VLNoContentRating), true},
    };
    for (const auto &c : cases) {
        const std::shared_ptr<VLMetaData> record = video->metaData();
        // Kind and country must be in place before the write, as the code is judged against them.
        // The rating is reset so that a code accepted in an earlier row cannot pass for this row's
        // result.
        record->setVideoKind(c.kind);
        record->setCountryCode(QString::fromLatin1(c.country));
        record->setContentRating(quint64(VLNoContentRating));
        QString error;
        EXPECT_EQ(set(QStringLiteral("metaData.contentRating"), c.code, &error), c.taken)
            << c.kind << " " << c.country << " " << c.code;
        EXPECT_EQ(record->contentRating(), c.taken ? c.code : quint64(VLNoContentRating));
        // Compares two truth values: the error names the key exactly when the code is refused, so
        // an accepted code must not leave such a message.
        EXPECT_EQ(error.contains(QStringLiteral("metaData.contentRating")), !c.taken) << error.toStdString();
    }
}

// Values from outside (D-Bus) take only their key's own type; the lenient
// form, for the program's own callers, reads "no" as false.
TEST_F(KeyPathTest, ExactTypesRefuseValuesOfAnotherType)
{
    const struct {
        const char *keyPath;
        QVariant value;
        bool takenLeniently;
    } cases[] = {
        {"optimize", QStringLiteral("no"), true},
        {"optimize", qlonglong(1), true},
        {"metaData.episodeNumber", QStringLiteral("7"), true},
        {"metaData.gapless", QStringLiteral("yes"), true},
        {"metaData.name", qlonglong(3), false},
        {"fileName", true, false},
    };
    for (const auto &c : cases) {
        QString error;
        // The strict pass runs over the whole table before the lenient one, because the lenient
        // pass does change the video.
        EXPECT_FALSE(VLKeyPath::setValue(*video, QString::fromLatin1(c.keyPath), c.value, &error, true)) << c.keyPath;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.keyPath))) << error.toStdString();
    }
    EXPECT_FALSE(video->optimize());
    EXPECT_EQ(video->metaData()->episodeNumber(), 0u);
    for (const auto &c : cases)
        EXPECT_EQ(set(QString::fromLatin1(c.keyPath), c.value), c.takenLeniently) << c.keyPath;
    // The loop's last write to optimize was the number 1, so this write has to turn the option off
    // and not merely leave it off.
    EXPECT_TRUE(set(QStringLiteral("optimize"), QStringLiteral("no")));
    EXPECT_FALSE(video->optimize()) << "\"no\" is false";
    EXPECT_TRUE(VLKeyPath::setValue(*video, QStringLiteral("optimize"), true, nullptr, true));
    // Exact does not mean the same signedness: a signed whole number is accepted for the unsigned
    // episode number.
    EXPECT_TRUE(VLKeyPath::setValue(*video, QStringLiteral("metaData.episodeNumber"), qlonglong(3), nullptr, true));
    EXPECT_EQ(video->metaData()->episodeNumber(), 3u);
}
