#pragma once

#include <QString>

// Why a request failed. The message names the request by its redacted
// address and is safe to log.
struct VLServiceError {
    enum class Kind {
        None,
        Cancelled,
        TimedOut,
        Transport,     // no reply (refused, reset, unknown host), or one broken off
        HTTPStatus,    // a reply outside 200 to 299
        BadReply,      // a body the serialiser or the model mapper rejects
        NotConfigured, // the service's key is missing
    };

    Kind kind = Kind::None;
    int statusCode = 0;
    QString message;

    bool isCancelled() const { return kind == Kind::Cancelled; }
    QString description() const { return message; }
    // What the user is told, in plain words and without the address:
    // "TheMovieDB cannot be reached. ..." for `service` "TheMovieDB"; the
    // message itself for a missing key.
    QString userDescription(const QString &service) const;
};
