#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

// User-info keys standing for the platform's own error keys.
inline constexpr const char *VLLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char *VLUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char *VLPersistentTrackIDKey = "AVErrorPersistentTrackIDKey";
inline constexpr const char *VLMediaSubTypeKey = "AVErrorMediaSubTypeKey";
inline constexpr const char *VLFilePathErrorKey = "NSFilePath";
inline constexpr const char *VLURLErrorKey = "NSURL";

// Domains of errors the framework passes on beside its own.
inline constexpr const char *VLOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char *VLCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char *VLPOSIXErrorDomain = "NSPOSIXErrorDomain";

// Cocoa code of a cancelled operation.
inline constexpr int64_t VLUserCancelledError = 3072;

// An error value: domain, code and user info. A default-constructed error is
// "no error" (isNull()).
class VLError {
public:
    VLError() = default;
    VLError(QString domain, int64_t code, QVariantMap userInfo = {});

    bool isNull() const { return m_domain.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    int64_t code() const { return m_code; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    QString localizedDescription() const;
    // "Error Domain=... Code=... "...""; the form that is logged.
    QString description() const;

    bool operator==(const VLError &other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code;
    }

private:
    QString m_domain;
    int64_t m_code = 0;
    QVariantMap m_userInfo;
};

Q_DECLARE_METATYPE(VLError)

// Fills an optional error out-parameter.
inline void vlSetError(VLError *out, const VLError &error)
{
    if (out)
        *out = error;
}
