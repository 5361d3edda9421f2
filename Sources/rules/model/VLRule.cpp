/*
 * Reads rules from JSON and writes them back. A file passes through checks on its text, its JSON
 * and each entry before ruleWithDictionary builds the actions and the predicate, and one bad entry
 * refuses the whole file. Predicates are brought into compound form while reading, so a single
 * comparison is wrapped in an AND that is always true. Failures travel as one kind of error whose
 * description is a clause, which rulesWithFileData completes into a sentence for the user.
 */
#include "rules/model/VLRule.h"

#include "VLLogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The file-read-corrupt error of rule dictionaries and files, with a
// description in plain words for the user.
VLError fileReadCorruptError(const QString &reason)
{
    return VLError(QString::fromLatin1(VLCocoaErrorDomain), 259,
                   {{QString::fromLatin1(VLLocalizedDescriptionKey), reason}});
}

// Takes the plain reason back out of an error, so that it can be placed inside a longer message.
QString reasonOf(const VLError &error)
{
    return error.userInfo().value(QString::fromLatin1(VLLocalizedDescriptionKey)).toString();
}

// What a rule file's rule lacks beyond what the tables may omit; empty when
// nothing.
QString fileRuleProblem(const QJsonObject &dictionary)
{
    // These three must be texts. The "rows" entry is an array and is tested on its own below.
    for (const char *key : {"description", "predicate", "state"}) {
        const QJsonValue value = dictionary.value(QLatin1StringView(key));
        if (value.isUndefined())
            return QStringLiteral("the entry \"%1\" is missing").arg(QLatin1StringView(key));
        if (!value.isString())
            return QStringLiteral("the entry \"%1\" is not a text").arg(QLatin1StringView(key));
    }
    const QJsonValue rows = dictionary.value(QLatin1StringView("rows"));
    if (rows.isUndefined())
        return QStringLiteral("the entry \"rows\" is missing");
    if (!rows.isArray() || rows.toArray().isEmpty())
        return QStringLiteral("it has no actions");
    const QJsonArray actions = rows.toArray();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QJsonObject action = actions[i].toObject();
        // toObject() gives an empty object for an entry of another type, so both cases end in the
        // same message. Actions are counted from 1 in messages.
        if (!actions[i].isObject() || !action.value(QLatin1StringView("type")).isString())
            return QStringLiteral("action %1 has no type").arg(i + 1);
        // Only the presence of the value is required here; its type is left open, and null passes.
        if (!action.contains(QLatin1StringView("value")))
            return QStringLiteral("action %1 has no value").arg(i + 1);
    }
    return {};
}

// Names a rule in the list of problems, counted from 1: the entry at position 2 is "Rule 3". An
// entry that is not an object has no description and gets the short form.
QString ruleName(qsizetype position, const QJsonValue &value)
{
    const QString description = value.toObject().value(QLatin1StringView("description")).toString();
    // The description is filled in last, so a "%1" or "%2" inside it is kept as text.
    return description.isEmpty() ? QStringLiteral("Rule %1").arg(position + 1)
                                 : QStringLiteral("Rule %1 (\"%2\")").arg(position + 1).arg(description);
}

} // namespace

// Parses a condition and makes sure that the outcome is compound. "a == 1" is parsed again as "1
// == 1 AND (a == 1)", which has the same truth value, while a condition that is already compound
// is returned as parsed. Returns nullptr when the text cannot be parsed, with parseError passed on
// to the parser for its message.
VLPredicate::Pointer VLRule::repairedPredicate(const QString &input, QString *parseError)
{
    QString text = input;
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t')))
        ++start;
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
        --end;
    text = text.mid(start, end - start);

    // The keyword NOT only, not a key path such as "notes".
    static const QRegularExpression notKeyword(QStringLiteral("^NOT(?![A-Za-z0-9_])"),
                                               QRegularExpression::CaseInsensitiveOption);
    // A leading NOT is handled apart, so that the wrapping goes inside the negation. "NOT(a == 1)"
    // matches too, as a bracket may follow directly.
    if (notKeyword.match(text).hasMatch()) {
        const QString rest = text.mid(3);
        const auto restPredicate = VLPredicate::parse(rest, parseError);
        if (!restPredicate)
            return nullptr;
        // The negated part is compound already, as in "NOT (a == 1 AND b == 2)", so the whole text
        // is parsed unchanged.
        if (restPredicate->isCompound())
            return VLPredicate::parse(text, parseError);
        // The brackets around the AND make NOT apply to the whole wrapper; without them it would
        // negate just "1 == 1" and the condition would never hold.
        return VLPredicate::parse(QStringLiteral("NOT (1 == 1 AND (%1))").arg(rest), parseError);
    }
    const auto predicate = VLPredicate::parse(text, parseError);
    if (!predicate || predicate->isCompound())
        return predicate;
    // The inner brackets keep the condition in one piece, whatever operators it contains.
    return VLPredicate::parse(QStringLiteral("1 == 1 AND (%1)").arg(text), parseError);
}

// Builds one rule, or returns nullptr. The presence of the four keys is checked first, then
// actions are made, and the predicate comes last; "active" may be missing.
VLRule::Pointer VLRule::ruleWithDictionary(const QJsonObject &dictionary, VLError *error)
{
    for (const char *key : {"description", "predicate", "rows", "state"}) {
        if (!dictionary.contains(QLatin1StringView(key))) {
            vlSetError(error,
                       fileReadCorruptError(QStringLiteral("the entry \"%1\" is missing").arg(QLatin1StringView(key))));
            return nullptr;
        }
    }
    auto rule = std::make_shared<VLRule>();
    const QJsonArray rows = dictionary.value(QLatin1StringView("rows")).toArray();
    // A row that gives no action is left out and the others are kept in order. The rule is refused
    // only when no action is left.
    for (const QJsonValue &row : rows) {
        if (auto action = VLRuleAction::ruleActionWithDictionary(row.toObject(), error))
            rule->ruleActions += action;
    }
    if (rule->ruleActions.isEmpty()) {
        // An error already set, such as one from a row, says more than the general message and is
        // kept.
        if (error && error->isNull())
            *error = fileReadCorruptError(QStringLiteral("it has no actions"));
        return nullptr;
    }
    const QJsonValue active = dictionary.value(QLatin1StringView("active"));
    // Accepts true and false as well as numbers, where anything but 0 means active. A missing
    // entry reads as 0 and leaves the rule inactive.
    rule->active = active.isBool() ? active.toBool() : active.toDouble() != 0.0;
    rule->ruleDescription = dictionary.value(QLatin1StringView("description")).toString();
    rule->ruleState = dictionary.value(QLatin1StringView("state")).toString();

    const QJsonValue predicateEntry = dictionary.value(QLatin1StringView("predicate"));
    QString parseError;
    // Stays null for an entry that is not a text, which the next test then refuses together with
    // unreadable text.
    if (predicateEntry.isString())
        rule->predicate = repairedPredicate(predicateEntry.toString(), &parseError);
    if (!rule->predicate) {
        // Refused: a rule without predicate would run on every video.
        const QString entry = predicateEntry.isString() ? predicateEntry.toString()
                                                        : QString::fromUtf8(QJsonDocument(QJsonArray{predicateEntry})
                                                                                .toJson(QJsonDocument::Compact));
        // For a condition that is not a text, the logged entry is its JSON inside an array, such
        // as "[5]", because a JSON document needs an array or object at its top.
        VLLogWarning(QStringLiteral("Failed to create predicate from: %1").arg(entry));
        vlSetError(error, fileReadCorruptError(
                              predicateEntry.isString()
                                  ? QStringLiteral("its condition \"%1\" cannot be read (%2)").arg(entry, parseError)
                                  : QStringLiteral("its condition is not a text")));
        return nullptr;
    }
    return rule;
}

// Reads a rule file as all or nothing: either every entry becomes a rule, or the list is empty and
// error says why. An empty list therefore means failure, since a file without rules is refused as
// well.
QList<VLRule::Pointer> VLRule::rulesWithFileData(const QByteArray &data, VLError *error)
{
    // Sets the error and gives the empty list in one step, so each refusal below is a single
    // return.
    const auto refuse = [error](const QString &reason) {
        vlSetError(error, fileReadCorruptError(reason));
        return QList<Pointer>();
    };
    if (data.trimmed().isEmpty())
        return refuse(QStringLiteral("The file is empty: it holds no rules."));
    // Checked before parsing, so that a file in another encoding gets its own message and not one
    // about damaged JSON.
    if (!data.isValidUtf8())
        return refuse(QStringLiteral("The file is not a rule file: its text is not UTF-8."));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // A lone number, text or literal is JSON too, just not rules.
        QJsonParseError wrappedError;
        // Wrapping in brackets tells the two cases apart: 5 becomes [5] and parses, while a
        // cut-off object still fails inside them.
        QJsonDocument::fromJson('[' + data + ']', &wrappedError);
        if (wrappedError.error == QJsonParseError::NoError)
            return refuse(QStringLiteral("The file is not a rule file: it holds a single value instead of rules."));
        return refuse(QStringLiteral("The file is not a rule file: its text is damaged or incomplete (%1 at character %2).")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    }
    QJsonArray dictionaries;
    // A file may hold one rule as a bare object; it is put into an array so that the loop handles
    // both forms.
    if (document.isObject())
        dictionaries += document.object();
    else
        dictionaries = document.array();
    if (dictionaries.isEmpty())
        return refuse(QStringLiteral("The file holds no rules."));

    QList<Pointer> rules;
    QStringList problems;
    for (qsizetype i = 0; i < dictionaries.size(); ++i) {
        const QJsonValue value = dictionaries[i];
        QString problem;
        if (!value.isObject()) {
            problem = QStringLiteral("it is not a rule");
        } else {
            // Runs before ruleWithDictionary, which checks that keys exist but would read a
            // "state" of the wrong type as empty text.
            problem = fileRuleProblem(value.toObject());
            if (problem.isEmpty()) {
                // A new error for each entry, so that one rule's reason cannot show up under
                // another.
                VLError ruleError;
                if (auto rule = ruleWithDictionary(value.toObject(), &ruleError))
                    rules += rule;
                else
                    problem = reasonOf(ruleError);
            }
        }
        if (problem.isEmpty())
            continue;
        // With a single rule the message names it directly and leaves out the counting and the
        // list.
        if (dictionaries.size() == 1) {
            const QString description = value.toObject().value(QLatin1StringView("description")).toString();
            return refuse(description.isEmpty()
                              ? QStringLiteral("The rule cannot be imported: %1.").arg(problem)
                              : QStringLiteral("The rule \"%1\" cannot be imported: %2.").arg(description, problem));
        }
        problems += QStringLiteral("%1: %2.").arg(ruleName(i, value), problem);
    }
    if (problems.isEmpty())
        return rules;
    // Reached when at least one of several entries failed. The rules that were built are dropped,
    // and the message gives the counts, for example 2 of the 5, followed by one line for each
    // problem.
    return refuse(QStringLiteral("No rule was imported: %1 of the %2 rules cannot be imported.\n")
                      .arg(problems.size())
                      .arg(dictionaries.size()) +
                  problems.join(QLatin1Char('\n')));
}

// The counterpart of ruleWithDictionary, using the same keys and keeping the order of the actions.
QJsonObject VLRule::dictionaryRepresentation() const
{
    QJsonArray rows;
    for (const auto &action : ruleActions)
        rows += action->dictionaryRepresentation();
    QJsonObject dictionary{{QStringLiteral("active"), active},
                           {QStringLiteral("description"), ruleDescription},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("state"), ruleState}};
    // Without a predicate the key is left out, not written as empty text. ruleWithDictionary
    // refuses such a dictionary because of the missing entry.
    if (predicate || damaged)
        dictionary.insert(QStringLiteral("predicate"), predicateText());
    return dictionary;
}

QString VLRule::predicateText() const
{
    // A damaged rule gives back its stored text, so saving it keeps the condition as it was. This
    // test comes first and wins even if a predicate is set.
    if (damaged)
        return damagedPredicateText;
    return predicate ? predicate->format() : QString();
}

// Looks for at least one action of type "script"; a rule without actions gives false.
bool VLRule::hasScriptAction() const
{
    return std::any_of(ruleActions.cbegin(), ruleActions.cend(), [](const std::shared_ptr<VLRuleAction> &action) {
        return action->actionType() == QLatin1StringView("script");
    });
}

// Writes an array even for a single rule, a form that rulesWithFileData reads. An empty list gives
// an empty array, which is refused on reading.
QByteArray VLRule::fileData(const QList<Pointer> &rules)
{
    QJsonArray array;
    for (const auto &rule : rules)
        array += rule->dictionaryRepresentation();
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
