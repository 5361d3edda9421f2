/*
 * Checks the rule store from its first filling to the import of rule files, in one test whose
 * steps build on each other. The loader installs the default rules, the controller fetches and
 * imports, and both work on the same user store, so each count and position depends on the steps
 * before it: 8 defaults, then 17 rules, 18 and finally 21. New rules go to the end, which lets the
 * later checks address them by position. Imported rules are read back from the store, so the
 * checks see what was saved and not what was parsed.
 */
#include "../../controller/ControllerTestSupport.h"

#include "rules/store/VLRuleCoreDataLoader.h"
#include "rules/store/VLRulesController.h"

#include <VLMedia/platform/VLSettings.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// A fresh home receives the default rules.
TEST(RuleStore, DefaultsBuiltinsAndImport)
{
    // The loader is made once per process and may have installed the defaults
    // into another test's home already: start from an empty store and no marker.
    const vltest::IsolatedHome home;
    // With the marker still set the loader could take the defaults for installed and leave this
    // home empty.
    VLSettings::applicationSettings()->remove(VLRuleCoreDataLoader::DefaultRulesLoadedKey);
    VLRuleCoreDataLoader::sharedCoreDataLoader().loadDefaultRulesIfNecessary();

    VLRulesController controller;
    VLError error;
    const auto builtin = controller.fetchBuiltinRules(&error);
    ASSERT_EQ(builtin.size(), 47);
    for (qsizetype i = 0; i < builtin.size(); ++i)
        EXPECT_EQ(builtin[i]->index, i);

    auto rules = controller.fetchUserRules(&error);
    ASSERT_EQ(rules.size(), 8) << error.description().toStdString();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i]->index, i);
        // The first three defaults, at positions 0 to 2, are switched on; those at 3 to 7 are
        // stored switched off.
        EXPECT_EQ(rules[i]->active, i < 3) << i;
    }
    EXPECT_EQ(VLSettings::applicationSettings()->value(VLRuleCoreDataLoader::DefaultRulesLoadedKey).toInt(), 8);

    auto &loader = VLRuleCoreDataLoader::sharedCoreDataLoader();
    {
        // The handle and its query live in this block only, so they are gone before the controller
        // reads the store again.
        QSqlDatabase database = loader.openUserStore(&error);
        QSqlQuery version(database);
        ASSERT_TRUE(version.exec(QStringLiteral("PRAGMA user_version")) && version.next());
        EXPECT_GE(version.value(0).toInt(), 1);
        // Ends the read, so no open statement is left on the connection when the defaults are
        // written through it.
        version.finish();
        // The number selects which defaults are loaded: 7 gives just the one rule, while -1 below
        // gives all eight. The new rule follows positions 0 to 7 and so gets 8.
        const auto wide = VLRuleCoreDataLoader::loadDefaultRulesIntoStore(database, 7, &error);
        ASSERT_EQ(wide.size(), 1);
        EXPECT_EQ(wide.first()->ruleDescription, QStringLiteral("Use wide artwork"));
        EXPECT_EQ(wide.first()->index, 8);
        EXPECT_EQ(VLRuleCoreDataLoader::loadDefaultRulesIntoStore(database, -1, &error).size(), 8);
    }
    rules = controller.fetchUserRules(&error);
    // 8 rules from the first load, 1 from the second and 8 from the third make 17, at positions 0
    // to 16.
    ASSERT_EQ(rules.size(), 17);
    EXPECT_EQ(rules.last()->index, 16);

    // Import: the rule file's rule is stored whole; a refused file stores nothing.
    const QByteArray file = R"~({"description": "Mine", "predicate": "metaData.videoKind == 9", "state": "VideoLoaded",
        "rows": [{"type": "filename", "value": "{name}.m4v"}, {"type": "removeChapters", "value": "(null)"}]})~";
    QList<VLRule::Pointer> imported;
    ASSERT_TRUE(controller.importRuleFile(file, &imported, &error));
    // A rule without rows is refused. No list is passed for the result here, and the count of 18
    // below shows that only the first file was stored.
    EXPECT_FALSE(controller.importRuleFile(R"({"description": "x", "predicate": "a == 1", "rows": []})", nullptr, &error));
    rules = controller.fetchUserRules(&error);
    ASSERT_EQ(rules.size(), 18);
    const QJsonObject exported = rules.last()->dictionaryRepresentation();
    // The file does not say whether the rule is active, and it arrives switched off.
    EXPECT_EQ(exported.value("active"), QJsonValue(false));
    // The condition is stored behind a leading "1 == 1 AND", and the row type "filename" comes
    // back spelled "fileName". The text "(null)" stays a text and does not become a missing value.
    EXPECT_EQ(exported.value("predicate"), QJsonValue("1 == 1 AND metaData.videoKind == 9"));
    EXPECT_EQ(exported.value("rows").toArray()[0].toObject().value("type"), QJsonValue("fileName"));
    EXPECT_EQ(exported.value("rows").toArray()[1].toObject().value("value"), QJsonValue("(null)"));

    // A rule that runs a script, or whose pattern does not compile, is
    // stored switched off, whatever the file says.
    const QByteArray scripted = R"~([{"active": true, "description": "Script", "predicate": "1 == 1", "state": "VideoLoaded",
        "rows": [{"type": "script", "value": "#!/bin/sh\ntouch x\n"}]},
        {"active": true, "description": "Broken", "predicate": "1 == 1 AND metaData.name MATCHES \"[a-\"", "state": "VideoLoaded",
        "rows": [{"type": "name", "value": "x"}]},
        {"active": true, "description": "Plain", "predicate": "1 == 1", "state": "VideoLoaded",
        "rows": [{"type": "name", "value": "x"}]}])~";
    // A file may hold an array as well as a single rule. Its three rules keep their order and land
    // at positions 18, 19 and 20.
    ASSERT_TRUE(controller.importRuleFile(scripted, &imported, &error)) << error.description().toStdString();
    rules = controller.fetchUserRules(&error);
    ASSERT_EQ(rules.size(), 21);
    EXPECT_EQ(rules[18]->ruleDescription, QStringLiteral("Script"));
    EXPECT_FALSE(rules[18]->active);
    EXPECT_EQ(rules[19]->ruleDescription, QStringLiteral("Broken"));
    EXPECT_FALSE(rules[19]->active);
    EXPECT_FALSE(VLRulesController::unusableConditionReason(*rules[19]).isEmpty());
    // The plain rule is the counterexample: "active" in the file is honoured when neither a script
    // nor a broken pattern speaks against it.
    EXPECT_TRUE(rules[20]->active);
}

} // namespace
