#pragma once

#include "rules/catalogue/VLRuleActionRow.h"
#include "rules/formatters/VLRuleTypeMapping.h"

#include <QHash>
#include <QList>

#include <memory>

// The action catalogue: every kind of rule action (84 rows sorted by their
// localized titles) and the type table from action type to key path and
// formatter (the rows' types plus the label-only types "contentRatingString",
// "fileURL" and "hdString").
//
// Built once per process on the first call of sharedInstance(); the value
// lists are a snapshot of that moment (presets, the "countryCode" setting, the
// locale). Only read afterwards: the lookups may run on any thread.
class VLRuleEditorCriteriaLoader {
public:
    static const VLRuleEditorCriteriaLoader &sharedInstance();

    static inline const QString VideoLoaded = QStringLiteral("VideoLoaded");
    static inline const QString VideoMetadataDidChange = QStringLiteral("VideoMetadataDidChange");
    static inline const QString VideoProcessingFinished = QStringLiteral("VideoProcessingFinished");

    // All rows, in catalogue order.
    const QList<VLRuleActionRow> &defaultCriteria() const { return m_rows; }
    // The rows offered in the state, in catalogue order; none for an unknown state.
    QList<VLRuleActionRow> criteriaForState(const QString &state) const;
    // The row of the action type (found by its key path), or nullptr; also
    // nullptr for the three label-only types.
    const VLRuleActionRow *findMatchingCriteria(const QString &typeName) const;
    // The key path of the type; a null QString for an unknown type.
    QString keyPathForType(const QString &typeName) const;
    // A new formatter of the type's class, or nullptr for a text type or an
    // unknown type. Each call makes its own.
    std::unique_ptr<VLValueFormatter> formatterForType(const QString &typeName) const;
    const QHash<QString, VLRuleTypeMapping> &typeData() const { return m_typeData; }

    // Builds a catalogue from the current settings, presets and locale.
    VLRuleEditorCriteriaLoader();

private:
    QList<VLRuleActionRow> m_rows;
    QHash<QString, VLRuleTypeMapping> m_typeData;
};
