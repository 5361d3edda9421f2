/*
 * Exercises the metadata record as one store reached three ways: typed accessors,
 * value()/setValue() by key name, and Qt properties. A record takes its initial values from the
 * application settings when it is constructed, and changedMetadata() reports what was set to
 * something else. Merging builds on those marks, copying and decoding keep them, and archiving
 * writes default and extra keys alike, set or not. The settings are shared by the whole process,
 * so a test that writes them has to remove its keys again; the first test expects US and en.
 */
#include <VLMedia/VLMetaData.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLSettings.h>

#include "TestSupport.h"

#include <QCborMap>


#include <gtest/gtest.h>

namespace {

// A subclass whose type and title() differ from the base, so a copy that falls back to a plain
// VLMetaData is noticed. Q_OBJECT is what lets qobject_cast tell the two apart, and since the
// class lives in a .cpp it needs the .moc include at the end of this file. Q_INVOKABLE opens the
// constructor to creation through the meta-object.
class SearchResultMetaData : public VLMetaData {
    Q_OBJECT
public:
    Q_INVOKABLE explicit SearchResultMetaData(QObject *parent = nullptr) : VLMetaData(parent) {}
    QString title() const override { return QStringLiteral("result"); }
};

} // namespace

TEST(MetaDataRecord, NewRecordHasInitialValuesInBindingOrder)
{
    const QStringList keys = VLMetaData::defaultKeys();
    // Asserted, not merely expected, because first() and last() need a filled list. Later tests
    // build on the same 81: 82 keys with one extra, 84 entries in an archive.
    ASSERT_EQ(keys.size(), 81);
    EXPECT_EQ(keys.first(), QStringLiteral("imdbId"));
    // The order of the keys is part of the contract because archives are written in it. indexOf()
    // gives -1 for a missing key, so the exact neighbours are checked here.
    EXPECT_EQ(keys.indexOf(QStringLiteral("shortDescription")), keys.indexOf(QStringLiteral("name")) + 1);
    EXPECT_EQ(keys.indexOf(QStringLiteral("playlistID")), keys.indexOf(QStringLiteral("shortDescription")) + 1);
    EXPECT_EQ(keys.last(), QStringLiteral("xid"));
    // The identifier keys are exactly the first ten default keys, so a key inserted among them
    // changes both lists.
    EXPECT_EQ(VLMetaData::idKeys(), keys.mid(0, 10));

    VLMetaData record;
    EXPECT_EQ(record.countryCode(), QStringLiteral("US"));
    EXPECT_EQ(record.languageCode(), QStringLiteral("en"));
    EXPECT_FALSE(record.includeAdultContent());
    EXPECT_EQ(record.contentRating(), quint64(2147483647));
    EXPECT_EQ(record.videoKind(), 0);
    // Texts start in two different states: imdbId is absent (null) while name is present but
    // empty. isEmpty() is true for both, so isNull() is what separates them.
    EXPECT_TRUE(record.imdbId().isNull());
    EXPECT_FALSE(record.name().isNull());
    EXPECT_TRUE(record.name().isEmpty());
    EXPECT_FALSE(record.actors().has_value());
    // An unset number object yields an invalid QVariant, unlike a plain scalar such as videoKind,
    // which starts at 0.
    EXPECT_FALSE(record.value(QStringLiteral("tmdbMovieId")).isValid());
    EXPECT_TRUE(record.changedMetadata().isEmpty());
}

TEST(MetaDataRecord, InitialValuesComeFromTheApplicationSettings)
{
    {
        // The inner block drops the settings handle before the record is constructed below.
        auto settings = VLSettings::applicationSettings();
        settings->setValue(QStringLiteral("countryCode"), QStringLiteral("DE"));
        settings->setValue(QStringLiteral("includeAdultContent"), true);
    }
    VLMetaData record;
    {
        // Removing the keys before the checks does two jobs: it cleans up for other tests, and it
        // proves that the record took its values at construction, since it still answers DE and
        // true afterwards.
        auto settings = VLSettings::applicationSettings();
        settings->remove(QStringLiteral("countryCode"));
        settings->remove(QStringLiteral("includeAdultContent"));
    }
    EXPECT_EQ(record.countryCode(), QStringLiteral("DE"));
    EXPECT_TRUE(record.includeAdultContent());
    EXPECT_TRUE(record.changedMetadata().isEmpty());

    // Records made after a change see it at once, however quickly it follows.
    const QStringList countries{QStringLiteral("FR"), QStringLiteral("GB"), QStringLiteral("IT")};
    for (const QString &country : countries) {
        VLSettings::applicationSettings()->setValue(QStringLiteral("countryCode"), country);
        // A temporary record is constructed per country, so a value cached from the previous round
        // would fail here.
        EXPECT_EQ(VLMetaData().countryCode(), country);
    }
    VLSettings::applicationSettings()->remove(QStringLiteral("countryCode"));
    // With the key gone the built-in default returns, which also shows that nothing of IT is left
    // for the tests that follow.
    EXPECT_EQ(VLMetaData().countryCode(), QStringLiteral("US"));
}

TEST(MetaDataRecord, ChangesAreTrackedByIdentity)
{
    VLMetaData record;
    // Keeps a handle on the very text the record began with. A QString copy shares its data, so
    // setting this one back later counts as the original and not as a new empty text.
    const QString initialName = record.name();
    record.setName(QStringLiteral("X"));
    // Comparing the whole map also proves that no untouched key is reported.
    EXPECT_EQ(record.changedMetadata(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("X")}}));

    // A new, distinct empty text is a change although it equals the initial one.
    record.setName(QString(QLatin1StringView("")));
    EXPECT_TRUE(record.changedMetadata().contains(QStringLiteral("name")));

    // Storing back the very value the record started with is not.
    record.setName(initialName);
    EXPECT_FALSE(record.changedMetadata().contains(QStringLiteral("name")));
    // The same round trip through QVariant: reading and storing back has to preserve the identity
    // of the text, or each generic read and write would mark a change.
    record.setValue(QStringLiteral("album"), record.value(QStringLiteral("album")));
    EXPECT_FALSE(record.changedMetadata().contains(QStringLiteral("album")));

    // Scalars compare by value.
    record.setEpisodeNumber(0);
    EXPECT_FALSE(record.changedMetadata().contains(QStringLiteral("episodeNumber")));
    record.setEpisodeNumber(4);
    EXPECT_EQ(record.changedMetadata().value(QStringLiteral("episodeNumber")).toULongLong(), 4u);

    // An absent value is never reported.
    record.setCountryCode(QString());
    // The null text differs from the initial US, yet it is left out. A merge therefore cannot use
    // such a record to clear a value elsewhere.
    EXPECT_FALSE(record.changedMetadata().contains(QStringLiteral("countryCode")));
}

TEST(MetaDataRecord, MergingCopiesOnlyChangedValues)
{
    VLMetaData source;
    source.setName(QStringLiteral("Film"));
    // Set to absent, so it is not among the changes and the target's FR must survive the merge.
    source.setCountryCode(QString());
    source.setValue(QStringLiteral("foo"), QStringLiteral("bar"));

    VLMetaData target;
    target.setCountryCode(QStringLiteral("FR"));
    // The source never sets show, so its initial empty text must not overwrite this one.
    target.setShow(QStringLiteral("Kept"));
    target.mergeMetaData(source);
    EXPECT_EQ(target.name(), QStringLiteral("Film"));
    EXPECT_EQ(target.countryCode(), QStringLiteral("FR"));
    EXPECT_EQ(target.show(), QStringLiteral("Kept"));
    EXPECT_EQ(target.value(QStringLiteral("foo")).toString(), QStringLiteral("bar"));
}

TEST(MetaDataRecord, GenericAccessExtraKeysAndNotifications)
{
    VLMetaData record;
    int episodeSignals = 0;
    int titleSignals = 0;
    // Counts emissions, so both a missing and a doubled notification fail.
    QObject::connect(&record, &VLMetaData::episodeNumberChanged, [&] { ++episodeSignals; });
    QObject::connect(&record, &VLMetaData::titleChanged, [&] { ++titleSignals; });

    record.setValue(QStringLiteral("episodeNumber"), 7);
    EXPECT_EQ(record.episodeNumber(), 7u);
    // An invalid variant cannot be stored in a scalar, so it resets the number to 0. That is a
    // change from 7 and notifies too, which makes two signals in all.
    record.setValue(QStringLiteral("episodeNumber"), QVariant());
    EXPECT_EQ(record.episodeNumber(), 0u);
    EXPECT_EQ(episodeSignals, 2);
    record.setName(QStringLiteral("N"));
    // Setting the name has to announce title as well, once per change, or whatever is bound to
    // title goes stale.
    EXPECT_EQ(titleSignals, 1);
    EXPECT_EQ(record.property("seasonNumber").toULongLong(), 0u);
    // setProperty() returns true only for a property declared on the class; for an unknown name Qt
    // adds a dynamic property and returns false. The check thus proves that seasonNumber is
    // declared and writable.
    EXPECT_TRUE(record.setProperty("seasonNumber", 3));
    EXPECT_EQ(record.seasonNumber(), 3u);

    record.setValue(QStringLiteral("foo"), QStringLiteral("bar"));
    const QStringList all = record.allKeys();
    // The 81 default keys plus foo; an extra key comes after the defaults.
    ASSERT_EQ(all.size(), 82);
    EXPECT_EQ(all.last(), QStringLiteral("foo"));
    EXPECT_TRUE(record.changedMetadata().contains(QStringLiteral("foo")));
    // For an extra key an invalid variant removes the entry, so the count falls from 82 to 81. A
    // default key stays listed whatever its value.
    record.setValue(QStringLiteral("foo"), QVariant());
    EXPECT_EQ(record.allKeys().size(), 81);

    // artworkType and the key useSquareArtwork name one value, so a write through either side must
    // show on the other.
    record.setArtworkType(2);
    EXPECT_EQ(record.value(QStringLiteral("useSquareArtwork")).toLongLong(), 2);
    record.setValue(QStringLiteral("useSquareArtwork"), 4);
    EXPECT_EQ(record.artworkType(), 4);

    // The declared type belongs to the key and not to a record's current value, so it can be asked
    // without a record. An extra key has none.
    EXPECT_EQ(VLMetaData::declaredType(QStringLiteral("name")), VLMetaData::ValueType::Text);
    EXPECT_EQ(VLMetaData::declaredType(QStringLiteral("hd")), VLMetaData::ValueType::Signed64);
    EXPECT_EQ(VLMetaData::declaredType(QStringLiteral("tmdbMovieId")), VLMetaData::ValueType::NumberObject);
    EXPECT_EQ(VLMetaData::declaredType(QStringLiteral("artworks")), VLMetaData::ValueType::ImageList);
    EXPECT_FALSE(VLMetaData::declaredType(QStringLiteral("foo")).has_value());

    record.removeObjectsForKeys({QStringLiteral("name"), QStringLiteral("seasonNumber")});
    // Removal leaves the name absent, not back at its initial empty text. A scalar has no absent
    // state and reads 0.
    EXPECT_TRUE(record.name().isNull());
    EXPECT_EQ(record.seasonNumber(), 0u);
}

// Sets one value of nearly each storage kind: text, number object, list, date, URL, signed and
// unsigned number, flag, image list and an extra key.
TEST(MetaDataRecord, ArchiveRoundTripKeepsValuesAndExtraKeys)
{
    VLMetaData record;
    record.setName(QStringLiteral("Film"));
    record.setImdbId(QStringLiteral("tt1"));
    record.setTmdbMovieId(qint64(42));
    record.setActors(QStringList{QStringLiteral("A"), QStringLiteral("B")});
    record.setReleaseDate(QDateTime(QDate(2019, 5, 1), QTime(0, 0), Qt::UTC));
    record.setDetailURL(QUrl(QStringLiteral("https://example.org/x")));
    record.setHd(2);
    record.setGapless(true);
    record.setContentRating(300);
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The null image in front must keep its slot, otherwise the real one would move from index 1
    // to 0. Its 4 by 3 size would also reveal swapped sides.
    record.setArtworks(VLArtworkList{QImage(), image});
    record.setValue(QStringLiteral("foo"), QStringLiteral("bar"));

    // Goes through the serialized bytes, so a value that survives only in the in-memory map does
    // not pass.
    const VLArchive archive = VLArchive::fromData(record.archive().toData());
    // creationDate was never set: its key is still written, as an empty slot.
    EXPECT_TRUE(archive.isNullValue(QStringLiteral("creationDate")));
    const auto decoded = VLMetaData::fromArchive(archive);
    EXPECT_EQ(decoded->name(), QStringLiteral("Film"));
    EXPECT_EQ(decoded->imdbId(), QStringLiteral("tt1"));
    EXPECT_EQ(decoded->tmdbMovieId().toLongLong(), 42);
    EXPECT_EQ(decoded->actors(), record.actors());
    EXPECT_EQ(decoded->releaseDate(), record.releaseDate());
    EXPECT_EQ(decoded->detailURL(), record.detailURL());
    EXPECT_EQ(decoded->hd(), 2);
    EXPECT_TRUE(decoded->gapless());
    EXPECT_EQ(decoded->contentRating(), 300u);
    ASSERT_TRUE(decoded->artworks().has_value());
    ASSERT_EQ(decoded->artworks()->size(), 2);
    EXPECT_TRUE(decoded->artworks()->at(0).isNull());
    EXPECT_EQ(decoded->artworks()->at(1).image().size(), QSize(4, 3));
    EXPECT_TRUE(decoded->creationDate().isNull());
    EXPECT_EQ(decoded->value(QStringLiteral("foo")).toString(), QStringLiteral("bar"));
    // Decoded values count as changes.
    EXPECT_TRUE(decoded->changedMetadata().contains(QStringLiteral("name")));
}

// An empty text is a value, not an absent one: it comes back empty and is
// archived again as a text; an absent text stays absent, and the initial
// empty texts read back unchanged.
TEST(MetaDataRecord, ArchiveRoundTripKeepsEmptyTexts)
{
    VLMetaData record;
    // Empty but not null, while the next line sets a null text. The two must stay distinguishable
    // through the archive.
    record.setImdbId(QString(QLatin1StringView("")));
    record.setImdbSeriesId(QString());
    record.setValue(QStringLiteral("note"), QString(QLatin1StringView("")));
    // Preconditions for the checks below: these texts start empty and present without being set.
    ASSERT_FALSE(record.album().isNull());
    ASSERT_FALSE(record.artist().isNull());

    const auto decoded = VLMetaData::fromArchive(VLArchive::fromData(record.archive().toData()));
    EXPECT_FALSE(decoded->imdbId().isNull());
    EXPECT_TRUE(decoded->imdbId().isEmpty());
    EXPECT_FALSE(decoded->artist().isNull());
    EXPECT_TRUE(decoded->imdbSeriesId().isNull());
    EXPECT_EQ(decoded->value(QStringLiteral("note")).typeId(), QMetaType::QString);
    EXPECT_FALSE(decoded->value(QStringLiteral("note")).toString().isNull());
    const QVariantMap changed = decoded->changedMetadata();
    EXPECT_TRUE(changed.contains(QStringLiteral("imdbId")));
    // artist decodes to the same empty text it started with and so is no change, whereas imdbId
    // starts absent, which makes its empty text one.
    EXPECT_FALSE(changed.contains(QStringLiteral("artist")));

    const VLArchive again = decoded->archive();
    EXPECT_TRUE(again.value(QStringLiteral("imdbId")).isString());
    EXPECT_TRUE(again.value(QStringLiteral("artist")).isString());
    EXPECT_TRUE(again.isNullValue(QStringLiteral("imdbSeriesId")));
    // Decoding and archiving again gives identical bytes, so repeated saving does not alter a
    // record.
    EXPECT_EQ(again.toData(), record.archive().toData());
}

// The archive holds its keys in table order between the class and the extra
// keys, and one record's values never show in the archive of the next.
TEST(MetaDataRecord, ArchiveKeysInTableOrderAndNothingCarriedOver)
{
    VLMetaData filled;
    filled.setName(QStringLiteral("Film"));
    filled.setImdbId(QStringLiteral("tt1"));
    filled.setHd(2);
    filled.setActors(QStringList{QStringLiteral("A")});
    filled.setReleaseDate(QDateTime(QDate(2019, 5, 1), QTime(0, 0), Qt::UTC));
    filled.setValue(QStringLiteral("foo"), QStringLiteral("bar"));
    const QCborMap archive = filled.archive().map();

    QStringList expected{QStringLiteral("$class"), QStringLiteral("$version")};
    expected.append(VLMetaData::defaultKeys());
    expected.append(QStringLiteral("tagsDict"));
    QStringList keys;
    for (auto it = archive.constBegin(); it != archive.constEnd(); ++it)
        keys.append(it.key().toString());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(archive.value(QStringLiteral("name")).toString(), QStringLiteral("Film"));
    EXPECT_EQ(archive.value(QStringLiteral("hd")).toInteger(), 2);
    EXPECT_EQ(archive.value(QStringLiteral("tagsDict")).toMap().value(QStringLiteral("foo")).toString(),
              QStringLiteral("bar"));

    // Archived after the filled record, so any value left over from that one would appear here.
    const VLArchive fresh = VLMetaData().archive();
    // The fallback "?" would come back if the slot were not a text. Getting an empty string proves
    // that an empty text is stored, not a null.
    EXPECT_EQ(fresh.value(QStringLiteral("name")).toString(QStringLiteral("?")), QString());
    EXPECT_TRUE(fresh.isNullValue(QStringLiteral("imdbId")));
    EXPECT_TRUE(fresh.isNullValue(QStringLiteral("actors")));
    EXPECT_TRUE(fresh.isNullValue(QStringLiteral("releaseDate")));
    // The fallback -1 separates a stored 0 from a slot that holds no number.
    EXPECT_EQ(fresh.intValue(QStringLiteral("hd"), -1), 0);
    EXPECT_TRUE(fresh.value(QStringLiteral("tagsDict")).toMap().isEmpty());
    // 81 default keys plus $class, $version and tagsDict make 84; tagsDict is written even when
    // there are no extra keys.
    EXPECT_EQ(fresh.map().size(), qsizetype(VLMetaData::defaultKeys().size()) + 3);
}

TEST(MetaDataRecord, ArchiveEmptySlotsClearButMissingKeysKeepInitialValues)
{
    // Built by hand with three keys, one text and two empty slots, so the rest count as missing.
    // This is how an archive that lacks some keys is read.
    VLArchive archive(QStringLiteral("VLMetaData"), 1);
    archive.setString(QStringLiteral("name"), QStringLiteral("Only"));
    archive.setNull(QStringLiteral("album"));
    archive.setNull(QStringLiteral("seasonNumber"));
    const auto decoded = VLMetaData::fromArchive(archive);
    EXPECT_EQ(decoded->name(), QStringLiteral("Only"));
    // The empty slot overrides the initial empty text with an absent one, while artist, whose key
    // is missing, keeps its initial text.
    EXPECT_TRUE(decoded->album().isNull());
    EXPECT_EQ(decoded->seasonNumber(), 0u);
    // A missing rating must not read as code 0, nor a missing country as none.
    EXPECT_EQ(decoded->contentRating(), quint64(VLNoContentRating));
    EXPECT_EQ(decoded->countryCode(), QStringLiteral("US"));
    EXPECT_EQ(decoded->artist(), QString(QLatin1StringView("")));
}

// Saved lists hold these bytes: the class keys, then every default key in
// its order (absent values as empty slots), then the extra keys.
TEST(MetaDataRecord, ArchiveKeepsTheSavedKeyOrder)
{
    VLMetaData record;
    record.setName(QStringLiteral("Film"));
    record.setActors(QStringList{QStringLiteral("A")});
    record.setReleaseDate(QDateTime(QDate(2019, 5, 1), QTime(10, 0), Qt::UTC));
    record.setDetailURL(QUrl(QStringLiteral("https://example.org/x")));
    record.setTmdbMovieId(qint64(42));
    record.setHd(2);
    record.setValue(QStringLiteral("foo"), QStringLiteral("bar"));
    const VLArchive archive = record.archive();

    QStringList expected{QStringLiteral("$class"), QStringLiteral("$version")};
    expected += VLMetaData::defaultKeys();
    expected += QStringLiteral("tagsDict");
    QStringList keys;
    // Rebuilds the same map by inserting one key at a time. Equal bytes show that archive() yields
    // what plain insertion in this order would.
    VLArchive keyByKey;
    for (auto it = archive.map().cbegin(); it != archive.map().cend(); ++it) {
        keys.append(it.key().toString());
        keyByKey.setValue(it.key().toString(), it.value());
    }
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(archive.toData(), keyByKey.toData());
    EXPECT_EQ(archive.value(QStringLiteral("tagsDict")).toMap().value(QStringLiteral("foo")).toString(),
              QStringLiteral("bar"));
    EXPECT_TRUE(archive.isNullValue(QStringLiteral("creationDate")));
    // Two archives of one record are independent maps.
    VLArchive first = record.archive();
    first.setString(QStringLiteral("name"), QStringLiteral("Changed"));
    EXPECT_EQ(record.archive().stringValue(QStringLiteral("name")), QStringLiteral("Film"));
}

TEST(MetaDataRecord, CopyKeepsClassValuesAndExtraKeys)
{
    SearchResultMetaData record;
    record.setName(QStringLiteral("N"));
    record.setValue(QStringLiteral("foo"), 5);
    const auto copy = record.copy();
    // The copy is held through the base type, so the cast is what proves that its runtime class
    // was kept.
    ASSERT_TRUE(qobject_cast<SearchResultMetaData *>(copy.get()));
    EXPECT_EQ(copy->title(), QStringLiteral("result"));
    EXPECT_EQ(copy->name(), QStringLiteral("N"));
    EXPECT_EQ(copy->value(QStringLiteral("foo")).toInt(), 5);
    copy->setValue(QStringLiteral("foo"), 6);
    // Extra keys must not be shared between the two records, or the 6 written to the copy would
    // show here.
    EXPECT_EQ(record.value(QStringLiteral("foo")).toInt(), 5);
}

TEST(MetaDataRecord, CopyCarriesTheSetMarks)
{
    VLMetaData record;
    record.setName(QStringLiteral("N"));
    record.setSeasonNumber(3);
    record.setAlbum(QString()); // set to absent
    record.setValue(QStringLiteral("foo"), 5);
    const auto copy = record.copy();
    EXPECT_EQ(copy->changedMetadata(), record.changedMetadata());
    // changedMetadata() does not report absent values, so the comparison above cannot see a lost
    // album; it is checked on its own.
    EXPECT_TRUE(copy->album().isNull());

    // Merging the copy into a filled record keeps what the copy left unset.
    VLMetaData target;
    target.setShow(QStringLiteral("Show"));
    target.setEpisodeNumber(7);
    target.setName(QStringLiteral("Old"));
    target.mergeMetaData(*copy);
    EXPECT_EQ(target.show(), QStringLiteral("Show"));
    // The copy holds 0 here without having set it. If copying marked each value as set, the merge
    // would replace the 7.
    EXPECT_EQ(target.episodeNumber(), 7u);
    EXPECT_EQ(target.name(), QStringLiteral("N"));
    EXPECT_EQ(target.seasonNumber(), 3u);
    EXPECT_EQ(target.value(QStringLiteral("foo")).toInt(), 5);

    // The copy's values are its own objects: changing them leaves the source.
    copy->setName(QStringLiteral("Other"));
    EXPECT_EQ(record.name(), QStringLiteral("N"));
}

TEST(MetaDataRecord, DisplayLabels)
{
    EXPECT_EQ(VLMetaData::displayValueForKey(QStringLiteral("shortDescription")), QStringLiteral("Tagline"));
    EXPECT_EQ(VLMetaData::displayValueForKey(QStringLiteral("hd")), QStringLiteral("Definition"));
    EXPECT_EQ(VLMetaData::displayValueForKey(QStringLiteral("codirectors")), QStringLiteral("Co-Directors"));
    // A key without a label is returned unchanged, which is what the count below relies on.
    EXPECT_EQ(VLMetaData::displayValueForKey(QStringLiteral("imdbId")), QStringLiteral("imdbId"));
    int labelled = 0;
    QStringList keys = VLMetaData::defaultKeys();
    keys << QStringLiteral("compilation") << QStringLiteral("artwork") << QStringLiteral("hdString")
         << QStringLiteral("contentRatingString") << QStringLiteral("artworkType");
    for (const QString &key : keys)
        labelled += VLMetaData::displayValueForKey(key) != key;
    // Of the 86 keys asked, 81 defaults and five more, 72 have a label and 14 fall back to the
    // key. A label spelled like its key would count as missing.
    EXPECT_EQ(labelled, 72);
}

#include "MetaDataRecordTest.moc"
