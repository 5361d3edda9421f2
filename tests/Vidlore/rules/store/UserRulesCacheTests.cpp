#include "rules/executor/VLRuleExecutor.h"
#include "rules/store/VLRuleCoreDataLoader.h"
#include "rules/store/VLRulesController.h"
#include "rules/target/VLRuleRecord.h"

#include <QJsonArray>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

VLRule::Pointer nameRule(const QString &name)
{
    VLError error;
    auto rule = VLRule::ruleWithDictionary(
        QJsonObject{{"active", true}, {"description", "Name"}, {"predicate", "1 == 1"}, {"state", "VideoLoaded"},
                    {"rows", QJsonArray{QJsonObject{{"type", "name"}, {"value", name}}}}},
        &error);
    EXPECT_TRUE(rule) << error.description().toStdString();
    return rule;
}

// The name the rules of "VideoLoaded" give a plain movie.
QString nameAfterRules()
{
    QString error;
    auto record = VLRuleRecord::fromJson(R"({"fileURL": "/m/Film.mkv"})", &error);
    EXPECT_TRUE(record);
    VLRuleExecutor executor;
    EXPECT_TRUE(executor.executeRulesForObject(*record, QStringLiteral("VideoLoaded"), &error)) << error.toStdString();
    return record->toJsonObject().value("metaData").toObject().value("name").toString();
}

// The rule runs read the user's rules once and again after every change of
// the store: by this program's controllers, and by another writer.
TEST(UserRulesCache, RunsSeeEveryChangeOfTheStore)
{
    const QString untouched = nameAfterRules();
    EXPECT_EQ(nameAfterRules(), untouched);

    VLRulesController controller;
    VLError error;
    ASSERT_TRUE(controller.addRules({nameRule(QStringLiteral("Added"))}, &error)) << error.description().toStdString();
    EXPECT_EQ(nameAfterRules(), QStringLiteral("Added"));

    auto rules = controller.fetchUserRules(&error);
    ASSERT_FALSE(rules.isEmpty());
    rules.removeLast();
    ASSERT_TRUE(controller.saveRules(rules, &error));
    EXPECT_EQ(nameAfterRules(), untouched);

    // Another program's write: a connection of its own, outside the loader.
    // The long description makes the file grow whatever the clock's grain.
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-writer"));
        database.setDatabaseName(VLRuleCoreDataLoader::sharedCoreDataLoader().storageURL());
        ASSERT_TRUE(database.open());
        QSqlQuery insert(database);
        ASSERT_TRUE(insert.exec(QStringLiteral("INSERT INTO rule (idx, active, description, predicate, state) "
                                               "VALUES (1000, 1, '%1', '1 == 1', 'VideoLoaded')")
                                    .arg(QString(20000, QLatin1Char('x')))));
        const QVariant id = insert.lastInsertId();
        ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO action (rule_id, position, type, value) VALUES (?, 0, 'name', ?)")));
        insert.addBindValue(id);
        insert.addBindValue(QByteArray(R"({"value": "Elsewhere"})"));
        ASSERT_TRUE(insert.exec());
        insert.finish();
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other-writer"));
    EXPECT_EQ(nameAfterRules(), QStringLiteral("Elsewhere"));

    // The store left as it was found, for the tests after this one.
    rules = controller.fetchUserRules(&error);
    ASSERT_FALSE(rules.isEmpty());
    rules.removeLast();
    ASSERT_TRUE(controller.saveRules(rules, &error));
    EXPECT_EQ(nameAfterRules(), untouched);
}

} // namespace
