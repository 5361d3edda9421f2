// lang [--preferred] LOCALE_OR_CODE: the ISO 639 forms of a locale's language
// (a bare code is its own locale), and with --preferred the preferred-language
// order, as JSON.
#include "ToolCommand.h"

#include <VLMedia/metadata/VLLanguageCodes.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Looks up three code forms for one locale and prints them as a single JSON object, with null for
// a form whose lookup gives a null string. The preferred order does not depend on the locale and
// is added only on request.
QJsonValue codeOrNull(const QString &code)
{
    return code.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(code);
}

int langCommand(const QStringList &arguments)
{
    QStringList rest = arguments;
    // The flag is taken out wherever it stands and however often, so exactly one word must remain.
    // A mistyped option is not noticed as such: alone it is taken for the locale.
    const bool preferred = rest.removeAll(QStringLiteral("--preferred")) > 0;
    if (rest.size() != 1)
        return ToolCommand::fail(QStringLiteral("lang [--preferred] LOCALE_OR_CODE"));
    const QString locale = rest[0];
    QJsonObject json{
        {QStringLiteral("locale"), locale},
        {QStringLiteral("ISO639_1LanguageCode"), codeOrNull(VLLanguageCodes::ISO639_1LanguageCode(locale))},
        {QStringLiteral("ISO639_2_Bibl_LanguageCode"), codeOrNull(VLLanguageCodes::ISO639_2_Bibl_LanguageCode(locale))},
        {QStringLiteral("ISO639_2_Term_LanguageCode"), codeOrNull(VLLanguageCodes::ISO639_2_Term_LanguageCode(locale))},
    };
    if (preferred)
        json.insert(QStringLiteral("preferredLanguageCodes"), QJsonArray::fromStringList(VLLanguageCodes::preferredLanguageCodes()));
    ToolCommand::print(json);
    return 0;
}

const ToolCommand::Registration langRegistration("lang", "[--preferred] LOCALE_OR_CODE", langCommand);

} // namespace
