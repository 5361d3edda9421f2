/*
 * Turns the kind of a failed request into a sentence for the user, translated in the context
 * "VLServiceError" and filled with the service's name. Kinds without a sentence here leave the
 * switch and yield the stored message.
 */
#include "services/http/VLServiceError.h"

#include <QCoreApplication>

QString VLServiceError::userDescription(const QString &service) const
{
    const auto text = [](const char *source) { return QCoreApplication::translate("VLServiceError", source); };
    switch (kind) {
    case Kind::Transport:
        return text("%1 cannot be reached. Check the network connection, then try again.").arg(service);
    case Kind::TimedOut:
        return text("%1 did not answer in time. Try again later.").arg(service);
    case Kind::HTTPStatus:
        // A refused key gets its own advice: 403 ends here and points to the settings, while 500
        // takes the general sentence below.
        if (statusCode == 401 || statusCode == 403)
            return text("%1 refused the request (HTTP %2). Check the service's key in the settings.")
                .arg(service)
                .arg(statusCode);
        return text("%1 could not answer the request (HTTP %2). Try again later.").arg(service).arg(statusCode);
    case Kind::BadReply:
        return text("%1 sent an answer that cannot be read. Try again later.").arg(service);
    case Kind::None:
    case Kind::Cancelled:
    case Kind::NotConfigured:
        break;
    }
    return message;
}
