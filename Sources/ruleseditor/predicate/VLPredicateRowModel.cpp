/*
 * Turns a predicate into a tree of rows and back. setPredicate() reads through rowForPredicate(),
 * which makes a comparison row only when key path, operator and value all fit one criterion, and
 * otherwise keeps the original predicate in the row. predicate() walks the rows the other way and
 * hands kept predicates back as they are. The root is a compound row, so a lone comparison is
 * wrapped on reading and can be unwrapped on writing.
 */
#include "ruleseditor/predicate/VLPredicateRowModel.h"

#include <QDateTime>

#include <algorithm>

namespace {

using Row = VLPredicateRowModel::Row;

// Matches only 1 == 1; a comparison such as 2 == 2 has no key path on the left and ends up as a
// raw row.
bool isTrivialTruth(const VLPredicate::Pointer &predicate)
{
    return predicate->type() == VLPredicate::Type::Comparison
        && predicate->comparisonOperator() == VLPredicate::Operator::Equal
        && predicate->left().kind() == VLPredicateExpression::Kind::Constant
        && predicate->right().kind() == VLPredicateExpression::Kind::Constant
        && VLPredicateExpression::isNumber(predicate->left().constantValue())
        && predicate->left() == VLPredicateExpression::constant(1)
        && predicate->right() == VLPredicateExpression::constant(1);
}

Row keptRow(const VLPredicate::Pointer &predicate, Row::Kind kind)
{
    Row row;
    row.kind = kind;
    row.predicate = predicate;
    return row;
}

// Hidden rows do not count, so a leading 1 == 1 alone is not reported as unmatched.
bool containsRaw(const Row &row)
{
    if (row.kind == Row::Kind::Raw)
        return true;
    return std::any_of(row.children.begin(), row.children.end(), containsRaw);
}

} // namespace

VLPredicateRowModel::VLPredicateRowModel(const QList<VLPredicateCriterion> &criteria)
    : m_criteria(criteria)
{
}

int VLPredicateRowModel::indexOfCriterion(const QString &keyPath) const
{
    for (qsizetype i = 0; i < m_criteria.size(); ++i)
        if (m_criteria[i].leftExpression == keyPath)
            return int(i);
    return -1;
}

QVariant VLPredicateRowModel::matchingListValue(const VLPredicateCriterion &criterion, const QVariant &value)
{
    const VLPredicateExpression given = VLPredicateExpression::constant(value);
    // The entry's own object is returned, not the value passed in, so the row holds a value that
    // the list offers.
    for (const VLPredicateCriterion::Value &entry : criterion.criteria)
        if (VLPredicateExpression::constant(entry.representedObject) == given)
            return entry.representedObject;
    return {};
}

bool VLPredicateRowModel::suitsType(const VLPredicateCriterion &criterion, const QVariant &value)
{
    if (criterion.isNumberType())
        return VLPredicateExpression::isNumber(value) && value.typeId() != QMetaType::Bool;
    switch (criterion.rightExpressionType) {
    case VLPredicateCriterion::String:
        return value.typeId() == QMetaType::QString;
    case VLPredicateCriterion::Boolean:
        return VLPredicateExpression::isNumber(value);
    case VLPredicateCriterion::Date:
        return value.typeId() == QMetaType::QDateTime;
    default:
        return false;
    }
}

VLPredicateRowModel::Row VLPredicateRowModel::newComparison(int criterion) const
{
    Row row;
    row.kind = Row::Kind::Comparison;
    row.criterion = criterion;
    const VLPredicateCriterion &c = m_criteria.at(criterion);
    // Without operators the number falls back to 4, "is".
    row.operatorNumber = c.operators.value(0, 4);
    if (c.isValueList())
        row.value = c.criteria.isEmpty() ? QVariant() : c.criteria.first().representedObject;
    else if (c.isNumberType())
        row.value = QVariant::fromValue<qint64>(0);
    else if (c.rightExpressionType == VLPredicateCriterion::Date)
        row.value = QDateTime::currentDateTime();
    else
        row.value = QString();
    return row;
}

VLPredicateRowModel::Row VLPredicateRowModel::rowForPredicate(const VLPredicate::Pointer &predicate, bool topLevel) const
{
    if (predicate->isCompound()) {
        Row row;
        row.compoundType = predicate->type();
        const QList<VLPredicate::Pointer> &subpredicates = predicate->subpredicates();
        QList<VLPredicate::Pointer> shown = subpredicates;
        // NOT (a OR b) becomes one "None" row with the children a and b. NOT with other content,
        // such as NOT a, keeps its child as it is and leaves notOfOr false, so both shapes are
        // written back as they were read.
        if (predicate->type() == VLPredicate::Type::Not && subpredicates.size() == 1
            && subpredicates.first()->type() == VLPredicate::Type::Or) {
            row.notOfOr = true;
            shown = subpredicates.first()->subpredicates();
        }
        for (const VLPredicate::Pointer &child : shown) {
            // A 1 == 1 is hidden only directly under the root row; deeper down it becomes a
            // visible raw row. Keeping it among the children preserves its place on writing.
            if (topLevel && isTrivialTruth(child))
                row.children.append(keptRow(child, Row::Kind::Hidden));
            else
                row.children.append(rowForPredicate(child, false));
        }
        return row;
    }
    if (predicate->type() != VLPredicate::Type::Comparison
        || predicate->left().kind() != VLPredicateExpression::Kind::KeyPath
        || predicate->right().kind() != VLPredicateExpression::Kind::Constant)
        return keptRow(predicate, Row::Kind::Raw);

    const int criterion = indexOfCriterion(predicate->left().keyPathText());
    const std::optional<int> number = VLPredicateCriterion::operatorNumber(predicate->comparisonOperator());
    // A known operator is not enough: the criterion must offer it, or the operator box would have
    // no entry to select.
    if (criterion < 0 || !number || !m_criteria[criterion].operators.contains(*number))
        return keptRow(predicate, Row::Kind::Raw);
    const VLPredicateCriterion &c = m_criteria[criterion];
    const QVariant constant = predicate->right().constantValue();
    QVariant value;
    if (c.isValueList())
        value = matchingListValue(c, constant);
    else if (suitsType(c, constant))
        value = constant;
    if (!value.isValid())
        return keptRow(predicate, Row::Kind::Raw);

    Row row;
    row.kind = Row::Kind::Comparison;
    row.criterion = criterion;
    row.operatorNumber = *number;
    row.value = value;
    return row;
}

void VLPredicateRowModel::setPredicate(const VLPredicate::Pointer &predicate)
{
    // A null predicate leaves the default row, which predicate() writes as an And compound without
    // children.
    m_implicitRoot = false;
    m_root = Row();
    if (!predicate)
        return;
    if (predicate->isCompound()) {
        m_root = rowForPredicate(predicate, true);
        return;
    }
    // A lone comparison a becomes the only child of an And root. predicate() then gives back a
    // itself; with b added it gives a AND b, and after b is removed it gives a again, since the
    // flag stays set until the next read.
    m_implicitRoot = true;
    m_root.children.append(
        isTrivialTruth(predicate) ? keptRow(predicate, Row::Kind::Hidden) : rowForPredicate(predicate, false));
}

VLPredicate::Pointer VLPredicateRowModel::predicateForRow(const Row &row) const
{
    switch (row.kind) {
    case Row::Kind::Raw:
    case Row::Kind::Hidden:
        return row.predicate;
    case Row::Kind::Comparison:
        // The dereference relies on the row's operator number having a table entry, so a criterion
        // must list only such numbers.
        return VLPredicate::comparison(VLPredicateExpression::keyPath(m_criteria.at(row.criterion).leftExpression),
            *VLPredicateCriterion::predicateOperator(row.operatorNumber), VLPredicateExpression::constant(row.value),
            VLPredicate::CaseInsensitive | VLPredicate::DiacriticInsensitive);
    case Row::Kind::Compound:
        break;
    }
    QList<VLPredicate::Pointer> children;
    for (const Row &child : row.children)
        children.append(predicateForRow(child));
    if (row.compoundType == VLPredicate::Type::Not && row.notOfOr)
        return VLPredicate::compound(VLPredicate::Type::Not, {VLPredicate::compound(VLPredicate::Type::Or, children)});
    return VLPredicate::compound(row.compoundType, children);
}

VLPredicate::Pointer VLPredicateRowModel::predicate() const
{
    // Another match type ends the unwrapping: with "Any", the same single row is written as an Or
    // compound of one child.
    if (m_implicitRoot && m_root.compoundType == VLPredicate::Type::And && m_root.children.size() == 1)
        return predicateForRow(m_root.children.first());
    return predicateForRow(m_root);
}

bool VLPredicateRowModel::hasUnmatchedRows() const
{
    return containsRaw(m_root);
}
