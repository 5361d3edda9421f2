#pragma once

#include <QString>

// The catalogue sources' text tests, as the platform's predicate language
// has them: "like[cd]" (case- and diacritic-insensitive; in the pattern "*"
// stands for any run of characters and "?" for one) and "endswith" (exact).
// A title is used as the pattern as it stands, so its "*" and "?" act as
// wildcards too.
namespace VLLikePattern {
// The whole text matches the pattern.
bool matches(const QString &text, const QString &pattern);
// Decomposed, without combining marks, case-folded.
QString folded(const QString &text);
// Case- and diacritic-sensitive suffix test; an empty suffix always holds.
bool endsWith(const QString &text, const QString &suffix);
} // namespace VLLikePattern
