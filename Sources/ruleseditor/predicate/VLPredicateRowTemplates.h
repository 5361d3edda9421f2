#pragma once

#include "ruleseditor/predicate/VLPredicateCriterion.h"

#include <QList>
#include <QString>

// The row templates of the condition editor for one rule state, built anew
// from the current presets, country default, locale and vocabularies on every
// call; no widgets are made. Main thread only.
class VLPredicateRowTemplates {
public:
    // The compound template: NOT, AND, OR in this order.
    static const QList<VLPredicate::Type> &compoundTypes();
    // The title of a compound type in the editor: "None", "All", "Any".
    static QString compoundTitle(VLPredicate::Type type);

    // The criteria offered in the state, sorted by displayed name.
    static QList<VLPredicateCriterion> criteriaForState(const QString &state);
    // Every criterion in declaration order.
    static QList<VLPredicateCriterion> allCriteria();

    static QList<VLPredicateCriterion::Value> yesNoValues();
    static QList<VLPredicateCriterion::Value> contentRatingValues();
    static QList<VLPredicateCriterion::Value> metadataLanguageValues();
    static QList<VLPredicateCriterion::Value> trackLanguageValues();
    static QList<VLPredicateCriterion::Value> presetValues();
    static QList<VLPredicateCriterion::Value> videoCodecValues();
};
