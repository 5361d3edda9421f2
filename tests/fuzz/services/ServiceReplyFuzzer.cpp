// libFuzzer target for the online services' replies, read the way their
// clients read them: a first byte picks a JSON reply (every service's models:
// the TV-series and movie databases, the store, the TV-app catalogue, the
// music-video database, the subtitle results), an XML reply of the chapter
// database (the XML-to-dictionary reader and the chapter sets) or an XML-RPC
// reply of the subtitle service (the decoder and the subtitle results).
#include "services/appletv/VLAppleTVModels.h"
#include "services/chapterdb/VLChapterInfo.h"
#include "services/chapterdb/VLXMLDictionaryReader.h"
#include "services/imvdb/VLIMVDbModels.h"
#include "services/itunesstore/VLiTunesStoreResult.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"
#include "services/opensubtitles/VLXMLRPCCodec.h"
#include "services/themoviedb/VLTheMovieDBClient.h"
#include "services/themoviedb/VLTheMovieDBModels.h"
#include "services/thetvdb/VLTheTVDBClient.h"
#include "services/thetvdb/VLTheTVDBModels.h"

#include <VLMedia/VLChapterTrack.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

// The models resolve image paths against their clients' image addresses; the
// clients (HTTP and settings) are not part of this target.
QUrl VLTheTVDBClient::imagesBaseURL()
{
    return QUrl(QStringLiteral("https://images.invalid/banners/"));
}

QUrl VLTheMovieDBClient::imagesBaseURL()
{
    return QUrl(QStringLiteral("https://images.invalid/t/p/"));
}

namespace {

template <class Model>
void mapReply(const QJsonValue &json)
{
    QString error;
    (void)VLJSONModelMapper::mapObject<Model>(json, &error);
    (void)VLJSONModelMapper::mapArray<Model>(json, &error);
}

void readJSON(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue json = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    mapReply<VLTheTVDBSeriesSearchResult>(json);
    mapReply<VLTheTVDBSeries>(json);
    mapReply<VLTheTVDBEpisode>(json);
    mapReply<VLTheTVDBActor>(json);
    mapReply<VLTheTVDBImage>(json);
    mapReply<VLTheMovieDBMovie>(json);
    mapReply<VLTheMovieDBTVShow>(json);
    mapReply<VLTheMovieDBTVSeason>(json);
    mapReply<VLTheMovieDBTVEpisode>(json);
    mapReply<VLTheMovieDBLookupResult>(json);
    mapReply<VLiTunesStoreResult>(json);
    mapReply<VLAppleTVCanvas>(json);
    mapReply<VLIMVDbVideo>(json);
    mapReply<VLOpenSubtitlesSubtitleInfo>(json);
    QString error;
    (void)VLAppleTVItem::mapArray(json, &error);
}

void readChapterSets(const QByteArray &bytes)
{
    const std::optional<QVariantMap> document = VLXMLDictionaryReader::dictionaryWithData(bytes);
    if (!document)
        return;
    // A search answer's sets under "results", or one set.
    QVariantList sets = document->value(QStringLiteral("results")).toMap().value(QStringLiteral("chapterInfo")).toList();
    sets.append(document->value(QStringLiteral("chapterInfo")));
    for (const QVariant &set : sets) {
        QString error;
        const std::optional<VLChapterInfo> info =
            VLJSONModelMapper::mapObject<VLChapterInfo>(QJsonObject::fromVariantMap(set.toMap()), &error);
        if (info) {
            (void)info->chapterTrack();
            (void)info->displayDescription();
        }
    }
}

void readSubtitleResults(const QByteArray &bytes)
{
    VLError error;
    const std::optional<QVariant> reply = VLXMLRPCCodec::decodeMethodResponse(bytes, &error);
    if (!reply)
        return;
    const QVariant data = reply->toMap().value(QStringLiteral("data"));
    QString mapError;
    if (const auto subtitles = VLJSONModelMapper::mapArray<VLOpenSubtitlesSubtitleInfo>(QJsonValue::fromVariant(data), &mapError))
        for (const VLOpenSubtitlesSubtitleInfo &subtitle : *subtitles)
            (void)subtitle.toVariantMap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: readJSON(bytes); break;
    case 1: readChapterSets(bytes); break;
    default: readSubtitleResults(bytes); break;
    }
    return 0;
}
