#pragma once

#include "rules/model/VLRuleAction.h"
#include "rules/predicate/VLPredicate.h"

#include <VLMedia/platform/VLError.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

// A rule: when its predicate holds for a video in the rule's state, its
// actions run in order. Rules come from the built-in and default tables, the
// rule store and rule files (one rule dictionary, or an array of them).
class VLRule {
public:
    using Pointer = std::shared_ptr<VLRule>;

    // From a rule dictionary {"active", "description", "predicate", "state",
    // "rows"}; nullptr with the code-259 error when an entry is missing, no
    // action results or the predicate text does not parse; the error's
    // description says which in plain words. A predicate that is not
    // compound is stored as "1 == 1 AND (text)".
    static Pointer ruleWithDictionary(const QJsonObject &dictionary, VLError *error);
    // The rules of a rule file: one rule dictionary or an array of them. Any
    // refused rule refuses the whole file, and the error (code 259) names
    // every refused rule and why in plain words. Stricter than the tables:
    // every action needs a type and a value.
    static QList<Pointer> rulesWithFileData(const QByteArray &data, VLError *error);
    // The predicate text of an imported rule, repaired into a compound;
    // nullptr when it does not parse.
    static VLPredicate::Pointer repairedPredicate(const QString &text, QString *parseError);

    QJsonObject dictionaryRepresentation() const;
    // The predicate text as it is stored: a damaged rule's text unchanged.
    QString predicateText() const;
    // True when an action runs a script.
    bool hasScriptAction() const;
    // A rule file holding the rules: an array of rule dictionaries.
    static QByteArray fileData(const QList<Pointer> &rules);

    bool active = false;
    int index = 0;
    QString ruleDescription;
    VLPredicate::Pointer predicate;
    QString ruleState;
    QList<std::shared_ptr<VLRuleAction>> ruleActions;
    // The rule's row in the user store; 0 while not stored.
    qint64 storeId = 0;
    // A stored condition that could not be read: the rule never runs, and
    // its text is kept byte for byte and written back unchanged.
    bool damaged = false;
    QString damagedPredicateText;
    QString damageReason;
};
