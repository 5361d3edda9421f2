/*
 * Turns addresses and header lists into text that keeps their layout but masks each value whose
 * name one of the two predicates matches, ignoring case.
 */
#include "services/http/VLRedaction.h"

#include <QStringList>

namespace VLRedaction {

bool isSecretQueryItem(const QString &name)
{
    for (const char *secret : {"api_key", "apikey", "ckAPIToken", "token"}) {
        if (name.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isSecretHeader(const QByteArray &name)
{
    return name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.compare("ApiKey", Qt::CaseInsensitive) == 0;
}

QString redactedUrl(const QUrl &url)
{
    QUrl copy = url.adjusted(QUrl::RemoveUserInfo);
    const QString query = copy.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return copy.toString(QUrl::FullyEncoded);
    QStringList items = query.split(QLatin1Char('&'));
    for (QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // The name is decoded before the test, so "api%5Fkey" still matches "api_key". An item
        // without "=" is all name: a bare "token" becomes "token=<redacted>".
        const QString name = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (isSecretQueryItem(name))
            item = item.left(equals < 0 ? item.size() : equals) + QStringLiteral("=<redacted>");
    }
    // The null string removes the old query together with its "?". The masked items are then
    // joined on as plain text, since QUrl would percent-encode the angle brackets of the marker.
    copy.setQuery(QString(), QUrl::StrictMode);
    return copy.toString(QUrl::FullyEncoded) + QLatin1Char('?') + items.join(QLatin1Char('&'));
}

QString redactedHeaders(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QStringList lines;
    for (const auto &[name, value] : headers)
        lines.append(QString::fromLatin1(name) + QStringLiteral(": ") +
                     (isSecretHeader(name) ? QStringLiteral("<redacted>") : QString::fromLatin1(value)));
    return lines.join(QLatin1Char('\n'));
}

} // namespace VLRedaction
