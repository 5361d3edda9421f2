// error DOMAIN CODE [KEY=VALUE...]: makes an error through the framework and
// prints its description. "OSStatus" names the OS status domain.
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>

#include <QJsonObject>

namespace {

// Turns the command's words into one framework error and prints it back as JSON. The domain and
// description come from the built error, so the output shows what the framework made of the input.
// A missing word or a code that is not a number ends the command before any error is built.
int errorCommand(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return ToolCommand::fail(QStringLiteral("error DOMAIN CODE [KEY=VALUE...]"));
    QString domain = arguments[0];
    if (domain == QLatin1String("OSStatus"))
        domain = QString::fromLatin1(VLOSStatusErrorDomain);
    bool ok = false;
    const qint64 code = arguments[1].toLongLong(&ok);
    if (!ok)
        return ToolCommand::fail(QStringLiteral("CODE must be a number"));
    QVariantMap userInfo;
    for (const QString &pair : arguments.mid(2)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // The first '=' splits the pair, so A=b=c gives key A with value b=c. A word without '='
        // or starting with it is ignored, and a repeated key keeps its last value.
        if (eq > 0)
            userInfo.insert(pair.left(eq), pair.mid(eq + 1));
    }
    const VLError error = VLMedia::errorWithDomain(domain, code, userInfo);
    QJsonObject json{{QStringLiteral("domain"), error.domain()},
                     {QStringLiteral("code"), qint64(error.code())},
                     {QStringLiteral("description"), error.userInfo().value(QLatin1String(VLLocalizedDescriptionKey)).toString()}};
    ToolCommand::print(json);
    return 0;
}

const ToolCommand::Registration errorRegistration("error", "DOMAIN CODE [KEY=VALUE...]", errorCommand);

} // namespace
