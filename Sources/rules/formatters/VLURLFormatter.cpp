/*
 * Maps text to a local-file QUrl and back; colons are dropped on the way in, so "/a:b" comes back
 * as "/ab".
 */
#include "rules/formatters/VLURLFormatter.h"

#include <QUrl>

bool VLURLFormatter::getObjectValue(QVariant *value, const QString &text, QString *) const
{
    if (!value)
        return false;
    QString path = text;
    path.remove(QLatin1Char(':'));
    const QUrl url = QUrl::fromLocalFile(path);
    if (url.isEmpty())
        return false;
    *value = url;
    return true;
}

QString VLURLFormatter::stringForObjectValue(const QVariant &value) const
{
    if (value.metaType().id() != QMetaType::QUrl)
        return {};
    const QUrl url = value.toUrl();
    // A URL without the file scheme gives its path alone, without scheme or host.
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}
