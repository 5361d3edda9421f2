/*
 * Compares titles loosely by folding both sides and then running a wildcard match that backtracks
 * only to the latest star.
 */
#include "services/itunesstore/VLLikePattern.h"

#include <QList>

namespace VLLikePattern {

QString folded(const QString &text)
{
    // Decomposition splits "É" into "E" and a combining accent; the accent is dropped and the
    // letter folds to "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            result.append(c);
    }
    return result.toCaseFolded();
}

bool matches(const QString &text, const QString &pattern)
{
    // Code points, so that "?" takes one character also outside the BMP.
    const QList<uint> t = folded(text).toUcs4();
    const QList<uint> p = folded(pattern).toUcs4();
    qsizetype ti = 0, pi = 0;
    qsizetype starAt = -1, resumeAt = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == t[ti]))) {
            ++ti;
            ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
            starAt = pi++;
            resumeAt = ti;
        } else if (starAt >= 0) {
            // Lets the latest star take one more character and retries: with "abcc" and "a*c" it
            // takes nothing, then "b", then "bc", which reaches both ends.
            pi = starAt + 1;
            ti = ++resumeAt;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

bool endsWith(const QString &text, const QString &suffix)
{
    return text.endsWith(suffix, Qt::CaseSensitive);
}

} // namespace VLLikePattern
