/*
 * Compiles the texts of MATCHES and LIKE patterns into regular expressions and hands out copies
 * from two tables, one per kind, that live as long as the process. A lookup reads the table under
 * its mutex; on a miss the pattern is compiled without the lock and stored under a second one.
 * Group names are taken out of a MATCHES pattern before it is compiled, and the wildcards of a
 * LIKE pattern are translated.
 */
#include "rules/predicate/VLPredicatePatternCache.h"

#include <QHash>

#include <mutex>

namespace {

VLPredicatePatternCache::Match compileMatch(const QString &pattern)
{
    // Every "(" not preceded by a backslash takes an entry, also of
    // non-capturing groups.
    static const QRegularExpression names(QStringLiteral("(?<!\\\\)\\(('(\\w+)')?"),
                                          QRegularExpression::CaseInsensitiveOption);
    QList<QRegularExpressionMatch> finds;
    for (auto it = names.globalMatch(pattern); it.hasNext();)
        finds += it.next();
    QStringList nameList{QString()};
    QString compiled = pattern;
    // Back to front, so a replacement leaves the offsets of the finds still to come valid.
    // Inserting at 1 pushes the later groups up: "('y'a)(b)" first adds an empty name, then "y",
    // and ends as "(a)(b)" with the names "", "y", "".
    for (auto find = finds.crbegin(); find != finds.crend(); ++find) {
        if (find->capturedLength(1) > 0) {
            compiled.replace(find->capturedStart(0), find->capturedLength(0), QStringLiteral("("));
            nameList.insert(1, find->captured(2));
        } else {
            nameList.insert(1, QString());
        }
    }
    VLPredicatePatternCache::Match match{QRegularExpression(compiled, QRegularExpression::CaseInsensitiveOption),
                                         nameList};
    match.regex.optimize();
    return match;
}

QRegularExpression compileLike(const QString &foldedPattern)
{
    QString expression;
    for (const QChar c : foldedPattern) {
        if (c == QLatin1Char('*'))
            expression += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    // "a*b?" becomes "a.*b." here. The dot has to match line breaks too, or a "*" would stop at
    // the first one. Case counts, so the compared text must be folded like the pattern.
    QRegularExpression regex(QRegularExpression::anchoredPattern(expression),
                             QRegularExpression::DotMatchesEverythingOption);
    regex.optimize();
    return regex;
}

// A bounded map of compiled patterns in the order they were first used.
template <typename Value>
class PatternTable {
public:
    template <typename Compile>
    Value value(const QString &pattern, Compile compile)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_values.constFind(pattern);
            if (found != m_values.cend())
                return found.value();
        }
        // Compiled outside the lock; two threads may compile the same text once each.
        Value value = compile(pattern);
        std::lock_guard lock(m_mutex);
        // Another thread may have stored the same text meanwhile; a second entry in m_order would
        // later evict the pattern too early.
        if (!m_values.contains(pattern)) {
            // Lookups do not renew an entry: the 257th pattern removes the one stored first,
            // however often it is used.
            if (m_order.size() >= VLPredicatePatternCache::MaximumCount)
                m_values.remove(m_order.takeFirst());
            m_values.insert(pattern, value);
            m_order.append(pattern);
        }
        return value;
    }

private:
    std::mutex m_mutex;
    QHash<QString, Value> m_values;
    QStringList m_order;
};

} // namespace

VLPredicatePatternCache::Match VLPredicatePatternCache::matchPattern(const QString &pattern)
{
    // Left to the end of the process: rules may still run on other threads.
    static auto *const table = new PatternTable<Match>;
    return table->value(pattern, compileMatch);
}

QRegularExpression VLPredicatePatternCache::likePattern(const QString &foldedPattern)
{
    static auto *const table = new PatternTable<QRegularExpression>;
    return table->value(foldedPattern, compileLike);
}
