// Rules whose stored condition cannot be read: never run, kept byte for byte,
// and saves that touch only the rules concerned.
#include "rules/executor/VLRuleExecutor.h"
#include "rules/store/VLRuleCoreDataLoader.h"
#include "rules/store/VLRulesController.h"
#include "rules/target/VLRuleRecord.h"

#include <QJsonArray>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// The bracket after CONTAINS is never closed and no operand follows it, so the text cannot be read
// as a condition. The test compares this exact string with what the store, the fetched rule and
// the exported dictionary give back.
const QString DamagedPredicate = QStringLiteral("name CONTAINS[");

// Writes a rule row as another program (or an older version) would.
void insertRawRule(const QString &description, const QString &predicate, const QString &type, const QString &value,
                   int index)
{
    // The connection name is registered for the whole process and used again by the next call, so
    // it has to be removed at the end. The inner block destroys the database handle and the
    // queries first, because Qt warns when a connection is removed while objects still use it.
    const QString connection = QStringLiteral("raw-writer");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(VLRuleCoreDataLoader::sharedCoreDataLoader().storageURL());
        ASSERT_TRUE(database.open());
        QSqlQuery insert(database);
        // The row is written active and for the state the test later runs, so if its action does
        // not take effect, its condition is the reason.
        insert.prepare(QStringLiteral("INSERT INTO rule (idx, active, description, predicate, state) VALUES (?, 1, ?, "
                                      "?, 'VideoLoaded')"));
        insert.addBindValue(index);
        insert.addBindValue(description);
        insert.addBindValue(predicate);
        ASSERT_TRUE(insert.exec());
        // The action row points at its rule through this id, so it is taken from the query that
        // made the insert.
        const QVariant id = insert.lastInsertId();
        QSqlQuery action(database);
        action.prepare(QStringLiteral("INSERT INTO action (rule_id, position, type, value) VALUES (?, 0, ?, ?)"));
        action.addBindValue(id);
        action.addBindValue(type);
        // The text is put into the JSON unescaped, so callers pass plain words: Damaged becomes
        // {"value":"Damaged"}, stored as bytes.
        action.addBindValue(QStringLiteral("{\"value\":\"%1\"}").arg(value).toUtf8());
        ASSERT_TRUE(action.exec());
    }
    QSqlDatabase::removeDatabase(connection);
}

QStringList storedPredicates()
{
    QStringList predicates;
    const QString connection = QStringLiteral("raw-reader");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(VLRuleCoreDataLoader::sharedCoreDataLoader().storageURL());
        EXPECT_TRUE(database.open());
        QSqlQuery query(database);
        // The column is read directly, without the rule classes, so a text that was parsed and
        // written anew would show. Equal positions fall back to the row id, which keeps the order
        // fixed.
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT predicate FROM rule ORDER BY idx, id")));
        while (query.next())
            predicates += query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(connection);
    return predicates;
}

QJsonObject tagsAfterLoading()
{
    QString error;
    auto record = VLRuleRecord::fromJson(R"({"fileURL": "/m/Film.mkv"})", &error);
    EXPECT_TRUE(record);
    VLRuleExecutor executor;
    // The run as a whole must succeed even with a damaged rule in the store; skipping it is not an
    // error.
    EXPECT_TRUE(executor.executeRulesForObject(*record, QStringLiteral("VideoLoaded"), &error)) << error.toStdString();
    return record->toJsonObject().value("metaData").toObject();
}

TEST(DamagedRule, NeverRunsAndIsWrittenBackUnchanged)
{
    VLRulesController controller;
    VLError error;
    // Saving an empty list clears the user's rules, which the positions 0 and 1 and the count of
    // two below rely on.
    ASSERT_TRUE(controller.saveRules({}, &error));
    insertRawRule(QStringLiteral("Broken"), DamagedPredicate, QStringLiteral("genre"), QStringLiteral("Damaged"), 0);
    insertRawRule(QStringLiteral("Later"), QStringLiteral("1 == 1 AND metaData.name != \"\""), QStringLiteral("show"),
                  QStringLiteral("Later ran"), 1);

    // The damaged rule is skipped; the later rule still runs.
    const QJsonObject tags = tagsAfterLoading();
    EXPECT_NE(tags.value("genre").toString(), QStringLiteral("Damaged"));
    EXPECT_EQ(tags.value("show").toString(), QStringLiteral("Later ran"));

    auto rules = controller.fetchUserRules(&error);
    ASSERT_EQ(rules.size(), 2) << error.description().toStdString();
    EXPECT_TRUE(rules[0]->damaged);
    EXPECT_EQ(rules[0]->damagedPredicateText, DamagedPredicate);
    EXPECT_FALSE(rules[1]->damaged);
    // The exported form carries the unreadable text too, not an empty or replaced condition.
    EXPECT_EQ(rules[0]->dictionaryRepresentation().value("predicate").toString(), DamagedPredicate);

    // An update of the damaged rule (a reorder) and an insert beside it keep
    // its text byte for byte; a delete touches its own row only.
    rules[0]->index = 5;
    auto added = VLRulesController::createRule();
    added->index = 6;
    added->ruleActions += std::make_shared<VLRuleAction>(QStringLiteral("name"), QStringLiteral("x"));
    // Only the changed rules are passed. The rule left out keeps position 1, so the stored order
    // becomes 1, 5, 6: the later rule, the damaged one, the added one.
    ASSERT_TRUE(controller.saveRuleChanges({rules[0], added}, {}, &error)) << error.description().toStdString();
    // The save writes the new row's id back into the rule, which makes the next save of the same
    // object an update.
    EXPECT_GT(added->storeId, 0);
    EXPECT_EQ(storedPredicates(),
              QStringList({QStringLiteral("1 == 1 AND metaData.name != \"\""), DamagedPredicate, added->predicateText()}));
    ASSERT_TRUE(controller.saveRuleChanges({}, {rules[1]}, &error));
    EXPECT_EQ(storedPredicates(), QStringList({DamagedPredicate, added->predicateText()}));
    EXPECT_NE(tagsAfterLoading().value("genre").toString(), QStringLiteral("Damaged"));

    // Updating a rule another writer removed fails whole and changes nothing.
    ASSERT_TRUE(controller.saveRules({}, &error));
    rules[0]->ruleDescription = QStringLiteral("Renamed");
    // Both rules still carry ids of rows that the empty save removed. The save must report failure
    // and must not insert them again, so the store stays empty.
    EXPECT_FALSE(controller.saveRuleChanges({added, rules[0]}, {}, &error));
    EXPECT_TRUE(controller.fetchUserRules(&error).isEmpty());
}

} // namespace
