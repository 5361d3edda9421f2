#pragma once

#include "rules/predicate/VLPredicateExpression.h"

#include <QList>
#include <QString>

#include <memory>

// A predicate of the rules: a comparison of two expressions, a compound (AND,
// OR, NOT over any number of subpredicates) or a constant TRUEPREDICATE or
// FALSEPREDICATE. Immutable once built; shared between threads.
class VLPredicate {
public:
    enum class Type { Comparison, And, Or, Not, True, False };
    enum class Operator {
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        Matches,
        Like,
        BeginsWith,
        EndsWith,
        Contains,
        In,
        Between
    };
    enum Option { CaseInsensitive = 1, DiacriticInsensitive = 2 };

    using Pointer = std::shared_ptr<const VLPredicate>;

    static Pointer comparison(const VLPredicateExpression &left, Operator op, const VLPredicateExpression &right,
                              int options = 0);
    static Pointer compound(Type type, const QList<Pointer> &subpredicates);
    static Pointer constant(bool value);

    // Reads predicate format text; nullptr with a message when it does not parse.
    static Pointer parse(const QString &text, QString *error);

    Type type() const { return m_type; }
    bool isCompound() const { return m_type == Type::And || m_type == Type::Or || m_type == Type::Not; }
    Operator comparisonOperator() const { return m_operator; }
    int options() const { return m_options; }
    const VLPredicateExpression &left() const { return m_left; }
    const VLPredicateExpression &right() const { return m_right; }
    const QList<Pointer> &subpredicates() const { return m_subpredicates; }

    // The predicate format text: operators in capitals, "==" for equality,
    // nested compounds in parentheses.
    QString format() const;
    bool operator==(const VLPredicate &other) const;

    static QString operatorName(Operator op);

private:
    Type m_type = Type::True;
    Operator m_operator = Operator::Equal;
    int m_options = 0;
    VLPredicateExpression m_left;
    VLPredicateExpression m_right;
    QList<Pointer> m_subpredicates;
};
