#pragma once

#include "rules/labels/VLRuleLabelFunction.h"

#include <QList>
#include <QString>

// One parsed label of a naming pattern: "{keyPath|function|...}". The key path
// is split at its last "." into an optional base ("movieMetadata",
// "trackMetadata" or any dotted prefix) and a name. Components are separated
// by "|" or U+2028; a function's arguments each follow a U+2063, a trailing
// U+2063 giving an empty last argument so that token text round-trips.
class VLRuleLabel {
public:
    VLRuleLabel() = default;
    // Accepts the label with or without its braces; never fails.
    static VLRuleLabel initWithString(const QString &text);

    // base + "." + name, or the name alone.
    QString keyPath() const;
    // "{" keyPath, then per function U+2028 name and per argument U+2063
    // argument, "}": the form the pattern editor writes.
    QString tokenString() const;

    const QString &keyPathBase() const { return m_keyPathBase; }
    void setKeyPathBase(const QString &base) { m_keyPathBase = base; }
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QList<VLRuleLabelFunction> &functions() const { return m_functions; }
    void setFunctions(const QList<VLRuleLabelFunction> &functions) { m_functions = functions; }

    static constexpr char16_t ComponentSeparator = u'\u2028';
    static constexpr char16_t ArgumentSeparator = u'\u2063';

private:
    QString m_keyPathBase;
    QString m_name;
    QList<VLRuleLabelFunction> m_functions;
};
