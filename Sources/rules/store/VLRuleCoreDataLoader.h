#pragma once

#include "rules/model/VLRule.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <mutex>

// The process-wide owner of the rule stores: the built-in rules, parsed once
// into an immutable list, and the user's rules in the SQLite file
// $XDG_DATA_HOME/vidlore/Rules.data. Making it installs the default rules
// that the user has not received yet.
class VLRuleCoreDataLoader {
public:
    static VLRuleCoreDataLoader &sharedCoreDataLoader();

    // The settings key of the installed default-rule table version.
    static inline const QString DefaultRulesLoadedKey = QStringLiteral("VLDefaultRulesLoaded");

    QString storageURL() const;
    // The built-in rules with indexes 0..46; shared, never changed.
    const QList<std::shared_ptr<const VLRule>> &builtinRules() const { return m_builtinRules; }

    // A new connection to the user store, for one owner on one thread;
    // creates and migrates the schema. Invalid with the error on failure.
    QSqlDatabase openUserStore(VLError *error) const;
    // All rules of the store, sorted by index.
    static QList<VLRule::Pointer> fetchAllRules(const QSqlDatabase &database, VLError *error);
    // Appends the rules after the existing ones in one transaction each
    // (rule and actions), giving them the indexes that follow; renumbers the
    // store when an index would pass the stored range. With
    // `replaceExisting` the stored rules are replaced in the same transaction
    // and the rules are numbered from 0 in the given order.
    static bool insertRules(const QSqlDatabase &database, const QList<VLRule::Pointer> &rules, VLError *error,
                            bool replaceExisting = false);
    // Saves only the rules concerned, in one transaction: `saved` rules are
    // inserted (not yet stored) or updated with their own index, `removed`
    // ones deleted; every other stored rule stays as it is. A rule to update
    // that is no longer stored fails the whole save.
    static bool saveRuleChanges(const QSqlDatabase &database, const QList<VLRule::Pointer> &saved,
                                const QList<VLRule::Pointer> &removed, VLError *error);
    // Installs the default-rule entries newer than `installedVersion` (all
    // for -1) after the existing rules; the created rules.
    static QList<VLRule::Pointer> loadDefaultRulesIntoStore(const QSqlDatabase &database, int installedVersion,
                                                           VLError *error);
    void loadDefaultRulesIfNecessary();

    // The highest schema version this build writes (PRAGMA user_version).
    static constexpr int SchemaVersion = 1;

private:
    VLRuleCoreDataLoader();
    void loadBuiltinRules();

    QList<std::shared_ptr<const VLRule>> m_builtinRules;
};
