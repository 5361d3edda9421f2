#pragma once

#include <QString>
#include <QStringList>

// One function of a naming-pattern label: a name from the label-function table
// and its arguments as text. A null name stands for a function without name.
class VLRuleLabelFunction {
public:
    VLRuleLabelFunction() = default;
    explicit VLRuleLabelFunction(const QString &name, const QStringList &arguments = {})
        : m_name(name)
        , m_arguments(arguments)
    {
    }
    static VLRuleLabelFunction initWithName(const QString &name, const QStringList &arguments = {})
    {
        return VLRuleLabelFunction(name, arguments);
    }

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QStringList &arguments() const { return m_arguments; }
    QStringList &arguments() { return m_arguments; }
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }

    bool operator==(const VLRuleLabelFunction &other) const = default;

private:
    QString m_name;
    QStringList m_arguments;
};
