/*
 * Applies stored rules to one video, the built-in ones first and then the user's on the object as
 * the first run left it. runRules picks the active rules of the wanted state, evaluates each
 * condition and hands the labels captured there to runAction. That one finds the action's
 * catalogue row, expands the texts in the stored value, and then calls an operation or sets a key
 * path. A false return ends the whole run, while a skipped rule or action lets it go on. The
 * record of logged messages is shared by the process; m_notices belongs to one executor.
 */
#include "rules/executor/VLRuleExecutor.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "rules/predicate/VLPredicateEvaluator.h"
#include "rules/store/VLRulesController.h"
#include "rules/store/VLUserRulesCache.h"
#include "rules/target/VLRuleTarget.h"

#include "VLLogger.h"

#include <QSet>

#include <mutex>

namespace {

QString capturesText(const VLCapturedLabels *captures)
{
    // A null pointer and an empty set of labels both give "{ }", so the log does not tell them
    // apart.
    if (!captures || captures->isEmpty())
        return QStringLiteral("{ }");
    QStringList parts;
    for (auto it = captures->cbegin(); it != captures->cend(); ++it)
        parts += QStringLiteral("%1 = %2").arg(it.key(), it.value());
    return QStringLiteral("{ ") + parts.join(QStringLiteral("; ")) + QStringLiteral(" }");
}

// Logs a message once per process: a damaged rule or an unknown action would
// otherwise fill the log with one line per video. True the first time.
bool logWarningOnce(const QString &message)
{
    static std::mutex mutex;
    static QSet<QString> logged;
    {
        // Test and insertion share one lock, so of several threads with the same message exactly
        // one gets true. The lock is released before the message is logged, so the logger is not
        // called while it is held.
        const std::lock_guard lock(mutex);
        if (logged.contains(message))
            return false;
        logged.insert(message);
    }
    VLLogWarning(message);
    return true;
}

} // namespace

bool VLRuleExecutor::executeRulesForObject(VLRuleTarget &object, const QString &state, QString *error)
{
    VLError fetchError;
    const auto builtin = VLRulesController::fetchBuiltinRules(&fetchError);
    // An empty list counts as failure here even if no error was set, because the built-in rules
    // are expected to exist.
    if (builtin.isEmpty()) {
        if (error)
            *error = fetchError.description();
        return false;
    }
    if (!runRules(builtin, object, state, error))
        return false;
    const auto userRules = VLUserRulesCache::rules(&fetchError);
    // Here the error decides and not the list: having no user rules is normal, and runRules
    // answers true for an empty list.
    if (!fetchError.isNull()) {
        if (error)
            *error = fetchError.localizedDescription();
        return false;
    }
    return runRules(userRules, object, state, error);
}

bool VLRuleExecutor::runRules(const QList<std::shared_ptr<const VLRule>> &rules, VLRuleTarget &object,
                              const QString &state, QString *error)
{
    for (const auto &rule : rules) {
        // This test comes first so that a switched-off rule, or one of another state, is neither
        // checked nor logged.
        if (!rule->active || rule->ruleState != state)
            continue;
        if (rule->damaged) {
            logWarningOnce(QStringLiteral("Rule \"%1\" is not run: its condition \"%2\" cannot be read (%3)")
                               .arg(rule->ruleDescription, rule->damagedPredicateText, rule->damageReason));
            continue;
        }
        // A pattern that cannot be compiled would fail every video's run the
        // same way: the rule is left out and the user told once.
        if (rule->predicate) {
            // This has to come before evaluate: an evaluation error further down ends the run with
            // false, whereas continue here costs no more than this one rule.
            if (const QString reason = VLPredicateEvaluator::invalidPatternReason(*rule->predicate); !reason.isEmpty()) {
                const QString message =
                    QStringLiteral("The rule \u201c%1\u201d is not run: %2.").arg(rule->ruleDescription, reason);
                if (logWarningOnce(message))
                    m_notices.append(message);
                continue;
            }
        }
        // Fresh for each rule, so labels of one rule never reach the actions of the next.
        // hasCaptures starts as true because a rule without a predicate skips evaluate; its
        // actions then get an empty set and not nullptr.
        VLCapturedLabels captures;
        bool hasCaptures = true;
        QString evaluationError;
        const bool holds = !rule->predicate || VLPredicateEvaluator::evaluate(*rule->predicate, object, &captures,
                                                                             &hasCaptures, &evaluationError);
        // Formatting the predicate costs more than evaluating it: only for the log.
        const bool verbose = VLLogger::isLogging(VLLoggerFlagVerbose);
        const auto predicateText = [&rule] {
            return rule->predicate ? rule->predicate->format() : QStringLiteral("TRUEPREDICATE");
        };
        if (!holds) {
            if (verbose)
                VLLogVerbose(QStringLiteral("Missmatched predicate: %1").arg(predicateText()));
            // False with an error text is a failure and stops the run; false without one is an
            // ordinary mismatch and moves on to the next rule.
            if (!evaluationError.isEmpty()) {
                VLLogWarning(evaluationError);
                if (error)
                    *error = evaluationError;
                return false;
            }
            continue;
        }
        if (verbose)
            VLLogVerbose(QStringLiteral("Matched predicate: %1").arg(predicateText()));
        // Actions run in their stored order. When one fails, the changes made by those before it
        // stay, as nothing here rolls them back.
        for (const auto &action : rule->ruleActions) {
            if (!runAction(*action, rule->ruleState, object, hasCaptures ? &captures : nullptr, error))
                return false;
        }
    }
    return true;
}

bool VLRuleExecutor::runAction(const VLRuleAction &action, const QString &state, VLRuleTarget &object,
                               const VLCapturedLabels *captures, QString *error)
{
    if (VLLogger::isLogging(VLLoggerFlagVerbose))
        VLLogVerbose(QStringLiteral("Run action: %1, captured labels: %2").arg(action.description(), capturesText(captures)));
    const QString type = action.actionType();
    // A missing type is an error that ends the run, unlike a type that is merely unknown to the
    // catalogue, which is skipped below.
    if (type.isEmpty()) {
        if (error)
            *error = QStringLiteral("Failed to find action type");
        return false;
    }
    const auto &catalogue = VLRuleEditorCriteriaLoader::sharedInstance();
    const VLRuleActionRow *row = catalogue.findMatchingCriteria(type);
    if (!row) {
        // A rule file of a newer version: only this action is left out.
        logWarningOnce(QStringLiteral("No matching criteria for %1. Skipping the action.").arg(type));
        return true;
    }
    // The state comes from the rule itself. An action outside its allowed states counts as
    // success, so the rule's remaining actions still run.
    if (!row->allowedStates.contains(state)) {
        VLLogWarning(QStringLiteral("The action %1 is not offered in %2. Skipping it.").arg(type, state));
        return true;
    }

    QString valueError;
    QVariant value;
    const QVariant stored = action.actionValue();
    if (stored.typeId() == QMetaType::QString) {
        value = VLRulePatternProcessor::processCapturedStrings(stored.toString(), type, object, captures, &valueError);
        // An invalid result without an error text is not a failure: the action goes on with no
        // value, which matters for the choice between calling and setting below.
        if (!value.isValid() && !valueError.isEmpty()) {
            if (error)
                *error = valueError;
            return false;
        }
    } else if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList) {
        QVariantList values;
        // Elements that are not texts are kept as they are. A text that yields neither a value nor
        // an error is dropped, so three elements of which one yields nothing become a list of two.
        for (const QVariant &element : stored.toList()) {
            if (element.typeId() != QMetaType::QString) {
                values += element;
                continue;
            }
            QString elementError;
            const QVariant result =
                VLRulePatternProcessor::processCapturedStrings(element.toString(), type, object, captures, &elementError);
            if (result.isValid())
                values += result;
            else if (!elementError.isEmpty()) {
                if (error)
                    *error = elementError;
                return false;
            }
        }
        value = values;
    } else {
        value = stored;
    }

    const QString keyPath = catalogue.keyPathForType(type);
    const QString fullKeyPath = QStringLiteral("self.") + keyPath;
    QString applyError;
    // A trailing ":" marks an operation that takes the value as its argument. If the object does
    // not know it, control falls through to the setter at the end. Operations get the bare key
    // path, the setter the one prefixed with "self.".
    if (keyPath.endsWith(QLatin1Char(':')) && object.respondsToOperation(keyPath)) {
        if (!object.performOperation(keyPath, value, &applyError)) {
            VLLogWarning(QStringLiteral("Failed to execute %1 on %2 with %3")
                             .arg(keyPath, QStringLiteral("<video>"), VLPredicateEvaluator::description(value)));
            if (error)
                *error = QStringLiteral("Failed to set property in rule.");
            return false;
        }
        return true;
    }
    // Without a value, a key path that names an operation is called with an empty argument; with a
    // value, the same path is set as a property.
    if (!value.isValid() && object.respondsToOperation(keyPath)) {
        if (!object.performOperation(keyPath, QVariant(), &applyError)) {
            VLLogWarning(QStringLiteral("Failed to execute %1 on %2").arg(keyPath, QStringLiteral("<video>")));
            if (error)
                *error = QStringLiteral("Failed to execute selector in rule.");
            return false;
        }
        return true;
    }
    if (!object.setValueForKeyPath(value, fullKeyPath, &applyError)) {
        // The text of a "script" action is replaced by a placeholder in this message. The detailed
        // applyError goes to the log, while the caller gets a fixed sentence.
        VLLogWarning(QStringLiteral("Failed to set %1 for %2")
                         .arg(type == QLatin1StringView("script") ? QStringLiteral("<script>")
                                                                  : VLPredicateEvaluator::description(value),
                              fullKeyPath));
        if (!applyError.isEmpty())
            VLLogWarning(applyError);
        if (error)
            *error = QStringLiteral("Failed to set kvc property in rule.");
        return false;
    }
    return true;
}
