/*
 * Scores how alike two titles are by blending two measures: an in-order character match and the
 * weight of shared terms. similarityToString normalises both titles, settles the equal and empty
 * cases, then combines scoreAgainst (with fuzziness 0.5) and isSimilarToString; matchesString
 * turns the result into yes or no. The character match looks for the other text inside the
 * receiver, so swapping the arguments can change the score.
 */
#include "base/text/VLTitleSimilarity.h"

#include <QHash>

#include <cmath>

namespace {

// Letters without case (Letter_Other), digits and marks fail this test, so a title such as "300"
// reduces to an empty text. similarityToString has branches for the scores that follow from that.
bool isValidScoreCharacter(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Letter_Lowercase || category == QChar::Letter_Uppercase ||
           category == QChar::Letter_Titlecase || c == QLatin1Char(' ');
}

QString decomposedWithoutInvalidCharacters(const QString &text)
{
    // Decomposing first turns "é" into "e" and a mark; the mark is then dropped and the "e" stays.
    // Removed characters leave no blank behind: "Spider-Man" becomes "SpiderMan".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (isValidScoreCharacter(c))
            result.append(c);
    }
    return result;
}

QString normalizedTitle(const QString &title)
{
    // Lower-casing comes before the replacement so that " AND " is found as well. The blanks in
    // the pattern keep "and" inside a word, or at either end of the title, untouched.
    QString text = title.normalized(QString::NormalizationForm_C).trimmed().toLower();
    for (const char *word : {"and", "und"})
        text.replace(QStringLiteral(" %1 ").arg(QLatin1String(word)), QStringLiteral(" & "));
    return text;
}

// Marks count as term characters although termFrequencies drops them: after decomposition a mark
// follows its letter, and treating it as a delimiter would cut "amélie" in two.
bool isTermCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// Term frequencies of a text: case-folded runs of letters, marks and digits
// with the combining marks taken out, so "Amélie" and "Amelie" share a term.
QHash<QString, int> termFrequencies(const QString &text)
{
    QHash<QString, int> terms;
    const QList<uint> codePoints = text.toCaseFolded().normalized(QString::NormalizationForm_D).toUcs4();
    QString term;
    auto flush = [&] {
        if (!term.isEmpty())
            terms[term.normalized(QString::NormalizationForm_C)] += 1;
        term.clear();
    };
    for (uint codePoint : codePoints) {
        const char32_t c = char32_t(codePoint);
        if (!isTermCharacter(c)) {
            flush();
            continue;
        }
        if (!isMark(c))
            term.append(QString::fromUcs4(&c, 1));
    }
    // The last term has no delimiter after it, so it is counted here.
    flush();
    return terms;
}

// Sums the products of the counts of shared terms; a term missing from index adds 0. A text
// measured against itself gives the sum of its squared counts, which isSimilarToString uses as the
// divisor.
float relevance(const QHash<QString, int> &index, const QHash<QString, int> &query)
{
    float sum = 0;
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        sum += float(index.value(it.key()) * it.value());
    return sum;
}

// A text without terms, such as "?!", has a self-relevance of 0; the test gives 0 there instead of
// NaN.
float ratio(float numerator, float denominator)
{
    return denominator == 0 ? 0.0f : numerator / denominator;
}

} // namespace

double scoreAgainst(const QString &receiver, const QString &other, std::optional<double> fuzziness, int options)
{
    const QString reducedReceiver = decomposedWithoutInvalidCharacters(receiver);
    const QString reducedOther = decomposedWithoutInvalidCharacters(other);
    // Compares with case, and also catches two texts that both reduced to nothing.
    if (reducedReceiver == reducedOther)
        return 1.0;
    if (reducedOther.isEmpty())
        return 0.0;

    const QString lowerOther = reducedOther.toLower();
    const QString upperOther = reducedOther.toUpper();
    double total = 0;
    double fuzzies = 1.0;
    bool startBonus = false;
    QString rest = reducedReceiver;
    // Each match cuts rest just behind it, which forces the characters to appear in order. For
    // "sw" in "star wars", s scores 0.2 + 0.6 at the very start and w 0.2 + 0.8 after a blank, 1.8
    // in total. The average is 0.9, the length ratio 2/9, so the score is (0.2 + 0.9) x 0.5 =
    // 0.55, and 0.7 with the start bonus.
    for (qsizetype i = 0; i < reducedOther.size(); ++i) {
        const QChar c = reducedOther.at(i);
        // A case mapping that changes the length shifts positions; past the
        // end of a mapped form the character itself stands in.
        const QChar lower = i < lowerOther.size() ? lowerOther.at(i) : c;
        const QChar upper = i < upperOther.size() ? upperOther.at(i) : c;
        const qsizetype lowerAt = rest.indexOf(lower);
        const qsizetype upperAt = rest.indexOf(upper);
        double characterScore = 0;
        if (lowerAt < 0 && upperAt < 0) {
            if (!fuzziness)
                return 0.0;
            // A missing character leaves rest as it is. At fuzziness 0.5, two of them raise the
            // divisor from 1 to 2.
            fuzzies += 1 - *fuzziness;
            characterScore = 0.1;
        } else {
            const qsizetype at = lowerAt < 0 ? upperAt : upperAt < 0 ? lowerAt : std::min(lowerAt, upperAt);
            characterScore = rest.at(at) == c ? 0.2 : 0.1;
            // Position 0 means the match directly follows the previous one, or opens the receiver.
            if (at == 0) {
                characterScore += 0.6;
                if (i == 0)
                    startBonus = true;
            } else if (rest.at(at - 1) == QLatin1Char(' ')) {
                characterScore += 0.8;
            }
            rest = rest.mid(at + 1);
        }
        total += characterScore;
    }

    const double receiverLength = double(reducedReceiver.size());
    const double otherLength = double(reducedOther.size());
    // This option returns before the fuzziness divisor, the length ratio and the start bonus come
    // into play.
    if (options & VLScoreOptionFavorSmallerWords)
        return total / receiverLength;
    const double average = total / otherLength;
    double lengthRatio = otherLength / receiverLength;
    // The length test protects the integer division; the floating-point ratio above gives infinity
    // for an empty receiver instead.
    if ((options & VLScoreOptionReducedLongStringPenalty) && receiverLength > 0)
        lengthRatio = double(reducedOther.size() / reducedReceiver.size());
    double score = (average * lengthRatio + average) * 0.5 / fuzzies;
    if (startBonus && score + 0.15 < 1.0)
        score += 0.15;
    return score;
}

float isSimilarToString(const QString &receiver, const QString &other)
{
    if (receiver.compare(other, Qt::CaseInsensitive) == 0)
        return 1.0f;
    const QHash<QString, int> receiverTerms = termFrequencies(receiver);
    const QHash<QString, int> otherTerms = termFrequencies(other);
    // "Star Wars" against "Wars" gives forward 1/2 and backward 1/1, so 1.5 x 0.5 x 0.99 = 0.7425.
    const float forward = ratio(relevance(receiverTerms, otherTerms), relevance(receiverTerms, receiverTerms));
    const float backward = ratio(relevance(otherTerms, receiverTerms), relevance(otherTerms, otherTerms));
    return (forward + backward) * 0.5f * 0.99f;
}

double similarityToString(const QString &receiver, const QString &other)
{
    // Must come first: after normalising, a null other would equal an empty receiver and score
    // 0.999999.
    if (other.isNull())
        return 0.0;
    const QString normalizedReceiver = normalizedTitle(receiver);
    const QString normalizedOther = normalizedTitle(other);
    if (normalizedReceiver == normalizedOther)
        return 0.999999;
    if (normalizedReceiver.isEmpty() || normalizedOther.isEmpty())
        return 0.0;

    const double fuzzy = scoreAgainst(normalizedReceiver, normalizedOther, 0.5, VLScoreOptionNone);
    const double relevanceScore = double(isSimilarToString(receiver, normalizedOther));
    double score = 0;
    // An infinite fuzzy score means the receiver had no cased letters or blanks to search, so the
    // terms decide alone.
    if (std::isinf(fuzzy)) {
        score = relevanceScore;
    } else if (fuzzy == 1.0 && relevanceScore == 0.0) {
        // "300" and "1917" both reduce to nothing and so count as equal in the fuzzy score, yet
        // share no term; 0.5 stands for this undecided case.
        score = 0.5;
    } else {
        const double difference = std::fabs(relevanceScore - fuzzy);
        // The larger score gets the larger weight, growing with the gap. Fuzzy 0.8 and relevance
        // 0.4 give weight 0.85 and 0.68 + 0.06 = 0.74, then 0.7326 after the final factor.
        const double weight = difference < 1 ? 0.75 + 0.25 * difference : difference;
        score = fuzzy > relevanceScore ? weight * fuzzy + (1 - weight) * relevanceScore
                                       : weight * relevanceScore + (1 - weight) * fuzzy;
    }
    return score * 0.99;
}

bool matchesString(const QString &receiver, const QString &other)
{
    return similarityToString(receiver, other) >= 0.875;
}
