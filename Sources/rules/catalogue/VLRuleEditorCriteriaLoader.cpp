/*
 * Builds the catalogue of rule actions and answers lookups in it. The constructor turns the static
 * table into localized rows, fills in their value lists, sorts them by title and then derives a
 * map from type name to key path and formatter. The lookup methods only read these two containers:
 * one filters the rows by state, the others start from the map. Since the shared instance is built
 * once, on first use, titles, preset names and content ratings reflect the language, presets and
 * country setting of that moment. Translations therefore have to be installed before the first
 * call.
 */
#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"

#include "base/presets/VLPresetsController.h"
#include "base/vocabulary/VLVocabularies.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/platform/VLSettings.h>

#include <QCollator>
#include <QCoreApplication>

namespace {

using F = VLValueFormatter::Kind;

// Bits for the rule states, combined in a table row: L is VideoLoaded, M is VideoMetadataDidChange
// and P is VideoProcessingFinished. L|M is 3, so such a row is offered in the first two states.
// The constructor turns the bits into state names.
enum States { L = 1, M = 2, P = 4 };

// What a row's value is, which decides two things: controlFor() picks the editing control from it
// and valueList() the entries of a pop-up. The first five enumerators need no list. A new
// enumerator that neither switch handles becomes a pop-up with no entries.
enum class V {
    None,
    Pattern,
    Folder,
    Artwork,
    Script,
    YesNo,
    No,
    ArtworkType,
    ArtworkSizes,
    TrackLanguages,
    MetadataLanguages,
    VideoKinds,
    VideoDefinitions,
    AdvisoryRatings,
    GenreTypes,
    StoreCountries,
    Presets,
    ContentRatings,
};

// One line of the table, made of literals and enumerators so that it needs no translation or
// allocation until the constructor reads it. The title and label are English source texts that
// serve as translation keys. The label may be empty but not null, because its first character is
// read without a check.
struct RowData {
    const char *title;
    int states;
    const char *typeName;
    const char *keyPath; // nullptr: the type name
    F formatter;
    const char *label;
    V value;
};

// The rows in the order of their English titles.
const RowData kRows[] = {
    {"Add Video to TV App", L|M, "addToiTunes", "addToiTunes", F::PlainNumber, "", V::YesNo},
    {"Automatically start processing", M, "autostart", "autostart", F::PlainNumber, "", V::No},
    {"Delete Source Files", L|M, "moveToTrash", "moveToTrash", F::PlainNumber, "", V::YesNo},
    {"Download Subtitles", L, "downloadSubtitles:", nullptr, F::None, "in:", V::TrackLanguages},
    {"Enable Automatic Metadata Lookup", L|M, "automaticMetaDataLookup", "automaticMetaDataLookup", F::PlainNumber, "", V::YesNo},
    {"Include Adult Content", L|M, "includeAdultContent", "metaData.includeAdultContent", F::PlainNumber, "", V::YesNo},
    {"Large File Size Support", L|M, "use64BitData", "use64BitData", F::PlainNumber, "", V::YesNo},
    {"Limit Artwork Size", M, "limitArtworkSize:", "limitArtworkSize:", F::PlainNumber, "to:", V::ArtworkSizes},
    {"Optimize Video For Streaming", L|M, "optimize", "optimize", F::PlainNumber, "", V::YesNo},
    {"Remove all Chapters", L|M, "removeChapters", nullptr, F::None, "", V::None},
    {"Remove all Subtitle Tracks", L|M, "removeSubtitles", nullptr, F::None, "", V::None},
    {"Remove all Surround Audio Tracks", L|M, "removeSurroundAudio", nullptr, F::None, "", V::None},
    {"Remove Audio Tracks", L|M, "removeAudioTracks:", nullptr, F::None, "in:", V::TrackLanguages},
    {"Remove Subtitle Tracks", L|M, "removeSubtitleTracks:", nullptr, F::None, "in:", V::TrackLanguages},
    {"Remove Surround Audio Tracks", L|M, "removeSurroundAudioTracks:", nullptr, F::None, "in:", V::TrackLanguages},
    {"Run AppleScript", L|M|P, "script", "runScript:", F::None, "", V::Script},
    {"Set Absolute Episode", L|M, "absoluteEpisodeNumber", "metaData.absoluteEpisodeNumber", F::Number, "to:", V::Pattern},
    {"Set Actors", L|M, "actors", "metaData.actors", F::Array, "to:", V::Pattern},
    {"Set Advisory Rating", L|M, "advisoryRating", "metaData.advisoryRating", F::PlainNumber, "to:", V::AdvisoryRatings},
    {"Set Album", L|M, "album", "metaData.album", F::None, "to:", V::Pattern},
    {"Set Album Artist", L|M, "albumArtist", "metaData.albumArtist", F::None, "to:", V::Pattern},
    {"Set Album Rating", L|M, "albumRating", "metaData.albumRating", F::PlainNumber, "to:", V::Pattern},
    {"Set Artist", L|M, "artist", "metaData.artist", F::None, "to:", V::Pattern},
    {"Set Artist ID", L|M, "artistID", "metaData.artistID", F::Number, "to:", V::Pattern},
    {"Set Artwork", L|M, "artwork", "metaData.artwork", F::Image, "to:", V::Artwork},
    {"Set Artwork Type", L, "useSquareArtwork", "metaData.artworkType", F::PlainNumber, "", V::ArtworkType},
    {"Set Category", L|M, "category", "metaData.category", F::None, "to:", V::Pattern},
    {"Set Co-Directors", L|M, "codirectors", "metaData.codirectors", F::Array, "to:", V::Pattern},
    {"Set Comment", L|M, "comment", "metaData.comment", F::None, "to:", V::Pattern},
    {"Set Composer", L|M, "composer", "metaData.composer", F::None, "to:", V::Pattern},
    {"Set Composer ID", L|M, "composerID", "metaData.composerID", F::Number, "to:", V::Pattern},
    {"Set Content ID", L|M, "contentID", "metaData.contentID", F::Number, "to:", V::Pattern},
    {"Set Content Rating", L|M, "contentRating", "metaData.contentRating", F::Number, "to:", V::ContentRatings},
    {"Set Content Rating Annotation", L|M, "contentRatingAnnotation", "metaData.contentRatingAnnotation", F::None, "to:", V::Pattern},
    {"Set Copyright", L|M, "copyright", "metaData.copyright", F::None, "to:", V::Pattern},
    {"Set Creation Date", L|M, "creationDate", "metaData.creationDate", F::Date, "to:", V::Pattern},
    {"Set Definition", L|M, "hd", "metaData.hd", F::PlainNumber, "to:", V::VideoDefinitions},
    {"Set Description", L|M, "longDescription", "metaData.longDescription", F::None, "to:", V::Pattern},
    {"Set Destination", L|M, "destination", nullptr, F::URL, "to:", V::Folder},
    {"Set Directors", L|M, "directors", "metaData.directors", F::Array, "to:", V::Pattern},
    {"Set Disc Count", L|M, "discCount", "metaData.discCount", F::Number, "to:", V::Pattern},
    {"Set Disc Number", L|M, "discNumber", "metaData.discNumber", F::Number, "to:", V::Pattern},
    {"Set DVD Episode", L|M, "dvdEpisodeNumber", "metaData.dvdEpisodeNumber", F::Number, "to:", V::Pattern},
    {"Set DVD Season", L|M, "dvdSeasonNumber", "metaData.dvdSeasonNumber", F::Number, "to:", V::Pattern},
    {"Set Encoded By", L|M, "encodedBy", "metaData.encodedBy", F::None, "to:", V::Pattern},
    {"Set Encoding Tool", L|M, "encodingTool", "metaData.encodingTool", F::None, "to:", V::Pattern},
    {"Set Episode", L|M, "episodeNumber", "metaData.episodeNumber", F::Number, "to:", V::Pattern},
    {"Set Episode ID", L|M, "episodeID", "metaData.episodeID", F::None, "to:", V::Pattern},
    {"Set Filename", L|M, "fileName", "fileName", F::None, "to:", V::Pattern},
    {"Set Genre", L|M, "genre", "metaData.genre", F::None, "to:", V::Pattern},
    {"Set Genre ID", L|M, "genreID", "metaData.genreID", F::Number, "to:", V::Pattern},
    {"Set Genre Type", L|M, "genreType", "metaData.genreType", F::Number, "to:", V::GenreTypes},
    {"Set Grouping", L|M, "grouping", "metaData.grouping", F::None, "to:", V::Pattern},
    {"Set iTunes Account", L|M, "iTunesAccount", "metaData.iTunesAccount", F::None, "to:", V::Pattern},
    {"Set iTunes Country", L|M, "iTunesCountry", "metaData.iTunesCountry", F::Number, "to:", V::StoreCountries},
    {"Set Keywords", L|M, "keywords", "metaData.keywords", F::None, "to:", V::Pattern},
    {"Set Language", L|M, "languageCode", "metaData.languageCode", F::None, "to:", V::MetadataLanguages},
    {"Set Lyrics", L|M, "lyrics", "metaData.lyrics", F::None, "to:", V::Pattern},
    {"Set Name", L|M, "name", "metaData.name", F::None, "to:", V::Pattern},
    {"Set Playlist ID", L|M, "playlistID", "metaData.playlistID", F::Number, "to:", V::Pattern},
    {"Set Preset", L|M, "preset", "presetWithIdentifier", F::None, "to:", V::Presets},
    {"Set Producers", L|M, "producers", "metaData.producers", F::Array, "to:", V::Pattern},
    {"Set Purchase Date", L|M, "purchaseDate", "metaData.purchaseDate", F::Date, "to:", V::Pattern},
    {"Set Rating", L|M, "rating", "metaData.rating", F::PlainNumber, "to:", V::Pattern},
    {"Set Release Date", L|M, "releaseDate", "metaData.releaseDate", F::Date, "to:", V::Pattern},
    {"Set Screenwriters", L|M, "screenwriters", "metaData.screenwriters", F::Array, "to:", V::Pattern},
    {"Set Season", L|M, "seasonNumber", "metaData.seasonNumber", F::Number, "to:", V::Pattern},
    {"Set Season Description", L|M, "seasonDescription", "metaData.seasonDescription", F::None, "to:", V::Pattern},
    {"Set Show", L|M, "show", "metaData.show", F::None, "to:", V::Pattern},
    {"Set Sort Album", L|M, "sortAlbum", "metaData.sortAlbum", F::None, "to:", V::Pattern},
    {"Set Sort Album Artist", L|M, "sortAlbumArtist", "metaData.sortAlbumArtist", F::None, "to:", V::Pattern},
    {"Set Sort Artist", L|M, "sortArtist", "metaData.sortArtist", F::None, "to:", V::Pattern},
    {"Set Sort Composer", L|M, "sortComposer", "metaData.sortComposer", F::None, "to:", V::Pattern},
    {"Set Sort Name", L|M, "sortName", "metaData.sortName", F::None, "to:", V::Pattern},
    {"Set Sort Show", L|M, "sortShow", "metaData.sortShow", F::None, "to:", V::Pattern},
    {"Set Studio", L|M, "studio", "metaData.studio", F::None, "to:", V::Pattern},
    {"Set Tagline", L|M, "shortDescription", "metaData.shortDescription", F::None, "to:", V::Pattern},
    {"Set Tags", L|M, "tags", "metaData.tags", F::Array, "to:", V::Pattern},
    {"Set Track Count", L|M, "trackCount", "metaData.trackCount", F::Number, "to:", V::Pattern},
    {"Set Track Number", L|M, "trackNumber", "metaData.trackNumber", F::Number, "to:", V::Pattern},
    {"Set TV Network", L|M, "tvNetwork", "metaData.tvNetwork", F::None, "to:", V::Pattern},
    {"Set Video Kind", L|M, "videoKind", "metaData.videoKind", F::Number, "to:", V::VideoKinds},
    {"Set XID", L|M, "xid", "metaData.xid", F::None, "to:", V::Pattern},
    {"Use DVD Order", L|M, "useDVDOrder", "metaData.useDVDOrder", F::PlainNumber, "", V::YesNo},
};
// Adding or removing a row stops the build until this count is changed too, so a row cannot get
// lost unnoticed while the table is edited.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 84);

// Looks a text up in the context shared by titles, labels and value names. Without a translation
// Qt returns the English text itself, so the result stays usable.
QString translated(const char *english)
{
    return QCoreApplication::translate("VLRuleWindow", english);
}

using Entries = QList<VLRuleActionRow::ValueEntry>;

// The flag alone marks the entry as a separator; the empty text is no sign of one, since the entry
// for no content rating has an empty text as well.
VLRuleActionRow::ValueEntry separator()
{
    return {QVariant(), QString(), true};
}

// Keeps the order of the vocabulary and pairs each number with its translated name. The number is
// what a rule stores, so the choice does not depend on the user's language.
Entries namedValues(const VLVocabularies::NamedValues &values)
{
    Entries entries;
    // The temporary UTF-8 array lives until the end of the full expression, so the pointer given
    // to translate() stays valid during the call.
    for (const auto &[name, number] : values)
        entries.append({QVariant::fromValue(number), QCoreApplication::translate("VLRuleWindow", name.toUtf8().constData())});
    return entries;
}

// Makes pop-up entries from language codes, in the order the vocabulary gives them for the user's
// preferred languages. The code is the stored value and the display name only the text.
Entries languageEntries(const QStringList &codes, bool hasUndefinedLanguage)
{
    Entries entries;
    const QVariantList sorted =
        VLVocabularies::sortedLanguageCodes(codes, hasUndefinedLanguage, VLVocabularies::preferredLanguages());
    for (const QVariant &element : sorted) {
        // The sorted list is made of variants, and only strings are language codes; an element of
        // another type is passed over and leaves no entry.
        if (element.metaType().id() != QMetaType::QString)
            continue;
        const QString name = VLVocabularies::languageDisplayName(element.toString());
        // A code without a display name is left out, as it would show up as a blank line.
        if (!name.isNull())
            entries.append({element, name});
    }
    return entries;
}

// Sorts by the visible text while each entry keeps its own value. QString's operator compares
// character codes, so upper-case letters come before lower-case ones, unlike the collator used for
// the action titles.
void sortByText(Entries &entries)
{
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.value < b.value; });
}

// Builds the rating list for one country: an entry for no rating, then the ratings of two video
// kinds as separate groups. The country comes from the application settings, with US where none is
// stored.
Entries contentRatingEntries()
{
    const QString country =
        VLSettings::applicationSettings()->value(QString::fromLatin1(VLCountryCode), QStringLiteral("US")).toString();
    const VLContentRatings ratings;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto entriesFor = [&](int64_t kind, const QString &suffix) {
        // A country or kind without ratings ends up as an empty map here, and so as an empty group
        // rather than an error.
        const QVariantMap names = ratings.ratingsForVideoKind(kind, country).value_or(QVariantMap())
                                      .value(QString::fromLatin1(VLRatings))
                                      .toMap();
        QStringList codes = names.keys();
        // The map's keys come out in case-sensitive order; this sorts them again without regard to
        // case. The order follows the codes, not the rating names the user sees.
        std::sort(codes.begin(), codes.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        Entries entries;
        for (const QString &code : codes)
            entries.append({code + suffix, names.value(code).toString()});
        return entries;
    };
    // The suffixes keep equal codes of the two groups apart; the value's
    // formatter reads the leading number.
    const Entries movies = entriesFor(9, QStringLiteral("tv"));
    const Entries shows = entriesFor(10, QStringLiteral("movie"));
    // This entry comes first whatever the country, so the list is never empty and a rating can be
    // set back to none. Its value is a number, while the entries after it carry strings.
    Entries entries{{QVariant::fromValue(quint64(VLNoContentRating)), QString()}};
    if (!movies.isEmpty())
        entries << separator() << movies;
    // A separator between the groups is needed only if both have entries. With both filled the
    // list reads: no rating, separator, first group, separator, second group.
    if (!movies.isEmpty() && !shows.isEmpty())
        entries << separator();
    entries << shows;
    return entries;
}

// Gives the entries for the value kinds that are edited with a pop-up. The constructor calls it
// only for those; another kind would reach the default branch and get an empty list.
Entries valueList(V list)
{
    Entries entries;
    switch (list) {
    case V::YesNo:
        return {{false, translated("No")}, {true, translated("Yes")}};
    case V::No:
        // A single choice: the action can switch the setting off but offers no way to switch it
        // on.
        return {{false, translated("No")}};
    case V::ArtworkType:
        // The entries are in display order, not in number order, so a position in the pop-up must
        // not be taken for the value. The default rule for wide artwork stores 4, which is the
        // third entry here.
        return {{0, translated("macOS Version dependent")},
                {3, translated("Poster")},
                {4, translated("Wide")},
                {1, translated("Square")},
                {2, translated("Square (Forced)")}};
    case V::ArtworkSizes:
        // One arg() call replaces both places marked %1, so 240 becomes "240 x 240". The number
        // itself is the stored value.
        for (int size : {240, 480, 600, 800, 960, 1024, 1200, 1600, 2400})
            entries.append({size, QStringLiteral("%1 x %1").arg(size)});
        return entries;
    case V::TrackLanguages: return languageEntries(VLVocabularies::trackLanguageCodes(), true);
    case V::MetadataLanguages: return languageEntries(VLVocabularies::metadataLanguageCodes(), false);
    case V::VideoKinds: return namedValues(VLVocabularies::videoKinds());
    case V::VideoDefinitions: return namedValues(VLVocabularies::videoDefinitions());
    case V::AdvisoryRatings: return namedValues(VLVocabularies::advisoryRatings());
    case V::GenreTypes: {
        const QStringList names = VLVocabularies::genreTypes();
        // The stored number is the position in the vocabulary plus one, so the first name gets 1.
        // It has to be taken before the sorting below; numbering the sorted list would give other
        // values, and they would change with the names.
        for (qsizetype i = 0; i < names.size(); ++i)
            entries.append({QVariant::fromValue(qint64(i + 1)), names[i]});
        sortByText(entries);
        return entries;
    }
    case V::StoreCountries:
        for (const auto &[code, identifier] : VLVocabularies::storeFrontIDs()) {
            const QString name = VLVocabularies::countryDisplayName(code);
            // Countries without a display name are dropped; the remaining ones store the store
            // front's number and show the name.
            if (!name.isNull())
                entries.append({QVariant::fromValue(identifier), name});
        }
        sortByText(entries);
        return entries;
    // Built-in presets come first, then the user's own. A rule stores the identifier, and the name
    // serves only as the text.
    case V::Presets: {
        const VLPresetsController *presets = VLPresetsController::sharedController();
        for (const auto &preset : presets->builtinPresets())
            entries.append({preset->identifier(), preset->name()});
        const auto custom = presets->customPresets();
        // The separator depends on there being custom presets, so the list does not end in a stray
        // line.
        if (!custom.isEmpty())
            entries.append(separator());
        for (const auto &preset : custom)
            entries.append({preset->identifier(), preset->name()});
        return entries;
    }
    case V::ContentRatings: return contentRatingEntries();
    default: return entries;
    }
}

// Names the kinds that have a control of their own; the rest fall through to the pop-up. A new
// kind with a different control needs a case here, or it is treated as a list.
VLRuleActionRow::Control controlFor(V value)
{
    switch (value) {
    case V::None: return VLRuleActionRow::Control::None;
    case V::Pattern: return VLRuleActionRow::Control::PatternField;
    case V::Folder: return VLRuleActionRow::Control::FolderField;
    case V::Artwork: return VLRuleActionRow::Control::ArtworkView;
    case V::Script: return VLRuleActionRow::Control::ScriptView;
    default: return VLRuleActionRow::Control::ValueList;
    }
}

} // namespace

// The static local is built on the first call, and C++ makes that initialisation happen once even
// with several threads. It is const and lives until the program ends, which keeps row pointers
// handed out by findMatchingCriteria() valid.
const VLRuleEditorCriteriaLoader &VLRuleEditorCriteriaLoader::sharedInstance()
{
    static const VLRuleEditorCriteriaLoader instance;
    return instance;
}

// Works in a fixed order: convert the table, sort the rows, then fill the type map. The three
// types added last go into the map alone and so are not offered as actions.
VLRuleEditorCriteriaLoader::VLRuleEditorCriteriaLoader()
{
    for (const RowData &data : kRows) {
        VLRuleActionRow row;
        row.title = translated(data.title);
        if (data.states & L)
            row.allowedStates.append(VideoLoaded);
        if (data.states & M)
            row.allowedStates.append(VideoMetadataDidChange);
        if (data.states & P)
            row.allowedStates.append(VideoProcessingFinished);
        row.typeName = QString::fromLatin1(data.typeName);
        // A row without a key path uses its type name, colon included: "removeAudioTracks:" is
        // both the type and the key path. Where the two differ, as with "hd" and "metaData.hd",
        // the table names both.
        row.keyPath = QString::fromLatin1(data.keyPath ? data.keyPath : data.typeName);
        row.formatter = data.formatter;
        row.label = *data.label ? translated(data.label) : QString(QLatin1StringView(""));
        row.control = controlFor(data.value);
        // For the other controls the list stays empty, which spares them the lookups in
        // vocabularies, settings and presets.
        if (row.control == VLRuleActionRow::Control::ValueList)
            row.values = valueList(data.value);
        m_rows.append(row);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The table is in English title order, which translated titles need not follow, so the rows
    // are sorted again in the user's language. The stable sort keeps rows with equal titles in
    // table order.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&](const VLRuleActionRow &a, const VLRuleActionRow &b) { return collator.compare(a.title, b.title) < 0; });

    // Type names are the keys, so they must be unique in the table: a second row with the same
    // name would replace the first one's mapping. "useSquareArtwork", for example, leads to
    // "metaData.artworkType" with a plain-number formatter.
    for (const VLRuleActionRow &row : m_rows)
        m_typeData.insert(row.typeName, VLRuleTypeMapping(row.keyPath, row.formatter));
    // Types that only labels name: they resolve to a key path and a formatter
    // but are no actions.
    m_typeData.insert(QString::fromLatin1(VLContentRatingString),
                      VLRuleTypeMapping(QStringLiteral("metaData.contentRatingString"), F::None));
    m_typeData.insert(QStringLiteral("fileURL"), VLRuleTypeMapping(QStringLiteral("fileURL"), F::URL));
    m_typeData.insert(QString::fromLatin1(VLHDString), VLRuleTypeMapping(QStringLiteral("metaData.hdString"), F::None));
}

// Returns copies of the matching rows, still in title order. An unknown state gives an empty list,
// and "VideoProcessingFinished" gives just the script row, the only one with the P bit.
QList<VLRuleActionRow> VLRuleEditorCriteriaLoader::criteriaForState(const QString &state) const
{
    QList<VLRuleActionRow> rows;
    for (const VLRuleActionRow &row : m_rows)
        if (row.allowedStates.contains(state))
            rows.append(row);
    return rows;
}

// Goes from the type to its key path and then to the first row with that path, so the match rests
// on the path and not on the type name. The pointer refers to a row inside this object; the caller
// must not delete it.
const VLRuleActionRow *VLRuleEditorCriteriaLoader::findMatchingCriteria(const QString &typeName) const
{
    const auto mapping = m_typeData.constFind(typeName);
    if (mapping == m_typeData.constEnd())
        return nullptr;
    for (const VLRuleActionRow &row : m_rows)
        if (row.keyPath == mapping->keyPath())
            return &row;
    // Reached by types that are in the map but have no row, such as "fileURL". Callers have to
    // expect null for these as well as for unknown types.
    return nullptr;
}

// An unknown type gives a null string. Types that only labels use are found too, unlike in
// findMatchingCriteria().
QString VLRuleEditorCriteriaLoader::keyPathForType(const QString &typeName) const
{
    const auto mapping = m_typeData.constFind(typeName);
    return mapping == m_typeData.constEnd() ? QString() : mapping->keyPath();
}

// Asks for a formatter on every call and hands its ownership to the caller; nothing is kept here.
// An unknown type gives null, so the result needs a check before use.
std::unique_ptr<VLValueFormatter> VLRuleEditorCriteriaLoader::formatterForType(const QString &typeName) const
{
    const auto mapping = m_typeData.constFind(typeName);
    return mapping == m_typeData.constEnd() ? nullptr : VLValueFormatter::make(mapping->formatterClass());
}
