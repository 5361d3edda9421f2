#pragma once

#include "rules/model/VLRule.h"

#include <QSqlDatabase>

// A view of the built-in and user rules for one owner (a rule run, the rules
// pane), used from its owner's thread only.
class VLRulesController {
public:
    VLRulesController();
    ~VLRulesController();
    VLRulesController(const VLRulesController &) = delete;
    VLRulesController &operator=(const VLRulesController &) = delete;

    // The built-in rules need no store connection.
    static QList<std::shared_ptr<const VLRule>> fetchBuiltinRules(VLError *error);
    QList<VLRule::Pointer> fetchUserRules(VLError *error) const;
    // Adds the rules after the existing user rules and saves them.
    bool addRules(const QList<VLRule::Pointer> &rules, VLError *error);
    // Stores the rules as all the user rules, numbered from 0 in the given
    // order, in one transaction: on failure the stored rules stay as they were.
    bool saveRules(const QList<VLRule::Pointer> &rules, VLError *error);
    // Stores the changes of the rules concerned only (insert, update, delete):
    // the other stored rules are never touched.
    bool saveRuleChanges(const QList<VLRule::Pointer> &saved, const QList<VLRule::Pointer> &removed, VLError *error);
    // Switches off the imported rules that run a script, so none runs before
    // the user has looked at it; the number switched off.
    static int switchOffScriptRules(const QList<VLRule::Pointer> &rules);
    // Why the rule's condition cannot be used (a pattern that does not
    // compile stops the rule on every video it is evaluated for, as the rule
    // sheet refuses it), or empty.
    static QString unusableConditionReason(const VLRule &rule);
    // Switches off the imported rules whose condition cannot be used; the
    // number switched off.
    static int switchOffUnusableRules(const QList<VLRule::Pointer> &rules);
    // A new active rule "New Rule" of "VideoLoaded" without actions, not yet stored.
    static VLRule::Pointer createRule();

    // The import of rule files of the tool: every rule of the file is stored,
    // or none; rules with a script or a condition that cannot be used are
    // stored switched off.
    bool importRuleFile(const QByteArray &data, QList<VLRule::Pointer> *imported, VLError *error);

private:
    QSqlDatabase m_database;
    QString m_connectionName;
    VLError m_openError;
};
