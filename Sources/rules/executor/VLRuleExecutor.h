#pragma once

#include "rules/labels/VLRulePatternProcessor.h"
#include "rules/model/VLRule.h"

#include <QStringList>

class VLRuleTarget;

// Runs the rules of one rule state against one video: the built-in rules,
// then, when they succeeded, the user's rules. Errors made here have the
// empty domain and code 100 (`errorCode`); VLError cannot carry an empty
// domain, so the executor answers a message.
class VLRuleExecutor {
public:
    static constexpr int ErrorCode = 100;

    // True when both runs succeeded. An action type without catalogue row
    // (a newer rule file) and a rule whose stored condition cannot be read
    // are skipped, each logged once.
    bool executeRulesForObject(VLRuleTarget &object, const QString &state, QString *error);
    bool runRules(const QList<std::shared_ptr<const VLRule>> &rules, VLRuleTarget &object, const QString &state,
                  QString *error);
    bool runAction(const VLRuleAction &action, const QString &state, VLRuleTarget &object,
                   const VLCapturedLabels *captures, QString *error);

    // What the user is to be told once although the runs went on: a rule
    // skipped because its condition holds a pattern that cannot be used,
    // named with the reason. A rule is told of by the first executor of the
    // process that meets it, not by every video's.
    QStringList notices() const { return m_notices; }

private:
    QStringList m_notices;
};
