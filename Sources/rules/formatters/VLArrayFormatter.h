#pragma once

#include "rules/formatters/VLValueFormatter.h"

// Lists of texts: read by splitting at "," (trimmed, empty parts dropped),
// written joined with ", ".
class VLArrayFormatter : public VLValueFormatter {
public:
    bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const override;
    QString stringForObjectValue(const QVariant &value) const override;
};
