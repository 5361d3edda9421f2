/*
 * Sends the two requests to the music-video database and maps their JSON to models. Each success
 * callback logs the reply, maps it and returns a closure that calls the caller's success or
 * failure with the outcome. Transport errors and unreadable replies thus both reach the same
 * ModelFailure.
 */
#include "services/imvdb/VLIMVDbClient.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/http/VLSharedClient.h"
#include "services/json/VLJSONModelMapper.h"

#include <QJsonDocument>
#include <QJsonObject>


namespace {

// The status is a fixed 200: the reply itself arrived as a success and only its body was rejected.
VLServiceError imvdbMappingError(const QString &error)
{
    return {VLServiceError::Kind::BadReply, 200,
            QStringLiteral("The music-video database's reply cannot be read: %1").arg(error)};
}

void logResponse(const VLHTTPClient::Response &response)
{
    // Tested first, so the whole reply is not turned into text when verbose logging is off.
    if (VLLogger::isLogging(VLLoggerFlagVerbose))
        (VLLogVerbose)(QStringLiteral("responseObject: %1")
                           .arg(QString::fromUtf8(response.json.toJson(QJsonDocument::Compact))));
}

// Drops the task argument, which the callers' failure callbacks do not take.
VLHTTPClient::Failure forwardIMVDbFailure(VLIMVDbClient::ModelFailure failure)
{
    return [failure = std::move(failure)](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); };
}

} // namespace

std::shared_ptr<VLIMVDbClient> VLIMVDbClient::sharedClient()
{
    return VLSharedClient<VLIMVDbClient>(VLServiceSettings::IMVDb);
}

VLIMVDbClient::VLIMVDbClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL)
{
}

VLURLTaskPtr VLIMVDbClient::searchVideos(const QString &query, VideosSuccess success, ModelFailure failure)
{
    // The null task tells the caller there is nothing to wait for or cancel; the empty success
    // still arrives through deliver().
    if (query.trimmed().isEmpty()) {
        deliver([success = std::move(success)] { success({}); });
        return nullptr;
    }
    // `failure` is copied rather than moved because two callbacks need it: this one for a reply
    // that cannot be mapped, and the forwarder for a failed request.
    return GET(QStringLiteral("search/videos"), {{QStringLiteral("q"), query}}, {},
               [success = std::move(success), failure](const VLURLTaskPtr &, const Response &response) -> Answer {
                   logResponse(response);
                   QString error;
                   const QJsonValue results = response.json.object().value(QStringLiteral("results"));
                   if (auto videos = VLJSONModelMapper::mapArray<VLIMVDbVideo>(results, &error))
                       return [success, videos = std::move(*videos)] { success(videos); };
                   return [failure, error] { failure(imvdbMappingError(error)); };
               },
               forwardIMVDbFailure(failure));
}

VLURLTaskPtr VLIMVDbClient::video(qint64 videoId, VideoSuccess success, ModelFailure failure)
{
    return GET(QStringLiteral("video/%1").arg(videoId),
               {{QStringLiteral("include"), QStringLiteral("sources,credits,featured,popularity,bts,countries")}}, {},
               [success = std::move(success), failure](const VLURLTaskPtr &, const Response &response) -> Answer {
                   logResponse(response);
                   QString error;
                   // For a reply that is not an object, object() would return an empty one, hiding
                   // the difference from a video without fields. The mapper is given a null value
                   // instead.
                   const QJsonValue json = response.json.isObject() ? QJsonValue(response.json.object()) : QJsonValue();
                   if (auto model = VLJSONModelMapper::mapObject<VLIMVDbVideo>(json, &error))
                       return [success, model = std::move(*model)] { success(model); };
                   return [failure, error] { failure(imvdbMappingError(error)); };
               },
               forwardIMVDbFailure(failure));
}
