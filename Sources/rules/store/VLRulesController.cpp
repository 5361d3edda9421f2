/*
 * Gives one owner its own connection to the user rule store and passes its reads and writes on to
 * the loader. The connection is opened once, on construction; an error from that is kept, and each
 * later read or write hands it back instead of touching the database. An import parses the file,
 * switches rules off in memory and only then inserts them, so the stored copies already carry the
 * cleared flag.
 */
#include "rules/store/VLRulesController.h"

#include "rules/predicate/VLPredicateEvaluator.h"
#include "rules/store/VLRuleCoreDataLoader.h"

#include "VLLogger.h"

#include <QCoreApplication>

VLRulesController::VLRulesController()
{
    m_database = VLRuleCoreDataLoader::sharedCoreDataLoader().openUserStore(&m_openError);
    m_connectionName = m_database.connectionName();
}

VLRulesController::~VLRulesController()
{
    m_database.close();
    // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the member is
    // reset first. The name was copied at construction because the reset handle no longer has it.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QList<std::shared_ptr<const VLRule>> VLRulesController::fetchBuiltinRules(VLError *error)
{
    const auto &rules = VLRuleCoreDataLoader::sharedCoreDataLoader().builtinRules();
    if (rules.isEmpty())
        vlSetError(error, VLError(QString::fromLatin1(VLCocoaErrorDomain), 134060));
    return rules;
}

QList<VLRule::Pointer> VLRulesController::fetchUserRules(VLError *error) const
{
    if (!m_openError.isNull()) {
        vlSetError(error, m_openError);
        return {};
    }
    return VLRuleCoreDataLoader::fetchAllRules(m_database, error);
}

bool VLRulesController::addRules(const QList<VLRule::Pointer> &rules, VLError *error)
{
    if (!m_openError.isNull()) {
        vlSetError(error, m_openError);
        return false;
    }
    return VLRuleCoreDataLoader::insertRules(m_database, rules, error);
}

bool VLRulesController::saveRules(const QList<VLRule::Pointer> &rules, VLError *error)
{
    if (!m_openError.isNull()) {
        vlSetError(error, m_openError);
        return false;
    }
    // A local error lets the log give the cause whatever the caller passed as error.
    VLError saveError;
    if (VLRuleCoreDataLoader::insertRules(m_database, rules, &saveError, true))
        return true;
    VLLogWarning(QStringLiteral("Failed to save: %1").arg(saveError.description()));
    vlSetError(error, saveError);
    return false;
}

bool VLRulesController::saveRuleChanges(const QList<VLRule::Pointer> &saved, const QList<VLRule::Pointer> &removed,
                                        VLError *error)
{
    if (!m_openError.isNull()) {
        vlSetError(error, m_openError);
        return false;
    }
    VLError saveError;
    if (VLRuleCoreDataLoader::saveRuleChanges(m_database, saved, removed, &saveError))
        return true;
    VLLogWarning(QStringLiteral("Failed to save: %1").arg(saveError.description()));
    vlSetError(error, saveError);
    return false;
}

int VLRulesController::switchOffScriptRules(const QList<VLRule::Pointer> &rules)
{
    int count = 0;
    for (const VLRule::Pointer &rule : rules) {
        if (!rule->hasScriptAction())
            continue;
        // Only a rule that was still active is logged, but each script rule is counted: three of
        // them with one already off give 3 and two log lines.
        if (rule->active)
            VLLogInfo(QStringLiteral("Imported rule \"%1\" runs a script: stored switched off").arg(rule->ruleDescription));
        rule->active = false;
        ++count;
    }
    return count;
}

QString VLRulesController::unusableConditionReason(const VLRule &rule)
{
    // A damaged rule, or one without a predicate, gives no reason here, so switchOffUnusableRules
    // leaves its active flag alone.
    if (rule.damaged || !rule.predicate)
        return QString();
    return VLPredicateEvaluator::invalidPatternReason(*rule.predicate);
}

int VLRulesController::switchOffUnusableRules(const QList<VLRule::Pointer> &rules)
{
    int count = 0;
    for (const VLRule::Pointer &rule : rules) {
        const QString reason = unusableConditionReason(*rule);
        if (reason.isEmpty())
            continue;
        if (rule->active)
            VLLogInfo(QStringLiteral("Imported rule \"%1\" has a condition that cannot be used (%2): stored switched off")
                          .arg(rule->ruleDescription, reason));
        rule->active = false;
        ++count;
    }
    return count;
}

VLRule::Pointer VLRulesController::createRule()
{
    auto rule = std::make_shared<VLRule>();
    rule->active = true;
    rule->ruleDescription = QCoreApplication::translate("VLRuleWindow", "New Rule");
    rule->ruleState = QStringLiteral("VideoLoaded");
    rule->predicate = VLPredicate::parse(QStringLiteral("1 == 1 AND metaData.name == \"\""), nullptr);
    return rule;
}

bool VLRulesController::importRuleFile(const QByteArray &data, QList<VLRule::Pointer> *imported, VLError *error)
{
    const QList<VLRule::Pointer> rules = VLRule::rulesWithFileData(data, error);
    // A file that yields no rules fails the import, and nothing is written.
    if (rules.isEmpty())
        return false;
    switchOffScriptRules(rules);
    // A rule with both a script and an unusable condition is already off by now, so this step
    // counts it but does not log it again.
    switchOffUnusableRules(rules);
    if (!addRules(rules, error))
        return false;
    if (imported)
        *imported = rules;
    return true;
}
