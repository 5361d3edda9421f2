#pragma once

#include <VLMedia/platform/VLError.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// The XML-RPC wire format, both ways, on Qt's XML stream reader and writer.
//
// Values are QVariants: text (<string>, and a <value> without a type element),
// integers (<int>, <i4>, <i8>) as qint64, <double>, <boolean>, <base64> as the
// decoded QByteArray, <dateTime.iso8601> as a QDateTime (kept as text when it
// does not parse), <struct> as a QVariantMap, <array> as a QVariantList and
// <nil/> as a null QVariant. The encoder writes any integer beyond the 32 bits
// of <int> as a <double> holding the exact number (file sizes above 2 GiB).
//
// Decoding untrusted replies: nesting deeper than MaximumDepth, an unknown
// type, a malformed number, a fault or XML that does not parse all fail with
// an error in VLXMLRPCErrorDomain (a fault keeps its faultCode and
// faultString). Thread-safe (no state).
class VLXMLRPCCodec {
public:
    static constexpr const char *ErrorDomain = "VLXMLRPCErrorDomain";
    static constexpr int MaximumDepth = 32;

    enum ErrorCode {
        MalformedReply = 1,
        UnsupportedValue = 2,
    };

    // A <methodCall> document; an error (and an empty result) for a value the
    // format cannot carry.
    static QByteArray encodeMethodCall(const QString &methodName, const QVariantList &parameters,
                                       VLError *error = nullptr);
    // The value of a <methodResponse>'s single parameter.
    static std::optional<QVariant> decodeMethodResponse(const QByteArray &body, VLError *error);
};
