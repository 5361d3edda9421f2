/*
 * Splits, re-cases, joins and trims short texts for titles and naming patterns. The case helpers
 * take their words from componentsBySplittingOnWhitespace; camel and llama case then pass words
 * through capitalizedString, while the snake, train and dot forms leave the letters alone and
 * differ in the separator given to joined. Title clean-up, tagline and time formatting stand on
 * their own.
 */
#include "base/text/VLTextHelpers.h"

#include <QRegularExpression>

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString joined(const QString &text, const QString &separator)
{
    return componentsBySplittingOnWhitespace(text).join(separator);
}

} // namespace

QStringList componentsBySplittingOnWhitespace(const QString &text)
{
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the last character so that the end of the text closes the last word. A
    // start of -1 means no word is open, so a run of blanks adds no empty piece.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool boundary = i == text.size() || isSpaceOrTab(text.at(i));
        if (boundary) {
            if (start >= 0)
                words.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

QString capitalizedString(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    // Code points keep a surrogate pair whole, so letters outside the 16-bit range are mapped too.
    const QList<uint> codePoints = text.toUcs4();
    for (uint codePoint : codePoints) {
        const char32_t c = char32_t(codePoint);
        if (QChar::isSpace(c)) {
            wordStart = true;
            result.append(QString::fromUcs4(&c, 1));
            continue;
        }
        // Title case, not upper case, for the first letter of a word ("ǆ" gives "ǅ").
        const char32_t mapped = wordStart ? QChar::toTitleCase(c) : QChar::toLower(c);
        result.append(QString::fromUcs4(&mapped, 1));
        // Any non-space character uses up the word start, so "(the" keeps its small t.
        wordStart = false;
    }
    return result;
}

QString camelCaseString(const QString &text)
{
    QString result;
    for (const QString &word : componentsBySplittingOnWhitespace(text))
        result += capitalizedString(word);
    return result;
}

QString llamaCaseString(const QString &text)
{
    const QStringList words = componentsBySplittingOnWhitespace(text);
    QString result;
    for (qsizetype i = 0; i < words.size(); ++i)
        result += i == 0 ? words[i].toLower() : capitalizedString(words[i]);
    return result;
}

QString snakeCaseString(const QString &text)
{
    return joined(text, QStringLiteral("_"));
}

QString trainCaseString(const QString &text)
{
    return joined(text, QStringLiteral("-"));
}

QString dotCaseString(const QString &text)
{
    return joined(text, QStringLiteral("."));
}

QString stringByStandardizingTitle(const QString &text)
{
    static const QString separators = QStringLiteral("._\"()[]");
    QString result;
    result.reserve(text.size());
    for (QChar c : text)
        result.append(c.isSpace() || separators.contains(c) ? QLatin1Char(' ') : c);
    // One pass only shortens a run (four blanks become two), so it repeats until no pair is left.
    while (result.contains(QLatin1StringView("  ")))
        result.replace(QLatin1StringView("  "), QLatin1StringView(" "));
    auto trimmed = [](QChar c) { return c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char(':'); };
    qsizetype begin = 0;
    qsizetype end = result.size();
    while (begin < end && trimmed(result.at(begin)))
        ++begin;
    while (end > begin && trimmed(result.at(end - 1)))
        --end;
    return result.mid(begin, end - begin);
}

QString taglineFromPlot(const QString &plot)
{
    static const QRegularExpression terminators(QStringLiteral("[.!?;]"));
    const QStringList sentences = plot.split(terminators);
    QString result;
    for (const QString &sentence : sentences) {
        // The result is a prefix of plot at this point, so plot.at(result.size()) below is the
        // terminator that split took away. The limit is tested without it: 200 units plus a
        // sentence of 53 pass, and the terminator makes 254.
        if (result.size() + sentence.size() > 253)
            return result;
        result.append(sentence);
        if (result.size() < plot.size())
            result.append(plot.at(result.size()));
    }
    return result;
}

QString stringForTimeInterval(double seconds)
{
    const long s = long(seconds);
    // 3725 seconds give 62 - 60 = 2 minutes and 5 seconds, "01:02:05"; hours do not wrap at 24.
    return QString::asprintf("%02li:%02li:%02li", s / 3600, s / 60 - (s / 3600) * 60, s % 60);
}
