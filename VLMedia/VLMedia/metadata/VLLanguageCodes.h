#pragma once

#include <QString>
#include <QStringList>

// ISO 639 language codes: conversion between the two-letter (639-1), the
// bibliographic (639-2/B) and the terminology (639-2/T) forms, the codes of a
// locale, and the user's preferred languages. The table comes from iso-codes.
// Thread-safe.
class VLLanguageCodes {
public:
    // The numbering is FFmpeg's (ff_convert_lang_to's target spaces).
    enum CodeSpace { ISO639_2_Bibl = 0, ISO639_2_Term = 1, ISO639_1 = 2 };

    // Exact, case-sensitive lookup of a lower-case code in any of the three
    // spaces; returns its form in `target`, or a null text when the language
    // has none there (or the code is unknown).
    static QString convert(const QString &code, CodeSpace target);

    // The language component of a locale identifier ("de_DE", "fr-CA", "pt")
    // in each form; null when the table has no such form.
    static QString ISO639_1LanguageCode(const QString &localeIdentifier);
    static QString ISO639_2_Bibl_LanguageCode(const QString &localeIdentifier);
    static QString ISO639_2_Term_LanguageCode(const QString &localeIdentifier);

    // The application's localisations, then the user's preferred languages
    // (QLocale::uiLanguages() without the script-expanded forms Qt adds), each
    // entry followed by its bare language code, every item at most once, in
    // first-seen order. Computed on the first call and unchanged afterwards.
    static QStringList preferredLanguageCodes();
    // The same merge over given lists.
    static QStringList preferredLanguageCodes(const QStringList &applicationLocalizations,
                                              const QStringList &userLanguages);

    // The localisations the application ships, best first; must be set before
    // the first preferredLanguageCodes() call. Default: "en".
    static void setApplicationLocalizations(const QStringList &localizations);

    // The language code of a locale identifier, as ICU splits it ("" when none).
    static QString languageComponent(const QString &localeIdentifier);
};
