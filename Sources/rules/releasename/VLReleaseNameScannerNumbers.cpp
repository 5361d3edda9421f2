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
    static const QRegularExpression numbers =
        caseless(R"(^(\d{1,4}(?:\.\d)?[a-c]?)(?:v(\d))?(?:[-~&](\d{1,4})(?:v(\d))?)?$)");
    static const QRegularExpression part = caseless(R"(^(?:PART|PT)$)");
    const int before = previous(index);
    if (before < 0 || m_tokens[before].kind != Token::Unknown)
        return false;
    auto keyword = VLReleaseNameKeywords::find(m_tokens[before].text);
    // "Season Two", "Part Three", "Saison VII" (Roman numerals count seasons
    // only: "Star Wars Episode I" is a title)
    int word = numberWord(m_tokens[index].text, false);
    if (word == 0 && keyword && keyword->category == Cat::AnimeSeasonPrefix)
        word = romanNumber(m_tokens[index].text);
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
    // The air date of a daily show, "2019.05.03", "2019-05-03", or with the
    // year last, "03.05.2019", "05-03-2019": its year, and no episode
    // numbers from the month or the day.
    static const QRegularExpression joined = caseless(R"(^(\d{4})-(\d{2})-(\d{2})$|^(\d{2})-(\d{2})-(\d{4})$)");
    auto isDate = [](const QString &year, const QString &first, const QString &second, bool yearFirst) {
        const int a = first.toInt();
        const int b = second.toInt();
        const bool days = a >= 1 && a <= 31 && b >= 1 && b <= 31 && (yearFirst ? a <= 12 : (a <= 12 || b <= 12));
        return isYear(year) && first.size() == 2 && second.size() == 2 && isNumber(first) && isNumber(second) && days;
    };
    const QString &text = m_tokens[index].text;
    if (auto m = joined.match(text); m.hasMatch()) {
        const bool yearFirst = !m.captured(1).isEmpty();
        const QString year = yearFirst ? m.captured(1) : m.captured(6);
        if (!(yearFirst ? isDate(year, m.captured(2), m.captured(3), true)
                        : isDate(year, m.captured(4), m.captured(5), false)))
            return false;
        identify(index, Cat::AnimeYear, year);
        return true;
    }
    const int second = next(index);
    const int third = next(second);
    if (!isFreeNumber(index) || !isFreeNumber(second) || !isFreeNumber(third) || second != index + 2
        || third != second + 2)
        return false;
    if (isDate(text, m_tokens[second].text, m_tokens[third].text, true)) {
        identify(index, Cat::AnimeYear, text);
        m_tokens[second].kind = Token::Identified;
        m_tokens[third].kind = Token::Identified;
        return true;
    }
    if (isDate(m_tokens[third].text, text, m_tokens[second].text, false)) {
        m_tokens[index].kind = Token::Identified;
        m_tokens[second].kind = Token::Identified;
        identify(third, Cat::AnimeYear, m_tokens[third].text);
        return true;
    }
    return false;
}

bool VLReleaseNameScanner::matchSeasonEpisodeCode(int index)
{
    // "show.name.701.hdtv", "Seinfeld [406]": season 7, episode 01. Not in
    // fan-sub names, where "[Group] Title - 850" counts episodes.
    // "show.name.1012.720p": season 10, episode 12; "show.name.0106.720p":
    // season 1, episode 6.
    const QString &text = m_tokens[index].text;
    const bool paddedSeason = text.size() == 4 && text.at(1) != QLatin1Char('0');
    if (m_leadingGroup || hasElement(Cat::AnimeSeason) || (text.size() != 3 && text.size() != 4) || !isNumber(text)
        || (text.front() == QLatin1Char('0') && !paddedSeason) || isYear(text))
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

void VLReleaseNameScanner::matchEpisodeList(int index, int episode)
{
    // "Title - 05 & 06", "Title - 05+06", "Title - 01 ~ 12", "S01E01+02":
    // the episode of the token at index and the one joined to it.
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
        || m_tokens[after].text.toInt() <= episode)
        return;
    identify(after, Cat::EpisodeNumber, m_tokens[after].text);
}

bool VLReleaseNameScanner::isLeadingCount(int index) const
{
    // A number padded with zeros opens a numbered file; one without padding
    // ("86", "300") may be the title's, so it counts only in a fan-sub name
    // and before a dash with words after it. Title words must follow.
    const QString &text = m_tokens[index].text;
    if (!isFreeNumber(index) || text.size() > 3)
        return false;
    const bool padded = text.size() > 1 && text.front() == QLatin1Char('0');
    int after = next(index);
    const bool dash = isDash(after) && !m_tokens[after].enclosed;
    if (dash)
        after = next(after);
    if (!padded && !(dash && m_leadingGroup))
        return false;
    return after >= 0 && m_tokens[after].kind == Token::Unknown && !m_tokens[after].enclosed && !isDash(after)
           && hasLetter(m_tokens[after].text);
}

int VLReleaseNameScanner::romanNumber(const QString &text)
{
    static const QRegularExpression roman = caseless(R"(^(X{0,2})(IX|IV|V?I{0,3})$)");
    const auto m = roman.match(text);
    if (text.isEmpty() || !m.hasMatch())
        return 0;
    static const char *const units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    int unit = 0;
    while (m.captured(2).compare(QLatin1StringView(units[unit]), Qt::CaseInsensitive) != 0)
        ++unit;
    return 10 * int(m.captured(1).size()) + unit;
}

bool VLReleaseNameScanner::isTitleNumber(int index, bool *beforeDash) const
{
    // "Title Movie 9", "Title Part 2": the number of a film or a part.
    const int before = previous(index);
    static const QRegularExpression counted = caseless(R"(^(?:MOVIE|PART)$)");
    if (before >= 0 && m_tokens[before].kind == Token::Unknown && counted.match(m_tokens[before].text).hasMatch())
        return true;
    // "Title 5 Centimeter", "Title 2 - Pilot": a one-digit number with the
    // title's words after it, not a counted episode ("Title 02 - Pilot").
    const QString &text = m_tokens[index].text;
    if (text.size() != 1 || text == QLatin1StringView("0"))
        return false;
    int after = next(index);
    const bool dash = isDash(after) && !m_tokens[after].enclosed;
    if (dash)
        after = next(after);
    if (after < 0 || m_tokens[after].kind != Token::Unknown || m_tokens[after].enclosed || isDash(after)
        || !hasLetter(m_tokens[after].text))
        return false;
    *beforeDash = dash;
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
    static const QRegularExpression episode = caseless(R"(^\d{1,4}(?:\.\d{1,2}|[a-c])?(?:v\d)?$)");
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
    // Numbers may carry a letter ("01b", "111C": the parts of a split
    // episode) or a decimal part ("07.5", "04.1").
    static const QRegularExpression seasonEpisode =
        caseless(R"(^S(\d{1,4})[ ._-]?(?:XE|EP|E|X)(\d{1,4})(?:v(\d))?((?:(?:-?EP?|-|&)\d{1,4})*)$)");
    static const QRegularExpression moreEpisodes = caseless(R"((\d{1,4}))");
    static const QRegularExpression crossed =
        caseless(R"(^(\d{1,2}|(?:19|20)\d\d)x(\d{1,3})(?:v(\d))?((?:[-x]\d{1,3})*)$)");
    static const QRegularExpression range = caseless(R"(^(\d{1,4})(?:v(\d))?[-~&](\d{1,4})(?:v(\d))?$)");
    static const QRegularExpression versioned = caseless(R"(^(\d{1,4})v(\d{1,2})$)");
    static const QRegularExpression prefixed =
        caseless(R"(^(?:E|EP|EPS|EPISODE|CAPITULO|EPISODIO|FOLGE)\.?(\d{1,4}(?:\.\d)?[a-c]?)(?:v(\d))?)"
                 R"((?:-(?:E|EP)?(\d{1,4}))?$)");
    static const QRegularExpression hashed = caseless(R"(^#(\d{1,4}[a-c]?)(?:v(\d))?(?:-(\d{1,4})(?:v(\d))?)?$)");
    static const QRegularExpression fractional = caseless(R"(^(\d{1,4}\.5)(?:v(\d))?$)");
    static const QRegularExpression japanese = caseless(R"(^第?(\d{1,4})[話话回集]$|^第(\d{1,4})$)");
    static const QRegularExpression typed =
        caseless(R"(^(NCOP|NCED|OP|ED|OVA|OAV|ONA|OAD|SP|SPECIAL|PV|EX)(\d{1,2}[a-c]?)(?:v(\d))?$)");
    static const QRegularExpression seasonOnly = caseless(R"(^(?:S|SEASON|SAISON)(\d{1,2})$)");
    static const QRegularExpression episodeOnly = caseless(R"(^E(\d{1,4})$)");
    static const QRegularExpression ordinal = caseless(R"(^(\d{1,2})(?:ST|ND|RD|TH)$)");
    static const QRegularExpression japaneseSeason = caseless(R"(^第(\d{1,2})期$)");
    static const QRegularExpression volume = caseless(R"(^(?:VOL|VOLUME)\.?(\d{1,3})(?:-(\d{1,3}))?$)");

    const QString text = m_tokens[index].text;
    const bool enclosed = m_tokens[index].enclosed;
    auto version = [&](const QRegularExpressionMatch &match, int group) {
        if (match.hasCaptured(group) && !match.captured(group).isEmpty())
            add(Cat::ReleaseVersion, match.captured(group));
    };
    auto mark = [&]() { markEpisode(index); };
    // "Show Ep 2x03": the prefix of the marker.
    auto markPrefix = [&]() {
        const int before = previous(index);
        if (before < 0 || m_tokens[before].kind != Token::Unknown || m_tokens[before].enclosed != enclosed)
            return;
        const auto keyword = VLReleaseNameKeywords::find(m_tokens[before].text);
        if (keyword && keyword->category == Cat::EpisodePrefix)
            identify(before, Cat::EpisodePrefix, m_tokens[before].text);
    };

    // A season and episode may repeat ("S01E02.S01E03"); they say more than
    // any other number, so they are taken wherever they stand.
    if (auto m = seasonEpisode.match(text); m.hasMatch()) {
        mark();
        markPrefix();
        add(Cat::AnimeSeason, m.captured(1));
        add(Cat::EpisodeNumber, m.captured(2));
        for (auto it = moreEpisodes.globalMatch(m.captured(4)); it.hasNext();)
            add(Cat::EpisodeNumber, it.next().captured(1));
        version(m, 3);
        matchEpisodeList(index, VLReleaseNameParser::values(m_elements, Cat::EpisodeNumber).constLast().toInt());
        return true;
    }
    if (auto m = crossed.match(text); m.hasMatch()) {
        mark();
        markPrefix();
        add(Cat::AnimeSeason, m.captured(1));
        add(Cat::EpisodeNumber, m.captured(2));
        for (auto it = moreEpisodes.globalMatch(m.captured(4)); it.hasNext();)
            add(Cat::EpisodeNumber, it.next().captured(1));
        version(m, 3);
        return true;
    }
    // The other forms give the episode only where none was found before
    // ("S02E06.eps2.4.title" has one episode, not two).
    const bool episodeFound = hasElement(Cat::EpisodeNumber);
    if (auto m = range.match(text); m.hasMatch() && !episodeFound) {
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
    if (auto m = versioned.match(text); m.hasMatch() && !episodeFound) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        version(m, 2);
        return true;
    }
    if (auto m = prefixed.match(text); m.hasMatch() && !episodeFound) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        if (m.hasCaptured(3) && !m.captured(3).isEmpty())
            add(Cat::EpisodeNumber, m.captured(3));
        version(m, 2);
        return true;
    }
    // "Title 3.5 - 04": a number of the title before the episode.
    if (auto m = fractional.match(text); m.hasMatch() && !episodeFound && (enclosed || !isBeforeDashEpisode(index))) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        version(m, 2);
        return true;
    }
    if (auto m = hashed.match(text); m.hasMatch() && !episodeFound) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1));
        if (m.hasCaptured(3) && !m.captured(3).isEmpty())
            add(Cat::EpisodeNumber, m.captured(3));
        version(m, 2);
        version(m, 4);
        return true;
    }
    if (auto m = japanese.match(text); m.hasMatch() && !episodeFound) {
        mark();
        add(Cat::EpisodeNumber, m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
        return true;
    }
    if (auto m = typed.match(text); m.hasMatch() && !episodeFound && (enclosed || !isBeforeDashEpisode(index))) {
        mark();
        add(Cat::AnimeType, m.captured(1));
        add(Cat::EpisodeNumber, m.captured(2));
        version(m, 3);
        return true;
    }
    // "Title S2 - 01", "Title Season 2 - 01": a season mark before the
    // episode is the season in every form, never a word of the title.
    if (auto m = seasonOnly.match(text); m.hasMatch()) {
        mark();
        add(Cat::AnimeSeason, m.captured(1));
        // "S01 E02", "S01.E02.E03"
        for (int after = next(index); after >= 0 && m_tokens[after].kind == Token::Unknown; after = next(after)) {
            const auto e = episodeOnly.match(m_tokens[after].text);
            if (!e.hasMatch())
                break;
            markEpisode(after);
            add(Cat::EpisodeNumber, e.captured(1));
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
    // The first word is the title's, even a number ("86 - 01"), unless all
    // words outside brackets are numbers and the title is in a bracket:
    // "[Title].148.[Xvid]".
    int firstWord = -1;
    bool lettersOutside = false;
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (m_tokens[i].kind != Token::Unknown || m_tokens[i].enclosed)
            continue;
        if (firstWord < 0)
            firstWord = i;
        lettersOutside = lettersOutside || hasLetter(m_tokens[i].text);
    }
    if (!lettersOutside && m_leadingGroup)
        firstWord = -1;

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
            const QString &text = m_tokens[i].text;
            const bool number = (isFreeNumber(i) && text.size() <= 4 && !isYear(text))
                                || (m_tokens[i].kind == Token::Unknown && isPartialEpisode(text));
            if (number && !m_tokens[i].enclosed && i != firstWord && isDash(previous(i))) {
                identify(i, Cat::EpisodeNumber, m_tokens[i].text);
                matchEpisodeList(i, m_tokens[i].text.toInt());
                break;
            }
        }
    }
    // "01 - Episode Name", "[Group] 06 Title [720p]", "[Group] 12 - Title":
    // a count before the title.
    if (!hasElement(Cat::EpisodeNumber) && firstWord >= 0 && isLeadingCount(firstWord))
        identify(firstWord, Cat::EpisodeNumber, m_tokens[firstWord].text);
    // Otherwise the last number that is not a year and not the first word,
    // before the release information ("DTS-HD.MA5.1" ends in no episode).
    if (!hasElement(Cat::EpisodeNumber)) {
        int releaseInfo = 0;
        while (releaseInfo < m_tokens.size() && !(m_tokens[releaseInfo].releaseInfo && !m_tokens[releaseInfo].enclosed))
            ++releaseInfo;
        for (int i = releaseInfo - 1; i >= 0; --i) {
            // "[Group] Title 01b [720p]": one part of a split episode
            const QString &text = m_tokens[i].text;
            if (m_tokens[i].kind == Token::Unknown && !m_tokens[i].enclosed && i != firstWord && isPartialEpisode(text)
                && text.back().isLetter()) {
                identify(i, Cat::EpisodeNumber, text);
                break;
            }
            if (isFreeNumber(i) && !m_tokens[i].enclosed && i != firstWord && m_tokens[i].text.size() <= 4
                && !isYear(m_tokens[i].text) && !isBeforeYear(i)) {
                // "Title 2 - Pilot": the title ends at the dash
                bool beforeDash = false;
                if (isTitleNumber(i, &beforeDash)) {
                    m_titleNumber = beforeDash ? i : -1;
                    break;
                }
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
