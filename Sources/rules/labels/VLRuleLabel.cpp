/*
 * Parses label text into a key path and functions, and writes it back as token text. Parsing
 * accepts "|" or the component separator, while writing uses the separator, so "{a|lower}" comes
 * back with U+2028 in place of the bar.
 */
#include "rules/labels/VLRuleLabel.h"

VLRuleLabel VLRuleLabel::initWithString(const QString &text)
{
    QString inner = text;
    if (inner.size() >= 2 && inner.startsWith(QLatin1Char('{')) && inner.endsWith(QLatin1Char('}')))
        inner = inner.mid(1, inner.size() - 2);

    QStringList components;
    qsizetype start = 0;
    // The loop runs one step past the end to close the last component. Empty text therefore still
    // gives one empty component, which first() relies on.
    for (qsizetype i = 0; i <= inner.size(); ++i) {
        if (i == inner.size() || inner.at(i) == QLatin1Char('|') || inner.at(i) == QChar(ComponentSeparator)) {
            components.append(inner.mid(start, i - start));
            start = i + 1;
        }
    }

    VLRuleLabel label;
    const QString &keyPath = components.first();
    // "a.b.c" splits into base "a.b" and name "c".
    const qsizetype lastDot = keyPath.lastIndexOf(QLatin1Char('.'));
    label.m_name = lastDot < 0 ? keyPath : keyPath.mid(lastDot + 1);
    if (lastDot >= 0)
        label.m_keyPathBase = keyPath.left(lastDot);
    // Keeps the name empty but not null.
    if (label.m_name.isNull())
        label.m_name = QLatin1StringView("");

    for (qsizetype i = 1; i < components.size(); ++i) {
        const QString &component = components[i];
        const qsizetype separator = component.indexOf(QChar(ArgumentSeparator));
        const QString name = separator < 0 ? component : component.left(separator);
        QStringList arguments;
        if (separator >= 0)
            arguments = component.mid(separator + 1).split(QChar(ArgumentSeparator));
        // An empty name becomes null, which executeRuleLabelFunction reports as "(null)".
        label.m_functions.append(VLRuleLabelFunction(name.isEmpty() ? QString() : name, arguments));
    }
    return label;
}

QString VLRuleLabel::keyPath() const
{
    return m_keyPathBase.isEmpty() ? m_name : m_keyPathBase + QLatin1Char('.') + m_name;
}

QString VLRuleLabel::tokenString() const
{
    QString text = QLatin1Char('{') + keyPath();
    for (const VLRuleLabelFunction &function : m_functions) {
        text += QChar(ComponentSeparator) + function.name();
        for (const QString &argument : function.arguments())
            text += QChar(ArgumentSeparator) + argument;
    }
    return text + QLatin1Char('}');
}
