/*
 * Supplies the fixed lists behind menus and look-ups: video kinds, definitions, ratings, genres,
 * store fronts and language codes. Tables at the top hold the raw codes; the simple methods copy
 * them out in table order, while the sorted ones ask ICU for a display name, drop codes without
 * one and order the rest by that name. interfaceLocale ties this together, as it sets both the
 * language of the names and the rules of the sort. The methods share no changing state.
 */
#include "base/vocabulary/VLVocabularies.h"

#include <VLMedia/VLContentRatings.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QCollator>
#include <QLocale>
#include <QMap>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

// Serves both as the list of track languages and as the set that preferredLanguageCode searches
// for a three-letter code.
const char *const kISO6391[] = {
    "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bh",
    "bi", "bm", "bn", "bo", "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy", "da",
    "de", "dv", "dz", "ee", "el", "en", "eo", "es", "et", "eu", "fa", "ff", "fi", "fj", "fo", "fr",
    "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he", "hi", "ho", "hr", "ht", "hu", "hy", "hz",
    "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja", "jv", "ka", "kg", "ki", "kj",
    "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la", "lb", "lg", "li", "ln",
    "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "na", "nb",
    "nd", "ne", "ng", "nl", "nn", "no", "nr", "nv", "ny", "oc", "oj", "om", "or", "os", "pa", "pi",
    "pl", "ps", "pt", "qu", "rm", "rn", "ro", "ru", "rw", "sa", "sc", "sd", "se", "sg", "si", "sk",
    "sl", "sm", "sn", "so", "sq", "sr", "ss", "st", "su", "sv", "sw", "ta", "te", "tg", "th", "ti",
    "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw", "ty", "ug", "uk", "ur", "uz", "ve", "vi", "vo",
    "wa", "wo", "xh", "yi", "yo", "za", "zh", "zu",
};

// A subset of the codes in kISO6391, returned in this order by metadataLanguageCodes.
const char *const kMetadataLanguages[] = {
    "bg", "bn", "ca", "ch", "cs", "da", "de", "el", "en", "es", "eu", "fa", "fi", "fr", "he", "hi", "hu", "id", "it", "ja",
    "ka", "ko", "nb", "nl", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sr", "sv", "ta", "th", "tr", "uk", "vi", "zh",
};

// Holds codes that kISO6391 lacks, such as "pb", "ze" and "zt", so it cannot be derived from that
// table. If it is passed to sortedLanguageCodes, a code that ICU has no name for is left out
// there, unless it is a preferred one.
const char *const kSubtitleLanguages[] = {
    "af", "ar", "at", "az", "be", "bg", "bn", "bs", "br", "ca", "cs", "da", "de", "el", "en", "eo", "es", "et", "eu",
    "ex", "fa", "fi", "fr", "gl", "he", "hi", "hr", "hu", "hy", "id", "is", "it", "ja", "ka", "kk", "km", "ko", "lb",
    "lt", "lv", "ma", "me", "mk", "ml", "mn", "ms", "my", "nl", "no", "oc", "pb", "pl", "pm", "pt", "ro", "ru", "si",
    "sk", "sl", "sq", "sr", "sv", "sw", "sy", "ta", "te", "th", "tl", "tr", "uk", "ur", "uz", "vi", "ze", "zh", "zt",
};

// The order is that of the ID3v1 genre numbers, from 0 "Blues" to 147 "SynthPop". Inserting or
// sorting entries would break the match between position and number.
const char *const kGenreTypes[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk",
    "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age", "Oldies",
    "Other", "Pop", "R&B", "Rap", "Reggae", "Rock",
    "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House",
    "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass",
    "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret",
    "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass",
    "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango",
    "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
    "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "SynthPop",
};

// Pairs a two-letter country code with its store front id. storeFrontIDs gives the codes as they
// stand, storeCountries replaces them with country names.
const std::pair<const char *, qint64> kStoreFronts[] = {
    {"AE", 143481}, {"AG", 143540}, {"AI", 143538}, {"AM", 143524}, {"AO", 143564}, {"AR", 143505},
    {"AT", 143445}, {"AU", 143460}, {"AZ", 143568}, {"BB", 143541}, {"BD", 143490}, {"BE", 143446},
    {"BG", 143526}, {"BH", 143559}, {"BM", 143542}, {"BN", 143560}, {"BO", 143556}, {"BR", 143503},
    {"BS", 143539}, {"BW", 143525}, {"BY", 143565}, {"BZ", 143555}, {"CA", 143455}, {"CH", 143459},
    {"CI", 143527}, {"CL", 143483}, {"CN", 143465}, {"CO", 143501}, {"CR", 143495}, {"CY", 143557},
    {"CZ", 143489}, {"DE", 143443}, {"DK", 143458}, {"DM", 143545}, {"DO", 143508}, {"DZ", 143563},
    {"EC", 143509}, {"EE", 143518}, {"EG", 143516}, {"ES", 143454}, {"FI", 143447}, {"FR", 143442},
    {"GB", 143444}, {"GD", 143546}, {"GH", 143573}, {"GR", 143448}, {"GT", 143504}, {"GY", 143553},
    {"HK", 143463}, {"HN", 143510}, {"HR", 143494}, {"HU", 143482}, {"ID", 143476}, {"IE", 143449},
    {"IL", 143491}, {"IN", 143467}, {"IS", 143558}, {"IT", 143450}, {"JM", 143511}, {"JO", 143528},
    {"JP", 143462}, {"KE", 143529}, {"KN", 143548}, {"KR", 143466}, {"KW", 143493}, {"KY", 143544},
    {"KZ", 143517}, {"LB", 143497}, {"LC", 143549}, {"LI", 143522}, {"LK", 143486}, {"LT", 143520},
    {"LU", 143451}, {"LV", 143519}, {"MD", 143523}, {"MG", 143531}, {"MK", 143530}, {"ML", 143532},
    {"MO", 143515}, {"MS", 143547}, {"MT", 143521}, {"MU", 143533}, {"MV", 143488}, {"MX", 143468},
    {"MY", 143473}, {"NE", 143534}, {"NG", 143561}, {"NI", 143512}, {"NL", 143452}, {"NO", 143457},
    {"NP", 143484}, {"NZ", 143461}, {"OM", 143562}, {"PA", 143485}, {"PE", 143507}, {"PH", 143474},
    {"PK", 143477}, {"PL", 143478}, {"PT", 143453}, {"PY", 143513}, {"QA", 143498}, {"RO", 143487},
    {"RS", 143500}, {"RU", 143469}, {"SA", 143479}, {"SE", 143456}, {"SG", 143464}, {"SI", 143499},
    {"SK", 143496}, {"SN", 143535}, {"SR", 143554}, {"SV", 143506}, {"TC", 143552}, {"TH", 143475},
    {"TN", 143536}, {"TR", 143480}, {"TT", 143551}, {"TW", 143470}, {"TZ", 143572}, {"UA", 143492},
    {"UG", 143537}, {"US", 143441}, {"UY", 143514}, {"UZ", 143566}, {"VC", 143550}, {"VE", 143502},
    {"VG", 143543}, {"VN", 143471}, {"YE", 143571}, {"ZA", 143472},
};

// Taking the array by reference lets the compiler work out N; a plain pointer parameter would lose
// the length needed to reserve the list.
template <size_t N>
QStringList listOf(const char *const (&codes)[N])
{
    QStringList list;
    list.reserve(qsizetype(N));
    for (const char *code : codes)
        list.append(QString::fromLatin1(code));
    return list;
}

// Sorts the keys of a map with the localized, case-insensitive comparison.
QStringList localizedSorted(QStringList texts)
{
    // Uses the fixed interface locale rather than the system's, so the order fits the language of
    // the display names. Texts that differ in case alone compare equal, and std::sort promises no
    // order between those.
    QCollator collator(VLVocabularies::interfaceLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(texts.begin(), texts.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return texts;
}

// Passes the interface locale to ICU by its name, "en_US", so that Qt's sorting and ICU's names
// use the same language.
icu::Locale displayLocale()
{
    return icu::Locale(VLVocabularies::interfaceLocale().name().toLatin1().constData());
}

// Both libraries keep UTF-16 in 16-bit units, which is what makes the cast work. The QString
// constructor copies the units, so the result may outlive the ICU string.
QString fromICU(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

// The counts guard the tables against slips in editing: a comma lost between two string literals
// would join them silently into one entry, and the size would then no longer agree. Adding or
// removing an entry means changing its number here.
static_assert(sizeof(kISO6391) / sizeof(kISO6391[0]) == 184);
static_assert(sizeof(kMetadataLanguages) / sizeof(kMetadataLanguages[0]) == 39);
static_assert(sizeof(kSubtitleLanguages) / sizeof(kSubtitleLanguages[0]) == 76);
static_assert(sizeof(kGenreTypes) / sizeof(kGenreTypes[0]) == 148);
static_assert(sizeof(kStoreFronts) / sizeof(kStoreFronts[0]) == 130);

// These numbers are the videoKind values that contentRatings takes, and VLGenresController tells
// its tables apart by the same 6, 9 and 10.
VLVocabularies::NamedValues VLVocabularies::videoKinds()
{
    return {{QStringLiteral("Home Video"), 0}, {QStringLiteral("Music Video"), 6}, {QStringLiteral("Movie"), 9},
            {QStringLiteral("TV Show"), 10}};
}

VLVocabularies::NamedValues VLVocabularies::videoDefinitions()
{
    return {{QStringLiteral("SD"), 0}, {QStringLiteral("HD 720p"), 1}, {QStringLiteral("HD 1080p"), 2},
            {QStringLiteral("4K"), 3}};
}

// The values have gaps (0, 2, 4), so read the number from the pair and do not use the position in
// the list.
VLVocabularies::NamedValues VLVocabularies::advisoryRatings()
{
    return {{QStringLiteral("None"), 0}, {QStringLiteral("Clean"), 2}, {QStringLiteral("Explicit"), 4}};
}

QStringList VLVocabularies::genreTypes()
{
    return listOf(kGenreTypes);
}

VLVocabularies::NamedValues VLVocabularies::storeFrontIDs()
{
    NamedValues values;
    for (const auto &[code, identifier] : kStoreFronts)
        values.append({QString::fromLatin1(code), identifier});
    return values;
}

QStringList VLVocabularies::trackLanguageCodes()
{
    return listOf(kISO6391);
}

QStringList VLVocabularies::metadataLanguageCodes()
{
    return listOf(kMetadataLanguages);
}

QStringList VLVocabularies::subtitleLanguageCodes()
{
    return listOf(kSubtitleLanguages);
}

// The entries can be full tags such as "en-US"; sortedLanguageCodes takes them in that form and
// shortens them itself.
QStringList VLVocabularies::preferredLanguages()
{
    // The user's own list, whatever default locale the program set.
    return QLocale::system().uiLanguages();
}

// Builds one flat list in which null variants divide the groups: "und" if wanted, the preferred
// languages in the user's order, then the others by display name. With codes en, fr and de,
// preferred "de-DE" and "en-US" and the undefined language wanted, the result is "und", null,
// "de", "en", null, "fr".
QVariantList VLVocabularies::sortedLanguageCodes(const QStringList &codes, bool hasUndefinedLanguage,
                                                 const QStringList &preferredLanguages)
{
    QStringList remaining = codes;
    QStringList preferred;
    for (const QString &language : preferredLanguages) {
        const QString code = preferredLanguageCode(language);
        if (code.isEmpty())
            continue;
        // Taking the code out of remaining keeps it from showing up again among the sorted names.
        // The check below covers tags that shorten to the same code: "en-US" and "en-GB" give one
        // "en".
        remaining.removeAll(code);
        if (!preferred.contains(code))
            preferred.append(code);
    }
    // Keyed by name so that the sorted names lead back to their codes. Two codes with the same
    // name share one entry, and the later one stays.
    QMap<QString, QString> codeByName;
    for (const QString &code : remaining) {
        const QString name = languageDisplayName(code);
        if (!name.isNull())
            codeByName.insert(name, code);
    }
    QVariantList result;
    if (hasUndefinedLanguage)
        result << QStringLiteral("und") << QVariant();
    for (const QString &code : preferred)
        result.append(code);
    // Added whether or not there are preferred languages, so the last null in the list marks where
    // the sorted names begin.
    result.append(QVariant());
    for (const QString &name : localizedSorted(codeByName.keys()))
        result.append(codeByName.value(name));
    return result;
}

QString VLVocabularies::preferredLanguageCode(const QString &language)
{
    // Keeps the part before the first "-" or "_", so "pt-BR" and "pt_BR" both give "pt".
    // Lower-casing here is what lets the letter test below look at a to z alone.
    const QString subtag = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    const auto isLetters = [](const QString &text) {
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
    };
    // An empty subtag passes this test, as all_of is true for an empty range; the length checks
    // turn it away.
    if (!isLetters(subtag))
        return {};
    // Two letters are returned without a look at kISO6391, so the result need not be in that
    // table.
    if (subtag.size() == 2)
        return subtag;
    if (subtag.size() != 3)
        return {};
    // Compares ICU's three-letter form of the known codes with the subtag, so "deu" is found at
    // "de". A language without a two-letter code in the table gives an empty text, which
    // sortedLanguageCodes skips.
    for (const char *code : kISO6391) {
        if (QLatin1String(icu::Locale(code).getISO3Language()) == subtag)
            return QString::fromLatin1(code);
    }
    return {};
}

VLVocabularies::NamedValues VLVocabularies::storeCountries()
{
    // Collects names first and sorts afterwards, because the table is ordered by code: "CH" stands
    // before "ES" there, but Switzerland comes after Spain.
    QMap<QString, qint64> idByName;
    for (const auto &[code, identifier] : kStoreFronts) {
        const QString name = countryDisplayName(QString::fromLatin1(code));
        if (!name.isNull())
            idByName.insert(name, identifier);
    }
    NamedValues values;
    for (const QString &name : localizedSorted(idByName.keys()))
        values.append({name, idByName.value(name)});
    return values;
}

VLVocabularies::NamedValues VLVocabularies::contentRatings(qint64 videoKind, const QString &countryCode)
{
    // Makes a default catalogue for this one call; a caller that already holds one can use the
    // longer form.
    return contentRatings(videoKind, countryCode, VLContentRatings());
}

VLVocabularies::NamedValues VLVocabularies::contentRatings(qint64 videoKind, const QString &countryCode,
                                                           const VLContentRatings &catalogue)
{
    // The row with the empty name comes first in every result, and it is the whole result when the
    // catalogue has no entry for this kind and country.
    NamedValues values{{QString(), VLNoContentRating}};
    const std::optional<QVariantMap> entry = catalogue.ratingsForVideoKind(videoKind, countryCode);
    if (!entry)
        return values;
    const QVariantMap ratings = entry->value(QLatin1String(VLRatings)).toMap();
    // The map's keys are the rating numbers written as text and its values the labels. Sorting
    // compares the keys as text, so "100" comes before "20"; a key that is not a number would give
    // 0.
    for (const QString &code : localizedSorted(ratings.keys()))
        values.append({ratings.value(code).toString(), code.toLongLong()});
    return values;
}

// Returns codes, but in the order of their English country names; codes for which ICU has no name
// are dropped.
QStringList VLVocabularies::contentRatingCountryCodes()
{
    QMap<QString, QString> codeByName;
    for (const QString &code : VLContentRatings().countryCodes()) {
        const QString name = countryDisplayName(code);
        if (!name.isNull())
            codeByName.insert(name, code);
    }
    QStringList codes;
    for (const QString &name : localizedSorted(codeByName.keys()))
        codes.append(codeByName.value(name));
    return codes;
}

// Display names and sorting both depend on this locale, so changing it moves them together. The
// user's own languages come from QLocale::system() in preferredLanguages and are not affected.
QLocale VLVocabularies::interfaceLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// Returns a null text when there is no name, and the callers test for that with isNull to leave
// the code out.
QString VLVocabularies::languageDisplayName(const QString &code)
{
    if (code.isEmpty())
        return {};
    icu::UnicodeString name;
    icu::Locale(code.toLatin1().constData()).getDisplayLanguage(displayLocale(), name);
    const QString text = fromICU(name);
    // ICU answers the code itself when it has no name.
    return text.isEmpty() || text == code ? QString() : text;
}

QString VLVocabularies::countryDisplayName(const QString &code)
{
    if (code.isEmpty())
        return {};
    icu::UnicodeString name;
    // The empty first argument makes a locale with a country and no language, so the code is read
    // as a country: "DE" here is Germany, not German.
    icu::Locale("", code.toLatin1().constData()).getDisplayCountry(displayLocale(), name);
    const QString text = fromICU(name);
    // ICU answers with the country code itself when it knows no name, so that answer is treated as
    // no name too.
    return text.isEmpty() || text == code ? QString() : text;
}
