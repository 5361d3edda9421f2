#pragma once

#include "rules/formatters/VLValueFormatter.h"

#include <QString>

// The mapping of one action type: the key path on the video that the type
// sets or calls (or that a label of the type reads) and its formatter class.
class VLRuleTypeMapping {
public:
    VLRuleTypeMapping() = default;
    VLRuleTypeMapping(const QString &keyPath, VLValueFormatter::Kind formatterClass)
        : m_keyPath(keyPath)
        , m_formatterClass(formatterClass)
    {
    }

    const QString &keyPath() const { return m_keyPath; }
    void setKeyPath(const QString &keyPath) { m_keyPath = keyPath; }
    VLValueFormatter::Kind formatterClass() const { return m_formatterClass; }
    void setFormatterClass(VLValueFormatter::Kind formatterClass) { m_formatterClass = formatterClass; }

private:
    QString m_keyPath;
    VLValueFormatter::Kind m_formatterClass = VLValueFormatter::Kind::None;
};
