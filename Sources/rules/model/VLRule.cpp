#include "rules/model/VLRule.h"

#include "VLLogger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

VLError fileReadCorruptError()
{
    return VLError(QString::fromLatin1(VLCocoaErrorDomain), 259);
}

} // namespace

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
    if (notKeyword.match(text).hasMatch()) {
        const QString rest = text.mid(3);
        const auto restPredicate = VLPredicate::parse(rest, parseError);
        if (!restPredicate)
            return nullptr;
        if (restPredicate->isCompound())
            return VLPredicate::parse(text, parseError);
        return VLPredicate::parse(QStringLiteral("NOT (1 == 1 AND (%1))").arg(rest), parseError);
    }
    const auto predicate = VLPredicate::parse(text, parseError);
    if (!predicate || predicate->isCompound())
        return predicate;
    return VLPredicate::parse(QStringLiteral("1 == 1 AND (%1)").arg(text), parseError);
}

VLRule::Pointer VLRule::ruleWithDictionary(const QJsonObject &dictionary, VLError *error)
{
    for (const char *key : {"description", "predicate", "rows", "state"}) {
        if (!dictionary.contains(QLatin1StringView(key))) {
            vlSetError(error, fileReadCorruptError());
            return nullptr;
        }
    }
    auto rule = std::make_shared<VLRule>();
    const QJsonArray rows = dictionary.value(QLatin1StringView("rows")).toArray();
    for (const QJsonValue &row : rows) {
        if (auto action = VLRuleAction::ruleActionWithDictionary(row.toObject(), error))
            rule->ruleActions += action;
    }
    if (rule->ruleActions.isEmpty()) {
        if (error && error->isNull())
            *error = fileReadCorruptError();
        return nullptr;
    }
    const QJsonValue active = dictionary.value(QLatin1StringView("active"));
    rule->active = active.isBool() ? active.toBool() : active.toDouble() != 0.0;
    rule->ruleDescription = dictionary.value(QLatin1StringView("description")).toString();
    rule->ruleState = dictionary.value(QLatin1StringView("state")).toString();

    const QJsonValue predicateEntry = dictionary.value(QLatin1StringView("predicate"));
    QString parseError;
    if (predicateEntry.isString())
        rule->predicate = repairedPredicate(predicateEntry.toString(), &parseError);
    if (!rule->predicate) {
        // Refused: a rule without predicate would run on every video.
        const QString entry = predicateEntry.isString() ? predicateEntry.toString()
                                                        : QString::fromUtf8(QJsonDocument(QJsonArray{predicateEntry})
                                                                                .toJson(QJsonDocument::Compact));
        VLLogWarning(QStringLiteral("Failed to create predicate from: %1").arg(entry));
        vlSetError(error, fileReadCorruptError());
        return nullptr;
    }
    return rule;
}

QList<VLRule::Pointer> VLRule::rulesWithFileData(const QByteArray &data, VLError *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    QJsonArray dictionaries;
    if (document.isObject())
        dictionaries += document.object();
    else if (document.isArray())
        dictionaries = document.array();
    else {
        vlSetError(error, fileReadCorruptError());
        return {};
    }
    QList<Pointer> rules;
    for (const QJsonValue &value : dictionaries) {
        if (!value.isObject()) {
            vlSetError(error, fileReadCorruptError());
            return {};
        }
        auto rule = ruleWithDictionary(value.toObject(), error);
        if (!rule)
            return {};
        rules += rule;
    }
    return rules;
}

QJsonObject VLRule::dictionaryRepresentation() const
{
    QJsonArray rows;
    for (const auto &action : ruleActions)
        rows += action->dictionaryRepresentation();
    QJsonObject dictionary{{QStringLiteral("active"), active},
                           {QStringLiteral("description"), ruleDescription},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("state"), ruleState}};
    if (predicate)
        dictionary.insert(QStringLiteral("predicate"), predicate->format());
    return dictionary;
}

QByteArray VLRule::fileData(const QList<Pointer> &rules)
{
    QJsonArray array;
    for (const auto &rule : rules)
        array += rule->dictionaryRepresentation();
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
