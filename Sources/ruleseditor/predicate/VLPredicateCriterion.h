#pragma once

#include "rules/predicate/VLPredicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// One condition criterion of the rule sheet: a key path on the video, the
// operators offered and either a typed right-hand value or a list of values.
struct VLPredicateCriterion {
    // Attribute types of a typed right-hand value.
    enum RightType { Integer16 = 100, Integer32 = 200, Integer64 = 300, Decimal = 400, Double = 500, Float = 600,
        String = 700, Boolean = 800, Date = 900 };

    struct Value {
        QVariant representedObject;
        QString text;
    };

    QString name;
    QString leftExpression;
    int rightExpressionType = 0;
    // A row with a value list is a value-list row, whatever the type says.
    QList<Value> criteria;
    bool hasCriteria = false;
    QList<int> operators;
    // Empty: offered in every state.
    QStringList ruleStates;

    bool isValueList() const { return hasCriteria; }
    bool isNumberType() const { return rightExpressionType >= Integer16 && rightExpressionType <= Float; }
    bool isDecimalType() const { return rightExpressionType >= Decimal && rightExpressionType <= Float; }

    // The English title of an operator number ("is", "contains", "unknown").
    static QString operatorTitle(int number);
    static std::optional<VLPredicate::Operator> predicateOperator(int number);
    static std::optional<int> operatorNumber(VLPredicate::Operator op);
};
