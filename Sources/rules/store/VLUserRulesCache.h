#pragma once

#include "rules/model/VLRule.h"

#include <QList>

#include <memory>

// The user's rules as every rule run reads them: fetched from the store once
// and again only after it changed, by a write of this process (see
// storeChanged) or a change of the store's files by another. Any thread.
class VLUserRulesCache {
public:
    // The stored rules, sorted by index; empty with the store's error when it
    // cannot be read.
    static QList<std::shared_ptr<const VLRule>> rules(VLError *error);
    // Every write to the store calls this after its commit.
    static void storeChanged();
};
