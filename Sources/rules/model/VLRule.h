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
    // action results or the predicate text does not parse. A predicate that
    // is not compound is stored as "1 == 1 AND (text)".
    static Pointer ruleWithDictionary(const QJsonObject &dictionary, VLError *error);
    // The rules of a rule file: one rule dictionary or an array of them. Any
    // refused rule refuses the whole file.
    static QList<Pointer> rulesWithFileData(const QByteArray &data, VLError *error);
    // The predicate text of an imported rule, repaired into a compound;
    // nullptr when it does not parse.
    static VLPredicate::Pointer repairedPredicate(const QString &text, QString *parseError);

    QJsonObject dictionaryRepresentation() const;
    // A rule file holding the rules: an array of rule dictionaries.
    static QByteArray fileData(const QList<Pointer> &rules);

    bool active = false;
    int index = 0;
    QString ruleDescription;
    VLPredicate::Pointer predicate;
    QString ruleState;
    QList<std::shared_ptr<VLRuleAction>> ruleActions;
};
