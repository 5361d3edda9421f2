#pragma once

#include "rules/formatters/VLValueFormatter.h"

// The plain number formatter: a strict number in the current locale (or in
// the C locale), an error description for any other text. Its text is the
// number rounded half to even to a whole number, without grouping.
class VLPlainNumberFormatter : public VLValueFormatter {
public:
    static bool isNumber(const QVariant &value);
    static QString noStyleText(const QVariant &number);
    bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const override;
    QString stringForObjectValue(const QVariant &value) const override;
};
