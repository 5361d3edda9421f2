/*
 * Calls the OpenSubtitles XML-RPC service and turns its replies into typed results. Every call
 * ends up in send, which encodes it, posts it, decodes the reply and checks the status inside it.
 * Calls that need a session go through callWithToken, which gets the token from m_tokens, puts it
 * first in the parameters and lets send ask for one more try after a refusal. Reply handlers read
 * the data and return an Answer, the function that then tells the caller. Downloads are also
 * unpacked and written to the caches folder before the caller hears of them.
 */
#include "services/opensubtitles/VLOpenSubtitlesClient.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/opensubtitles/VLXMLRPCCodec.h"
#include "services/http/VLSharedClient.h"

#include <VLMedia/metadata/VLLanguageCodes.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <zlib.h>


namespace {

constexpr int HTTPUnauthorized = 401;
// NSFileWriteUnknownError: a folder or file that cannot be written.
constexpr int FileWriteError = 512;
constexpr const char *MapperErrorDomain = "VLJSONModelMapperErrorDomain";

VLError makeError(const char *domain, int64_t code, const QString &description)
{
    return VLError(QString::fromLatin1(domain), code, {{QString::fromLatin1(VLLocalizedDescriptionKey), description}});
}

VLError invalidReply(const QString &description)
{
    return makeError(VLCocoaErrorDomain, VLOpenSubtitlesClient::InvalidReplyError, description);
}

// Cancellation gets its own domain and code, which isCancellation looks for. Everything else lands
// in the HTTP domain: a 503 reply keeps code 503, while a failure without an HTTP status, such as
// a timeout, gets code 0.
VLError errorFromServiceError(const VLServiceError &error)
{
    if (error.isCancelled())
        return makeError(VLCocoaErrorDomain, VLUserCancelledError, error.description());
    const int code = error.kind == VLServiceError::Kind::HTTPStatus ? error.statusCode : 0;
    return makeError(VLOpenSubtitlesClient::HTTPErrorDomain, code, error.userDescription(QStringLiteral("OpenSubtitles")));
}

bool isCancellation(const VLError &error)
{
    // A code means something only within its domain, so both must match.
    return error.domain() == QLatin1String(VLCocoaErrorDomain) && error.code() == VLUserCancelledError;
}

// The parameters as they may be logged: secrets masked.
QString loggableParameters(const QVariantList &parameters, const QList<int> &secretParameters)
{
    // Works on a copy, so the parameters that are sent stay whole. Positions count in the list as
    // sent, where callWithToken has already put the token at 0; positions past the end are
    // skipped.
    QVariantList masked = parameters;
    for (int index : secretParameters) {
        if (index < masked.size())
            masked[index] = QStringLiteral("<redacted>");
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(masked)).toJson(QJsonDocument::Compact));
}

QString loggableReply(const QVariant &reply)
{
    // Only maps and lists have a JSON document form; any other reply is logged as empty text.
    return QString::fromUtf8(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact));
}

// The leading integer of a status text such as "401 Unauthorized"; 0 without one.
int statusCode(const QString &status)
{
    static const QRegularExpression leadingNumber(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = leadingNumber.match(status);
    // A number too large for int also gives 0, since toInt returns 0 on failure.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The service's verdict on a decoded reply: a "status" other than "200 OK" fails.
VLError statusError(const QVariant &reply)
{
    // A reply that is no map, or a map without "status", counts as accepted, and the call's own
    // handler judges its contents.
    if (reply.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap members = reply.toMap();
    const auto status = members.constFind(QStringLiteral("status"));
    if (status == members.constEnd())
        return {};
    const QString text = status->toString();
    if (text == QStringLiteral("200 OK"))
        return {};
    // "401 Unauthorized" becomes code 401 in ErrorDomain, the pair send looks for to recognise a
    // refused token.
    return makeError(VLOpenSubtitlesClient::ErrorDomain, statusCode(text), text);
}

} // namespace

std::shared_ptr<VLOpenSubtitlesClient> VLOpenSubtitlesClient::sharedClient()
{
    return VLSharedClient<VLOpenSubtitlesClient>(VLServiceSettings::OpenSubtitles);
}

// The login callback holds a plain this: shared_from_this cannot be used in a constructor, and a
// shared pointer stored in m_tokens would keep the client alive in a cycle.
VLOpenSubtitlesClient::VLOpenSubtitlesClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL, ResponseSerializer::Raw)
    // After a failed login the calls still go out, with the empty token.
    , m_tokens(std::make_shared<VLTokenSession>(TokenLifetimeSeconds, VLTokenSession::FailedLogin::ForgetsToken,
                                                [this](VLTokenSession::LoginDone done) { anonymousLogin(std::move(done)); }))
{
}

QString VLOpenSubtitlesClient::userAgent()
{
    return QStringLiteral("Vidlore %1").arg(QStringLiteral(VIDLORE_VERSION));
}

QString VLOpenSubtitlesClient::subtitlesFolder()
{
    // Without a caches location the result is a null string, which downloadSubtitles must check
    // before it builds a path.
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return caches.isEmpty() ? QString() : caches + QStringLiteral("/Subtitles");
}

// ---- Transport

VLURLTaskPtr VLOpenSubtitlesClient::callMethod(const QString &method, const QVariantList &parameters,
                                               ReplyHandler success, ErrorHandler failure)
{
    // Sends without a token and without a retry, so a refusal goes straight to failure. No
    // parameter is marked secret, which means all of them may appear in the log.
    VLURLTaskPtr task = makeTask();
    send(task, {method, parameters, {}}, success, failure);
    return task;
}

void VLOpenSubtitlesClient::send(const VLURLTaskPtr &task, const Call &call, const ReplyHandler &success,
                                 const ErrorHandler &failure, const VLTokenSession::Retry &retry)
{
    VLError encodingError;
    const QByteArray body = VLXMLRPCCodec::encodeMethodCall(call.method, call.parameters, &encodingError);
    // Nothing is sent when the parameters cannot be encoded. The caller gets the codec's own
    // error, not the service error that failSoon is given.
    if (!encodingError.isNull()) {
        failSoon(task, {VLServiceError::Kind::BadReply, 0, encodingError.localizedDescription()},
                 [failure, encodingError](const VLURLTaskPtr &, const VLServiceError &) { failure(encodingError); });
        return;
    }
    std::shared_ptr<VLOpenSubtitlesClient> self = shared_from_this();
    sendAttempt(task, "POST", urlForPath(QStringLiteral("xml-rpc"), {}), {{"Content-Type", "text/xml"}}, body,
                [=](const Attempt &attempt) {
                    std::optional<QVariant> reply;
                    VLError replyError;
                    // The body is decoded only when the transport succeeded. A decoded reply can
                    // still fail through its status, and that error then takes the place of
                    // replyError.
                    if (attempt.error.kind == VLServiceError::Kind::None) {
                        reply = VLXMLRPCCodec::decodeMethodResponse(attempt.response.body, &replyError);
                        if (reply)
                            replyError = statusError(*reply);
                    }
                    // A refusal comes in two forms: HTTP status 401, or a successful HTTP reply
                    // whose "status" member starts with 401.
                    const bool refused = (attempt.error.kind == VLServiceError::Kind::HTTPStatus &&
                                          attempt.error.statusCode == HTTPUnauthorized) ||
                                         (replyError.domain() == QLatin1String(ErrorDomain) &&
                                          replyError.code() == HTTPUnauthorized);
                    // When retry returns true the call is taken over by a new attempt, so this one
                    // must report nothing; otherwise the caller would be answered twice. Without a
                    // retry, or when it declines, the refusal is reported like any other error.
                    if (refused && retry && retry())
                        return;
                    complete(
                        task, attempt,
                        [=](const VLURLTaskPtr &, const Response &) -> Answer {
                            // Decoding and status errors arrive here too, because the HTTP
                            // exchange itself went well. They are returned as an Answer, just like
                            // a result.
                            if (replyError.isNull())
                                return success(*reply);
                            return [failure, replyError] { failure(replyError); };
                        },
                        [=](const VLURLTaskPtr &, const VLServiceError &error) {
                            // A cancelled call is no fault worth logging. Secret parameters are
                            // masked before the line is written.
                            if (!error.isCancelled())
                                VLLogError(QStringLiteral("Error %1 (%2): %3")
                                               .arg(call.method, loggableParameters(call.parameters, call.secretParameters),
                                                    error.description()));
                            failure(errorFromServiceError(error));
                        });
                });
}

VLURLTaskPtr VLOpenSubtitlesClient::callWithToken(const QString &method, const QVariantList &parameters,
                                                  ReplyHandler success, ErrorHandler failure,
                                                  VLOpenSubtitlesTimeLimitPtr limit)
{
    VLURLTaskPtr task = makeTask();
    // The login waited for and the call (sent again after a refusal) end
    // within one limit: each request's own would add up.
    if (!limit)
        limit = VLOpenSubtitlesTimeLimit::start();
    // Shared by the limit and the failure wrapper below: it tells a cancellation caused by the
    // time limit from one asked for by the caller.
    const auto timedOut = std::make_shared<std::atomic<bool>>(false);
    failure = [failure, timedOut, method, limitMs = limit->limitMs()](const VLError &error) {
        // Only a cancellation with the flag set is rewritten as a timeout. A real service error
        // that arrives first is passed on unchanged, as is a cancellation by the caller.
        if (!*timedOut || !isCancellation(error)) {
            failure(error);
            return;
        }
        // With a limit of 30000 ms the text ends in "(30 s)". errorFromServiceError turns this
        // into an HTTP domain error with code 0, so callers do not mistake it for a cancellation.
        const VLServiceError late{VLServiceError::Kind::TimedOut, 0,
                                  QStringLiteral("%1 failed: no answer within the time limit (%2 s)")
                                      .arg(method)
                                      .arg(double(limitMs) / 1000.0)};
        VLLogError(QStringLiteral("Error %1").arg(late.message));
        failure(errorFromServiceError(late));
    };
    // Bound before the token is asked for, so that waiting for a login counts against the limit as
    // well.
    limit->bind(task, timedOut);
    // Serves a task cancelled while it still waits for the token. It uses the wrapped failure, so
    // a limit that runs out during the login is also reported as a timeout.
    Failure cancelled = [failure](const VLURLTaskPtr &, const VLServiceError &error) {
        failure(errorFromServiceError(error));
    };
    // The callback below holds this pointer, which keeps the client alive until the token arrives.
    std::shared_ptr<VLOpenSubtitlesClient> self = shared_from_this();
    m_tokens->send(task, cancellation(task, cancelled),
                   [=](const VLSecret &token, const VLTokenSession::Retry &retry) {
                       // The service expects the token as the first parameter, hence the secret
                       // position 0. This list is rebuilt on each run of the callback, so a
                       // repeated call carries the token it was given then.
                       QVariantList all{token.reveal()};
                       all.append(parameters);
                       self->send(task, {method, all, {0}}, success, failure, retry);
                   });
    return task;
}

// ---- Token

QString VLOpenSubtitlesClient::token()
{
    return m_tokens->waitForToken().token.reveal();
}

void VLOpenSubtitlesClient::anonymousLogin(VLTokenSession::LoginDone done)
{
    // The null strings become an empty user, an empty password and "en" in login. This must not go
    // through callWithToken, or the login would wait for the token it is meant to fetch.
    login({}, {}, {}, [done](const QString &token) { done(VLSecret(token), {}); },
          [done](const VLError &error) {
              // The session is told of every failure, cancelled or not, since calls may be waiting
              // for its outcome; only the log leaves cancellations out.
              if (!isCancellation(error))
                  VLLogError(QStringLiteral("Login failed: %1").arg(error.description()));
              done(std::nullopt, error.description());
          });
}

// ---- Calls

VLURLTaskPtr VLOpenSubtitlesClient::login(const QString &userName, const QString &password, const QString &language,
                                          std::function<void(const QString &token)> success, ErrorHandler failure)
{
    // Null strings are replaced by non-null ones; an empty but non-null language is sent as it is.
    // The password sits at position 1, the position masked in the log.
    const QVariantList parameters{userName.isNull() ? QStringLiteral("") : userName,
                                  password.isNull() ? QStringLiteral("") : password,
                                  language.isNull() ? QStringLiteral("en") : language, userAgent()};
    VLURLTaskPtr task = makeTask();
    send(task, {QStringLiteral("LogIn"), parameters, {1}},
         [success, failure](const QVariant &reply) -> Answer {
             // A reply that is no map converts to an empty map, so it ends in the same error as a
             // missing or empty token.
             const QString token = reply.toMap().value(QStringLiteral("token")).toString();
             if (token.isEmpty())
                 return [failure] { failure(invalidReply(QStringLiteral("The login reply holds no token"))); };
             return [success, token] { success(token); };
         },
         failure);
    return task;
}

VLURLTaskPtr VLOpenSubtitlesClient::logout(std::function<void()> success, ErrorHandler failure)
{
    // The Answer holds the session itself, so clearing the token does not depend on the client.
    VLTokenSessionPtr tokens = m_tokens;
    return callWithToken(QStringLiteral("LogOut"), {},
                         [tokens, success](const QVariant &) -> Answer {
                             return [tokens, success] {
                                 // The token is dropped only after the service has accepted the
                                 // logout, and before the caller is told; after a failure it stays
                                 // in use.
                                 tokens->clear();
                                 success();
                             };
                         },
                         failure);
}

VLURLTaskPtr VLOpenSubtitlesClient::keepAlive(std::function<void()> success, ErrorHandler failure)
{
    return callWithToken(QStringLiteral("NoOperation"), {},
                         [success](const QVariant &reply) -> Answer {
                             VLLogInfo(QStringLiteral("NoOperation: %1").arg(loggableReply(reply)));
                             // The caller's function is itself the Answer. A bad status never gets
                             // this far, because send has already turned it into a failure.
                             return success;
                         },
                         failure);
}

VLURLTaskPtr VLOpenSubtitlesClient::subtitleLanguages(const QString &language,
                                                      std::function<void(const QVariantList &)> success,
                                                      ErrorHandler failure)
{
    return callMethod(QStringLiteral("GetSubLanguages"), {language.isEmpty() ? QStringLiteral("en") : language},
                      [success](const QVariant &reply) -> Answer {
                          const QVariant data = reply.toMap().value(QStringLiteral("data"));
                          // Data of another type than a list is reported as an empty list, not as
                          // an error.
                          return [success, languages = data.typeId() == QMetaType::QVariantList ? data.toList()
                                                                                                 : QVariantList()] {
                              success(languages);
                          };
                      },
                      failure);
}

void VLOpenSubtitlesClient::checkMovieHash()
{
    // The inner QVariant makes the two texts one array parameter instead of two separate ones.
    callWithToken(QStringLiteral("CheckMovieHash"), QVariantList{QVariant(QStringList{QStringLiteral("hash1"), QStringLiteral("hash2")})},
                  [](const QVariant &reply) -> Answer {
                      VLLogInfo(QStringLiteral("CheckMovieHash: %1").arg(loggableReply(reply)));
                      // There is no caller to tell, so the reply is only logged and no Answer is
                      // returned.
                      return nullptr;
                  },
                  [](const VLError &) {});
}

VLURLTaskPtr VLOpenSubtitlesClient::searchSubtitles(const QString &language, const QString &hash,
                                                    std::optional<quint64> size, const QString &imdbId,
                                                    const QString &query, std::optional<quint64> season,
                                                    std::optional<quint64> episode, const QString &tag,
                                                    SearchHandler success, ErrorHandler failure,
                                                    const VLOpenSubtitlesTimeLimitPtr &limit)
{
    // Only criteria that were given are sent. For the texts the test is null, not empty: an empty
    // non-null query is still sent.
    QVariantMap keys;
    if (!language.isNull()) {
        // Two-letter codes are turned into the bibliographic three-letter ones, such as "de" into
        // "ger". One that has no counterpart leaves the language out of the search. Texts of any
        // other length, such as "eng", pass unchanged.
        if (language.size() == 2) {
            const QString code = VLLanguageCodes::ISO639_2_Bibl_LanguageCode(language);
            if (!code.isEmpty())
                keys.insert(QStringLiteral("sublanguageid"), code);
        } else {
            keys.insert(QStringLiteral("sublanguageid"), language);
        }
    }
    if (!hash.isNull())
        keys.insert(QStringLiteral("moviehash"), hash);
    if (size)
        keys.insert(QStringLiteral("moviebytesize"), QVariant::fromValue(*size));
    // The service takes the bare number: "tt0111161" is sent as "0111161".
    if (!imdbId.isNull())
        keys.insert(QStringLiteral("imdbid"), imdbId.startsWith(QStringLiteral("tt")) ? imdbId.mid(2) : imdbId);
    if (!query.isNull())
        keys.insert(QStringLiteral("query"), query);
    if (season)
        keys.insert(QStringLiteral("season"), QVariant::fromValue(*season));
    if (episode)
        keys.insert(QStringLiteral("episode"), QVariant::fromValue(*episode));
    if (!tag.isNull())
        keys.insert(QStringLiteral("tag"), tag);

    // The call takes an array of searches, here holding one. The explicit QVariant keeps the array
    // as a single parameter; without it the nested braces could collapse into one list.
    return callWithToken(QStringLiteral("SearchSubtitles"), QVariantList{QVariant(QVariantList{keys})},
                         [success, failure](const QVariant &reply) -> Answer {
                             const QVariant data = reply.toMap().value(QStringLiteral("data"));
                             // The service answers "data": false when it found nothing.
                             if (data.typeId() != QMetaType::QVariantList)
                                 return [success] { success({}); };
                             QString error;
                             // One mapping covers the whole list, so when it fails the caller gets
                             // an error and no partial result.
                             auto subtitles = VLJSONModelMapper::mapArray<VLOpenSubtitlesSubtitleInfo>(
                                 QJsonValue::fromVariant(data), &error);
                             if (!subtitles)
                                 return [failure, error] {
                                     failure(makeError(MapperErrorDomain, 1,
                                                       QStringLiteral("The search reply cannot be read: %1").arg(error)));
                                 };
                             return [success, subtitles = std::move(*subtitles)] { success(subtitles); };
                         },
                         failure, limit);
}

VLURLTaskPtr VLOpenSubtitlesClient::searchSubtitlesHashSize(const QString &language, const QString &hash, quint64 size,
                                                            SearchHandler success, ErrorHandler failure,
                                                  const VLOpenSubtitlesTimeLimitPtr &limit)
{
    // The empty braces are null strings, which searchSubtitles leaves out, so only the language,
    // hash and size narrow the search.
    return searchSubtitles(language, hash, size, {}, {}, std::nullopt, std::nullopt, {}, std::move(success),
                           std::move(failure), limit);
}

VLURLTaskPtr VLOpenSubtitlesClient::searchSubtitlesImdbId(const QString &language, const QString &imdbId,
                                                          SearchHandler success, ErrorHandler failure,
                                                  const VLOpenSubtitlesTimeLimitPtr &limit)
{
    // Takes the identifier with or without its "tt" prefix.
    return searchSubtitles(language, {}, std::nullopt, imdbId, {}, std::nullopt, std::nullopt, {}, std::move(success),
                           std::move(failure), limit);
}

VLURLTaskPtr VLOpenSubtitlesClient::searchSubtitlesQuery(const QString &language, const QString &query,
                                                         SearchHandler success, ErrorHandler failure,
                                                  const VLOpenSubtitlesTimeLimitPtr &limit)
{
    return searchSubtitles(language, {}, std::nullopt, {}, query, std::nullopt, std::nullopt, {}, std::move(success),
                           std::move(failure), limit);
}

VLURLTaskPtr VLOpenSubtitlesClient::searchSubtitlesQuerySeasonEpisode(const QString &language, const QString &query,
                                                                      quint64 season, quint64 episode,
                                                                      SearchHandler success, ErrorHandler failure,
                                                  const VLOpenSubtitlesTimeLimitPtr &limit)
{
    // Season and episode are always sent here, even when 0; only std::nullopt would leave them
    // out.
    return searchSubtitles(language, {}, std::nullopt, {}, query, season, episode, {}, std::move(success),
                           std::move(failure), limit);
}

VLURLTaskPtr VLOpenSubtitlesClient::searchSubtitlesTag(const QString &language, const QString &tag,
                                                       SearchHandler success, ErrorHandler failure,
                                                  const VLOpenSubtitlesTimeLimitPtr &limit)
{
    return searchSubtitles(language, {}, std::nullopt, {}, {}, std::nullopt, std::nullopt, tag, std::move(success),
                           std::move(failure), limit);
}

// ---- Download

VLURLTaskPtr VLOpenSubtitlesClient::downloadSubtitles(const VLOpenSubtitlesSubtitleInfo &subtitle,
                                                      std::function<void(const QUrl &file)> success,
                                                      ErrorHandler failure, const VLOpenSubtitlesTimeLimitPtr &limit)
{
    // The checks before the call run failure directly, before this method returns, and then return
    // a null task. Callers must be ready for both.
    const QString folder = subtitlesFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        failure(makeError(VLCocoaErrorDomain, FileWriteError,
                          QStringLiteral("The subtitles folder %1 cannot be made").arg(folder)));
        return nullptr;
    }
    // The format names the file: nothing but a plain extension may pass.
    static const QRegularExpression plainExtension(QStringLiteral("^[a-z0-9]{1,8}$"));
    // "srt" passes, while "SRT", "a/b" and an empty format are refused, so the format cannot add a
    // folder to the path built below.
    if (!plainExtension.match(subtitle.subFormat).hasMatch()) {
        failure(invalidReply(QStringLiteral("The subtitle format \"%1\" is no file extension").arg(subtitle.subFormat)));
        return nullptr;
    }
    // A fresh UUID for each download keeps two downloads of the same subtitle from overwriting
    // each other.
    const QString target = QDir(folder).filePath(
        QStringLiteral("%1.%2").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), subtitle.subFormat));

    return callWithToken(
        QStringLiteral("DownloadSubtitles"), QVariantList{QVariant(QVariantList{subtitle.subtitleFileId})},
        [target, success, failure](const QVariant &reply) -> Answer {
            const auto fail = [failure](const VLError &error) -> Answer { return [failure, error] { failure(error); }; };
            const QVariant data = reply.toMap().value(QStringLiteral("data"));
            // One file was asked for, so only the first entry is read.
            if (data.typeId() != QMetaType::QVariantList || data.toList().isEmpty())
                return fail(invalidReply(QStringLiteral("The download reply holds no file")));
            const QVariant content = data.toList().constFirst().toMap().value(QStringLiteral("data"));
            QByteArray compressed;
            if (content.typeId() == QMetaType::QByteArray) {
                compressed = content.toByteArray(); // sent as <base64>, decoded already
            } else {
                // The strict option makes a stray character an error instead of skipping it, which
                // would yield damaged data.
                const auto decoded = QByteArray::fromBase64Encoding(content.toString().toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                // The type is checked as well because other values convert to text: a number 1234
                // would become "1234", which is valid Base64.
                if (content.typeId() != QMetaType::QString || !decoded)
                    return fail(invalidReply(QStringLiteral("The downloaded file is not Base64 text")));
                compressed = *decoded;
            }
            VLError error;
            const std::optional<QByteArray> file = gunzip(compressed, MaximumSubtitleFileSize, &error);
            if (!file)
                return fail(error);
            // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or
            // short write never leaves a partial subtitle at the target.
            QSaveFile out(target);
            if (!out.open(QIODevice::WriteOnly) || out.write(*file) != file->size() || !out.commit())
                return fail(makeError(VLCocoaErrorDomain, FileWriteError,
                                      QStringLiteral("Cannot write %1: %2").arg(target, out.errorString())));
            return [success, file = QUrl::fromLocalFile(target)] { success(file); };
        },
        failure, limit);
}

std::optional<QByteArray> VLOpenSubtitlesClient::gunzip(const QByteArray &data, qint64 limit, VLError *error)
{
    // Zeroed fields make zlib use its own allocation functions and start without input.
    z_stream stream{};
    // 16 + MAX_WBITS: the gzip wrapper, not zlib's.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        vlSetError(error, makeError(ZlibErrorDomain, Z_MEM_ERROR, QStringLiteral("Cannot start decompressing")));
        return std::nullopt;
    }
    // zlib's input pointer is not const by default, but inflate only reads through it, so the cast
    // does not endanger the data.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[64 * 1024];
    int result = Z_OK;
    // Each pass fills the buffer at most once. Running out of input before the end of the stream
    // makes inflate return Z_BUF_ERROR, so data that is cut short, or empty, ends the loop with an
    // error.
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            // The reason is built before inflateEnd, while the stream's message can still be read.
            // Data that ends early is reported with Z_DATA_ERROR, because the input is at fault
            // and not the buffer.
            const QString reason = result == Z_BUF_ERROR ? QStringLiteral("the data ends early")
                                   : stream.msg           ? QString::fromLatin1(stream.msg)
                                                          : QStringLiteral("error %1").arg(result);
            inflateEnd(&stream);
            vlSetError(error, makeError(ZlibErrorDomain, result == Z_BUF_ERROR ? Z_DATA_ERROR : result,
                                        QStringLiteral("The subtitle file cannot be decompressed: %1").arg(reason)));
            return std::nullopt;
        }
        // avail_out is the room left over: 15536 of 65536 bytes left means 50000 were produced.
        const qint64 produced = qint64(sizeof buffer) - stream.avail_out;
        // Checked before appending, so the result never grows past the limit, however far a small
        // input expands. A file of exactly the limit is accepted.
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            vlSetError(error, makeError(ZlibErrorDomain, Z_DATA_ERROR,
                                        QStringLiteral("The subtitle file is larger than %1 bytes").arg(limit)));
            return std::nullopt;
        }
        out.append(buffer, produced);
    }
    // Every way out after a successful inflateInit2 must call inflateEnd once, or zlib's state
    // leaks. Bytes after the end of the gzip stream are ignored.
    inflateEnd(&stream);
    return out;
}
