#pragma once

#include <QList>
#include <QString>
#include <QLocale>
#include <QStringList>
#include <QVariant>

#include <utility>

class VLContentRatings;

// The fixed vocabularies of the menus: video kinds, definitions, advisory
// ratings, genre types, store fronts and the language lists, with the order
// their menus give them. Texts are the English keys of the translation tables.
// Everything is made anew on each call; any thread.
class VLVocabularies {
public:
    using NamedValues = QList<std::pair<QString, qint64>>;

    // Name -> number, in their table order.
    static NamedValues videoKinds();        // "Home Video" 0, "Music Video" 6, "Movie" 9, "TV Show" 10
    static NamedValues videoDefinitions();  // "SD" 0, "HD 720p" 1, "HD 1080p" 2, "4K" 3
    static NamedValues advisoryRatings();   // "None" 0, "Clean" 2, "Explicit" 4
    // Genre number 1..148 -> name (index 0 is genre 1).
    static QStringList genreTypes();
    // Two-letter country code -> store-front identifier, by code.
    static NamedValues storeFrontIDs();
    // The store fronts whose country the locale names: display name -> id,
    // by display name (localized, case-insensitive).
    static NamedValues storeCountries();

    // The ratings of a kind and country as menu entries: the empty entry for
    // no rating (VLNoContentRating) first, then name -> rating, the codes
    // ordered as text (localized, case-insensitive), not as numbers. Kinds
    // other than 9 and 10 count as 9; a country without an entry gives the
    // US ratings.
    static NamedValues contentRatings(qint64 videoKind, const QString &countryCode);
    // The same from another catalogue.
    static NamedValues contentRatings(qint64 videoKind, const QString &countryCode,
                                      const VLContentRatings &catalogue);
    // The countries of the content-rating catalogue that the locale names, by
    // display name.
    static QStringList contentRatingCountryCodes();

    // The codes of the language menus.
    static QStringList trackLanguageCodes();    // the 184 ISO 639-1 codes
    static QStringList metadataLanguageCodes(); // the 39 codes of the metadata services
    static QStringList subtitleLanguageCodes(); // the 76 codes of the subtitle service

    // A language menu's order: "und" and a separator (an invalid QVariant)
    // when the menu has an undefined language, the preferred languages'
    // two-letter codes, a separator, then the remaining codes that the locale
    // names, by display name (of two codes with one name, the later one).
    static QVariantList sortedLanguageCodes(const QStringList &codes, bool hasUndefinedLanguage,
                                            const QStringList &preferredLanguages);
    // The user's preferred languages, most preferred first ("en-US", ...).
    static QStringList preferredLanguages();
    // The two-letter code of a preferred language: its language subtag when
    // that has two letters, or the ISO 639-1 code of a three-letter subtag
    // ("deu" -> "de"); "" otherwise ("fil" has none and never becomes "fi").
    static QString preferredLanguageCode(const QString &language);

    // The language the windows speak, English: the program carries no
    // translations, so names of languages and countries are given, and
    // sorted, in it whatever the user's locale.
    static QLocale interfaceLocale();
    // Display names in the interface's language through ICU; a null QString
    // when ICU has no name for the code.
    static QString languageDisplayName(const QString &code);
    static QString countryDisplayName(const QString &code);
};
