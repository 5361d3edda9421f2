/*
 * Cuts a release name into word, delimiter and bracket tokens and assigns these step by step to
 * categories. parse runs the steps in a fixed order over the shared token list: first the tokens
 * are merged and split until a word is one unit, then words are claimed and their values appended
 * to m_elements. A claimed token is no longer Unknown, which is how one step keeps a word from the
 * next. The lists are not cleared at the start, so a scanner serves one name.
 */
#include "rules/releasename/VLReleaseNameScanner.h"

#include "rules/releasename/VLReleaseNameKeywords.h"

#include <QRegularExpression>

namespace {

using Cat = VLReleaseNameCategory;

const std::pair<char16_t, char16_t> kBrackets[] = {
    {u'(', u')'},           {u'[', u']'},           {u'{', u'}'},           {u'\u300C', u'\u300D'},
    {u'\u300E', u'\u300F'}, {u'\u3010', u'\u3011'}, {u'\uFF08', u'\uFF09'}, {u'\uFF3B', u'\uFF3D'},
    {u'\uFF5B', u'\uFF5D'},
};

// Null for a character that opens no bracket, closing ones included; isOpenBracket relies on this
// to tell the two ends of a pair apart.
QChar closerOf(QChar c)
{
    for (const auto &[open, close] : kBrackets)
        if (c == QChar(open))
            return QChar(close);
    return {};
}

// The whole word has to be one dash character; "--" or "a-b" is none.
bool isDashText(const QString &text)
{
    return text == QLatin1StringView("-") || text == QLatin1StringView("~") || text == QStringLiteral("\u2013")
           || text == QStringLiteral("\u2014") || text == QStringLiteral("\u2015");
}

} // namespace

VLReleaseNameScanner::VLReleaseNameScanner(const VLReleaseNameOptions &options)
    : m_options(options)
{
}

QList<VLReleaseNameElement> VLReleaseNameScanner::parse(const QString &name)
{
    QString text = name;
    for (const QString &ignored : m_options.ignoredStrings)
        if (!ignored.isEmpty())
            text.remove(ignored);

    if (m_options.parseFileExtension) {
        const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
        // A full stop at the very start is no extension, so ".mkv" stays a name. Of "Show -
        // 01.mkv", "mkv" becomes an element and "Show - 01" is scanned on; an ending that is no
        // known extension stays in the text.
        if (dot > 0) {
            const QString extension = text.mid(dot + 1);
            const auto keyword = VLReleaseNameKeywords::find(extension);
            if (keyword && keyword->category == Cat::FileExtension) {
                add(Cat::FileExtension, extension);
                text.truncate(dot);
            }
        }
    }
    if (text.isEmpty())
        return m_elements;
    // The file name element lacks the ignored strings and a recognised extension, both being cut
    // off by now.
    add(Cat::FileName, text);

    tokenize(text);
    m_leadingGroup = isOpenBracket(next(-1));
    // The merging and splitting steps insert and remove tokens, which shifts indexes. They run
    // before claimLeadingGroup stores the index m_leadingGroupEnd.
    mergeDecimalNumbers();
    if (m_options.parseReleaseGroup)
        splitTrailingGroup();
    splitHyphenatedWords();
    // Ahead of searchKeywords, so that the words of a leading group are already Identified when
    // keywords are looked for.
    claimLeadingGroup();
    searchKeywords();
    searchLanguageTags();
    searchPatterns();
    keepTitleWords();
    if (m_options.parseEpisodeNumber)
        searchNumbers();
    searchTitle();
    if (m_options.parseReleaseGroup)
        searchReleaseGroup();
    if (m_options.parseEpisodeTitle)
        searchEpisodeTitle();
    return m_elements;
}

void VLReleaseNameScanner::tokenize(const QString &text)
{
    // The delimiter that separates most words outside brackets: it stands for
    // a blank in titles; the others may be part of them ("Mr. Robot").
    int counts[3] = {0, 0, 0};
    const QChar candidates[3] = {QLatin1Char(' '), QLatin1Char('_'), QLatin1Char('.')};
    for (QChar c : text)
        for (int i = 0; i < 3; ++i)
            if (c == candidates[i] && m_options.allowedDelimiters.contains(c))
                ++counts[i];
    // A tie goes to the earlier candidate, and a name without any of the three gets the blank.
    // "Mr. Robot - 01" counts three blanks against one full stop, so the full stop remains part of
    // the title.
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best])
            best = i;
    m_mainDelimiter = candidates[best];

    int group = 0;
    qsizetype chunkStart = 0;
    qsizetype i = 0;
    // The nearest closer of the same pair ends a bracket, so nesting is not followed: "[a [b] c]"
    // gives a bracket holding "a" and "[b", then "c]" outside. An opener without a closer stays an
    // ordinary character of its word. Both bracket tokens and their contents share a group number;
    // text outside has -1.
    while (i < text.size()) {
        const QChar closer = closerOf(text.at(i));
        const qsizetype end = closer.isNull() ? -1 : text.indexOf(closer, i + 1);
        if (end < 0) {
            ++i;
            continue;
        }
        splitChunk(text.mid(chunkStart, i - chunkStart), false, -1);
        m_tokens.append({Token::Bracket, text.mid(i, 1), false, group});
        splitChunk(text.mid(i + 1, end - i - 1), true, group);
        m_tokens.append({Token::Bracket, text.mid(end, 1), false, group});
        ++group;
        i = end + 1;
        chunkStart = i;
    }
    splitChunk(text.mid(chunkStart), false, -1);
}

void VLReleaseNameScanner::splitChunk(const QString &chunk, bool enclosed, int group)
{
    qsizetype start = 0;
    // Runs one step past the end to flush the last word. Each delimiter becomes a token of its
    // own, so "a__b" gives four tokens, and no empty word is stored.
    for (qsizetype i = 0; i <= chunk.size(); ++i) {
        if (i < chunk.size() && !m_options.allowedDelimiters.contains(chunk.at(i)))
            continue;
        if (i > start)
            m_tokens.append({Token::Unknown, chunk.mid(start, i - start), enclosed, group});
        if (i < chunk.size())
            m_tokens.append({Token::Delimiter, chunk.mid(i, 1), enclosed, group});
        start = i + 1;
    }
}

void VLReleaseNameScanner::mergeDecimalNumbers()
{
    // "5.1", "2.0", "07.5", "13.5v2" where the full stop does not separate
    // words.
    if (m_mainDelimiter == QLatin1Char('.'))
        return;
    static const QRegularExpression left(QStringLiteral("^[A-Za-z]*\\d{1,2}$"));
    static const QRegularExpression right(QStringLiteral("^\\d{1,3}(?:[A-Za-z]+\\d?)?$"));
    // The bounds leave a neighbour on both sides of the token looked at.
    for (int i = 1; i + 1 < m_tokens.size(); ++i) {
        const Token &before = m_tokens[i - 1];
        const Token &after = m_tokens[i + 1];
        if (m_tokens[i].kind == Token::Delimiter && m_tokens[i].text == QLatin1StringView(".")
            && before.kind == Token::Unknown && after.kind == Token::Unknown && left.match(before.text).hasMatch()
            && right.match(after.text).hasMatch()) {
            // "AAC5", "." and "1" become the one word "AAC5.1". Stepping back makes the loop
            // continue with the token right after it. A merged word no longer fits the left
            // pattern, so "1.2.3" ends as "1.2", "." and "3".
            m_tokens[i - 1].text += QLatin1Char('.') + after.text;
            m_tokens.remove(i, 2);
            --i;
        }
    }
}

void VLReleaseNameScanner::splitTrailingGroup()
{
    // "...H.264-GROUP": the last word joins a keyword and the release group
    // with a hyphen. A tracker may have added its tag: "x264-GRP[eztv]",
    // "x264-GRP.[VTV]".
    int last = previous(int(m_tokens.size()));
    // Index of the bracket that opens a tracker tag, or -1 without one.
    int tag = -1;
    if (last > 0 && m_tokens[last].kind == Token::Bracket && !isOpenBracket(last)) {
        tag = last - 1;
        while (tag > 0 && m_tokens[tag].kind != Token::Bracket)
            --tag;
        // A name that starts with this bracket has no word before it that could hold a group.
        if (tag <= 0 || !isOpenBracket(tag))
            return;
        last = previous(tag);
    }
    if (last < 0 || m_tokens[last].kind != Token::Unknown || m_tokens[last].enclosed)
        return;
    // "x264-Group_Other" in a name of full stops or blanks: the group's
    // underscores bind its words.
    int first = gluedRunStart(last);
    // The run counts only if its first word has the hyphen; otherwise the last word is examined
    // alone.
    if (!m_tokens[first].text.contains(QLatin1Char('-')))
        first = last;
    // The delimiters are kept as written, so "Group_Other" stays intact. In a run of several words
    // the hyphen is looked for in the first one, as later hyphens belong to the group's name.
    const QString word = textOf(first, last + 1, true);
    const qsizetype hyphen = first == last ? word.lastIndexOf(QLatin1Char('-'))
                                           : m_tokens[first].text.lastIndexOf(QLatin1Char('-'));
    if (hyphen <= 0 || hyphen + 1 >= word.size())
        return;
    const QString head = word.left(hyphen);
    bool joined = isResolution(head);
    QString words = head;
    // The keyword itself may be cut by delimiters, so up to two words to the left are put in
    // front. For "H.264-GRP" separated by full stops, "264" is unknown, then "H.264" is found. A
    // weak keyword does not count, so "TV-GRP" alone stays one word.
    for (int i = first; !joined && i >= 0 && first - i <= 4;) {
        const auto keyword = VLReleaseNameKeywords::find(words);
        joined = keyword && !keyword->weak;
        if (i < 2 || m_tokens[i - 1].kind != Token::Delimiter || m_tokens[i - 2].kind != Token::Unknown)
            break;
        words = m_tokens[i - 2].text + m_tokens[i - 1].text + words;
        i -= 2;
    }
    if (!joined)
        return;
    // Done before the tokens below are replaced, while tag still points to the bracket. Words of
    // the tag become Identified, which keeps them out of the search for free words, and nameEnd
    // skips the whole tag.
    for (int i = tag; i >= 0 && i < m_tokens.size(); ++i) {
        m_tokens[i].trackerTag = true;
        if (m_tokens[i].kind == Token::Unknown)
            m_tokens[i].kind = Token::Identified;
    }
    // "x264-GRP" becomes "x264", "-" and "GRP". A group of several glued words ends up in a single
    // token.
    m_tokens.remove(first + 1, last - first);
    m_tokens[first].text = head;
    m_tokens.insert(first + 1, {Token::Delimiter, QStringLiteral("-"), false, -1});
    m_tokens.insert(first + 2, {Token::Unknown, word.mid(hyphen + 1), false, -1});
}

int VLReleaseNameScanner::gluedRunStart(int last) const
{
    // The first of the words before last that underscores, "&" or "+" join
    // ("Group_&_Other"), where the name separates its words otherwise.
    auto binds = [this](int i) {
        const QChar c = m_tokens[i].text.front();
        return m_tokens[i].kind == Token::Delimiter && c != m_mainDelimiter
               && (c == QLatin1Char('_') || c == QLatin1Char('&') || c == QLatin1Char('+'));
    };
    int first = last;
    // Looks back over at most five words. It stops at the start of the name, at a bracket or
    // enclosed word, or where no binding delimiter lies between two words. With nothing to join,
    // last itself is returned.
    for (int words = 1; words < 6; ++words) {
        int i = first - 1;
        while (i >= 0 && binds(i))
            --i;
        if (i == first - 1 || i < 0 || m_tokens[i].kind != Token::Unknown || m_tokens[i].enclosed)
            break;
        first = i;
    }
    return first;
}

void VLReleaseNameScanner::splitHyphenatedWords()
{
    // "Show_Name-s03-e01-Episode_Title", "dead_like_me-1x05-the_thief": a
    // season or episode marker joined to its neighbours by hyphens. The word
    // is cut at the hyphens around a marker only, so "s01e02-Spider-Man" keeps
    // its "Spider-Man", and a marker spanning hyphens ("S01-E02-E03",
    // "EP01-02") stays whole. A hyphen at either end of a word
    // ("Title-[DVDRip]") is cut off too.
    static const QRegularExpression marker = caseless(
        R"(^(?:S\d{1,4}(?:[ ._-]?(?:XE|EP|E|X)\d{1,4}(?:v\d)?(?:(?:-?EP?|-|&)\d{1,4})*)?)"
        R"(|\d{1,2}x\d{1,3}(?:v\d)?(?:-\d{1,3})*|E\d{2,4}(?:v\d)?(?:-?E?\d{1,4})*)"
        R"(|EP\d{1,4}(?:v\d)?(?:-(?:EP?)?\d{1,4}(?:v\d)?)?)$)");
    for (int i = 0; i < m_tokens.size(); ++i) {
        const Token token = m_tokens[i];
        if (token.kind != Token::Unknown || !token.text.contains(QLatin1Char('-')))
            continue;
        const QStringList parts = token.text.split(QLatin1Char('-'));
        const qsizetype count = parts.size();
        qsizetype first = 0;
        qsizetype last = count;
        // first and last enclose the parts between the end hyphens: "Title-" splits into "Title"
        // and an empty part, giving first 0, last 1 and count 2.
        while (first < last && parts[first].isEmpty())
            ++first;
        while (last > first && parts[last - 1].isEmpty())
            --last;
        if (first == last)
            continue; // only hyphens: a dash
        // Every marker starts with a digit, an "S" or an "E".
        bool markerStart = false;
        for (qsizetype p = first; p < last && !markerStart; ++p) {
            const QChar c = parts[p].isEmpty() ? QChar() : parts[p].front().toUpper();
            markerStart = c.isDigit() || c == QLatin1Char('S') || c == QLatin1Char('E');
        }
        if (!markerStart && first == 0 && last == count)
            continue;
        // The word between its end hyphens, as runs of plain parts and markers.
        QStringList pieces;
        QStringList plain;
        for (qsizetype p = first; p < last;) {
            // The longest run of parts is tried first, or "s03-e01" would be cut after "s03". For
            // "Name-s03-e01-Episode", "Name" starts no marker and goes to plain; from "s03" the
            // run with "Episode" fails and "s03-e01" fits. The pieces are "Name", "s03-e01" and
            // "Episode".
            qsizetype end = last;
            for (; end > p; --end)
                if (marker.match(parts.mid(p, end - p).join(QLatin1Char('-'))).hasMatch())
                    break;
            if (end == p) {
                plain.append(parts[p++]);
                continue;
            }
            if (!plain.isEmpty())
                pieces.append(plain.join(QLatin1Char('-')));
            plain.clear();
            pieces.append(parts.mid(p, end - p).join(QLatin1Char('-')));
            p = end;
        }
        if (!plain.isEmpty())
            pieces.append(plain.join(QLatin1Char('-')));
        if (pieces.size() == 1 && first == 0 && last == count)
            continue; // no marker inside, no hyphen at an end
        QList<Token> tokens;
        // Cut hyphens are delimiters, unlike a free-standing "-", which is an Unknown word. So
        // isDash does not see them, and next and previous step over them.
        const Token hyphen{Token::Delimiter, QStringLiteral("-"), token.enclosed, token.group};
        for (qsizetype k = 0; k < first; ++k)
            tokens.append(hyphen);
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            if (k > 0)
                tokens.append(hyphen);
            tokens.append({Token::Unknown, pieces[k], token.enclosed, token.group});
        }
        for (qsizetype k = last; k < count; ++k)
            tokens.append(hyphen);
        m_tokens.remove(i);
        for (qsizetype k = 0; k < tokens.size(); ++k)
            m_tokens.insert(i + k, tokens[k]);
        // Moves to the last token put in, so the loop goes on with the one that followed the
        // original word.
        i += int(tokens.size()) - 1;
    }
}

void VLReleaseNameScanner::claimLeadingGroup()
{
    // "[Nyanko Subs] Title - 05", "[Hi10] Title": the first bracket of a
    // fan-sub name holds the group, even where its words are keywords
    // elsewhere, unless it holds only release information ("[BD] Title").
    if (!m_leadingGroup)
        return;
    const int open = next(-1);
    if (isQuoteBracket(open))
        return;
    int close = open + 1;
    while (close < m_tokens.size() && m_tokens[close].kind != Token::Bracket)
        ++close;
    if (close >= m_tokens.size())
        return;
    // Set even when no group is claimed below, be it because of the option or because the bracket
    // holds only release information.
    m_leadingGroupEnd = close;
    // A name that is nothing but this bracket has no title after it, so its text is not taken as a
    // group.
    if (!m_options.parseReleaseGroup || next(close) < 0)
        return;
    static const QRegularExpression checksum(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    int words = 0;
    bool plain = false;
    bool codec = false;
    for (int i = open + 1; i < close; ++i) {
        const QString &text = m_tokens[i].text;
        if (m_tokens[i].kind != Token::Unknown)
            continue;
        ++words;
        const auto keyword = VLReleaseNameKeywords::find(text);
        if (!keyword && !isResolution(text) && !isNumber(text) && !checksum.match(text).hasMatch())
            plain = true;
        // Overwritten for each word, so it describes the last one; the test below uses it only
        // together with a count of one.
        codec = keyword && (keyword->category == Cat::VideoTerm || keyword->category == Cat::AudioTerm);
    }
    // "[Nyanko Subs]" passes because "Nyanko" is no keyword, "[Hi10]" as a single video term.
    // "[BD]" is a source and "[BD 1080p]" has two known words, so both are left to the later
    // steps.
    if (!plain && !(words == 1 && codec))
        return;
    // The kind alone is set, without a category or releaseInfo: these words must not count as
    // release information.
    for (int i = open + 1; i < close; ++i)
        if (m_tokens[i].kind == Token::Unknown)
            m_tokens[i].kind = Token::Identified;
    add(Cat::ReleaseGroup, textOf(open + 1, close, true).trimmed());
    m_groupClaimed = true;
}

void VLReleaseNameScanner::add(VLReleaseNameCategory category, const QString &value)
{
    // A bracket or word that trims to nothing ("[\r]") names nothing.
    if (value.isEmpty())
        return;
    m_elements.append({category, value});
}

// The value is given separately because it may differ from the token's text. The two flags
// remember on the token what an element cannot tell, as elements hold no position: whether a
// season or episode, or technical information, stood at this place. Other categories, such as
// AnimeType, set neither.
void VLReleaseNameScanner::identify(int index, VLReleaseNameCategory category, const QString &value)
{
    m_tokens[index].kind = Token::Identified;
    m_tokens[index].category = category;
    if (category == Cat::AnimeSeason || category == Cat::AnimeSeasonPrefix || category == Cat::EpisodeNumber
        || category == Cat::EpisodeNumberAlt || category == Cat::EpisodePrefix)
        m_tokens[index].episodeMarker = true;
    if (category == Cat::AudioTerm || category == Cat::DeviceCompatibility || category == Cat::FileChecksum
        || category == Cat::Language || category == Cat::Other || category == Cat::ReleaseInformation
        || category == Cat::Source || category == Cat::Subtitles || category == Cat::VideoResolution
        || category == Cat::VideoTerm)
        m_tokens[index].releaseInfo = true;
    add(category, value);
}

// Takes back an identify whose value was the token's own text. The element is searched from the
// end by category and text, so of two equal ones the later goes; with a differing value no element
// is removed.
void VLReleaseNameScanner::unidentify(int index)
{
    Token &token = m_tokens[index];
    for (qsizetype e = m_elements.size() - 1; e >= 0; --e) {
        if (m_elements[e].category == token.category && m_elements[e].value == token.text) {
            m_elements.remove(e);
            break;
        }
    }
    token.kind = Token::Unknown;
    token.releaseInfo = false;
    token.titleWord = false;
}

// Unlike identify, this claims the token without adding an element or setting a category.
void VLReleaseNameScanner::markEpisode(int index)
{
    m_tokens[index].kind = Token::Identified;
    m_tokens[index].episodeMarker = true;
}

bool VLReleaseNameScanner::hasElement(VLReleaseNameCategory category) const
{
    for (const VLReleaseNameElement &element : m_elements)
        if (element.category == category)
            return true;
    return false;
}

// One past the last token that belongs to the name itself, or 0 if there is none. With "x264",
// "-", "GRP", ".", "[", "VTV", "]" and the bracket marked as a tracker tag, the result is 3.
int VLReleaseNameScanner::nameEnd() const
{
    int end = int(m_tokens.size());
    while (end > 0 && (m_tokens[end - 1].trackerTag || m_tokens[end - 1].kind == Token::Delimiter))
        --end;
    return end;
}

// Brackets count as hits, delimiters do not. next(-1) gives the first such token and
// previous(size) the last; -1 means there is none.
int VLReleaseNameScanner::next(int index) const
{
    for (int i = index + 1; i < m_tokens.size(); ++i)
        if (m_tokens[i].kind != Token::Delimiter)
            return i;
    return -1;
}

int VLReleaseNameScanner::previous(int index) const
{
    for (int i = index - 1; i >= 0; --i)
        if (m_tokens[i].kind != Token::Delimiter)
            return i;
    return -1;
}

// Out-of-range indexes give false, so a -1 from next or previous can be passed straight in. The
// same holds for isOpenBracket, isOpenParenthesis and isFreeNumber.
bool VLReleaseNameScanner::isDash(int index) const
{
    return index >= 0 && index < m_tokens.size() && m_tokens[index].kind == Token::Unknown
           && isDashText(m_tokens[index].text);
}

bool VLReleaseNameScanner::isOpenBracket(int index) const
{
    return index >= 0 && index < m_tokens.size() && m_tokens[index].kind == Token::Bracket
           && !closerOf(m_tokens[index].text.front()).isNull();
}

bool VLReleaseNameScanner::isOpenParenthesis(int index) const
{
    return index >= 0 && index < m_tokens.size() && m_tokens[index].kind == Token::Bracket
           && (m_tokens[index].text == QLatin1StringView("(") || m_tokens[index].text == QStringLiteral("\uFF08"));
}

// The index must be valid here, as it is not checked; claimLeadingGroup has made sure of a leading
// bracket before it asks.
bool VLReleaseNameScanner::isQuoteBracket(int index) const
{
    // 「Title」, 『Title』: Japanese quotation marks, around titles, never
    // around a group.
    const QChar c = m_tokens[index].text.front();
    return c == QChar(u'\u300C') || c == QChar(u'\u300E');
}

bool VLReleaseNameScanner::isFreeNumber(int index) const
{
    return index >= 0 && index < m_tokens.size() && m_tokens[index].kind == Token::Unknown
           && isNumber(m_tokens[index].text);
}

// Joins the tokens from begin up to but not including end. With keepDelimiters the text comes out
// as written, apart from brackets; without it, it is made readable as a title.
QString VLReleaseNameScanner::textOf(int begin, int end, bool keepDelimiters, bool keepBrackets) const
{
    QString text;
    for (int i = begin; i < end; ++i) {
        const Token &token = m_tokens[i];
        if (token.kind == Token::Bracket) {
            // Full-width brackets bring their own space.
            if (keepBrackets)
                text += (isOpenBracket(i) && token.text.front().unicode() < 0x80 ? QStringLiteral(" ") : QString())
                        + token.text;
            continue;
        }
        if (token.kind != Token::Delimiter || keepDelimiters) {
            text += token.text;
            continue;
        }
        // Punctuation that can belong to a title stays, the rest becomes a blank. With "_" as main
        // delimiter "Mr._Robot" gives "Mr. Robot"; with "." as main delimiter "Show.Name" gives
        // "Show Name".
        const QChar c = token.text.front();
        if (c == QLatin1Char(',') || c == QLatin1Char('&') || c == QLatin1Char('+')
            || (c == QLatin1Char('.') && m_mainDelimiter != QLatin1Char('.')))
            text += c;
        else
            text += QLatin1Char(' ');
    }
    // Closes up the double blanks that runs of delimiters leave, and trims both ends.
    if (!keepDelimiters)
        text = text.simplified();
    return text;
}

// The patterns are read as UTF-8 because they may hold characters such as "×". With Unicode
// properties on, \d also matches digits of other scripts, while isNumber takes 0 to 9 alone.
QRegularExpression VLReleaseNameScanner::caseless(const char *pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

// Nine digits at most, so the value fits a 32-bit int: 999999999 is below 2147483647. Signs,
// blanks and full stops make it no number.
bool VLReleaseNameScanner::isNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool VLReleaseNameScanner::hasLetter(const QString &text)
{
    for (QChar c : text)
        if (c.isLetter())
            return true;
    return false;
}

// Where the full stop is a delimiter, mergeDecimalNumbers is what makes "04.1" a single word.
bool VLReleaseNameScanner::isPartialEpisode(const QString &text)
{
    // "01b", "111C": one part of an episode split in two or three; "04.1".
    static const QRegularExpression partial = caseless(R"(^\d{1,4}(?:\.\d{1,2}|[a-c])$)");
    return partial.match(text).hasMatch();
}

// Takes "720p", "1080p60", "1920x1080", "4K" and "UHD" as whole words. A bare "1080" does not
// match; without a "p" or "i" it is just a number.
bool VLReleaseNameScanner::isResolution(const QString &text)
{
    static const QRegularExpression resolution =
        caseless(R"(^(?:\d{3,4}[pi](?:\d{2})?|\d{3,4}[x×]\d{3,4}[pi]?|[248]K|UHD)$)");
    return resolution.match(text).hasMatch();
}
