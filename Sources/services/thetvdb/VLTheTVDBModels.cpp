#include "services/thetvdb/VLTheTVDBModels.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/thetvdb/VLTheTVDBClient.h"

namespace {

qint64 leadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == QLatin1Char('+') || trimmed[i] == QLatin1Char('-')))
        negative = trimmed[i++] == QLatin1Char('-');
    qint64 value = 0;
    while (i < trimmed.size() && trimmed[i].isDigit() && value < (std::numeric_limits<qint64>::max() - 9) / 10)
        value = value * 10 + trimmed[i++].digitValue();
    return negative ? -value : value;
}

// A number, or the leading integer of a text; 0 when absent.
qint64 integer(VLJSONModelMapper &m, const QString &keyPath)
{
    const std::optional<QJsonValue> found = m.value(keyPath);
    if (!found)
        return 0;
    if (found->isString())
        return leadingInteger(found->toString());
    return qint64(m.real(keyPath));
}

quint64 unsignedInteger(VLJSONModelMapper &m, const QString &keyPath)
{
    const qint64 value = integer(m, keyPath);
    return value > 0 ? quint64(value) : 0;
}

// A number, or a decimal number in a text; 0 when absent or unreadable.
double decimal(VLJSONModelMapper &m, const QString &keyPath)
{
    const std::optional<QJsonValue> found = m.value(keyPath);
    if (found && found->isString())
        return found->toString().trimmed().toDouble();
    return m.real(keyPath);
}

QUrl imageURL(VLJSONModelMapper &m, const QString &keyPath)
{
    if (!m.value(keyPath))
        return {};
    return VLTheTVDBClient::imagesBaseURL().resolved(QUrl(m.text(keyPath)));
}

QStringList strings(VLJSONModelMapper &m, const QString &keyPath)
{
    QStringList result;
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
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QUrl absoluteURL(VLJSONModelMapper &m, const QString &keyPath)
{
    const QUrl url(m.text(keyPath), QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

} // namespace

VLTheTVDBSeriesSearchResult VLTheTVDBSeriesSearchResult::map(VLJSONModelMapper &m)
{
    VLTheTVDBSeriesSearchResult s;
    s.seriesId = integer(m, QStringLiteral("id"));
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
    s.ratingCount = unsignedInteger(m, QStringLiteral("siteRatingCount"));
    s.runtime = m.text(QStringLiteral("runtime"));
    s.seriesId = integer(m, QStringLiteral("id"));
    s.seriesName = m.text(QStringLiteral("seriesName"));
    s.status = m.text(QStringLiteral("status"));
    s.added = m.text(QStringLiteral("added"));
    s.addedBy = m.number(QStringLiteral("addedBy"));
    s.banner = imageURL(m, QStringLiteral("banner"));
    s.lastUpdated = m.number(QStringLiteral("lastUpdated"));
    s.poster = imageURL(m, QStringLiteral("poster"));
    s.zap2itId = m.text(QStringLiteral("zap2itId"));
    return s;
}

VLTheTVDBEpisode VLTheTVDBEpisode::map(VLJSONModelMapper &m)
{
    VLTheTVDBEpisode e;
    e.dvdChapter = m.number(QStringLiteral("dvdChapter"));
    e.dvdDiscId = m.text(QStringLiteral("dvdDiscid"));
    e.dvdEpisodeNumber = m.number(QStringLiteral("dvdEpisodeNumber"));
    e.dvdSeasonNumber = m.number(QStringLiteral("dvdSeason"));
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
    e.absoluteNumber = m.number(QStringLiteral("absoluteNumber"));
    e.episodeImage = imageURL(m, QStringLiteral("filename"));
    e.episodeId = m.number(QStringLiteral("id"));
    e.lastUpdated = m.number(QStringLiteral("lastUpdated"));
    e.lastUpdatedBy = m.number(QStringLiteral("lastUpdatedBy"));
    e.seasonId = m.number(QStringLiteral("airedSeasonID"));
    e.seriesId = m.number(QStringLiteral("seriesId"));
    e.thumbAdded = m.date(QStringLiteral("thumbAdded"));
    e.thumbAuthor = m.number(QStringLiteral("thumbAuthor"));
    e.thumbHeight = unsignedInteger(m, QStringLiteral("thumbHeight"));
    e.thumbWidth = unsignedInteger(m, QStringLiteral("thumbWidth"));
    e.showURL = absoluteURL(m, QStringLiteral("showUrl"));
    return e;
}

std::optional<QStringList> VLTheTVDBActor::rolesFromString(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isSeparator = [](QChar c) { return c.isSpace() || c == QLatin1Char('|'); };
    while (begin < end && isSeparator(text[begin]))
        ++begin;
    while (end > begin && isSeparator(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    return text.mid(begin, end - begin).split(QLatin1Char('|'));
}

VLTheTVDBActor VLTheTVDBActor::map(VLJSONModelMapper &m)
{
    VLTheTVDBActor a;
    a.actorId = m.unsignedNumber(QStringLiteral("id"));
    a.image = imageURL(m, QStringLiteral("image"));
    a.imageAdded = dateTime(m, QStringLiteral("imageAdded"));
    a.imageAuthor = m.number(QStringLiteral("imageAuthor"));
    a.lastUpdated = dateTime(m, QStringLiteral("lastUpdated"));
    a.name = m.text(QStringLiteral("name"));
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
    i.rating = decimal(m, QStringLiteral("ratingsInfo.average"));
    i.ratingCount = m.unsignedNumber(QStringLiteral("ratingsInfo.count"));
    i.season = integer(m, QStringLiteral("subKey"));
    i.thumbnailURL = imageURL(m, QStringLiteral("thumbnail"));
    i.resolution = m.text(QStringLiteral("resolution"));
    i.artworkId = m.number(QStringLiteral("id"));
    return i;
}
