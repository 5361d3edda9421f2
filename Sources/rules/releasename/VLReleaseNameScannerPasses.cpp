#include "rules/releasename/VLReleaseNameScanner.h"

#include "rules/releasename/VLReleaseNameKeywords.h"

#include <QRegularExpression>

// The passes that find the elements in the tokens: keywords, language tags
// and fixed patterns, episode and season numbers, then the title, the
// release group and the episode title.

namespace {

using Cat = VLReleaseNameCategory;

bool hasLetter(const QString &text)
{
    for (QChar c : text)
        if (c.isLetter())
            return true;
    return false;
}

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
        if (keyword->category == Cat::AnimeType && !m_tokens[i].enclosed && isBeforeDashEpisode(matchedEnd))
            continue; // "[Group] Strike Witches OVA - 02": part of the title
        if (keyword->weak && !m_tokens[i].enclosed) {
            // Outside brackets only in fan-sub names, and never before a year:
            // "Bee.Movie.2007", "The Lego Movie (2014)" are titles.
            const int after = next(matchedEnd);
            const bool free = after < 0 || m_tokens[after].kind == Token::Bracket || isNumber(m_tokens[after].text)
                              || m_tokens[after].kind == Token::Identified;
            if (!m_leadingGroup || !free || previous(i) < 0 || isBeforeYear(matchedEnd))
                continue;
        }
        const QString raw = textOf(i, matchedEnd + 1, true);
        m_tokens[i].text = raw;
        m_tokens.remove(i + 1, matchedEnd - i);
        identify(i, keyword->category, raw);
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

bool VLReleaseNameScanner::matchPrefixedNumber(int index)
{
    // "Episode 01-02", "Vol.01-03", "Season 2": numbers after a separate prefix.
    static const QRegularExpression numbers = caseless(R"(^(\d{1,4})(?:v(\d))?(?:[-~&](\d{1,4})(?:v(\d))?)?$)");
    const int before = previous(index);
    if (before < 0 || m_tokens[before].kind != Token::Unknown)
        return false;
    const auto keyword = VLReleaseNameKeywords::find(m_tokens[before].text);
    const auto match = numbers.match(m_tokens[index].text);
    if (!keyword || !match.hasMatch())
        return false;
    Cat category;
    if (keyword->category == Cat::EpisodePrefix)
        category = Cat::EpisodeNumber;
    else if (keyword->category == Cat::VolumePrefix)
        category = Cat::VolumeNumber;
    else if (keyword->category == Cat::AnimeSeasonPrefix && !isYear(match.captured(1)))
        category = Cat::AnimeSeason; // not "Open.Season.2006"
    else
        return false;
    identify(before, keyword->category, m_tokens[before].text);
    if (category == Cat::VolumeNumber)
        m_tokens[index].kind = Token::Identified;
    else
        markEpisode(index);
    add(category, match.captured(1));
    if (!match.captured(3).isEmpty())
        add(category, match.captured(3));
    for (int group : {2, 4})
        if (!match.captured(group).isEmpty())
            add(Cat::ReleaseVersion, match.captured(group));
    return true;
}

bool VLReleaseNameScanner::matchPartOfTotal(int index)
{
    // "(01 of 10)", "(Part 5 of 10)", "1of13": the episode and the count of
    // episodes.
    static const QRegularExpression compact = caseless(R"(^(\d{1,3})of(\d{1,3})$)");
    const QString &text = m_tokens[index].text;
    if (auto m = compact.match(text); m.hasMatch()) {
        if (m.captured(1).toInt() < 1 || m.captured(1).toInt() > m.captured(2).toInt())
            return false;
        markEpisode(index);
        add(Cat::EpisodeNumber, m.captured(1));
        return true;
    }
    if (!isNumber(text) || text.size() > 3)
        return false;
    const int of = next(index);
    if (of < 0 || m_tokens[of].kind != Token::Unknown || m_tokens[of].group != m_tokens[index].group
        || m_tokens[of].text.compare(QLatin1StringView("of"), Qt::CaseInsensitive) != 0)
        return false;
    const int total = next(of);
    if (!isFreeNumber(total) || m_tokens[total].group != m_tokens[index].group || m_tokens[total].text.size() > 3
        || text.toInt() < 1 || text.toInt() > m_tokens[total].text.toInt())
        return false;
    const int before = previous(index);
    if (before >= 0 && m_tokens[before].kind == Token::Unknown && m_tokens[before].group == m_tokens[index].group) {
        static const QRegularExpression prefix = caseless(R"(^(?:PART|PT|EP|EPISODE)\.?$)");
        if (prefix.match(m_tokens[before].text).hasMatch())
            identify(before, Cat::EpisodePrefix, m_tokens[before].text);
    }
    markEpisode(index);
    markEpisode(of);
    markEpisode(total);
    add(Cat::EpisodeNumber, text);
    return true;
}

bool VLReleaseNameScanner::matchDate(int index)
{
    // The air date of a daily show, "2019.05.03" or "2019-05-03": its year,
    // and no episode numbers from the month or the day.
    static const QRegularExpression joined = caseless(R"(^(\d{4})-(\d{2})-(\d{2})$)");
    auto isDate = [](const QString &year, const QString &month, const QString &day) {
        return isYear(year) && month.size() == 2 && day.size() == 2 && isNumber(month) && isNumber(day)
               && month.toInt() >= 1 && month.toInt() <= 12 && day.toInt() >= 1 && day.toInt() <= 31;
    };
    const QString &text = m_tokens[index].text;
    if (auto m = joined.match(text); m.hasMatch()) {
        if (!isDate(m.captured(1), m.captured(2), m.captured(3)))
            return false;
        identify(index, Cat::AnimeYear, m.captured(1));
        return true;
    }
    const int month = next(index);
    const int day = next(month);
    if (!isFreeNumber(index) || !isFreeNumber(month) || !isFreeNumber(day) || month != index + 2 || day != month + 2
        || !isDate(text, m_tokens[month].text, m_tokens[day].text))
        return false;
    identify(index, Cat::AnimeYear, text);
    m_tokens[month].kind = Token::Identified;
    m_tokens[day].kind = Token::Identified;
    return true;
}

bool VLReleaseNameScanner::matchSeasonEpisodeCode(int index)
{
    // "show.name.701.hdtv", "Seinfeld [406]": season 7, episode 01. Not in
    // fan-sub names, where "[Group] Title - 850" counts episodes.
    const QString &text = m_tokens[index].text;
    if (m_leadingGroup || hasElement(Cat::AnimeSeason) || text.size() != 3 || !isNumber(text)
        || text.front() == QLatin1Char('0'))
        return false;
    markEpisode(index);
    add(Cat::AnimeSeason, text.left(1));
    add(Cat::EpisodeNumber, text.mid(1));
    return true;
}

bool VLReleaseNameScanner::isBeforeYear(int index) const
{
    // "Apollo 13 (1995)", "Blade.Runner.2049.2017": the number before a year
    // belongs to the title.
    int after = next(index);
    if (isOpenBracket(after))
        after = next(after);
    return after >= 0 && m_tokens[after].kind != Token::Bracket && isYear(m_tokens[after].text)
           && (!m_tokens[after].enclosed || (next(after) >= 0 && m_tokens[next(after)].kind == Token::Bracket));
}

bool VLReleaseNameScanner::isBeforeDashEpisode(int index) const
{
    // "[Group] Detective Conan Movie 9 - 01", "Title ED2 - 01": an episode
    // number after a dash follows, so the words before that dash are the
    // title's, not a type or an episode of their own.
    static const QRegularExpression episode = caseless(R"(^\d{1,4}(?:v\d)?$)");
    for (int i = next(index); i >= 0; i = next(i)) {
        if (!isDash(i) || m_tokens[i].enclosed)
            continue;
        const int after = next(i);
        if (after >= 0 && !m_tokens[after].enclosed && m_tokens[after].kind != Token::Bracket
            && (m_tokens[after].kind == Token::Unknown || m_tokens[after].episodeMarker)
            && episode.match(m_tokens[after].text).hasMatch() && !isYear(m_tokens[after].text))
            return true;
    }
    return false;
}

int VLReleaseNameScanner::titleBracketEnd(int open) const
{
    // Words in parentheses inside a title or right after it are the title's:
    // "Shameless (US) - S01E01", "Some Title (Not) Ended", an alternative
    // title as in "Shingeki no Kyojin (Attack on Titan) - 05". A year, a
    // keyword or a number in them ends the title. Returns the token after the
    // closing bracket, or -1.
    if (!isOpenBracket(open) || m_tokens[open].text != QLatin1StringView("("))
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

bool VLReleaseNameScanner::matchEpisodePattern(int index)
{
    static const QRegularExpression seasonEpisode =
        caseless(R"(^S(\d{1,2})[ ._-]?(?:XE|E|X)(\d{1,4})(?:v(\d))?((?:(?:-?E|-|&)\d{1,4})*)$)");
    static const QRegularExpression moreEpisodes = caseless(R"((\d{1,4}))");
    static const QRegularExpression crossed = caseless(R"(^(\d{1,2})x(\d{1,3})(?:v(\d))?(?:-(\d{1,3}))?$)");
    static const QRegularExpression range = caseless(R"(^(\d{1,4})(?:v(\d))?[-~&](\d{1,4})(?:v(\d))?$)");
    static const QRegularExpression versioned = caseless(R"(^(\d{1,4})v(\d{1,2})$)");
    static const QRegularExpression prefixed =
        caseless(R"(^(?:E|EP|EPS|EPISODE|CAPITULO|EPISODIO|FOLGE)\.?(\d{1,4})(?:v(\d))?(?:-(?:E|EP)?(\d{1,4}))?$)");
    static const QRegularExpression hashed = caseless(R"(^#(\d{1,4})$)");
    static const QRegularExpression fractional = caseless(R"(^(\d{1,4}\.5)$)");
    static const QRegularExpression japanese = caseless(R"(^第?(\d{1,4})[話话回集]$|^第(\d{1,4})$)");
    static const QRegularExpression typed = caseless(R"(^(NCOP|NCED|OP|ED|OVA|OAV|ONA|OAD|SP|SPECIAL|PV)(\d{1,2})(?:v(\d))?$)");
    static const QRegularExpression seasonOnly = caseless(R"(^(?:S|SEASON|SAISON)(\d{1,2})$)");
    static const QRegularExpression episodeOnly = caseless(R"(^E(\d{1,4})$)");
    static const QRegularExpression ordinal = caseless(R"(^(\d{1,2})(?:ST|ND|RD|TH)$)");
    static const QRegularExpression volume = caseless(R"(^(?:VOL|VOLUME)\.?(\d{1,3})(?:-(\d{1,3}))?$)");

    const QString text = m_tokens[index].text;
    auto version = [&](const QRegularExpressionMatch &match, int group) {
        if (match.hasCaptured(group) && !match.captured(group).isEmpty())
            add(Cat::ReleaseVersion, match.captured(group));
    };
    auto mark = [&]() { markEpisode(index); };

    if (auto m = seasonEpisode.match(text); m.hasMatch()) {
        mark();
        add(Cat::AnimeSeason, m.captured(1));
        add(Cat::EpisodeNumber, m.captured(2));
        for (auto it = moreEpisodes.globalMatch(m.captured(4)); it.hasNext();)
            add(Cat::EpisodeNumber, it.next().captured(1));
        version(m, 3);
        return true;
    }
    if (auto m = crossed.match(text); m.hasMatch()) {
        mark();
        add(Cat::AnimeSeason, m.captured(1));
        add(Cat::EpisodeNumber, m.captured(2));
        if (m.hasCaptured(4) && !m.captured(4).isEmpty())
            add(Cat::EpisodeNumber, m.captured(4));
        version(m, 3);
        return true;
    }
    if (auto m = range.match(text); m.hasMatch()) {
        const int first = m.captured(1).toInt();
        const int last = m.captured(3).toInt();
        if (first < last && !(isYear(m.captured(1)) && isYear(m.captured(3)))) {
            mark();
            add(Cat::EpisodeNumber, m.captured(1));
            add(Cat::EpisodeNumber, m.captured(3));
            version(m, 2);
            version(m, 4);
            return true;
        }
    }
    if (auto m = versioned.match(text); m.hasMatch()) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        version(m, 2);
        return true;
    }
    if (auto m = prefixed.match(text); m.hasMatch()) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        if (m.hasCaptured(3) && !m.captured(3).isEmpty())
            add(Cat::EpisodeNumber, m.captured(3));
        version(m, 2);
        return true;
    }
    if (auto m = fractional.match(text); m.hasMatch()) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        return true;
    }
    if (auto m = hashed.match(text); m.hasMatch()) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        return true;
    }
    if (auto m = japanese.match(text); m.hasMatch()) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
        return true;
    }
    if (auto m = typed.match(text); m.hasMatch() && (m_tokens[index].enclosed || !isBeforeDashEpisode(index))) {
        mark();
        add(Cat::AnimeType, m.captured(1));
        add(Cat::EpisodeNumber, m.captured(2));
        version(m, 3);
        return true;
    }
    if (auto m = seasonOnly.match(text); m.hasMatch()) {
        mark();
        add(Cat::AnimeSeason, m.captured(1));
        const int after = next(index);
        if (after >= 0 && m_tokens[after].kind == Token::Unknown) {
            if (auto e = episodeOnly.match(m_tokens[after].text); e.hasMatch()) {
                markEpisode(after);
                add(Cat::EpisodeNumber, e.captured(1));
            }
        }
        return true;
    }
    if (auto m = ordinal.match(text); m.hasMatch()) {
        const int after = next(index);
        if (after >= 0 && m_tokens[after].kind == Token::Unknown) {
            const auto keyword = VLReleaseNameKeywords::find(m_tokens[after].text);
            if (keyword && keyword->category == Cat::AnimeSeasonPrefix) {
                mark();
                markEpisode(after);
                add(Cat::AnimeSeason, m.captured(1));
                add(Cat::AnimeSeasonPrefix, m_tokens[after].text);
                return true;
            }
        }
    }
    if (auto m = volume.match(text); m.hasMatch()) {
        m_tokens[index].kind = Token::Identified;
        add(Cat::VolumeNumber, m.captured(1));
        if (m.hasCaptured(2) && !m.captured(2).isEmpty())
            add(Cat::VolumeNumber, m.captured(2));
        return true;
    }
    return false;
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
        if (isResolution(text)) {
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

void VLReleaseNameScanner::searchNumbers()
{
    int firstWord = -1;
    for (int i = 0; i < m_tokens.size() && firstWord < 0; ++i)
        if (m_tokens[i].kind == Token::Unknown && !m_tokens[i].enclosed)
            firstWord = i;

    // A number alone in brackets: a year, else an episode.
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (!isFreeNumber(i) || !m_tokens[i].enclosed || !isOpenBracket(previous(i)))
            continue;
        const int after = next(i);
        if (after < 0 || m_tokens[after].kind != Token::Bracket)
            continue;
        if (isYear(m_tokens[i].text)) {
            if (!hasElement(Cat::AnimeYear))
                identify(i, Cat::AnimeYear, m_tokens[i].text);
        } else if (!hasElement(Cat::EpisodeNumber) && m_tokens[i].text.size() <= 4) {
            // "01 (176)": the number in brackets is the same episode counted otherwise.
            const int before = previous(previous(i));
            if (isFreeNumber(before) && !m_tokens[before].enclosed) {
                // "Show - 204 (16)": season 2, episode 04, the 16th of all,
                // which is never less than the episode of its season.
                const QString &code = m_tokens[before].text;
                const bool seasonCode = code.size() == 3 && code.mid(1).toInt() <= m_tokens[i].text.toInt()
                                        && matchSeasonEpisodeCode(before);
                if (!seasonCode)
                    identify(before, Cat::EpisodeNumber, code);
                identify(i, Cat::EpisodeNumberAlt, m_tokens[i].text);
            } else if (!matchSeasonEpisodeCode(i)) {
                identify(i, Cat::EpisodeNumber, m_tokens[i].text);
            }
        }
    }

    // "Title - 01": a number after a dash.
    if (!hasElement(Cat::EpisodeNumber)) {
        for (int i = 0; i < m_tokens.size(); ++i) {
            if (isFreeNumber(i) && !m_tokens[i].enclosed && i != firstWord && isDash(previous(i))
                && m_tokens[i].text.size() <= 4 && !isYear(m_tokens[i].text)) {
                identify(i, Cat::EpisodeNumber, m_tokens[i].text);
                break;
            }
        }
    }
    // Otherwise the last number that is not a year and not the first word.
    if (!hasElement(Cat::EpisodeNumber)) {
        for (int i = int(m_tokens.size()) - 1; i >= 0; --i) {
            if (isFreeNumber(i) && !m_tokens[i].enclosed && i != firstWord && m_tokens[i].text.size() <= 4
                && !isYear(m_tokens[i].text) && !isBeforeYear(i)) {
                // A code only where release information follows it
                // ("show.701.hdtv"), not in "Naruto 220.mkv".
                const int after = next(i);
                const bool sceneCode =
                    after >= 0 && m_tokens[after].kind == Token::Identified && !m_tokens[after].episodeMarker;
                if (!sceneCode || !matchSeasonEpisodeCode(i))
                    identify(i, Cat::EpisodeNumber, m_tokens[i].text);
                break;
            }
        }
    }
    // A year after the title.
    if (!hasElement(Cat::AnimeYear)) {
        for (int i = 0; i < m_tokens.size(); ++i) {
            if (isFreeNumber(i) && !m_tokens[i].enclosed && i != firstWord && isYear(m_tokens[i].text)
                && !isBeforeYear(i)) {
                identify(i, Cat::AnimeYear, m_tokens[i].text);
                break;
            }
        }
    }
}

void VLReleaseNameScanner::searchTitle()
{
    int begin = -1;
    for (int i = 0; i < m_tokens.size() && begin < 0; ++i)
        if (m_tokens[i].kind == Token::Unknown && !m_tokens[i].enclosed && !isDash(i))
            begin = i;
    if (begin < 0) {
        // "[Group][Title][01]": the title is in the second group of words.
        QList<int> groups;
        for (int i = 0; i < m_tokens.size(); ++i)
            if (m_tokens[i].kind == Token::Unknown && m_tokens[i].enclosed && !groups.contains(m_tokens[i].group))
                groups.append(m_tokens[i].group);
        if (groups.isEmpty())
            return;
        const int group = groups.size() > 1 && m_options.parseReleaseGroup ? groups[1] : groups[0];
        for (int i = 0; i < m_tokens.size() && begin < 0; ++i)
            if (m_tokens[i].kind == Token::Unknown && m_tokens[i].group == group)
                begin = i;
    }
    int end = begin;
    while (end < m_tokens.size() && m_tokens[end].kind != Token::Identified) {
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

void VLReleaseNameScanner::searchReleaseGroup()
{
    // A bracket group made only of unknown words: the first one in fan-sub
    // names, which lead with the group; otherwise the last one, behind the
    // language and source tags ("Title - 07 [en_de] [HDTV] [Group]").
    int groupBegin = -1;
    int groupEnd = -1;
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (!isOpenBracket(i))
            continue;
        const int group = m_tokens[i].group;
        int end = i + 1;
        bool onlyUnknown = true;
        bool anyWord = false;
        while (end < m_tokens.size() && m_tokens[end].group == group && m_tokens[end].kind != Token::Bracket) {
            if (m_tokens[end].kind == Token::Identified)
                onlyUnknown = false;
            if (m_tokens[end].kind == Token::Unknown)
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
    const int last = previous(int(m_tokens.size()));
    if (last <= 0 || m_tokens[last].kind != Token::Unknown || m_tokens[last].enclosed)
        return;
    if (m_tokens[last - 1].kind == Token::Delimiter && m_tokens[last - 1].text == QLatin1StringView("-")
        && previous(last) >= 0 && m_tokens[previous(last)].releaseInfo) {
        identify(last, Cat::ReleaseGroup, m_tokens[last].text);
        return;
    }
    const int dash = previous(last);
    if (dash <= 0 || !isDash(dash) || m_tokens[dash - 1].kind != Token::Delimiter)
        return;
    const int info = previous(dash);
    if (info < 0)
        return;
    bool release = m_tokens[info].releaseInfo;
    if (m_tokens[info].kind == Token::Bracket) {
        const int group = m_tokens[info].group;
        for (int i = info - 1; i >= 0 && m_tokens[i].group == group && m_tokens[i].kind != Token::Bracket; --i) {
            if (m_tokens[i].kind == Token::Delimiter)
                continue;
            if (m_tokens[i].kind != Token::Identified || m_tokens[i].episodeMarker)
                return;
            release = release || m_tokens[i].releaseInfo;
        }
    }
    if (release)
        identify(last, Cat::ReleaseGroup, m_tokens[last].text);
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
    const QString title = textOf(begin, end, false);
    if (!hasLetter(title))
        return;
    for (int i = begin; i < end; ++i)
        m_tokens[i].kind = Token::Identified;
    add(Cat::EpisodeTitle, title);
}
