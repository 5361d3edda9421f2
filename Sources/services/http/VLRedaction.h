#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// Texts that may be logged: secrets in addresses and headers masked.
namespace VLRedaction {
// The address with the values of "api_key", "apikey", "ckAPIToken" and "token"
// (any case) replaced by "<redacted>", and any user information dropped.
QString redactedUrl(const QUrl &url);
// "Name: value" lines with the "Authorization" and "ApiKey" values masked.
QString redactedHeaders(const QList<QPair<QByteArray, QByteArray>> &headers);
bool isSecretQueryItem(const QString &name);
bool isSecretHeader(const QByteArray &name);
} // namespace VLRedaction
