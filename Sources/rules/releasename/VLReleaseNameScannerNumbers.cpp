#include "rules/releasename/VLReleaseNameScanner.h"

#include "rules/releasename/VLReleaseNameKeywords.h"

#include <QRegularExpression>

// The passes that find episode, season and volume numbers: markers such as
// "S01E02", "1x02", "Ep 05" or "第03話", numbers after a prefix, counts
// ("3 of 6"), air dates, scene codes ("701") and plain numbers after a dash.

namespace {

using Cat = VLReleaseNameCategory;

} // namespace

bool VLReleaseNameScanner::matchPrefixedNumber(int index)
{
    // "Episode 01-02", "Vol.01-03", "Season 2": numbers after a separate prefix.
    static const QRegularExpression numbers = caseless(R"(^(\d{1,4})(?:v(\d))?(?:[-~&](\d{1,4})(?:v(\d))?)?$)");
    static const QRegularExpression part = caseless(R"(^(?:PART|PT)$)");
    const int before = previous(index);
    if (before < 0 || m_tokens[before].kind != Token::Unknown)
        return false;
    auto keyword = VLReleaseNameKeywords::find(m_tokens[before].text);
    // "Season Two", "Part Three"
    const int word = numberWord(m_tokens[index].text, false);
    const QString text = word > 0 ? QString::number(word) : m_tokens[index].text;
    const auto match = numbers.match(text);
    if (!match.hasMatch())
        return false;
    // "Wild.Coasts.Part.3.720p": a part of a documentary series, but not
    // of a film ("Part.2.2011") or a title ("Title Part 2 - 05").
    const bool isPart = !keyword && part.match(m_tokens[before].text).hasMatch();
    if (isPart
        && (m_tokens[index].enclosed || hasElement(Cat::EpisodeNumber) || hasElement(Cat::AnimeSeason)
            || isBeforeYear(index) || isBeforeDashEpisode(index) || !match.captured(3).isEmpty()))
        return false;
    if (isPart)
        keyword = VLReleaseNameKeywords::Keyword{Cat::EpisodePrefix};
    if (!keyword)
        return false;
    // "Kill Bill Vol. 1 (2003)" is a title; "S01E01 - Folge 1" an episode
    // title.
    if ((keyword->category == Cat::VolumePrefix && isBeforeYear(index))
        || (keyword->category == Cat::EpisodePrefix && hasElement(Cat::EpisodeNumber)))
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
    // "show.name.1012.720p": season 10, episode 12.
    const QString &text = m_tokens[index].text;
    if (m_leadingGroup || hasElement(Cat::AnimeSeason) || (text.size() != 3 && text.size() != 4) || !isNumber(text)
        || text.front() == QLatin1Char('0') || isYear(text))
        return false;
    markEpisode(index);
    add(Cat::AnimeSeason, text.chopped(2));
    add(Cat::EpisodeNumber, text.right(2));
    return true;
}

int VLReleaseNameScanner::numberWord(const QString &text, bool ordinal)
{
    static const char *const cardinals[] = {"ONE", "TWO", "THREE", "FOUR", "FIVE",
                                            "SIX", "SEVEN", "EIGHT", "NINE", "TEN"};
    static const char *const ordinals[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "FIFTH",
                                           "SIXTH", "SEVENTH", "EIGHTH", "NINTH", "TENTH"};
    for (int n = 0; n < 10; ++n)
        if (text.compare(QLatin1StringView(ordinal ? ordinals[n] : cardinals[n]), Qt::CaseInsensitive) == 0)
            return n + 1;
    return 0;
}

bool VLReleaseNameScanner::isAfterEpisodeMarker(int index) const
{
    // The number in brackets right behind "S02E01" or "2x01".
    static const QRegularExpression episode = caseless(R"(^(?:S\d{1,2}[ ._-]?E|\d{1,2}X|E)\d)");
    const int open = previous(index);
    const int marker = previous(open);
    return isOpenBracket(open) && marker >= 0 && m_tokens[marker].episodeMarker && !m_tokens[marker].enclosed
           && episode.match(m_tokens[marker].text).hasMatch();
}

void VLReleaseNameScanner::matchEpisodeList(int index)
{
    // "Title - 05 & 06", "Title - 05+06", "Title - 01 ~ 12": the episode
    // after the dash and the one joined to it.
    int after = index + 1;
    bool joined = false;
    for (; after < m_tokens.size() && m_tokens[after].kind == Token::Delimiter; ++after)
        joined = joined || m_tokens[after].text == QLatin1StringView("&")
                 || m_tokens[after].text == QLatin1StringView("+");
    if (!joined && after < m_tokens.size() && m_tokens[after].kind == Token::Unknown
        && m_tokens[after].text == QLatin1StringView("~")) {
        joined = true;
        m_tokens[after].kind = Token::Identified;
        after = next(after);
    }
    if (!joined || !isFreeNumber(after) || m_tokens[after].enclosed || m_tokens[after].text.size() > 4
        || m_tokens[after].text.toInt() <= m_tokens[index].text.toInt())
        return;
    identify(after, Cat::EpisodeNumber, m_tokens[after].text);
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
    static const QRegularExpression fractional = caseless(R"(^(\d{1,4}\.5)(?:v(\d))?$)");
    static const QRegularExpression japanese = caseless(R"(^第?(\d{1,4})[話话回集]$|^第(\d{1,4})$)");
    static const QRegularExpression typed = caseless(R"(^(NCOP|NCED|OP|ED|OVA|OAV|ONA|OAD|SP|SPECIAL|PV)(\d{1,2})(?:v(\d))?$)");
    static const QRegularExpression seasonOnly = caseless(R"(^(?:S|SEASON|SAISON)(\d{1,2})$)");
    static const QRegularExpression episodeOnly = caseless(R"(^E(\d{1,4})$)");
    static const QRegularExpression ordinal = caseless(R"(^(\d{1,2})(?:ST|ND|RD|TH)$)");
    static const QRegularExpression japaneseSeason = caseless(R"(^第(\d{1,2})期$)");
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
        version(m, 2);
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
    if (auto m = japaneseSeason.match(text); m.hasMatch()) {
        mark();
        add(Cat::AnimeSeason, m.captured(1));
        return true;
    }
    // "2nd Season", "Second Season"
    const int ordinalWord = numberWord(text, true);
    if (auto m = ordinal.match(text); m.hasMatch() || ordinalWord > 0) {
        const int after = next(index);
        if (after >= 0 && m_tokens[after].kind == Token::Unknown) {
            const auto keyword = VLReleaseNameKeywords::find(m_tokens[after].text);
            if (keyword && keyword->category == Cat::AnimeSeasonPrefix) {
                mark();
                markEpisode(after);
                add(Cat::AnimeSeason, ordinalWord > 0 ? QString::number(ordinalWord) : m.captured(1));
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
        } else if (isAfterEpisodeMarker(i) && m_tokens[i].text.size() <= 4) {
            // "S02E01 (25)": the episode counted over all seasons.
            identify(i, Cat::EpisodeNumberAlt, m_tokens[i].text);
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
                matchEpisodeList(i);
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
            // "[Group] Overdrive 2099 - 03": a number of the title
            if (isFreeNumber(i) && !m_tokens[i].enclosed && i != firstWord && isYear(m_tokens[i].text)
                && !isBeforeYear(i) && !(m_leadingGroup && isBeforeDashEpisode(i))) {
                identify(i, Cat::AnimeYear, m_tokens[i].text);
                break;
            }
        }
    }
}
