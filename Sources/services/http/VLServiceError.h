#pragma once

#include <QString>

// Why a request failed. The message names the request by its redacted
// address and is safe to log.
struct VLServiceError {
    enum class Kind {
        None,
        Cancelled,
        TimedOut,
        Transport,     // no reply (refused, reset, unknown host)
        HTTPStatus,    // a reply outside 200 to 299
        BadReply,      // a body the serialiser or the model mapper rejects
        NotConfigured, // the service's key is missing
    };

    Kind kind = Kind::None;
    int statusCode = 0;
    QString message;

    bool isCancelled() const { return kind == Kind::Cancelled; }
    QString description() const { return message; }
};
