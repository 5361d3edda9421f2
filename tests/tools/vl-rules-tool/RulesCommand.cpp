// rules list [--builtin] -> {"rules": [...]}; rules import FILE; rules export
#include "RulesToolCommand.h"

#include "rules/store/VLRulesController.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// The index is added on top of the rule's own dictionary and replaces an "index" key if there is
// one.
QJsonObject listed(const VLRule &rule)
{
    QJsonObject dictionary = rule.dictionaryRepresentation();
    dictionary.insert(QStringLiteral("index"), rule.index);
    return dictionary;
}

int rules(const QStringList &input)
{
    QStringList arguments = input;
    // takeFirst needs a non-empty list; with no subcommand the empty string matches no branch and
    // ends at the usage message.
    const QString command = arguments.isEmpty() ? QString() : arguments.takeFirst();
    VLRulesController controller;
    VLError error;
    if (command == QLatin1StringView("list")) {
        QJsonArray list;
        // The whole remaining list is compared, so --builtin must be the only argument.
        if (arguments == QStringList{QStringLiteral("--builtin")}) {
            for (const auto &rule : controller.fetchBuiltinRules(&error))
                list += listed(*rule);
        } else if (arguments.isEmpty()) {
            const auto userRules = controller.fetchUserRules(&error);
            // The error is what marks a failure here, since an empty list is also the normal
            // answer when there are no user rules.
            if (!error.isNull())
                return fail(error.description());
            for (const auto &rule : userRules)
                list += listed(*rule);
        } else {
            return fail(QStringLiteral("Usage: rules list [--builtin]"));
        }
        return printJson({{QStringLiteral("rules"), list}});
    }
    if (command == QLatin1StringView("import") && arguments.size() == 1) {
        QFile file(arguments[0]);
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        QList<VLRule::Pointer> imported;
        // The file's faults in plain words, as the rules pane shows them.
        if (!controller.importRuleFile(file.readAll(), &imported, &error))
            return fail(error.localizedDescription());
        QJsonArray list;
        // Lists the rules the controller handed back for this file, not the whole store.
        for (const auto &rule : imported)
            list += listed(*rule);
        return printJson({{QStringLiteral("imported"), list}});
    }
    if (command == QLatin1StringView("export") && arguments.isEmpty()) {
        const auto userRules = controller.fetchUserRules(&error);
        if (!error.isNull())
            return fail(error.description());
        // Export writes the rule file's data as it stands, without a JSON wrapper from printJson.
        // The temporary stream flushes when it is destroyed at the end of the statement.
        QTextStream(stdout) << VLRule::fileData(userRules);
        return 0;
    }
    return fail(QStringLiteral("Usage: rules list [--builtin] | rules import FILE | rules export"));
}

const RulesToolCommand rulesRegistration("rules", rules);

} // namespace
