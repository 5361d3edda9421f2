#pragma once

#include "rules/formatters/VLValueFormatter.h"

// Pictures as Base64 PNG text. Characters outside the Base64 alphabet are
// ignored when reading. Images are made on the caller's thread.
class VLImageFormatter : public VLValueFormatter {
public:
    bool getObjectValue(QVariant *value, const QString &text, QString *errorDescription) const override;
    QString stringForObjectValue(const QVariant &value) const override;
};
