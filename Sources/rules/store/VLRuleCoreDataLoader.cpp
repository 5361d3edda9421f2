/*
 * Keeps the user's rules in an SQLite file and a separate set of built-in rules in memory. The
 * constructor fills the built-in list first, then opens the store once to add default rules newer
 * than the version noted in the settings. Other work on the store takes a connection from
 * openUserStore(), which also brings the tables up to date, and passes it to the fetch, insert or
 * save methods. The writers run in one transaction, so a failure leaves the stored rules as they
 * were, and they tell VLUserRulesCache about a change only after the commit. A rule's storeId
 * links the object to its row, and 0 marks a rule that has no row.
 */
#include "rules/store/VLRuleCoreDataLoader.h"
#include "rules/store/VLUserRulesCache.h"

#include "rules/builtin/VLBuiltinRules.h"
#include "rules/builtin/VLDefaultRules.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLPictureDecoder.h>
#include <VLMedia/platform/VLSettings.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

namespace {

// Highest idx a rule may be written with. insertRules() renumbers the table before it gives up on
// this limit, while saveRuleChanges() refuses a rule beyond it at once.
constexpr int MaximumIndex = 32767;

VLError storeError(const QString &message)
{
    // Failures in the store share this domain and code, so only the message tells one from
    // another.
    return VLError(QString::fromLatin1(VLCocoaErrorDomain), 134060,
                   {{QString::fromLatin1(VLLocalizedDescriptionKey), message}});
}

// Action values keep their type in the store: {"date": ...}, {"url": ...},
// {"image": Base64 PNG} or {"value": JSON}; nil is {}.
QByteArray encodeValue(const QVariant &value)
{
    QJsonObject object;
    // The empty branch leaves the object as {}, which decodeValue() turns back into an invalid
    // variant.
    if (!value.isValid() || value.isNull()) {
    } else if (value.typeId() == QMetaType::QDateTime) {
        // UTC with milliseconds keeps the exact moment but not the original time zone: 10:00 at
        // +02:00 is stored as 08:00:00.000Z and comes back as a UTC time.
        object.insert(QStringLiteral("date"), value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    } else if (value.typeId() == QMetaType::QUrl) {
        object.insert(QStringLiteral("url"), value.toUrl().toString());
    } else if (value.typeId() == QMetaType::QImage) {
        // JSON cannot hold raw bytes, so the picture is written as PNG into memory and then turned
        // into Base64 text.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        value.value<QImage>().save(&buffer, "PNG");
        object.insert(QStringLiteral("image"), QString::fromLatin1(png.toBase64()));
    } else {
        // The value comes back with the type JSON gives it, so an int is read as a wider number
        // type.
        object.insert(QStringLiteral("value"), QJsonValue::fromVariant(value));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The key that is present picks the type, so a new key in encodeValue() needs its branch here too.
// Data that is not a JSON object parses to an empty one and gives an invalid variant, the same as
// a stored nil.
QVariant decodeValue(const QByteArray &data)
{
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    if (object.contains(QLatin1StringView("date")))
        return QDateTime::fromString(object.value(QLatin1StringView("date")).toString(), Qt::ISODateWithMs);
    if (object.contains(QLatin1StringView("url")))
        return QUrl(object.value(QLatin1StringView("url")).toString());
    if (object.contains(QLatin1StringView("image")))
        return VLPictureDecoder::decode(QByteArray::fromBase64(object.value(QLatin1StringView("image")).toString().toLatin1()));
    if (object.contains(QLatin1StringView("value")))
        return object.value(QLatin1StringView("value")).toVariant();
    return {};
}

// For prepared statements. Running one also restarts the count of positional bindings, which is
// why the loops below can call addBindValue() from the first placeholder again for the next row.
bool exec(QSqlQuery &query, VLError *error)
{
    if (query.exec())
        return true;
    vlSetError(error, storeError(query.lastError().text()));
    return false;
}

bool exec(const QSqlDatabase &database, const QString &statement, VLError *error)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    vlSetError(error, storeError(query.lastError().text()));
    return false;
}

// Compares SQLite's user_version with SchemaVersion. A new file reports 0 and so runs the steps; a
// file with an equal or higher number is left untouched.
bool migrate(QSqlDatabase &database, VLError *error)
{
    QSqlQuery version(database);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        vlSetError(error, storeError(version.lastError().text()));
        return false;
    }
    const int current = version.value(0).toInt();
    // Ends the read, so that no open statement is left on the connection when the transaction
    // begins.
    version.finish();
    if (current >= VLRuleCoreDataLoader::SchemaVersion)
        return true;
    if (!database.transaction()) {
        vlSetError(error, storeError(database.lastError().text()));
        return false;
    }
    const QStringList steps = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS rule (id INTEGER PRIMARY KEY, idx INTEGER NOT NULL, active INTEGER "
                       "NOT NULL, description TEXT, predicate TEXT, state TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS action (id INTEGER PRIMARY KEY, rule_id INTEGER NOT NULL "
                       "REFERENCES rule(id) ON DELETE CASCADE, position INTEGER NOT NULL, type TEXT, value BLOB)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS action_rule ON action(rule_id, position)"),
        QStringLiteral("PRAGMA user_version = %1").arg(VLRuleCoreDataLoader::SchemaVersion)};
    for (const QString &step : steps) {
        if (!exec(database, step, error)) {
            database.rollback();
            return false;
        }
    }
    if (!database.commit()) {
        vlSetError(error, storeError(database.lastError().text()));
        return false;
    }
    return true;
}

// Writes the actions in list order, with the list index as position, which fetchAllRules() sorts
// by. It neither opens nor rolls back a transaction: on failure the error stays in insertAction,
// and the caller reads it there and undoes the whole save.
bool insertActions(QSqlQuery &insertAction, const QVariant &ruleId, const VLRule &rule)
{
    for (qsizetype position = 0; position < rule.ruleActions.size(); ++position) {
        insertAction.addBindValue(ruleId);
        insertAction.addBindValue(position);
        insertAction.addBindValue(rule.ruleActions[position]->actionType());
        insertAction.addBindValue(encodeValue(rule.ruleActions[position]->actionValue()));
        if (!insertAction.exec())
            return false;
    }
    return true;
}

} // namespace

VLRuleCoreDataLoader &VLRuleCoreDataLoader::sharedCoreDataLoader()
{
    // Built on the first call, which may open and write the store. Code that runs during the
    // construction, VLUserRulesCache::storeChanged() included, must not ask for the shared loader,
    // because entering this initialisation again is undefined.
    static VLRuleCoreDataLoader loader;
    return loader;
}

VLRuleCoreDataLoader::VLRuleCoreDataLoader()
{
    // The built-in rules need no database, so they are there even when the user store cannot be
    // opened.
    loadBuiltinRules();
    loadDefaultRulesIfNecessary();
}

QString VLRuleCoreDataLoader::storageURL() const
{
    // Gives a plain file path, or an empty string when the platform names no data folder;
    // openUserStore() treats the empty path as a failed open. SQLite creates a missing file but
    // not its folder, so the folder is made here.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        VLLogWarning(QStringLiteral("No data folder for the rule store"));
        return {};
    }
    const QString folder = base + QStringLiteral("/vidlore");
    // Asked for at every run of the rules: one look when the folder is there.
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    return folder + QStringLiteral("/Rules.data");
}

void VLRuleCoreDataLoader::loadBuiltinRules()
{
    const QJsonArray table = VLBuiltinRules::builtinRules();
    for (qsizetype i = 0; i < table.size(); ++i) {
        VLError error;
        auto rule = VLRule::ruleWithDictionary(table[i].toObject(), &error);
        if (!rule) {
            VLLogWarning(QStringLiteral("Could not create rule from dictionary %1: %2")
                             .arg(QString::fromUtf8(QJsonDocument(table[i].toObject()).toJson(QJsonDocument::Compact)),
                                  error.description()));
            continue;
        }
        // The index is the place in the table, not in the loaded list. If the second of three
        // entries cannot be built, the others keep 0 and 2.
        rule->index = int(i);
        m_builtinRules += std::shared_ptr<const VLRule>(std::move(rule));
    }
}

QSqlDatabase VLRuleCoreDataLoader::openUserStore(VLError *error) const
{
    // Adding a connection under a name already in use would replace the earlier one, so each call
    // takes a new name: vl-rules-0, then vl-rules-1. The counter is atomic because a Qt connection
    // belongs to the thread that opened it, and threads may open theirs at the same time. The
    // caller closes the connection and removes it by its name.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("vl-rules-%1").arg(counter++);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    const QString path = storageURL();
    database.setDatabaseName(path);
    if (path.isEmpty() || !database.open()) {
        const VLError openError = storeError(database.lastError().text());
        VLLogError(QStringLiteral("Failed to init persistent store: %1, path %2").arg(openError.description(), path));
        vlSetError(error, openError);
        return database;
    }
    // A local error keeps the message for the log even when the caller passed no error object.
    VLError migrateError;
    // Foreign keys are off by default in SQLite, are set per connection and cannot be switched
    // inside a transaction, so this comes before migrate(). WAL lets others read while one
    // connection writes, and the timeout makes a blocked statement wait up to five seconds before
    // it fails.
    if (!exec(database, QStringLiteral("PRAGMA journal_mode = WAL"), &migrateError) ||
        !exec(database, QStringLiteral("PRAGMA foreign_keys = ON"), &migrateError) ||
        !exec(database, QStringLiteral("PRAGMA busy_timeout = 5000"), &migrateError) || !migrate(database, &migrateError)) {
        VLLogError(QStringLiteral("Failed to init persistent store: %1, path %2").arg(migrateError.description(), path));
        vlSetError(error, migrateError);
        // A closed database is the sign of failure for callers, who test isOpen().
        database.close();
    }
    return database;
}

QList<VLRule::Pointer> VLRuleCoreDataLoader::fetchAllRules(const QSqlDatabase &database, VLError *error)
{
    if (!database.isOpen()) {
        vlSetError(error, storeError(QStringLiteral("The rule store is not open")));
        return {};
    }
    QSqlQuery rules(database);
    // Rules with the same idx fall back to the order of their ids, so the result is the same at
    // each read. The renumbering in insertRules() sorts the same way and must stay in step.
    rules.prepare(QStringLiteral("SELECT id, idx, active, description, predicate, state FROM rule ORDER BY idx, id"));
    QSqlQuery actions(database);
    actions.prepare(QStringLiteral("SELECT type, value FROM action WHERE rule_id = ? ORDER BY position"));
    if (!exec(rules, error)) {
        VLLogError(QStringLiteral("Failed to execture fetch request %1: %2").arg(QStringLiteral("Rule"), error ? error->description() : QString()));
        return {};
    }
    QList<VLRule::Pointer> result;
    while (rules.next()) {
        auto rule = std::make_shared<VLRule>();
        rule->index = rules.value(1).toInt();
        rule->active = rules.value(2).toBool();
        rule->ruleDescription = rules.value(3).toString();
        rule->storeId = rules.value(0).toLongLong();
        const QString predicate = rules.value(4).toString();
        QString parseError;
        if (!predicate.isEmpty())
            rule->predicate = VLPredicate::parse(predicate, &parseError);
        if (!rule->predicate) {
            // Never taken as "always": the rule is kept, shown as damaged and never run.
            rule->damaged = true;
            rule->damagedPredicateText = predicate;
            // Empty text is not given to the parser, so there is no parse error to show and the
            // reason is set here.
            rule->damageReason = predicate.isEmpty() ? QStringLiteral("the condition is empty") : parseError;
        }
        rule->ruleState = rules.value(5).toString();
        actions.addBindValue(rules.value(0));
        // Rules already read are dropped as well: the caller gets the full list or none. An empty
        // list alone may also mean an empty store, so the error has to be checked.
        if (!exec(actions, error))
            return {};
        while (actions.next()) {
            auto action = std::make_shared<VLRuleAction>(actions.value(0).toString(), decodeValue(actions.value(1).toByteArray()));
            action->performUpdates();
            rule->ruleActions += action;
        }
        result += rule;
    }
    return result;
}

bool VLRuleCoreDataLoader::insertRules(const QSqlDatabase &database, const QList<VLRule::Pointer> &rules, VLError *error,
                                       bool replaceExisting)
{
    if (!database.isOpen()) {
        vlSetError(error, storeError(QStringLiteral("The rule store is not open")));
        return false;
    }
    QSqlDatabase db = database;
    if (!db.transaction()) {
        vlSetError(error, storeError(db.lastError().text()));
        return false;
    }
    // Takes the message from the failed query, undoes the transaction and returns false, so that a
    // failing step can leave with one return.
    const auto fail = [&db](QSqlQuery &query, VLError *out) {
        vlSetError(out, storeError(query.lastError().text()));
        db.rollback();
        return false;
    };
    // The deletion belongs to the same transaction as the inserts, so if one of them fails the old
    // rules come back. Actions go first because they refer to their rules.
    if (replaceExisting) {
        QSqlQuery clear(db);
        if (!clear.exec(QStringLiteral("DELETE FROM action")) || !clear.exec(QStringLiteral("DELETE FROM rule")))
            return fail(clear, error);
    }
    QSqlQuery count(db);
    // The -1 stands in for the highest index of an empty table, so that next starts at 0.
    if (!count.exec(QStringLiteral("SELECT COUNT(*), COALESCE(MAX(idx), -1) FROM rule")) || !count.next())
        return fail(count, error);
    const qint64 existing = count.value(0).toLongLong();
    qint64 next = count.value(1).toLongLong() + 1;
    count.finish();
    // Compares the index the last new rule would get. With 32766 as the highest in use, next is
    // 32767: one more rule fits, two would reach 32768 and force the renumbering.
    if (next + rules.size() - 1 > MaximumIndex) {
        // Close the gaps: the rules keep their order with indexes 0..n-1.
        QSqlQuery ids(db);
        if (!ids.exec(QStringLiteral("SELECT id FROM rule ORDER BY idx, id")))
            return fail(ids, error);
        QList<qint64> order;
        while (ids.next())
            order += ids.value(0).toLongLong();
        QSqlQuery renumber(db);
        renumber.prepare(QStringLiteral("UPDATE rule SET idx = ? WHERE id = ?"));
        for (qsizetype i = 0; i < order.size(); ++i) {
            renumber.addBindValue(i);
            renumber.addBindValue(order[i]);
            if (!renumber.exec())
                return fail(renumber, error);
        }
        // The old rules now fill 0 to existing - 1. Rules at 0, 5 and 32767 become 0, 1 and 2, and
        // the first new one gets 3.
        next = existing;
        // Without gaps this is true only when old and new rules together exceed 32768. The
        // rollback then takes back the renumbering too.
        if (next + rules.size() - 1 > MaximumIndex) {
            vlSetError(error, storeError(QStringLiteral("Too many rules")));
            db.rollback();
            return false;
        }
    }
    QSqlQuery insertRule(db);
    insertRule.prepare(
        QStringLiteral("INSERT INTO rule (idx, active, description, predicate, state) VALUES (?, ?, ?, ?, ?)"));
    QSqlQuery insertAction(db);
    insertAction.prepare(QStringLiteral("INSERT INTO action (rule_id, position, type, value) VALUES (?, ?, ?, ?)"));
    for (const auto &rule : rules) {
        insertRule.addBindValue(next);
        insertRule.addBindValue(rule->active ? 1 : 0);
        insertRule.addBindValue(rule->ruleDescription);
        insertRule.addBindValue(rule->predicateText());
        insertRule.addBindValue(rule->ruleState);
        if (!insertRule.exec())
            return fail(insertRule, error);
        const QVariant ruleId = insertRule.lastInsertId();
        if (!insertActions(insertAction, ruleId, *rule))
            return fail(insertAction, error);
        rule->index = int(next++);
        rule->storeId = ruleId.toLongLong();
    }
    if (!db.commit()) {
        vlSetError(error, storeError(db.lastError().text()));
        // A commit that fails because the file is busy leaves the transaction open, so it is ended
        // here.
        db.rollback();
        return false;
    }
    // Comes after the commit, because until then other connections still read the old rules.
    VLUserRulesCache::storeChanged();
    return true;
}

bool VLRuleCoreDataLoader::saveRuleChanges(const QSqlDatabase &database, const QList<VLRule::Pointer> &saved,
                                           const QList<VLRule::Pointer> &removed, VLError *error)
{
    if (!database.isOpen()) {
        vlSetError(error, storeError(QStringLiteral("The rule store is not open")));
        return false;
    }
    // Indexes are stored as the caller set them, without renumbering. They are checked before the
    // transaction, so there is nothing to undo on refusal.
    for (const auto &rule : saved) {
        if (rule->index < 0 || rule->index > MaximumIndex) {
            vlSetError(error, storeError(QStringLiteral("Too many rules")));
            return false;
        }
    }
    QSqlDatabase db = database;
    if (!db.transaction()) {
        vlSetError(error, storeError(db.lastError().text()));
        return false;
    }
    const auto fail = [&db, error](const QString &message) {
        vlSetError(error, storeError(message));
        db.rollback();
        return false;
    };
    QSqlQuery deleteActions(db);
    deleteActions.prepare(QStringLiteral("DELETE FROM action WHERE rule_id = ?"));
    QSqlQuery deleteRule(db);
    deleteRule.prepare(QStringLiteral("DELETE FROM rule WHERE id = ?"));
    for (const auto &rule : removed) {
        // A rule that was added and removed again without a save has no row to delete.
        if (!rule->storeId)
            continue;
        deleteActions.addBindValue(rule->storeId);
        if (!deleteActions.exec())
            return fail(deleteActions.lastError().text());
        deleteRule.addBindValue(rule->storeId);
        if (!deleteRule.exec())
            return fail(deleteRule.lastError().text());
    }
    QSqlQuery insertRule(db);
    insertRule.prepare(
        QStringLiteral("INSERT INTO rule (idx, active, description, predicate, state) VALUES (?, ?, ?, ?, ?)"));
    QSqlQuery updateRule(db);
    updateRule.prepare(
        QStringLiteral("UPDATE rule SET idx = ?, active = ?, description = ?, predicate = ?, state = ? WHERE id = ?"));
    QSqlQuery insertAction(db);
    insertAction.prepare(QStringLiteral("INSERT INTO action (rule_id, position, type, value) VALUES (?, ?, ?, ?)"));
    // New ids wait here until the commit. After a rollback the rules still have storeId 0, so a
    // second attempt inserts them instead of updating rows that do not exist.
    QList<std::pair<VLRule::Pointer, qint64>> inserted;
    for (const auto &rule : saved) {
        // Both statements take the same five values in the same order, so the bindings are shared;
        // the update adds the id as its sixth. A change to the columns must be made in both texts.
        QSqlQuery &query = rule->storeId ? updateRule : insertRule;
        query.addBindValue(rule->index);
        query.addBindValue(rule->active ? 1 : 0);
        query.addBindValue(rule->ruleDescription);
        query.addBindValue(rule->predicateText());
        query.addBindValue(rule->ruleState);
        if (rule->storeId)
            query.addBindValue(rule->storeId);
        if (!query.exec())
            return fail(query.lastError().text());
        QVariant ruleId;
        if (rule->storeId) {
            // Removed meanwhile by another writer: not brought back behind its back.
            if (query.numRowsAffected() != 1)
                return fail(QStringLiteral("The rule \"%1\" is no longer stored").arg(rule->ruleDescription));
            ruleId = rule->storeId;
            // Actions are not compared one by one: the old rows are deleted and the present list
            // is written anew, which also sets the positions afresh.
            deleteActions.addBindValue(ruleId);
            if (!deleteActions.exec())
                return fail(deleteActions.lastError().text());
        } else {
            ruleId = query.lastInsertId();
            inserted += {rule, ruleId.toLongLong()};
        }
        if (!insertActions(insertAction, ruleId, *rule))
            return fail(insertAction.lastError().text());
    }
    if (!db.commit())
        return fail(db.lastError().text());
    for (const auto &[rule, id] : inserted)
        rule->storeId = id;
    // Without a row the old id means nothing; at 0, saving the rule again inserts it as new.
    for (const auto &rule : removed)
        rule->storeId = 0;
    VLUserRulesCache::storeChanged();
    return true;
}

QList<VLRule::Pointer> VLRuleCoreDataLoader::loadDefaultRulesIntoStore(const QSqlDatabase &database,
                                                                       int installedVersion, VLError *error)
{
    QList<VLRule::Pointer> created;
    for (const QJsonValue &value : VLDefaultRules::defaultRules()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue version = entry.value(QLatin1StringView("version"));
        // With version 2 installed, an entry of version 2 is skipped and one of version 3 is
        // added, so a version 2 rule the user has deleted does not return. An installedVersion of
        // -1 takes every entry, and an entry without a version is taken at each call.
        if (installedVersion != -1 && !version.isUndefined() && version.toInt() <= installedVersion)
            continue;
        // Kept apart from the caller's error, so that an entry that cannot be built is logged and
        // skipped without failing the load.
        VLError ruleError;
        auto rule = VLRule::ruleWithDictionary(entry, &ruleError);
        if (!rule) {
            VLLogWarning(QStringLiteral("Could not create rule from dictionary: %1")
                             .arg(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact))));
            continue;
        }
        created += rule;
    }
    // With nothing new, no transaction is opened and the cache is not told of a change. The empty
    // list returned on failure looks the same as nothing to add; only the error tells them apart.
    if (!created.isEmpty() && !insertRules(database, created, error))
        return {};
    return created;
}

void VLRuleCoreDataLoader::loadDefaultRulesIfNecessary()
{
    const auto settings = VLSettings::applicationSettings();
    // A missing marker counts as version 0, so a first start takes the entries from version 1 up.
    const int installed = settings->value(DefaultRulesLoadedKey, 0).toInt();
    const int current = VLDefaultRules::currentVersion();
    if (installed >= current)
        return;
    VLError error;
    QString connection;
    {
        // Qt wants no QSqlDatabase or query object left on a connection when it is removed. The
        // block ends the life of this one, and the name is copied out first because
        // removeDatabase() needs it afterwards, also when the open failed.
        QSqlDatabase database = openUserStore(&error);
        connection = database.connectionName();
        if (database.isOpen()) {
            loadDefaultRulesIntoStore(database, installed, &error);
            // The marker follows only a saved store, so a failed save retries
            // at the next start.
            if (error.isNull()) {
                settings->setValue(DefaultRulesLoadedKey, current);
                settings->sync();
            } else {
                VLLogWarning(QStringLiteral("Failed to save rules: %1").arg(error.description()));
            }
            database.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
}
