/*
 * Checks how metadata records are translated to and from library rows for the three applications,
 * iTunes, Music and TV. Tests fill a record or a row with known values, send it through one
 * application's mapping and compare the raw row or the record that comes out. Rows are read and
 * prepared directly through the store, so a mistake in writing cannot be hidden by a matching
 * mistake in reading. The expected differences between the applications are kept in one table,
 * which the writing and reading tests share.
 */
#include "MediaLibraryTestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/library/VLMediaManagerTrackTagMapping.h>
#include <VLMedia/VLMetaData.h>

#include <QBuffer>

namespace {

// One colour throughout, so a single pixel is enough to tell which image was stored.
QImage filledImage(Qt::GlobalColor color)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// PNG is lossless, so colours can be compared exactly after decoding.
QByteArray pngOf(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// A record with a distinct value in every field the applications exchange.
void fillRecord(VLMetaData &record)
{
    record.setAlbum(QStringLiteral("Album"));
    record.setAlbumArtist(QStringLiteral("Album Artist"));
    record.setAlbumRating(60);
    record.setArtist(QStringLiteral("Artist"));
    record.setCategory(QStringLiteral("Category"));
    record.setComment(QStringLiteral("Comment"));
    record.setComposer(QStringLiteral("Composer"));
    record.setDiscCount(2);
    record.setDiscNumber(1);
    record.setEpisodeID(QStringLiteral("S01E02"));
    record.setEpisodeNumber(2);
    record.setGenre(QStringLiteral("Drama"));
    record.setGrouping(QStringLiteral("Grouping"));
    record.setLongDescription(QStringLiteral("Long"));
    record.setLyrics(QStringLiteral("Lyrics"));
    record.setName(QStringLiteral("Name"));
    record.setShortDescription(QStringLiteral("Short"));
    record.setRating(80);
    // The last day of 2019, from which the writing test expects the year 2019.
    record.setReleaseDate(QDateTime(QDate(2019, 12, 31), QTime(0, 0)));
    record.setSeasonNumber(1);
    record.setShow(QStringLiteral("Show"));
    record.setSortAlbum(QStringLiteral("Sort Album"));
    record.setSortArtist(QStringLiteral("Sort Artist"));
    record.setSortAlbumArtist(QStringLiteral("Sort Album Artist"));
    record.setSortName(QStringLiteral("Sort Name"));
    record.setSortComposer(QStringLiteral("Sort Composer"));
    record.setSortShow(QStringLiteral("Sort Show"));
    record.setTrackCount(12);
    record.setTrackNumber(3);
    // Red, against the blue that oldValues stores, so a replaced artwork can be seen.
    record.setArtworks(VLArtworkList{filledImage(Qt::red)});
}

// Every property of a track set to a value no record above has.
VLMediaLibraryStore::Update oldValues()
{
    VLMediaLibraryStore::Update update;
    // Goes by the store's own list of properties, so a newly added one is covered without a change
    // here.
    for (const QString &name : VLMediaLibraryStore::propertyNames()) {
        switch (VLMediaLibraryStore::propertyType(name)) {
        case VLMediaLibraryStore::PropertyType::Text: update.assignments << std::pair{name, QVariant(QStringLiteral("old"))}; break;
        case VLMediaLibraryStore::PropertyType::Integer: update.assignments << std::pair{name, QVariant(qint64(999))}; break;
        case VLMediaLibraryStore::PropertyType::Date: update.assignments << std::pair{name, QVariant(QDateTime(QDate(2001, 1, 1), QTime(0, 0)))}; break;
        }
    }
    // These are codes and not free numbers, so they get valid values. The user kind matters,
    // because a computed rating is not read back.
    update.assignments << std::pair{QStringLiteral("ratingKind"), QVariant(qint64(VLLibraryRatingKindUser))}
                       << std::pair{QStringLiteral("albumRatingKind"), QVariant(qint64(VLLibraryRatingKindUser))}
                       << std::pair{QStringLiteral("mediaKind"), QVariant(qint64(VLLibraryMediaKindTVShow))};
    update.artworks = QList<QByteArray>{pngOf(filledImage(Qt::blue))};
    return update;
}

// The identifier is a pointer to the constant, so a test can pass on the constant itself and also
// compare addresses. The two lists use different vocabularies: written has property names of the
// store, read has keys of the metadata record.
struct FamilyCase {
    const char *name;
    const QString *identifier;
    QStringList written;
    QStringList read;
};

// Store properties that each of the three applications writes. The short description appears here
// as objectDescription and the release date only as year.
const QStringList sharedWrites{"album", "albumRating", "category", "comment", "genre", "grouping", "longDescription",
                               "name", "objectDescription", "rating", "year", "sortAlbum", "sortName", "trackCount",
                               "trackNumber"};
// Record keys that each of the three reads. This is wider than the shared writes: TV reads the
// disc numbers without writing them, and Music reads the show fields without writing them.
const QStringList sharedReads{"album", "albumRating", "category", "comment", "discCount", "discNumber", "episodeID",
                              "episodeNumber", "genre", "grouping", "longDescription", "name", "shortDescription",
                              "rating", "releaseDate", "seasonNumber", "show", "sortAlbum", "sortName", "sortShow",
                              "trackCount", "trackNumber", "videoKind", "artworks"};
// Written and read by iTunes and Music, but not by TV.
const QStringList musicStyleFields{"albumArtist", "artist", "composer", "sortArtist", "sortAlbumArtist", "sortComposer"};

// The sums give 29 written properties for iTunes (15 + 6 + 2 + 5 + 1), 23 for Music and 20 for TV.
// Lyrics are written by iTunes alone and are in none of the read lists.
std::vector<FamilyCase> familyCases()
{
    const QStringList musicWrites{"discCount", "discNumber"};
    const QStringList showWrites{"episodeID", "episodeNumber", "seasonNumber", "show", "sortShow"};
    return {
        {"iTunes", &kIdentifierITunes, sharedWrites + musicStyleFields + musicWrites + showWrites + QStringList{"lyrics"},
         sharedReads + musicStyleFields},
        {"Music", &kIdentifierMusic, sharedWrites + musicStyleFields + musicWrites, sharedReads + musicStyleFields},
        {"TV", &kIdentifierTV, sharedWrites + showWrites, sharedReads},
    };
}

// Takes a copy, so the caller's list keeps its order. Sorting both sides makes a comparison ignore
// order but still notice a duplicate.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Adds tracks whose rows can be prepared beforehand, and reads rows back without passing through
// the mapping under test.
class MediaLibraryTagMappingTest : public MediaLibraryFixture {
protected:
    // Returns null if the add fails, so callers assert the result. The checks inside are EXPECT
    // ones because ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<VLMediaManagerTrack> addTrack(const QString &identifier, const VLMediaLibraryStore::Update &update = {})
    {
        // A fresh name for each track (1.m4v, 2.m4v and so on), since adding the same file again
        // would return the first track.
        const QString file = makeFile(QStringLiteral("%1.m4v").arg(++m_fileCount));
        auto track = VLMediaManagerApplication(identifier).add(QUrl::fromLocalFile(file));
        EXPECT_TRUE(track);
        // Artworks are optional, so a list that is set but empty still counts as an update.
        if (track && (!update.assignments.isEmpty() || update.artworks)) {
            VLMediaLibraryStore store;
            EXPECT_TRUE(store.updateTrack(track->persistentID(), update));
        }
        return track;
    }

    // Looks up by identifier and ID together. If no row is found the test fails and an empty track
    // is returned.
    VLMediaLibraryStore::Track row(const VLMediaManagerTrack &track)
    {
        VLMediaLibraryStore store;
        VLMediaLibraryStore::Track result;
        EXPECT_TRUE(store.trackWithPersistentID(track.identifier(), track.persistentID(), &result));
        return result;
    }

    int m_fileCount = 0;
};

// Both directions are tables read by index. Kind 3 stands for one that none of the applications
// knows, and it becomes Unknown in each.
TEST(MediaLibraryMediaKindTest, EachApplicationTranslatesVideoKinds)
{
    const uint32_t H = VLLibraryMediaKindHomeVideo, V = VLLibraryMediaKindMusicVideo, Mv = VLLibraryMediaKindMovie,
                   T = VLLibraryMediaKindTVShow, U = VLLibraryMediaKindUnknown;
    const qint64 kinds[] = {0, 6, 9, 10, 3};
    // The entries line up with kinds: for 6, iTunes and Music give a music video while TV gives
    // Unknown, and Music gives Unknown for the other four.
    const uint32_t iTunes[] = {H, V, Mv, T, U}, music[] = {U, V, U, U, U}, tv[] = {H, U, Mv, T, U};
    VLMetaData record;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        record.setVideoKind(kinds[i]);
        EXPECT_EQ(VLMediaManagerTrackTagMapping::iTunesMediaKind(record), iTunes[i]) << kinds[i];
        EXPECT_EQ(VLMediaManagerTrackTagMapping::musicMediaKind(record), music[i]) << kinds[i];
        EXPECT_EQ(VLMediaManagerTrackTagMapping::tvMediaKind(record), tv[i]) << kinds[i];
    }

    const uint32_t codes[] = {H, V, Mv, T, U};
    // Unknown comes back as 0 from both, and TV also turns a music video into 0.
    const qint64 fromITunes[] = {0, 6, 9, 10, 0}, fromTV[] = {0, 0, 9, 10, 0};
    for (size_t i = 0; i < std::size(codes); ++i) {
        // Starts from 3, which no setter is expected to produce, so a setter that left the record
        // alone would show. The TV and Music setters then overwrite what the one before them
        // wrote.
        record.setVideoKind(3);
        VLMediaManagerTrackTagMapping::setITunesMediaKind(record, codes[i]);
        EXPECT_EQ(record.videoKind(), fromITunes[i]) << i;
        VLMediaManagerTrackTagMapping::setTVMediaKind(record, codes[i]);
        EXPECT_EQ(record.videoKind(), fromTV[i]) << i;
        VLMediaManagerTrackTagMapping::setMusicMediaKind(record, codes[i]);
        EXPECT_EQ(record.videoKind(), 6) << i;
    }
}

// Each property starts with an old value that the record does not have, so those that differ
// afterwards are exactly the ones the application wrote.
TEST_F(MediaLibraryTagMappingTest, EachApplicationWritesItsOwnProperties)
{
    for (const FamilyCase &c : familyCases()) {
        SCOPED_TRACE(c.name);
        const auto track = addTrack(*c.identifier, oldValues());
        ASSERT_TRUE(track);
        const VLMediaLibraryStore::Track before = row(*track);
        VLMetaData record;
        fillRecord(record);
        record.setVideoKind(9);
        track->setMetadata(record);
        const VLMediaLibraryStore::Track after = row(*track);

        QStringList changed;
        for (const QString &name : VLMediaLibraryStore::propertyNames()) {
            if (after.properties.value(name) != before.properties.value(name))
                changed << name;
        }
        EXPECT_EQ(sorted(changed), sorted(c.written));
        // Derived from the release date. The date itself is in none of the written lists, so its
        // old value has to stay.
        EXPECT_EQ(after.properties.value(QStringLiteral("year")).toLongLong(), 2019);
        EXPECT_EQ(after.properties.value(QStringLiteral("objectDescription")).toString(), QStringLiteral("Short"));
        ASSERT_EQ(after.artworks.size(), 1);
        EXPECT_EQ(QImage::fromData(after.artworks.first()).pixelColor(0, 0), QColor(Qt::red));
    }
}

TEST_F(MediaLibraryTagMappingTest, EachApplicationReadsItsOwnProperties)
{
    // Write everything through the widest writer, then read with each reader.
    for (const FamilyCase &c : familyCases()) {
        SCOPED_TRACE(c.name);
        const auto track = addTrack(*c.identifier);
        ASSERT_TRUE(track);
        VLMetaData written;
        fillRecord(written);
        VLMediaLibraryStore store;
        // Called directly, whatever application the track belongs to, because it writes the most
        // properties. Reading then differs only by the reader.
        ASSERT_TRUE(VLMediaManagerTrackTagMapping::writeToITunesTrack(written, store, row(*track)));
        VLMediaLibraryStore::Update extra;
        // The writer stores only the year, so the full date is added by hand. The movie kind is
        // what should come back as video kind 9.
        extra.assignments << std::pair{QStringLiteral("releaseDate"), QVariant(written.releaseDate())}
                          << std::pair{QStringLiteral("mediaKind"), QVariant(qint64(VLLibraryMediaKindMovie))};
        ASSERT_TRUE(store.updateTrack(track->persistentID(), extra));

        const auto read = track->metadata();
        // A key counts as read when its value differs from that of an untouched record.
        const VLMetaData plain;
        QStringList setKeys;
        for (const QString &key : VLMetaData::defaultKeys()) {
            if (read->value(key) != plain.value(key))
                setKeys << key;
        }
        EXPECT_EQ(sorted(setKeys), sorted(c.read));
        EXPECT_EQ(read->shortDescription(), QStringLiteral("Short"));
        EXPECT_EQ(read->releaseDate(), written.releaseDate());
        // Music takes every media kind for a music video.
        EXPECT_EQ(read->videoKind(), c.identifier == &kIdentifierMusic ? 6 : 9);
    }
}

// Starts from a row full of old texts, so an absent text has to clear the stored one and not just
// be skipped.
TEST_F(MediaLibraryTagMappingTest, AbsentTextsAreWrittenEmptyAndReadBackEmpty)
{
    const auto track = addTrack(kIdentifierTV, oldValues());
    ASSERT_TRUE(track);
    VLMetaData record;
    record.setAlbum(QString());
    // Makes sure the record really holds a null text, and not an empty one, before it is written.
    ASSERT_TRUE(record.album().isNull());
    record.setComment(QStringLiteral(""));
    track->setMetadata(record);
    const VLMediaLibraryStore::Track stored = row(*track);
    EXPECT_TRUE(stored.properties.value(QStringLiteral("album")).toString().isEmpty());
    // Without a release date the year is written as 0, replacing the old 999.
    EXPECT_EQ(stored.properties.value(QStringLiteral("year")).toLongLong(), 0);

    const auto read = track->metadata();
    // Null and empty are not kept apart in the library: both come back as empty texts that are not
    // null.
    EXPECT_FALSE(read->album().isNull());
    EXPECT_TRUE(read->album().isEmpty());
    EXPECT_FALSE(read->comment().isNull());
}

// A rating counts only if the user gave it, and a media kind only if it is known.
TEST_F(MediaLibraryTagMappingTest, RatingsAndMediaKindAreReadOnlyWhenTheyCount)
{
    const struct {
        uint32_t ratingKind;
        uint32_t mediaKind;
        quint64 expectedRating;
        qint64 expectedVideoKind;
    } cases[] = {
        {VLLibraryRatingKindUser, VLLibraryMediaKindMovie, 80, 9},
        {VLLibraryRatingKindComputed, VLLibraryMediaKindUnknown, 0, 3},
    };
    for (const auto &c : cases) {
        VLMediaLibraryStore::Update update;
        update.assignments << std::pair{QStringLiteral("rating"), QVariant(qint64(80))}
                           << std::pair{QStringLiteral("ratingKind"), QVariant(qint64(c.ratingKind))}
                           << std::pair{QStringLiteral("albumRating"), QVariant(qint64(40))}
                           << std::pair{QStringLiteral("albumRatingKind"), QVariant(qint64(c.ratingKind))}
                           << std::pair{QStringLiteral("mediaKind"), QVariant(qint64(c.mediaKind))};
        const auto track = addTrack(kIdentifierTV, update);
        ASSERT_TRUE(track);
        VLMetaData record;
        record.setVideoKind(3);
        ASSERT_TRUE(VLMediaManagerTrackTagMapping::readFromTVTrack(record, row(*track)));
        EXPECT_EQ(record.rating(), c.expectedRating);
        // The stored album rating is half the track rating, 40 against 80, and 0 / 2 also fits the
        // computed case.
        EXPECT_EQ(record.albumRating(), c.expectedRating / 2);
        EXPECT_EQ(record.videoKind(), c.expectedVideoKind);
    }
}

TEST_F(MediaLibraryTagMappingTest, ArtworksWriteOnlyTheFirstImage)
{
    const QImage red = filledImage(Qt::red), green = filledImage(Qt::green), blue = filledImage(Qt::blue);
    VLMediaLibraryStore::Update twoArtworks;
    // Two images to begin with, so the count tells replaced (1), cleared (0) and untouched (2)
    // apart.
    twoArtworks.artworks = QList<QByteArray>{pngOf(blue), pngOf(green)};
    const struct {
        const char *name;
        std::optional<VLArtworkList> artworks;
        int expectedCount;
        QColor expectedFirst;
    } cases[] = {
        {"three images", VLArtworkList{red, green, blue}, 1, QColor(Qt::red)},
        {"no artworks", std::nullopt, 0, QColor()},
        {"empty list", VLArtworkList{}, 2, QColor(Qt::blue)},
        {"empty slot first", VLArtworkList{QImage(), red}, 2, QColor(Qt::blue)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = addTrack(kIdentifierMusic, twoArtworks);
        ASSERT_TRUE(track);
        ASSERT_EQ(row(*track).artworks.size(), 2);
        VLMetaData record;
        record.setArtworks(c.artworks);
        track->setMetadata(record);
        const VLMediaLibraryStore::Track stored = row(*track);
        ASSERT_EQ(stored.artworks.size(), c.expectedCount);
        // An empty list has no first element to decode.
        if (c.expectedCount) {
            EXPECT_EQ(QImage::fromData(stored.artworks.first()).pixelColor(0, 0), c.expectedFirst);
        }
    }
}

TEST_F(MediaLibraryTagMappingTest, ArtworksReadKeepsImagesThatDecode)
{
    const auto track = addTrack(kIdentifierTV);
    ASSERT_TRUE(track);
    VLMetaData record;
    // The green image is there to show whether a read replaces the record's artworks or leaves
    // them.
    record.setArtworks(VLArtworkList{filledImage(Qt::green)});
    // A track without artworks leaves the record's as they were.
    ASSERT_TRUE(VLMediaManagerTrackTagMapping::readFromTVTrack(record, row(*track)));
    ASSERT_TRUE(record.artworks());
    EXPECT_EQ(record.artworks()->size(), 1);

    VLMediaLibraryStore::Track withArtworks = row(*track);
    // Changes only this copy of the row, which is handed to the reader directly, so the store is
    // not involved.
    withArtworks.artworks = {QByteArray("not an image"), pngOf(filledImage(Qt::red))};
    ASSERT_TRUE(VLMediaManagerTrackTagMapping::readFromTVTrack(record, withArtworks));
    // Two entries go in and one comes out: the undecodable bytes are dropped, and red replaces the
    // earlier green.
    ASSERT_EQ(record.artworks()->size(), 1);
    EXPECT_EQ(record.artworks()->first().image().pixelColor(0, 0), QColor(Qt::red));

    withArtworks.artworks = {QByteArray("not an image")};
    ASSERT_TRUE(VLMediaManagerTrackTagMapping::readFromTVTrack(record, withArtworks));
    // Artworks that all fail to decode give a list that is set but empty, unlike a track without
    // artworks, which changes nothing.
    ASSERT_TRUE(record.artworks());
    EXPECT_TRUE(record.artworks()->isEmpty());
}

// A null track gives no record at all, while a track object whose row does not exist gives an
// empty one.
TEST_F(MediaLibraryTagMappingTest, ConstructorsAndMetadataOfAGoneTrack)
{
    EXPECT_FALSE(VLMediaManagerTrackTagMapping::initWithITunesTrack(nullptr));
    EXPECT_FALSE(VLMediaManagerTrackTagMapping::initWithMusicTrack(nullptr));
    EXPECT_FALSE(VLMediaManagerTrackTagMapping::initWithTVTrack(nullptr));

    vltest::LogCapture log;
    // Has the form of a real persistent ID, but no track was added under it.
    VLMediaManagerTrack gone(kIdentifierTV, QStringLiteral("0123456789ABCDEF"));
    const auto metadata = gone.metadata();
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(metadata->name().isEmpty());
    gone.setMetadata(VLMetaData());
    EXPECT_TRUE(log.contains(QStringLiteral("Error writing metadata to track: (null)"), VLLogFlagWarning));
}
