/*
 * Turns the TV-series database's JSON replies into plain value structs. Each map() starts from a
 * default-constructed struct and fills it key by key from the mapper it is handed, going straight
 * to the mapper where the wire type is fixed and through the helpers at the top where the service
 * sends numbers as text, relative paths or lists. A bad list makes the mapper fail the reply, yet
 * no map() here checks for that or stops early. A returned struct is therefore no proof that the
 * reply was good.
 */
#include "services/thetvdb/VLTheTVDBModels.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/thetvdb/VLTheTVDBClient.h"

namespace {

// The leading decimal integer of a text; 0 without one or out of range.
qint64 tvdbLeadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    // One sign at most is consumed, and digits must follow it directly: "-12abc" gives -12, while
    // "- 12" and "+-3" give 0.
    if (i < trimmed.size() && (trimmed[i] == QLatin1Char('+') || trimmed[i] == QLatin1Char('-')))
        negative = trimmed[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < trimmed.size() && trimmed[i].isDigit(); ++i) {
        const int digit = trimmed[i].digitValue();
        // Tests before multiplying, since signed overflow is undefined. With value at
        // 922337203685477580 a digit 7 still passes and gives the largest qint64, whereas an 8
        // lowers the bound to 922337203685477579 and the result is 0. The sign is applied only at
        // the end, so the smallest qint64 also gives 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// A number, or the leading integer of a text; 0 when absent or out of range.
qint64 tvdbInteger(VLJSONModelMapper &m, const QString &keyPath)
{
    const std::optional<QJsonValue> found = m.value(keyPath);
    if (!found)
        return 0;
    // Text is parsed here rather than by the mapper, so that trailing characters are tolerated:
    // "45 min" gives 45.
    if (found->isString())
        return tvdbLeadingInteger(found->toString());
    return m.integer(keyPath).value_or(0);
}

quint64 tvdbUnsignedInteger(VLJSONModelMapper &m, const QString &keyPath)
{
    const qint64 value = tvdbInteger(m, keyPath);
    // Negative values become 0, because a plain cast would wrap -1 to 18446744073709551615.
    return value > 0 ? quint64(value) : 0;
}

// A number, or a decimal number in a text; 0 when absent or unreadable.
double decimal(VLJSONModelMapper &m, const QString &keyPath)
{
    const std::optional<QJsonValue> found = m.value(keyPath);
    // Unlike the integer helper, the whole trimmed text must be a number: " 8.5 " gives 8.5, but
    // "8.5/10" gives 0.
    if (found && found->isString())
        return found->toString().trimmed().toDouble();
    return m.real(keyPath);
}

QUrl imageURL(VLJSONModelMapper &m, const QString &keyPath)
{
    // Tells a missing picture from an empty path. Without this test a missing key would resolve to
    // the base address and look like a real image.
    if (!m.value(keyPath))
        return {};
    return VLTheTVDBClient::imagesBaseURL().resolved(QUrl(m.text(keyPath)));
}

QStringList strings(VLJSONModelMapper &m, const QString &keyPath)
{
    QStringList result;
    // All or nothing: for ["A", 7] the "A" already collected is dropped too.
    for (const QJsonValue &element : m.plainArray(keyPath)) {
        if (!element.isString()) {
            m.text(keyPath); // fails the reply: the list must hold texts only
            return {};
        }
        result.append(element.toString());
    }
    return result;
}

QDateTime dateTime(VLJSONModelMapper &m, const QString &keyPath)
{
    const QString text = m.text(keyPath);
    if (text.isEmpty())
        return {};
    // Text in another form gives an invalid QDateTime, as does an impossible date such as
    // "0000-00-00 00:00:00".
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QUrl absoluteURL(VLJSONModelMapper &m, const QString &keyPath)
{
    // Strict parsing rejects malformed text, which the default mode would try to repair. An
    // address without a scheme counts as relative and is dropped, since there is no base to
    // resolve it against.
    const QUrl url(m.text(keyPath), QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

} // namespace

VLTheTVDBSeriesSearchResult VLTheTVDBSeriesSearchResult::map(VLJSONModelMapper &m)
{
    VLTheTVDBSeriesSearchResult s;
    s.seriesId = tvdbInteger(m, QStringLiteral("id"));
    s.seriesName = m.text(QStringLiteral("seriesName"));
    s.aliasNames = strings(m, QStringLiteral("aliases"));
    s.banner = imageURL(m, QStringLiteral("banner"));
    s.overview = m.text(QStringLiteral("overview"));
    s.firstAired = m.date(QStringLiteral("firstAired"));
    s.network = m.text(QStringLiteral("network"));
    s.status = m.text(QStringLiteral("status"));
    return s;
}

VLTheTVDBSeries VLTheTVDBSeries::map(VLJSONModelMapper &m)
{
    VLTheTVDBSeries s;
    s.aliasNames = strings(m, QStringLiteral("aliases"));
    s.airsDayOfWeek = m.text(QStringLiteral("airsDayOfWeek"));
    s.airsTime = m.text(QStringLiteral("airsTime"));
    s.contentRating = m.text(QStringLiteral("rating"));
    s.firstAired = m.date(QStringLiteral("firstAired"));
    s.genres = strings(m, QStringLiteral("genre"));
    s.imdbId = m.text(QStringLiteral("imdbId"));
    s.network = m.text(QStringLiteral("network"));
    s.networkId = m.text(QStringLiteral("networkId"));
    s.overview = m.text(QStringLiteral("overview"));
    s.rating = decimal(m, QStringLiteral("siteRating"));
    s.ratingCount = tvdbUnsignedInteger(m, QStringLiteral("siteRatingCount"));
    s.runtime = m.text(QStringLiteral("runtime"));
    s.seriesId = tvdbInteger(m, QStringLiteral("id"));
    s.seriesName = m.text(QStringLiteral("seriesName"));
    s.status = m.text(QStringLiteral("status"));
    s.added = m.text(QStringLiteral("added"));
    // Kept optional, so an absent number stays distinct from a real 0; ratingCount and seriesId
    // above fall back to 0 instead.
    s.addedBy = m.integer(QStringLiteral("addedBy"));
    s.banner = imageURL(m, QStringLiteral("banner"));
    s.lastUpdated = m.integer(QStringLiteral("lastUpdated"));
    s.poster = imageURL(m, QStringLiteral("poster"));
    s.zap2itId = m.text(QStringLiteral("zap2itId"));
    return s;
}

VLTheTVDBEpisode VLTheTVDBEpisode::map(VLJSONModelMapper &m)
{
    VLTheTVDBEpisode e;
    e.dvdChapter = m.integer(QStringLiteral("dvdChapter"));
    e.dvdDiscId = m.text(QStringLiteral("dvdDiscid"));
    e.dvdEpisodeNumber = m.integer(QStringLiteral("dvdEpisodeNumber"));
    e.dvdSeasonNumber = m.integer(QStringLiteral("dvdSeason"));
    e.directors = strings(m, QStringLiteral("directors"));
    e.episodeName = m.text(QStringLiteral("episodeName"));
    e.episodeNumber = m.unsignedNumber(QStringLiteral("airedEpisodeNumber"));
    e.firstAired = m.date(QStringLiteral("firstAired"));
    e.guestStars = strings(m, QStringLiteral("guestStars"));
    e.imdbId = m.text(QStringLiteral("imdbId"));
    e.overview = m.text(QStringLiteral("overview"));
    e.productionCode = m.text(QStringLiteral("productionCode"));
    e.rating = m.real(QStringLiteral("siteRating"));
    e.ratingCount = m.unsignedNumber(QStringLiteral("siteRatingCount"));
    e.seasonNumber = m.unsignedNumber(QStringLiteral("airedSeason"));
    e.screenwriters = strings(m, QStringLiteral("writers"));
    e.absoluteNumber = m.integer(QStringLiteral("absoluteNumber"));
    e.episodeImage = imageURL(m, QStringLiteral("filename"));
    e.episodeId = m.integer(QStringLiteral("id"));
    e.lastUpdated = m.integer(QStringLiteral("lastUpdated"));
    e.lastUpdatedBy = m.integer(QStringLiteral("lastUpdatedBy"));
    e.seasonId = m.integer(QStringLiteral("airedSeasonID"));
    e.seriesId = m.integer(QStringLiteral("seriesId"));
    e.thumbAdded = m.date(QStringLiteral("thumbAdded"));
    e.thumbAuthor = m.integer(QStringLiteral("thumbAuthor"));
    // The thumb sizes may come as text, so "360" and 360 both give 360.
    e.thumbHeight = tvdbUnsignedInteger(m, QStringLiteral("thumbHeight"));
    e.thumbWidth = tvdbUnsignedInteger(m, QStringLiteral("thumbWidth"));
    e.showURL = absoluteURL(m, QStringLiteral("showUrl"));
    return e;
}

std::optional<QStringList> VLTheTVDBActor::rolesFromString(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isSeparator = [](QChar c) { return c.isSpace() || c == QLatin1Char('|'); };
    // For "|Walter White| Heisenberg|" begin stops at 1 and end at 25, leaving the 24 characters
    // between the outer bars. For "| |" begin runs up to end, and the result is no value rather
    // than a list with one empty role.
    while (begin < end && isSeparator(text[begin]))
        ++begin;
    while (end > begin && isSeparator(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    // Only the outer ends were trimmed: inner blanks stay, and "A||B" gives {"A", "", "B"}. The
    // first and last entries are never blank.
    return text.mid(begin, end - begin).split(QLatin1Char('|'));
}

VLTheTVDBActor VLTheTVDBActor::map(VLJSONModelMapper &m)
{
    VLTheTVDBActor a;
    a.actorId = m.unsignedNumber(QStringLiteral("id"));
    a.image = imageURL(m, QStringLiteral("image"));
    a.imageAdded = dateTime(m, QStringLiteral("imageAdded"));
    a.imageAuthor = m.integer(QStringLiteral("imageAuthor"));
    a.lastUpdated = dateTime(m, QStringLiteral("lastUpdated"));
    a.name = m.text(QStringLiteral("name"));
    // roles has no value both when the key is absent and when its text holds only separators, so a
    // list that is present has at least one entry.
    if (m.value(QStringLiteral("role")))
        a.roles = rolesFromString(m.text(QStringLiteral("role")));
    a.seriesId = m.unsignedNumber(QStringLiteral("seriesId"));
    a.sortOrder = m.unsignedNumber(QStringLiteral("sortOrder"));
    return a;
}

VLTheTVDBImage VLTheTVDBImage::map(VLJSONModelMapper &m)
{
    VLTheTVDBImage i;
    i.url = imageURL(m, QStringLiteral("fileName"));
    i.bannerType = m.text(QStringLiteral("keyType"));
    // The dot steps into a nested object: average and count are members of ratingsInfo.
    i.rating = decimal(m, QStringLiteral("ratingsInfo.average"));
    i.ratingCount = m.unsignedNumber(QStringLiteral("ratingsInfo.count"));
    // A subKey without a leading number gives 0, the same as a real "0", so season alone cannot
    // tell the two apart.
    i.season = tvdbInteger(m, QStringLiteral("subKey"));
    i.thumbnailURL = imageURL(m, QStringLiteral("thumbnail"));
    i.resolution = m.text(QStringLiteral("resolution"));
    i.artworkId = m.integer(QStringLiteral("id"));
    return i;
}
