/*
 * Converts one rule action between its JSON dictionary and a typed value held in a QVariant, and
 * renders it for the log. Reading goes through ruleActionWithDictionary, which turns the null
 * marker and picture text into their in-memory forms and then updates an old type name; writing
 * goes through jsonValue, which reverses the value step. The two directions must agree on the
 * marker and on the text form of pictures, or a stored rule reads back differently.
 */
#include "rules/model/VLRuleAction.h"

#include "rules/formatters/VLValueFormatter.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonValue>
#include <QUrl>

namespace {

const QString ArtworkType = QStringLiteral("artwork");
// Marks "no value" in JSON in both directions, so a real text value of "(null)" also reads back as
// no value.
const QString NullValue = QStringLiteral("(null)");

QJsonValue jsonValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return NullValue;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        // An invalid element becomes a JSON null rather than the marker, which keeps the list's
        // length and positions.
        for (const QVariant &element : value.toList())
            array += element.isValid() ? jsonValue(element) : QJsonValue();
        return array;
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return VLValueFormatter::make(VLValueFormatter::Kind::Date)->stringForObjectValue(value);
    case QMetaType::QUrl:
        return VLValueFormatter::make(VLValueFormatter::Kind::URL)->stringForObjectValue(value);
    case QMetaType::QImage:
        return VLValueFormatter::make(VLValueFormatter::Kind::Image)->stringForObjectValue(value);
    default:
        return value.toString();
    }
}

} // namespace

VLRuleAction::VLRuleAction(const QString &actionType, const QVariant &actionValue)
    : m_actionType(actionType)
    , m_actionValue(actionValue)
{
}

std::shared_ptr<VLRuleAction> VLRuleAction::ruleActionWithDictionary(const QJsonObject &dictionary, VLError *error)
{
    // Only the presence of the two keys is tested: a JSON null under "value" passes and gives an
    // action without a value.
    if (!dictionary.contains(QLatin1StringView("type")) || !dictionary.contains(QLatin1StringView("value"))) {
        vlSetError(error, VLError(QString::fromLatin1(VLCocoaErrorDomain), 259,
                                  {{QString::fromLatin1(VLLocalizedDescriptionKey),
                                    QStringLiteral("an action has no type or no value")}}));
        return nullptr;
    }
    auto action = std::make_shared<VLRuleAction>();
    action->m_actionType = dictionary.value(QLatin1StringView("type")).toString();
    const QJsonValue value = dictionary.value(QLatin1StringView("value"));
    if (value.isString() && value.toString() == NullValue) {
        action->m_actionValue = QVariant();
    } else if (action->m_actionType == ArtworkType && value.isString()) {
        // Characters outside the Base64 alphabet are skipped.
        const QByteArray bytes = QByteArray::fromBase64(value.toString().toLatin1());
        const QImage image = VLPictureDecoder::decode(bytes);
        // The decoder decides whether the text was a picture; text that yields no image is kept as
        // it was read.
        action->m_actionValue = image.isNull() ? QVariant(value.toString()) : QVariant(image);
    } else {
        action->m_actionValue = value.isNull() ? QVariant() : value.toVariant();
    }
    action->performUpdates();
    return action;
}

QJsonObject VLRuleAction::dictionaryRepresentation() const
{
    return {{QStringLiteral("type"), m_actionType}, {QStringLiteral("value"), jsonValue(m_actionValue)}};
}

bool VLRuleAction::performUpdates()
{
    static const QList<std::pair<QString, QString>> renames = {
        {QStringLiteral("add_to_itunes"), QStringLiteral("addToiTunes")},
        {QStringLiteral("filename"), QStringLiteral("fileName")},
        {QStringLiteral("metadata_lookup"), QStringLiteral("automaticMetaDataLookup")},
        {QStringLiteral("move_to_trash"), QStringLiteral("moveToTrash")}};
    // Names match exactly and the loop stops at the first hit. No new name is also an old one, so
    // "filename" becomes "fileName" with true, and a second call returns false.
    for (const auto &[from, to] : renames) {
        if (m_actionType == from) {
            m_actionType = to;
            return true;
        }
    }
    return false;
}

QString VLRuleAction::description() const
{
    // Scripts may carry secrets: only their length goes to the log.
    if (m_actionType == QLatin1StringView("script"))
        return QStringLiteral("%1 = <%2 characters>").arg(m_actionType).arg(m_actionValue.toString().size());
    // Going through jsonValue gives the log the stored form, except that a list is cut to its
    // count: three elements print as "(3 items)".
    const QJsonValue value = jsonValue(m_actionValue);
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isArray())
        text = QStringLiteral("(%1 items)").arg(value.toArray().size());
    else
        text = value.toVariant().toString();
    return QStringLiteral("%1 = %2").arg(m_actionType, text);
}
