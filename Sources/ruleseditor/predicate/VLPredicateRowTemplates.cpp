/*
 * Builds the list of conditions a rule can test, each pairing a key path with its operators and,
 * where the choice is fixed, a list of values. The value functions turn vocabularies, presets,
 * ratings and languages into pairs of stored value and displayed name, and allCriteria() joins
 * them with the free-input rows. criteriaForState() then drops the rows tied to other states and
 * sorts the rest. Only the list of compound types is kept between calls here. Key paths and values
 * form the predicates, so changing one changes which saved conditions still find their row.
 */
#include "ruleseditor/predicate/VLPredicateRowTemplates.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLMetadataLanguagesMenu.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QCollator>
#include <QCoreApplication>
#include <QMap>

#include <algorithm>

extern "C" {
#include <libavcodec/codec_id.h>
}

// videoCodecValues() puts these enum values into predicates, so a libavcodec with other numbers
// would make a saved codec condition mean something else. The build stops instead.
static_assert(AV_CODEC_ID_H264 == 27 && AV_CODEC_ID_HEVC == 173, "the stored codec numbers are FFmpeg's");

namespace {

using Value = VLPredicateCriterion::Value;

// Operator numbers for the integer and date rows, content rating included although it also has a
// value list.
const QList<int> kN = {0, 1, 2, 3, 4, 5};
// Used by the bit rate row alone, the one row of type Double. It is kN without 4 and 5.
const QList<int> kO = {0, 1, 2, 3};
// Operators of the plain text rows that hold a single string.
const QList<int> kT = {4, 5, 6, 7, 8, 9, 99};
// For the people and tag rows and the three track language rows, which offer this one operator.
const QList<int> kC = {99};
// For the yes/no rows and those whose value is picked from a list, apart from content rating and
// the track languages.
const QList<int> kE = {4, 5};

// Every text looked up here shares one translation context. When no translation is found,
// translate() returns the source text, so a row is never left without a name.
QString ruleWindowText(const char *text)
{
    return QCoreApplication::translate("VLRuleWindow", text);
}

// Numbers are widened to qint64, the type the other numeric values in this file use too, so that a
// stored value has the same variant type whichever list it came from.
QList<Value> namedValues(const VLVocabularies::NamedValues &pairs)
{
    QList<Value> values;
    for (const auto &[name, number] : pairs)
        values.append({QVariant::fromValue<qint64>(number), name});
    return values;
}

// Compares by the rules of the default locale, so accented names sort where a reader expects them
// instead of by code point.
QCollator caseInsensitiveCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

// The list is built on the first call and lives until the program ends, which is why a reference
// to it can be handed out.
const QList<VLPredicate::Type> &VLPredicateRowTemplates::compoundTypes()
{
    static const QList<VLPredicate::Type> types = {VLPredicate::Type::Not, VLPredicate::Type::And,
        VLPredicate::Type::Or};
    return types;
}

// And has no case of its own: it falls to the default branch, as would any further type.
QString VLPredicateRowTemplates::compoundTitle(VLPredicate::Type type)
{
    switch (type) {
    case VLPredicate::Type::Not:
        return ruleWindowText("None");
    case VLPredicate::Type::Or:
        return ruleWindowText("Any");
    default:
        return ruleWindowText("All");
    }
}

QList<Value> VLPredicateRowTemplates::yesNoValues()
{
    return {{QVariant::fromValue<qint64>(0), ruleWindowText("No")}, {QVariant::fromValue<qint64>(1), ruleWindowText("Yes")}};
}

// Joins the film and television ratings of one country into a single list keyed by rating code.
// The "Unknown" entry always comes first, so the list is not empty even for a country without
// ratings.
QList<Value> VLPredicateRowTemplates::contentRatingValues()
{
    const VLContentRatings catalogue;
    QString country = VLUserDefaults::standardUserDefaults()->stringForKey(QString::fromLatin1(VLCountryCode));
    // With no country chosen the US ratings are offered.
    if (country.isEmpty())
        country = QStringLiteral("US");
    // A kind the catalogue has no entry for gives an empty map, so the merge below simply adds
    // nothing for it.
    const auto ratingsOf = [&](int64_t kind) {
        const std::optional<QVariantMap> entry = catalogue.ratingsForVideoKind(kind, country);
        return entry ? entry->value(QString::fromLatin1(VLRatings)).toMap() : QVariantMap();
    };
    QMap<QString, QString> merged;
    const QVariantMap movies = ratingsOf(9);
    for (auto it = movies.cbegin(); it != movies.cend(); ++it)
        merged.insert(it.key(), it.value().toString());
    const QVariantMap shows = ratingsOf(10);
    for (auto it = shows.cbegin(); it != shows.cend(); ++it) {
        const QString tvName = it.value().toString();
        // A code used by both kinds must appear once, with both names. If films have 100 as "A"
        // and shows have 100 as "B", the entry reads "A, B"; if both call it "A", it stays "A".
        // The two-argument arg() fills both places in one pass, so a percent sign in a rating name
        // is not taken for a place marker.
        const auto existing = merged.constFind(it.key());
        if (existing == merged.cend() || *existing == tvName)
            merged.insert(it.key(), tvName);
        else
            merged.insert(it.key(), QStringLiteral("%1, %2").arg(*existing, tvName));
    }

    // Codes are sorted as text, not as numbers: "1000" comes before "200". The names play no part
    // in the order.
    QStringList codes = merged.keys();
    const QCollator collator = caseInsensitiveCollator();
    std::stable_sort(codes.begin(), codes.end(),
        [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QList<Value> values = {{QVariant::fromValue<qint64>(VLNoContentRating),
        QCoreApplication::translate("Localizable", "Unknown")}};
    // The numeric code is what the condition stores. A key that is not a whole number would become
    // 0 through toLongLong().
    for (const QString &code : codes)
        values.append({QVariant::fromValue<qint64>(code.toLongLong()), merged.value(code)});
    return values;
}

// Keeps the menu's order. Entries that are not strings are passed over, and so are codes without a
// display name, since they would give a blank choice.
QList<Value> VLPredicateRowTemplates::metadataLanguageValues()
{
    QList<Value> values;
    const VLMetadataLanguagesMenu menu;
    for (const QVariant &element : menu.sortedLanguageCodes()) {
        if (element.typeId() != QMetaType::QString)
            continue;
        const QString code = element.toString();
        const QString name = VLVocabularies::languageDisplayName(code);
        if (!name.isEmpty())
            values.append({code, name});
    }
    return values;
}

// Puts the "any tracks" choice, stored as the code "und", ahead of the languages.
QList<Value> VLPredicateRowTemplates::trackLanguageValues()
{
    return QList<Value> {{QStringLiteral("und"), ruleWindowText("any tracks")}} + metadataLanguageValues();
}

// The identifier is the stored value, matching the key path "preset.identifier" in allCriteria().
// The name is for display only, so two presets with the same name remain distinct choices.
QList<Value> VLPredicateRowTemplates::presetValues()
{
    QList<Value> values;
    VLPresetsController *presets = VLPresetsController::sharedController();
    for (const auto &list : {presets->builtinPresets(), presets->customPresets()})
        for (const std::shared_ptr<VLPreset> &preset : list)
            values.append({preset->identifier(), preset->name()});
    return values;
}

QList<Value> VLPredicateRowTemplates::videoCodecValues()
{
    return {{QVariant::fromValue<qint64>(AV_CODEC_ID_H264), QStringLiteral("H.264")},
        {QVariant::fromValue<qint64>(AV_CODEC_ID_HEVC), QStringLiteral("HEVC")}};
}

QList<VLPredicateCriterion> VLPredicateRowTemplates::allCriteria()
{
    using C = VLPredicateCriterion;
    // For metadata rows the key serves twice: it gives the displayed name and, after "metaData.",
    // the key path to test.
    const auto metadata = [](const char *key, int type, const QList<int> &operators) {
        C criterion;
        criterion.name = VLMetaData::displayValueForKey(QString::fromLatin1(key));
        criterion.leftExpression = QStringLiteral("metaData.") + QString::fromLatin1(key);
        criterion.rightExpressionType = type;
        criterion.operators = operators;
        return criterion;
    };
    // For values outside the metadata the name and the key path are given separately, and the path
    // is used without a prefix.
    const auto video = [](const char *name, const char *keyPath, int type, const QList<int> &operators) {
        C criterion;
        criterion.name = ruleWindowText(name);
        criterion.leftExpression = QString::fromLatin1(keyPath);
        criterion.rightExpressionType = type;
        criterion.operators = operators;
        return criterion;
    };
    // Works on its own copy of the criterion and returns it. hasCriteria is set even when the list
    // is empty, for instance with no presets, so the row still counts as a choice from a list.
    // Leaving out the states offers the row in every state.
    const auto withValues = [](C criterion, const QList<Value> &values, const QStringList &states = {}) {
        criterion.criteria = values;
        criterion.hasCriteria = true;
        criterion.ruleStates = states;
        return criterion;
    };
    const QStringList loadedOrChanged = {QStringLiteral("VideoLoaded"), QStringLiteral("VideoMetadataDidChange")};
    // These two lists serve several rows each, so they are built once here.
    const QList<Value> yesNo = yesNoValues();
    const QList<Value> trackLanguages = trackLanguageValues();

    // Rows with a value list pass 0 or Boolean as their type, except content rating, which passes
    // Integer16. Only the last five rows are limited to certain states.
    return {
        metadata(VLAbsoluteEpisodeNumber, C::Integer16, kN),
        metadata(VLActors, C::String, kC),
        metadata(VLAlbum, C::String, kT),
        metadata(VLAlbumArtist, C::String, kT),
        metadata(VLAlbumRating, C::Integer16, kN),
        metadata(VLArtist, C::String, kT),
        metadata(VLCategory, C::String, kT),
        metadata(VLCoDirectors, C::String, kC),
        metadata(VLComment, C::String, kT),
        metadata(VLComposer, C::String, kT),
        metadata(VLContentID, C::Integer16, kN),
        withValues(metadata(VLContentRating, C::Integer16, kN), contentRatingValues()),
        metadata(VLContentRatingAnnotation, C::String, kT),
        metadata(VLCopyright, C::String, kT),
        metadata(VLCreationDate, C::Date, kN),
        metadata(VLDirectors, C::String, kC),
        metadata(VLLongDescription, C::String, kT),
        metadata(VLDVDEpisodeNumber, C::Integer16, kN),
        metadata(VLDVDSeasonNumber, C::Integer16, kN),
        metadata(VLEncodedBy, C::String, kT),
        metadata(VLEncodingTool, C::String, kT),
        metadata(VLEpisodeID, C::String, kT),
        metadata(VLEpisodeNumber, C::Integer16, kN),
        video("Original Filename", "originalFilename", C::String, kT),
        video("Original Path", "originalPath", C::String, kT),
        metadata(VLGenre, C::String, kT),
        metadata(VLGrouping, C::String, kT),
        withValues(metadata(VLHD, 0, kE), namedValues(VLVocabularies::videoDefinitions())),
        metadata(VLITunesAccount, C::String, kT),
        metadata(VLKeywords, C::String, kT),
        withValues(metadata(VLLanguageCode, 0, kE), metadataLanguageValues()),
        metadata(VLName, C::String, kT),
        metadata(VLPurchaseDate, C::Date, kN),
        metadata(VLProducers, C::String, kC),
        metadata(VLRating, C::Integer16, kN),
        metadata(VLReleaseDate, C::Date, kN),
        metadata(VLScreenwriters, C::String, kC),
        metadata(VLShortDescription, C::String, kT),
        metadata(VLSeasonDescription, C::String, kT),
        metadata(VLSeasonNumber, C::Integer16, kN),
        metadata(VLShow, C::String, kT),
        metadata(VLStudio, C::String, kT),
        metadata(VLTags, C::String, kC),
        metadata(VLTVNetwork, C::String, kT),
        withValues(metadata(VLVideoKind, 0, kE), namedValues(VLVocabularies::videoKinds())),
        metadata(VLWhereFrom, C::String, kT),
        video("Bit Rate (Mbit/s)", "bitrate", C::Double, kO),
        video("File Size (MB)", "fileSize", C::Integer16, kN),
        video("Video Width", "videoWidth", C::Integer16, kN),
        video("Video Height", "videoHeight", C::Integer16, kN),
        withValues(video("Audio tracks", "audioTrackLanguages", 0, kC), trackLanguages),
        withValues(video("Surround audio tracks", "surroundAudioTrackLanguages", 0, kC), trackLanguages),
        withValues(video("Subtitle tracks", "subtitleTrackLanguages", 0, kC), trackLanguages),
        withValues(video("Preset", "preset.identifier", 0, kE), presetValues()),
        withValues(video("Video is updatable", "job.movie.isUpdateable", C::Boolean, kE), yesNo, loadedOrChanged),
        withValues(video("Video is muxable", "job.movie.isMuxable", C::Boolean, kE), yesNo, loadedOrChanged),
        withValues(video("Video Codec", "job.movie.videoCodec", 0, kE), videoCodecValues(), loadedOrChanged),
        withValues(video("Metadata found", "metadataFound", C::Boolean, kE), yesNo,
            {QStringLiteral("VideoMetadataDidChange")}),
        withValues(video("Video opened from TV Library", "hasTrack", C::Boolean, kE), yesNo, loadedOrChanged),
    };
}

// A criterion without states fits every state. For "VideoLoaded" the codec row is kept but
// "Metadata found" is dropped, because that one lists only "VideoMetadataDidChange". A state no
// row names still gets all unrestricted rows.
QList<VLPredicateCriterion> VLPredicateRowTemplates::criteriaForState(const QString &state)
{
    QList<VLPredicateCriterion> criteria;
    for (const VLPredicateCriterion &criterion : allCriteria())
        if (criterion.ruleStates.isEmpty() || criterion.ruleStates.contains(state))
            criteria.append(criterion);
    const QCollator collator = caseInsensitiveCollator();
    // The stable sort leaves rows whose names compare equal in declaration order, so their order
    // does not change from call to call.
    std::stable_sort(criteria.begin(), criteria.end(), [&collator](const auto &a, const auto &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return criteria;
}
