#pragma once

#include "services/http/VLHTTPClient.h"
#include "services/http/VLTokenSession.h"
#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"
#include "services/opensubtitles/VLOpenSubtitlesTimeLimit.h"

#include <VLMedia/platform/VLError.h>

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// The subtitle service's client. Every call is an XML-RPC method call POSTed
// to "xml-rpc" below the base address (setting "Services/OpenSubtitles/BaseURL");
// every reply is a struct whose "status", when present and not "200 OK", fails
// the call in VLOpenSubtitlesErrorDomain with the status's leading number as
// code and the status text as description.
//
// Calls that carry the session token get it from an anonymous login made on
// demand (user agent "Vidlore <version>") and kept for 12 hours from the last
// successful login. One login runs at a time: calls arriving meanwhile wait for
// it without holding a thread; a failed login leaves no token and the calls go
// out with the empty one. A call the service refuses with 401 (HTTP or status)
// drops the token and is sent once more after a new login.
//
// A call with the token ends within one time limit in all, the login it waits
// for and its sending again included: a lookup's own (`limit`, shared by its
// search and the download that follows) or, without one, the setting
// "Services/TransferTimeout" from the call's start. Past it, the call fails
// once with the time-limit error (VLHTTPErrorDomain, "OpenSubtitles did not
// answer in time. …").
//
// Calls return their task at once (cancelling it ends the call through its
// failure callback); callbacks run on VLApplication::networkingQueue. An HTTP
// failure is logged as "Error <method> (<parameters>): <error>" with the token
// and the password masked. Any thread.
class VLOpenSubtitlesClient : public VLHTTPClient, public std::enable_shared_from_this<VLOpenSubtitlesClient> {
public:
    using ErrorHandler = std::function<void(const VLError &)>;
    // Reads the decoded reply within the reply's budget and returns the
    // answer to the caller (see VLHTTPClient::Success).
    using ReplyHandler = std::function<Answer(const QVariant &reply)>;
    using SearchHandler = std::function<void(const QList<VLOpenSubtitlesSubtitleInfo> &results)>;

    static constexpr const char *ErrorDomain = "VLOpenSubtitlesErrorDomain";
    // Errors of the HTTP exchange itself (code: the HTTP status, else 0).
    static constexpr const char *HTTPErrorDomain = "VLHTTPErrorDomain";
    // Errors of decompressing a downloaded file (code: zlib's).
    static constexpr const char *ZlibErrorDomain = "VLZlibErrorDomain";
    // Code, in VLCocoaErrorDomain, of a reply that lacks what a call reads.
    static constexpr int InvalidReplyError = -50;
    static constexpr qint64 TokenLifetimeSeconds = 43200;
    // A downloaded subtitle file larger than this, decompressed, fails.
    static constexpr qint64 MaximumSubtitleFileSize = 20 * 1024 * 1024;

    // The client of the configured address; a new one once that setting changes.
    static std::shared_ptr<VLOpenSubtitlesClient> sharedClient();
    explicit VLOpenSubtitlesClient(const QUrl &baseURL);

    // "Vidlore <short version>".
    static QString userAgent();
    // <CacheLocation>/Subtitles, where downloads go; never cleaned by the client.
    static QString subtitlesFolder();

    // The token to send, logging in first when there is no valid one; empty
    // when that login failed. Blocks the calling thread for the login, so it
    // must not run on a networking-queue callback.
    QString token();

    // "LogIn": a null user name or password is sent empty, a null language as "en".
    VLURLTaskPtr login(const QString &userName, const QString &password, const QString &language,
                       std::function<void(const QString &token)> success, ErrorHandler failure);
    // "LogOut"; on success the token is forgotten.
    VLURLTaskPtr logout(std::function<void()> success, ErrorHandler failure);
    // "NoOperation"; the reply is logged at info level.
    VLURLTaskPtr keepAlive(std::function<void()> success, ErrorHandler failure);
    // "GetSubLanguages": the reply's "data" when it is an array, else an empty list.
    VLURLTaskPtr subtitleLanguages(const QString &language, std::function<void(const QVariantList &)> success,
                                   ErrorHandler failure);
    // "CheckMovieHash" with two sample hashes; the reply is logged at info
    // level, a failure ignored.
    void checkMovieHash();

    // "SearchSubtitles" with one criterion made of the arguments given (null
    // text and nullopt leave a key out): a two-letter language goes as its
    // ISO 639-2/B code (left out when it has none), any other unchanged; an
    // IMDb id without its leading "tt". The entries in reply order; a reply
    // whose "data" is no array gives none.
    VLURLTaskPtr searchSubtitles(const QString &language, const QString &hash, std::optional<quint64> size,
                                 const QString &imdbId, const QString &query, std::optional<quint64> season,
                                 std::optional<quint64> episode, const QString &tag, SearchHandler success,
                                 ErrorHandler failure, const VLOpenSubtitlesTimeLimitPtr &limit = {});
    VLURLTaskPtr searchSubtitlesHashSize(const QString &language, const QString &hash, quint64 size,
                                         SearchHandler success, ErrorHandler failure,
                                 const VLOpenSubtitlesTimeLimitPtr &limit = {});
    VLURLTaskPtr searchSubtitlesImdbId(const QString &language, const QString &imdbId, SearchHandler success,
                                       ErrorHandler failure,
                                 const VLOpenSubtitlesTimeLimitPtr &limit = {});
    VLURLTaskPtr searchSubtitlesQuery(const QString &language, const QString &query, SearchHandler success,
                                      ErrorHandler failure,
                                 const VLOpenSubtitlesTimeLimitPtr &limit = {});
    VLURLTaskPtr searchSubtitlesQuerySeasonEpisode(const QString &language, const QString &query, quint64 season,
                                                   quint64 episode, SearchHandler success, ErrorHandler failure,
                                 const VLOpenSubtitlesTimeLimitPtr &limit = {});
    VLURLTaskPtr searchSubtitlesTag(const QString &language, const QString &tag, SearchHandler success,
                                    ErrorHandler failure,
                                 const VLOpenSubtitlesTimeLimitPtr &limit = {});

    // "DownloadSubtitles" of the entry's file into a new file
    // subtitlesFolder()/<UPPER-CASE UUID>.<subFormat>: the reply's Base64 text
    // of gzip data, decompressed (at most MaximumSubtitleFileSize) and written
    // under a temporary name that is renamed once complete, so a failed
    // download leaves no file. A subFormat that is not 1 to 8 lower-case
    // letters or digits, or a folder that cannot be made, fails at once on the
    // caller's thread, without a request, and gives no task.
    VLURLTaskPtr downloadSubtitles(const VLOpenSubtitlesSubtitleInfo &subtitle,
                                   std::function<void(const QUrl &file)> success, ErrorHandler failure,
                                   const VLOpenSubtitlesTimeLimitPtr &limit = {});

    // The transport of every call: the decoded reply (null for an empty one).
    VLURLTaskPtr callMethod(const QString &method, const QVariantList &parameters, ReplyHandler success,
                            ErrorHandler failure);

    // The gzip data's content, failing past `limit` bytes.
    static std::optional<QByteArray> gunzip(const QByteArray &data, qint64 limit, VLError *error);

private:
    struct Call {
        QString method;
        QVariantList parameters;
        QList<int> secretParameters; // masked in the log
    };

    // Sends `call` under `task`; a refusal for its token goes to `retry`.
    void send(const VLURLTaskPtr &task, const Call &call, const ReplyHandler &success, const ErrorHandler &failure,
              const VLTokenSession::Retry &retry = {});
    // A call whose first parameter is the token followed by `parameters`,
    // within `limit` (null: one of its own).
    VLURLTaskPtr callWithToken(const QString &method, const QVariantList &parameters, ReplyHandler success,
                               ErrorHandler failure, VLOpenSubtitlesTimeLimitPtr limit = {});
    // The anonymous login the token session runs.
    void anonymousLogin(VLTokenSession::LoginDone done);

    VLTokenSessionPtr m_tokens;
};
