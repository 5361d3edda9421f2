#include "rules/releasename/VLReleaseNameScanner.h"

#include "rules/releasename/VLReleaseNameKeywords.h"

#include <QRegularExpression>

// The passes that find the elements in the tokens: keywords, language tags
// and fixed patterns, then the title, the release group and the episode
// title. The numbers have a source of their own.

namespace {

using Cat = VLReleaseNameCategory;

} // namespace

bool VLReleaseNameScanner::isYear(const QString &text)
{
    if (text.size() != 4 || !isNumber(text))
        return false;
    const int year = text.toInt();
    return year >= 1900 && year <= 2099;
}

void VLReleaseNameScanner::searchKeywords()
{
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (m_tokens[i].kind != Token::Unknown)
            continue;
        // The longest run of up to three words that is one keyword ("Dual
        // Audio", "H.264", "DD5.1").
        int matchedEnd = -1;
        std::optional<VLReleaseNameKeywords::Keyword> keyword;
        for (int words = 3; words >= 1 && !keyword; --words) {
            int end = i;
            bool ok = true;
            for (int w = 1; w < words && ok; ++w) {
                ok = end + 2 < m_tokens.size() && m_tokens[end + 1].kind == Token::Delimiter
                     && m_tokens[end + 2].kind == Token::Unknown
                     && m_tokens[end + 2].enclosed == m_tokens[i].enclosed;
                end += 2;
            }
            if (!ok)
                continue;
            const auto found = VLReleaseNameKeywords::find(textOf(i, end + 1, true));
            if (found && found->category != Cat::FileExtension && found->category != Cat::EpisodePrefix
                && found->category != Cat::VolumePrefix && found->category != Cat::AnimeSeasonPrefix) {
                keyword = found;
                matchedEnd = end;
            }
        }
        if (!keyword) {
            splitKeywordCompound(i);
            continue;
        }
        const int before = previous(i);
        const int after = next(matchedEnd);
        // "[Group] Title - Special - 01": a type of its own between dashes.
        const bool betweenDashes = isDash(before) && isDash(after) && !m_tokens[i].enclosed;
        if (keyword->category == Cat::AnimeType && !m_tokens[i].enclosed && !betweenDashes
            && isBeforeDashEpisode(matchedEnd))
            continue; // "[Group] Strike Witches OVA - 02": part of the title
        // "Title (TV) - 02": the type in parentheses of its own between the
        // title and the episode is the title's too.
        const int titleWord = previous(before);
        if (keyword->category == Cat::AnimeType && m_tokens[i].enclosed && isOpenParenthesis(before) && after >= 0
            && m_tokens[after].kind == Token::Bracket && titleWord >= 0 && m_tokens[titleWord].kind == Token::Unknown
            && !m_tokens[titleWord].enclosed && isBeforeDashEpisode(after))
            continue;
        // "Title Movie 9": the film's number, no episode.
        if (keyword->category == Cat::AnimeType && !m_tokens[i].enclosed && isFreeNumber(after)
            && textOf(i, matchedEnd + 1, true).compare(QLatin1StringView("MOVIE"), Qt::CaseInsensitive) == 0)
            continue;
        if (keyword->bound && !isNextToReleaseInfo(i, matchedEnd))
            continue;
        if (keyword->weak && !m_tokens[i].enclosed) {
            // Outside brackets only in fan-sub names, and never before a year:
            // "Bee.Movie.2007", "The Lego Movie (2014)" are titles.
            const bool free = after < 0 || m_tokens[after].kind == Token::Bracket || isNumber(m_tokens[after].text)
                              || m_tokens[after].kind == Token::Identified || betweenDashes;
            if (!m_leadingGroup || !free || before < 0 || isBeforeYear(matchedEnd))
                continue;
        }
        const QString raw = textOf(i, matchedEnd + 1, true);
        m_tokens[i].text = raw;
        m_tokens.remove(i + 1, matchedEnd - i);
        identify(i, keyword->category, raw);
        m_tokens[i].titleWord = keyword->titleWord;
        // "German.DL": dubbed in that language beside the original.
        if (keyword->category == Cat::Language && after >= 0 && m_tokens[after].kind == Token::Unknown
            && m_tokens[after].text.compare(QLatin1StringView("DL"), Qt::CaseInsensitive) == 0)
            identify(after, Cat::Language, m_tokens[after].text);
    }
}

bool VLReleaseNameScanner::isNextToReleaseInfo(int begin, int end) const
{
    for (const int neighbour : {previous(begin), next(end)}) {
        if (neighbour < 0 || m_tokens[neighbour].enclosed != m_tokens[begin].enclosed)
            continue;
        const Token &token = m_tokens[neighbour];
        if (token.releaseInfo)
            return true;
        if (token.kind != Token::Unknown)
            continue;
        const auto keyword = VLReleaseNameKeywords::find(token.text);
        if (isResolution(token.text) || (keyword && !keyword->weak && !keyword->bound && !keyword->titleWord))
            return true;
    }
    return false;
}

void VLReleaseNameScanner::keepTitleWords()
{
    // "Complete.Strangers.S01E02", "[Group] Web of Lies - 05", "Opus (2025)":
    // an everyday word that is also a keyword belongs to the title where it
    // stands among the title's words, before anything else was found.
    const int begin = m_leadingGroupEnd + 1;
    bool first = true;
    for (int i = begin; i < m_tokens.size(); ++i) {
        const Token &token = m_tokens[i];
        if (token.kind == Token::Delimiter)
            continue;
        if (token.enclosed || token.kind == Token::Bracket)
            return;
        if (token.kind == Token::Unknown) {
            first = false;
            continue;
        }
        // "Por Trece Razones": a language's short name that opens the name
        // is a word of the title.
        const bool openingLanguage = first && token.category == Cat::Language;
        if (!token.titleWord && !openingLanguage)
            return;
        const int after = next(i);
        const bool wordFollows = after >= 0 && m_tokens[after].kind == Token::Unknown && !m_tokens[after].enclosed
                                 && !isDash(after) && hasLetter(m_tokens[after].text)
                                 && !isResolution(m_tokens[after].text);
        // The first word with nothing but markers, a year or brackets
        // after it is the whole title.
        const bool wholeTitle = first && (after < 0 || m_tokens[after].kind != Token::Unknown
                                          || isYear(m_tokens[after].text));
        if (!wordFollows && (!wholeTitle || openingLanguage))
            return;
        unidentify(i);
        first = false;
    }
}

void VLReleaseNameScanner::searchLanguageTags()
{
    // "[en_de]", "[jp+en]", "[de_en_subs]": a bracket whose words are language
    // codes beside other known words. Not the leading bracket, which holds the
    // group; in a name made only of brackets, where "[It]" may be the title,
    // only two codes or more.
    bool wordsOutside = false;
    for (const Token &token : std::as_const(m_tokens))
        wordsOutside = wordsOutside || (token.kind == Token::Unknown && !token.enclosed);
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (!isOpenBracket(i))
            continue;
        const bool leading = m_leadingGroup && i == next(-1);
        int end = i + 1;
        int codes = 0;
        bool others = false;
        for (; end < m_tokens.size() && m_tokens[end].kind != Token::Bracket; ++end) {
            if (m_tokens[end].kind != Token::Unknown)
                continue;
            if (VLReleaseNameKeywords::isLanguageCode(m_tokens[end].text))
                ++codes;
            else
                others = true;
        }
        if (!others && codes > 0 && !leading && (wordsOutside || codes > 1))
            for (int j = i + 1; j < end; ++j)
                if (m_tokens[j].kind == Token::Unknown)
                    identify(j, Cat::Language, m_tokens[j].text);
        i = end;
    }
}

void VLReleaseNameScanner::splitKeywordCompound(int index)
{
    // "1080p-FLAC", "h264-1080p": words that are each an element, joined by
    // hyphens.
    // "BD1080p": a source and a resolution in one word.
    static const QRegularExpression glued = caseless(R"(^([A-Z]{2,8})(\d{3,4}[PI])$)");
    if (const auto m = glued.match(m_tokens[index].text); m.hasMatch()) {
        const auto keyword = VLReleaseNameKeywords::find(m.captured(1));
        if (keyword && keyword->category == Cat::Source && !keyword->weak && !keyword->bound) {
            m_tokens[index].kind = Token::Identified;
            m_tokens[index].releaseInfo = true;
            add(Cat::Source, m.captured(1));
            add(Cat::VideoResolution, m.captured(2));
            return;
        }
    }
    const QStringList parts = m_tokens[index].text.split(QLatin1Char('-'));
    if (parts.size() < 2)
        return;
    QList<std::pair<VLReleaseNameCategory, QString>> elements;
    for (const QString &part : parts) {
        const auto keyword = VLReleaseNameKeywords::find(part);
        if (keyword && !keyword->weak && keyword->category != Cat::FileExtension
            && keyword->category != Cat::EpisodePrefix && keyword->category != Cat::VolumePrefix
            && keyword->category != Cat::AnimeSeasonPrefix)
            elements.append({keyword->category, part});
        else if (isResolution(part))
            elements.append({Cat::VideoResolution, part});
        else
            return;
    }
    m_tokens[index].kind = Token::Identified;
    m_tokens[index].releaseInfo = true;
    for (const auto &[category, value] : elements)
        add(category, value);
}

int VLReleaseNameScanner::titleBracketEnd(int open) const
{
    // Words in parentheses inside a title or right after it are the title's:
    // "Shameless (US) - S01E01", "Some Title (Not) Ended", an alternative
    // title as in "Shingeki no Kyojin (Attack on Titan) - 05". A year, a
    // keyword or a number in them ends the title. Returns the token after the
    // closing bracket, or -1.
    if (!isOpenParenthesis(open))
        return -1;
    bool letter = false;
    int close = open + 1;
    for (; close < m_tokens.size() && m_tokens[close].kind != Token::Bracket; ++close) {
        const Token &token = m_tokens[close];
        if (token.kind == Token::Delimiter)
            continue;
        if (token.kind != Token::Unknown || isNumber(token.text))
            return -1;
        letter = letter || hasLetter(token.text);
    }
    if (close >= m_tokens.size() || !letter)
        return -1;
    return close + 1;
}

void VLReleaseNameScanner::searchPatterns()
{
    static const QRegularExpression versionOnly = caseless(R"(^v(\d{1,2})$)");
    static const QRegularExpression checksum = caseless(R"(^[0-9A-F]{8}$)");

    // The checksum is the last eight-digit hexadecimal word.
    for (int i = int(m_tokens.size()) - 1; i >= 0; --i) {
        const Token &token = m_tokens[i];
        if (token.kind == Token::Unknown && checksum.match(token.text).hasMatch()
            && (token.enclosed || hasLetter(token.text))) {
            identify(i, Cat::FileChecksum, token.text);
            break;
        }
    }
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (m_tokens[i].kind != Token::Unknown)
            continue;
        const QString &text = m_tokens[i].text;
        static const QRegularExpression databaseId = caseless(R"(^(?:TMDB|IMDB|TVDB)(?:ID)?-\w+$)");
        if (m_tokens[i].enclosed && databaseId.match(text).hasMatch()) {
            // "{tmdb-603}", "{imdb-tt0133093}": a media server's id of the film
            m_tokens[i].kind = Token::Identified;
        } else if (isResolution(text)) {
            identify(i, Cat::VideoResolution, text);
        } else if (auto m = versionOnly.match(text); m.hasMatch()) {
            identify(i, Cat::ReleaseVersion, m.captured(1));
        } else if (matchDate(i)) {
        } else if (m_options.parseEpisodeNumber && matchPartOfTotal(i)) {
        } else if (m_options.parseEpisodeNumber && previous(i) >= 0) {
            if (!matchPrefixedNumber(i))
                matchEpisodePattern(i);
        } else if (m_options.parseEpisodeNumber && hasLetter(text)) {
            // The first word may be a title word that only looks like a
            // pattern ("86"), but not "S01E02".
            matchEpisodePattern(i);
        }
    }
}

void VLReleaseNameScanner::searchTitle()
{
    int begin = -1;
    for (int i = 0; i < m_tokens.size() && begin < 0; ++i)
        if (m_tokens[i].kind == Token::Unknown && !m_tokens[i].enclosed && !isDash(i))
            begin = i;
    // "【Group】「Title」 第12話 END": words in quotation brackets before the
    // others are the title.
    const int quoteEnd = begin < 0 ? int(m_tokens.size()) : begin;
    for (int i = 0; i < quoteEnd; ++i) {
        const int word = next(i);
        if (isOpenBracket(i) && isQuoteBracket(i) && word >= 0 && m_tokens[word].kind == Token::Unknown
            && m_tokens[word].group == m_tokens[i].group) {
            begin = word;
            break;
        }
    }
    if (begin < 0) {
        // "[Group][Title][01]": the title is in the second group of words.
        QList<int> groups;
        for (int i = 0; i < m_tokens.size(); ++i)
            if (m_tokens[i].kind == Token::Unknown && m_tokens[i].enclosed && !groups.contains(m_tokens[i].group))
                groups.append(m_tokens[i].group);
        if (groups.isEmpty()) {
            takeLeadingGroupAsTitle();
            return;
        }
        const int group = groups.size() > 1 && m_options.parseReleaseGroup && !m_groupClaimed ? groups[1] : groups[0];
        for (int i = 0; i < m_tokens.size() && begin < 0; ++i)
            if (m_tokens[i].kind == Token::Unknown && m_tokens[i].group == group)
                begin = i;
    }
    // "2x05 - Title - Episode Title", "Title 2 - Pilot": the title ends at
    // the dash.
    bool episodeBefore = false;
    for (int i = 0; i < begin && !episodeBefore; ++i)
        episodeBefore = m_tokens[i].episodeMarker && !m_tokens[i].enclosed;
    int end = begin;
    while (end < m_tokens.size() && m_tokens[end].kind != Token::Identified) {
        if ((episodeBefore || (m_titleNumber >= 0 && end > m_titleNumber)) && isDash(end))
            break;
        if (m_tokens[end].kind == Token::Bracket) {
            const int after = titleBracketEnd(end);
            if (after < 0)
                break;
            end = after;
            continue;
        }
        ++end;
    }
    m_titleEnd = end;
    while (end > begin && (m_tokens[end - 1].kind == Token::Delimiter || isDash(end - 1)))
        --end;
    QString title = textOf(begin, end, false, true);
    if (title.isEmpty())
        return;
    for (int i = begin; i < end; ++i)
        if (m_tokens[i].kind == Token::Unknown)
            m_tokens[i].kind = Token::Identified;
    // "Office, The" is filed under its second word.
    static const QRegularExpression trailingArticle = caseless(R"(^(.+), (the|a|an)$)");
    if (const auto m = trailingArticle.match(title); m.hasMatch())
        title = m.captured(2) + QLatin1Char(' ') + m.captured(1);
    add(Cat::AnimeTitle, title);
}

void VLReleaseNameScanner::takeLeadingGroupAsTitle()
{
    // "[Title][07][720p]", "[Title].148.[Xvid]": no words but the first
    // bracket's can be the title, so they are the title, not the group.
    if (!m_groupClaimed)
        return;
    const int open = next(-1);
    const QString group = textOf(open + 1, m_leadingGroupEnd, true).trimmed();
    for (qsizetype e = 0; e < m_elements.size(); ++e) {
        if (m_elements[e].category == Cat::ReleaseGroup && m_elements[e].value == group) {
            m_elements.remove(e);
            break;
        }
    }
    m_groupClaimed = false;
    m_titleEnd = m_leadingGroupEnd;
    add(Cat::AnimeTitle, textOf(open + 1, m_leadingGroupEnd, false));
}

void VLReleaseNameScanner::searchReleaseGroup()
{
    if (m_groupClaimed)
        return;
    // A bracket group made only of unknown words: the first one in fan-sub
    // names, which lead with the group; otherwise the last one, behind the
    // language and source tags ("Title - 07 [en_de] [HDTV] [Group]").
    int groupBegin = -1;
    int groupEnd = -1;
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (!isOpenBracket(i) || isQuoteBracket(i))
            continue;
        const int group = m_tokens[i].group;
        int end = i + 1;
        bool onlyUnknown = true;
        bool anyWord = false;
        while (end < m_tokens.size() && m_tokens[end].group == group && m_tokens[end].kind != Token::Bracket) {
            if (m_tokens[end].kind == Token::Identified)
                onlyUnknown = false;
            if (m_tokens[end].kind == Token::Unknown && hasLetter(m_tokens[end].text))
                anyWord = true;
            ++end;
        }
        if (onlyUnknown && anyWord) {
            groupBegin = i + 1;
            groupEnd = end;
            if (m_leadingGroup)
                break;
        }
        i = end;
    }
    if (groupBegin >= 0) {
        const QString text = textOf(groupBegin, groupEnd, true).trimmed();
        for (int j = groupBegin; j < groupEnd; ++j)
            m_tokens[j].kind = Token::Identified;
        add(Cat::ReleaseGroup, text);
        return;
    }
    // "...x264-GROUP": the word after the last hyphen of the name; "Movie
    // (2014) [1080p x265] - Group": a word after a dash that follows the
    // release information.
    const int last = previous(nameEnd());
    if (last > 0 && m_tokens[last].kind == Token::Bracket && !isOpenBracket(last)) {
        searchGroupEndingBracket(last);
        return;
    }
    if (last <= 0 || m_tokens[last].kind != Token::Unknown || m_tokens[last].enclosed)
        return;
    // "[HDTV-720p][x264]-GROUP"
    const int info = previous(last);
    if (m_tokens[last - 1].kind == Token::Delimiter && m_tokens[last - 1].text == QLatin1StringView("-")
        && info >= 0 && (m_tokens[info].releaseInfo || isReleaseInfoBracket(info))) {
        identify(last, Cat::ReleaseGroup, m_tokens[last].text);
        return;
    }
    const int first = gluedRunStart(last); // "... - Group_Name"
    const int dash = previous(first);
    if (dash <= 0 || !isDash(dash) || m_tokens[dash - 1].kind != Token::Delimiter)
        return;
    const int before = previous(dash);
    if (before < 0 || !(m_tokens[before].releaseInfo || isReleaseInfoBracket(before)))
        return;
    for (int i = first; i <= last; ++i)
        if (m_tokens[i].kind == Token::Unknown)
            m_tokens[i].kind = Token::Identified;
    add(Cat::ReleaseGroup, textOf(first, last + 1, true));
}

bool VLReleaseNameScanner::isReleaseInfoBracket(int close) const
{
    // A closing bracket whose words are all found, one of them release
    // information ("[1080p x265]", not "[S01E02]").
    if (close < 0 || m_tokens[close].kind != Token::Bracket || isOpenBracket(close))
        return false;
    bool release = false;
    const int group = m_tokens[close].group;
    for (int i = close - 1; i >= 0 && m_tokens[i].group == group && m_tokens[i].kind != Token::Bracket; --i) {
        if (m_tokens[i].kind == Token::Delimiter)
            continue;
        if (m_tokens[i].kind != Token::Identified || m_tokens[i].episodeMarker)
            return false;
        release = release || m_tokens[i].releaseInfo;
    }
    return release;
}

void VLReleaseNameScanner::searchGroupEndingBracket(int close)
{
    // "(1080p BluRay x265 Silence)": release information, then the group, in
    // the bracket that ends the name.
    const int word = previous(close);
    if (word < 0 || m_tokens[word].kind != Token::Unknown || m_tokens[word].group != m_tokens[close].group
        || !hasLetter(m_tokens[word].text))
        return;
    int release = 0;
    for (int i = previous(word); i >= 0 && m_tokens[i].group == m_tokens[close].group; i = previous(i)) {
        if (m_tokens[i].kind == Token::Bracket)
            break;
        if (!m_tokens[i].releaseInfo)
            return;
        ++release;
    }
    if (release >= 2)
        identify(word, Cat::ReleaseGroup, m_tokens[word].text);
}

void VLReleaseNameScanner::searchEpisodeTitle()
{
    int begin = -1;
    for (int i = std::max(m_titleEnd, 0); i < m_tokens.size() && begin < 0; ++i)
        if (m_tokens[i].kind == Token::Unknown && !m_tokens[i].enclosed && !isDash(i))
            begin = i;
    if (begin < 0)
        return;
    int end = begin;
    while (end < m_tokens.size() && m_tokens[end].kind != Token::Bracket && m_tokens[end].kind != Token::Identified)
        ++end;
    while (end > begin && (m_tokens[end - 1].kind == Token::Delimiter || isDash(end - 1)))
        --end;
    // "The Return (2)": the second part of a story told in two episodes
    bool part = false;
    const int open = next(end - 1);
    if (open >= 0 && open + 2 < m_tokens.size() && isOpenParenthesis(open)
        && isFreeNumber(open + 1) && m_tokens[open + 1].text.size() == 1 && m_tokens[open + 2].kind == Token::Bracket) {
        end = open + 3;
        part = true;
    }
    const QString title = textOf(begin, end, false, part);
    if (!hasLetter(title))
        return;
    // "Title - 12 END": the last episode, no title of its own
    if (title.compare(QLatin1StringView("END"), Qt::CaseInsensitive) == 0
        || title.compare(QLatin1StringView("FIN"), Qt::CaseInsensitive) == 0) {
        m_tokens[begin].kind = Token::Identified;
        return;
    }
    for (int i = begin; i < end; ++i)
        m_tokens[i].kind = Token::Identified;
    add(Cat::EpisodeTitle, title);
}
