/*
 * Looks up values by key path and checks their JSON kind. The typed readers go through value,
 * directly or by way of text, number or plainArray, and report a wrong kind to fail. Reading then
 * goes on with an empty value, so models need no checks of their own, and whoever started the
 * mapping asks hasFailed at the end.
 */
#include "services/json/VLJSONModelMapper.h"

#include "services/json/VLNumberRange.h"

#include <QRegularExpression>

VLJSONModelMapper::VLJSONModelMapper(const QJsonObject &object)
    : VLJSONModelMapper(object, std::make_shared<QString>())
{
}

// Nested mappers are built here with the parent's error text, so a failure at any depth shows at
// the top.
VLJSONModelMapper::VLJSONModelMapper(const QJsonObject &object, std::shared_ptr<QString> error)
    : m_object(object)
    , m_error(std::move(error))
{
}

void VLJSONModelMapper::fail(const QString &keyPath, const char *expected)
{
    // The first failure is kept and later ones are dropped. The text doubles as the failure flag,
    // so it must never be set to an empty one.
    if (m_error->isEmpty())
        *m_error = QStringLiteral("\"%1\" is not %2").arg(keyPath, QLatin1String(expected));
}

std::optional<QJsonValue> VLJSONModelMapper::value(const QString &keyPath)
{
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    QJsonValue current = m_object;
    for (const QString &key : keys) {
        // A step through something that is not an object counts as missing, not as a failure:
        // "credits.cast" gives nullopt when "credits" is a text.
        if (!current.isObject())
            return std::nullopt;
        const QJsonObject object = current.toObject();
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            return std::nullopt;
        current = it.value();
    }
    if (current.isNull() || current.isUndefined())
        return std::nullopt;
    return current;
}

QString VLJSONModelMapper::text(const QString &keyPath)
{
    const std::optional<QJsonValue> found = value(keyPath);
    if (!found)
        return {};
    if (!found->isString()) {
        fail(keyPath, "a text");
        return {};
    }
    return found->toString();
}

std::optional<double> VLJSONModelMapper::number(const QString &keyPath)
{
    const std::optional<QJsonValue> found = value(keyPath);
    if (!found)
        return std::nullopt;
    if (!found->isDouble()) {
        fail(keyPath, "a number");
        return std::nullopt;
    }
    return found->toDouble();
}

std::optional<qint64> VLJSONModelMapper::integer(const QString &keyPath)
{
    const std::optional<double> found = number(keyPath);
    // Only a wrong kind fails the mapping. A number such as 1e300 is merely missing, and 3.7 reads
    // as 3.
    return found ? VLNumberRange::integer<qint64>(*found) : std::nullopt;
}

quint64 VLJSONModelMapper::unsignedNumber(const QString &keyPath)
{
    const std::optional<double> found = number(keyPath);
    return found ? VLNumberRange::integer<quint64>(*found).value_or(0) : 0;
}

double VLJSONModelMapper::real(const QString &keyPath)
{
    return number(keyPath).value_or(0.0);
}

bool VLJSONModelMapper::boolean(const QString &keyPath)
{
    const std::optional<QJsonValue> found = value(keyPath);
    if (!found)
        return false;
    if (found->isBool())
        return found->toBool();
    // Numbers are accepted as well, 0 as false and others as true; a text such as "true" fails.
    if (found->isDouble())
        return found->toDouble() != 0;
    fail(keyPath, "a boolean");
    return false;
}

QDate VLJSONModelMapper::date(const QString &keyPath)
{
    const QString found = text(keyPath);
    static const QRegularExpression fullDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // Checks the shape only: "2010-02-30" passes it, but fromString then gives an invalid date.
    if (!fullDate.match(found).hasMatch())
        return {};
    return QDate::fromString(found, Qt::ISODate);
}

QUrl VLJSONModelMapper::url(const QString &keyPath)
{
    const QString found = text(keyPath);
    return found.isEmpty() ? QUrl() : QUrl(found);
}

QJsonArray VLJSONModelMapper::plainArray(const QString &keyPath)
{
    const std::optional<QJsonValue> found = value(keyPath);
    // A missing list looks the same as an empty one to the caller.
    if (!found)
        return {};
    if (!found->isArray()) {
        fail(keyPath, "an array");
        return {};
    }
    return found->toArray();
}

QList<QJsonObject> VLJSONModelMapper::objects(const QString &keyPath)
{
    QList<QJsonObject> result;
    const QJsonArray elements = plainArray(keyPath);
    for (const QJsonValue &element : elements) {
        // One bad element empties the whole list and fails the mapping. A null element counts as
        // bad here, although a null property is merely missing.
        if (!element.isObject()) {
            fail(keyPath, "an array of objects");
            return {};
        }
        result.append(element.toObject());
    }
    return result;
}
