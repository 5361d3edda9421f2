#pragma once

#include "rules/formatters/VLValueFormatter.h"

#include <optional>

// Numbers from arithmetic: the text is one expression of the arithmetic
// evaluator ("2*3" gives 6), else a number in the locale, else its leading
// number ("12abc" gives 12.0), else 0. Never an error description.
class VLNumberFormatter : public VLValueFormatter {
public:
    bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const override;
    QString stringForObjectValue(const QVariant &value) const override;

    // The evaluator on one expression: nullopt with the reason when the text
    // is none (a "," separates expressions and is refused).
    static std::optional<double> evaluate(const QString &expression, QString *failureReason);
};
