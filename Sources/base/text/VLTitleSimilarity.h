#pragma once

#include <QString>

#include <optional>

// Title comparison of the metadata sources. None keeps state; all may be
// called from any thread.

// Options of scoreAgainst: 1 none; 2 favours smaller words (the total divided
// by the receiver's length); 4 reduces the long-string penalty (a whole-number
// length ratio).
enum VLScoreOption : int {
    VLScoreOptionNone = 1,
    VLScoreOptionFavorSmallerWords = 2,
    VLScoreOptionReducedLongStringPenalty = 4,
};

// The fuzzy abbreviation score of `other` against `receiver`: the characters of
// other must appear in order in receiver. Both are first reduced to their
// letters and spaces (canonical decomposition, marks, digits and punctuation
// removed). Without fuzziness a character that cannot be found gives 0; with
// it every such character adds 1 - fuzziness to the divisor. Infinite when the
// reduced receiver is empty and the reduced other is not.
double scoreAgainst(const QString &receiver, const QString &other, std::optional<double> fuzziness = std::nullopt,
                    int options = VLScoreOptionNone);

// The relevance of two short texts to each other, 0 to 0.99 (1.0 when they are
// equal ignoring case). Terms are maximal runs of letters, marks and digits,
// case-folded and without combining marks; R(I, q) sums tf_I x tf_q over the
// terms, and the result is (R(A,o)/R(A,r) + R(B,r)/R(B,o)) x 0.5 x 0.99 where
// A holds the receiver and B the other.
float isSimilarToString(const QString &receiver, const QString &other);

// 0 to 0.999999: 0.999999 when the titles are the same after normalising
// (NFC, trimmed, lower case, " and "/" und " read as " & "), else a blend of
// the fuzzy score and the relevance, times 0.99. A null other gives 0.
double similarityToString(const QString &receiver, const QString &other);

// Two titles name the same thing: a similarity of at least 0.875.
bool matchesString(const QString &receiver, const QString &other);
