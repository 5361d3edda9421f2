#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One side of a comparison: a constant (text, number, boolean, date, nil), a
// key path of the evaluated object, the object itself (SELF) or an array of
// expressions ("{1, 2}"). An invalid constant is nil.
class VLPredicateExpression {
public:
    enum class Kind { Constant, KeyPath, Self, Array };

    static VLPredicateExpression constant(const QVariant &value);
    static VLPredicateExpression keyPath(const QString &keyPath);
    static VLPredicateExpression self();
    static VLPredicateExpression array(const QList<VLPredicateExpression> &elements);

    Kind kind() const { return m_kind; }
    const QVariant &constantValue() const { return m_constant; }
    const QString &keyPathText() const { return m_keyPath; }
    const QList<VLPredicateExpression> &elements() const { return m_elements; }

    // The predicate format text of the expression.
    QString format() const;
    // Numbers are equal by value whatever their C++ type (2 == 2.0 == YES+1).
    bool operator==(const VLPredicateExpression &other) const;

    // Booleans and every integer or floating-point type.
    static bool isNumber(const QVariant &value);
    // Whether the word needs a "#" in a key path.
    static bool isReservedWord(const QString &word);
    // A text in double quotes with "\" and """ escaped.
    static QString quoted(const QString &text);

private:
    Kind m_kind = Kind::Constant;
    QVariant m_constant;
    QString m_keyPath;
    QList<VLPredicateExpression> m_elements;
};
