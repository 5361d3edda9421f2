#pragma once

#include "rules/formatters/VLValueFormatter.h"

// Dates in the locale's short style (no time). Reading tries the short style,
// then the date detector (dates in words, ISO dates, a bare year); a text
// without a date gives no value, never an error. Dates read from day-level
// text are at local noon, so the day is the same in every time zone near
// this one.
class VLDateFormatter : public VLValueFormatter {
public:
    bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const override;
    QString stringForObjectValue(const QVariant &value) const override;
};
