/*
 * Looks up ISO 639 codes in a table, cuts locale identifiers down to their language with ICU, and
 * merges language lists into one ordered list without duplicates. The per-locale methods chain two
 * steps: languageComponent isolates the language, then convert finds its row and returns the
 * wanted form. The application's localisations are shared state behind a mutex. The merged list
 * for the running process is built from them and the system's languages, then kept in a
 * function-local static.
 */
#include "VLLanguageCodes.h"

#include <VLMedia/VLISO639Table.h>

#include <QLocale>

#include <unicode/uloc.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex applicationLocalizationsMutex;
// Returns a reference to the shared list without locking, so callers hold
// applicationLocalizationsMutex for as long as they use it.
QStringList &applicationLocalizations()
{
    static QStringList localizations{QStringLiteral("en")};
    return localizations;
}

// QLocale::uiLanguages() follows each language with its likely-script form
// ("de-DE", "de-Latn-DE"); users named only the first.
QStringList userPreferredLanguages()
{
    const QStringList languages = QLocale::system().uiLanguages();
    QStringList preferred;
    for (const QString &language : languages) {
        QStringList parts = language.split(u'-');
        // A second part of four characters is taken as the script. "de-Latn-DE" becomes "de-DE"
        // without it and is skipped when that shorter form is also listed; otherwise the long form
        // stays, so no language is lost.
        if (parts.size() >= 2 && parts[1].size() == 4) {
            parts.removeAt(1);
            if (languages.contains(parts.join(u'-')))
                continue;
        }
        preferred.append(language);
    }
    return preferred;
}

} // namespace

QString VLLanguageCodes::convert(const QString &code, CodeSpace target)
{
    // This also catches the null text languageComponent returns on failure, so the per-locale
    // methods need no check of their own.
    if (code.size() != 2 && code.size() != 3)
        return {};
    const QByteArray wanted = code.toLatin1();
    for (size_t i = 0; i < VLISO639TableSize; ++i) {
        const VLISO639Entry &entry = VLISO639Table[i];
        // Only alpha2 may be null in a row, so it is tested before strcmp; the other two forms
        // must be set in every row.
        const bool matches = std::strcmp(entry.bibliographic, wanted.constData()) == 0
            || std::strcmp(entry.terminology, wanted.constData()) == 0
            || (entry.alpha2 && std::strcmp(entry.alpha2, wanted.constData()) == 0);
        if (!matches)
            continue;
        switch (target) {
        case ISO639_2_Bibl:
            return QString::fromLatin1(entry.bibliographic);
        case ISO639_2_Term:
            return QString::fromLatin1(entry.terminology);
        case ISO639_1:
            return entry.alpha2 ? QString::fromLatin1(entry.alpha2) : QString();
        }
    }
    return {};
}

QString VLLanguageCodes::languageComponent(const QString &localeIdentifier)
{
    // ICU reads "_" separated identifiers; BCP 47 tags use "-".
    QByteArray identifier = localeIdentifier.toLatin1();
    identifier.replace('-', '_');
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLanguage(identifier.constData(), language, sizeof(language), &status);
    // ICU reports a result that exactly fills the buffer as a mere warning, which U_FAILURE lets
    // through, so the length is checked as well.
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof(language)))
        return QString();
    return QString::fromLatin1(language, length);
}

QString VLLanguageCodes::ISO639_1LanguageCode(const QString &localeIdentifier)
{
    return convert(languageComponent(localeIdentifier), ISO639_1);
}

QString VLLanguageCodes::ISO639_2_Bibl_LanguageCode(const QString &localeIdentifier)
{
    return convert(languageComponent(localeIdentifier), ISO639_2_Bibl);
}

QString VLLanguageCodes::ISO639_2_Term_LanguageCode(const QString &localeIdentifier)
{
    return convert(languageComponent(localeIdentifier), ISO639_2_Term);
}

QStringList VLLanguageCodes::preferredLanguageCodes(const QStringList &applicationLocalizations,
                                                    const QStringList &userLanguages)
{
    QStringList codes;
    for (const QStringList *list : {&applicationLocalizations, &userLanguages}) {
        for (const QString &entry : *list) {
            // With {"en"} and {"de-DE", "en-US"} the result is en, de-DE, de, en-US: the bare "en"
            // of the last entry is already there.
            if (!codes.contains(entry))
                codes.append(entry);
            const QString language = languageComponent(entry);
            if (!language.isEmpty() && !codes.contains(language))
                codes.append(language);
        }
    }
    return codes;
}

QStringList VLLanguageCodes::preferredLanguageCodes()
{
    static const QStringList codes = [] {
        QStringList localizations;
        {
            // The list is copied inside its own block so that the mutex is released before the
            // system's languages are queried and merged.
            std::lock_guard lock(applicationLocalizationsMutex);
            localizations = applicationLocalizations();
        }
        return preferredLanguageCodes(localizations, userPreferredLanguages());
    }();
    return codes;
}

void VLLanguageCodes::setApplicationLocalizations(const QStringList &localizations)
{
    std::lock_guard lock(applicationLocalizationsMutex);
    applicationLocalizations() = localizations;
}
