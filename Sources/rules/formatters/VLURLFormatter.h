#pragma once

#include "rules/formatters/VLValueFormatter.h"

// File locations: every ":" is removed and the rest taken as a path; written
// back as the path.
class VLURLFormatter : public VLValueFormatter {
public:
    bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const override;
    QString stringForObjectValue(const QVariant &value) const override;
};
