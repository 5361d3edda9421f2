#pragma once

#include <VLMedia/platform/VLError.h>

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <memory>

// One action of a rule: an action type of the action catalogue and its value
// or naming pattern (a text, a number, a list, a date, a file location, a
// picture, or nil).
class VLRuleAction {
public:
    VLRuleAction() = default;
    VLRuleAction(const QString &actionType, const QVariant &actionValue);

    // From an action dictionary {"type", "value"}; nullptr with the code-259
    // error when an entry is missing. "(null)" is no value; an "artwork"
    // value is read as Base64 picture data when it is one.
    static std::shared_ptr<VLRuleAction> ruleActionWithDictionary(const QJsonObject &dictionary, VLError *error);
    // The action dictionary: dates, file locations and pictures as text, no
    // value as "(null)".
    QJsonObject dictionaryRepresentation() const;

    // Renames a legacy action type ("filename" -> "fileName"...); true when
    // the type changed.
    bool performUpdates();

    const QString &actionType() const { return m_actionType; }
    void setActionType(const QString &type) { m_actionType = type; }
    const QVariant &actionValue() const { return m_actionValue; }
    void setActionValue(const QVariant &value) { m_actionValue = value; }

    // "type = value", for log lines.
    QString description() const;

private:
    QString m_actionType;
    QVariant m_actionValue;
};
