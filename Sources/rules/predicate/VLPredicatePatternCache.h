#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The compiled forms of the patterns MATCHES and LIKE compare with, kept per
// pattern text: every video runs the same rules, so the same few patterns are
// compiled once instead of once per comparison. Any thread.
class VLPredicatePatternCache {
public:
    // A MATCHES pattern: the expression with the group names "('name'...)"
    // taken out (case-insensitive), and the name of each group, entry i
    // naming group i (entry 0 and unnamed groups empty).
    struct Match {
        QRegularExpression regex;
        QStringList groupNames;
    };
    static Match matchPattern(const QString &pattern);
    // A LIKE pattern ("*" any text, "?" one character), already folded,
    // anchored at both ends.
    static QRegularExpression likePattern(const QString &foldedPattern);

    // Patterns kept at most per kind; the oldest go first beyond it.
    static constexpr int MaximumCount = 256;
};
