/*
 * Produces the two texts of an error, one for the user and one for the log. localizedDescription()
 * prefers the text in the user info and otherwise has plainDescription() choose a sentence by
 * domain and code. description() puts domain and code in front of that same text, so the logged
 * form holds what the user reads as well.
 */
#include "VLError.h"

#include <QtGlobal>

#include <cerrno>

// An empty domain makes the error null whatever the code, since isNull() looks at the domain
// alone.
VLError::VLError(QString domain, int64_t code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

namespace {

// What a user reads when the error carries no description: never the domain
// or the bare code (those stay in description(), the form that is logged).
QString plainDescription(const QString &domain, int64_t code)
{
    // A code has a meaning only within its domain, so the domain is chosen first: 513 is a
    // permission error here, but in the POSIX domain it would go to the system's text.
    if (domain == QLatin1String(VLCocoaErrorDomain)) {
        switch (code) {
        case VLUserCancelledError:
            return QStringLiteral("Cancelled.");
        case 4:
        case 260:
            return QStringLiteral("The file does not exist.");
        case 256:
            return QStringLiteral("The file could not be read.");
        case 257:
            return QStringLiteral("You do not have permission to read the file.");
        case 258:
        case 514:
            return QStringLiteral("The file name is not valid.");
        case 259:
            return QStringLiteral("The file is not in the expected format.");
        case 512:
            return QStringLiteral("The file could not be written.");
        case 513:
            return QStringLiteral("You do not have permission to write the file.");
        case 516:
            return QStringLiteral("A file with the same name already exists.");
        case 640:
            return QStringLiteral("There is not enough space on the disk to write the file.");
        case 642:
            return QStringLiteral("The disk is read-only.");
        case 3328:
            return QStringLiteral("This feature is not supported.");
        case 134060:
            return QStringLiteral("The data could not be saved.");
        default:
            // A Cocoa code without a sentence of its own leaves the switch and gets the general
            // one at the end.
            break;
        }
    } else if (domain == QLatin1String(VLPOSIXErrorDomain) && code > 0 && code < 4096) {
        // The range check keeps the cast to int below exact; zero, negative codes and those from
        // 4096 up get the general sentence.
        switch (code) {
        case ENOENT:
            return QStringLiteral("The file does not exist.");
        case EACCES:
        case EPERM:
            return QStringLiteral("You do not have permission to access the file.");
        case EIO:
            return QStringLiteral("The file could not be read or written.");
        case ENOSPC:
            return QStringLiteral("There is not enough space on the disk to write the file.");
        case EROFS:
            return QStringLiteral("The disk is read-only.");
        default:
            // The system's texts are plain sentences without numbers.
            return qt_error_string(int(code)) + QLatin1Char('.');
        }
    }
    return QStringLiteral("The operation could not be completed.");
}

} // namespace

QString VLError::localizedDescription() const
{
    // A missing key gives an invalid QVariant, whose toString() is empty, so a missing and an
    // empty text both lead to the fallback.
    const QString text = m_userInfo.value(QLatin1String(VLLocalizedDescriptionKey)).toString();
    if (!text.isEmpty())
        return text;
    return plainDescription(m_domain, m_code);
}

QString VLError::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
}
