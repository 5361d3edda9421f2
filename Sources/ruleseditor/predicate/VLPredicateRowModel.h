#pragma once

#include "ruleseditor/predicate/VLPredicateCriterion.h"

#include <QList>
#include <QVariant>

// The rows of the condition editor as data: compound rows holding rows,
// comparison rows matched to a criterion, and rows kept as they were read
// (comparisons no criterion matches, the "1 == 1" prefix). Reading a predicate
// never fails and writing it back gives the same predicate for every part the
// rows could show.
class VLPredicateRowModel {
public:
    struct Row {
        enum class Kind { Compound, Comparison, Raw, Hidden };
        Kind kind = Kind::Compound;
        // Compound rows.
        VLPredicate::Type compoundType = VLPredicate::Type::And;
        // "None" read as NOT (a OR b): written back in that shape.
        bool notOfOr = false;
        QList<Row> children;
        // Comparison rows: index into the criteria, operator number, value
        // (a represented object of the list or a typed constant).
        int criterion = -1;
        int operatorNumber = 4;
        QVariant value;
        // Raw and hidden rows.
        VLPredicate::Pointer predicate;
    };

    explicit VLPredicateRowModel(const QList<VLPredicateCriterion> &criteria = {});

    const QList<VLPredicateCriterion> &criteria() const { return m_criteria; }

    // Reads a predicate into rows; none gives an empty "All" row.
    void setPredicate(const VLPredicate::Pointer &predicate);
    // The predicate of the rows: comparisons with [cd], compounds as read.
    VLPredicate::Pointer predicate() const;

    Row &root() { return m_root; }
    const Row &root() const { return m_root; }
    // Whether some part of the predicate is kept as read, unmatched.
    bool hasUnmatchedRows() const;
    // Whether the root holds a single comparison read without a compound.
    bool rootIsImplicit() const { return m_implicitRoot; }

    // A comparison row for a criterion with its first operator and an empty
    // or first value.
    Row newComparison(int criterion) const;
    int indexOfCriterion(const QString &keyPath) const;
    // The value of the list entry equal to the value (numbers by value), or
    // an invalid QVariant.
    static QVariant matchingListValue(const VLPredicateCriterion &criterion, const QVariant &value);
    // Whether a constant suits a typed criterion.
    static bool suitsType(const VLPredicateCriterion &criterion, const QVariant &value);

private:
    Row rowForPredicate(const VLPredicate::Pointer &predicate, bool topLevel) const;
    VLPredicate::Pointer predicateForRow(const Row &row) const;

    QList<VLPredicateCriterion> m_criteria;
    Row m_root;
    bool m_implicitRoot = false;
};
