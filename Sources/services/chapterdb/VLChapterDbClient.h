#pragma once

#include "services/chapterdb/VLChapterInfo.h"
#include "services/http/VLHTTPClient.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

// The chapter database's HTTP client: chapter sets searched by a movie title
// and fetched by id, answered in XML. Every request carries the key (setting
// "Services/ChapterDb/ApiKey") in the header "ApiKey", which is never logged;
// without a key requests fail at once. Paths are relative to
// "Services/ChapterDb/BaseURL" (".../chapters/"). Callbacks run on
// VLApplication::networkingQueue. Any thread.
class VLChapterDbClient : public VLHTTPClient, public std::enable_shared_from_this<VLChapterDbClient> {
public:
    using SetsSuccess = std::function<void(const QList<VLChapterInfo> &)>;
    using SetSuccess = std::function<void(const VLChapterInfo &)>;
    using ModelFailure = std::function<void(const VLServiceError &)>;

    // The client of the configured address; a new one once that setting changes.
    static std::shared_ptr<VLChapterDbClient> sharedClient();
    explicit VLChapterDbClient(const QUrl &baseURL);

    // The title without every character that is neither a letter, mark,
    // digit nor white space ("Alien: Director's Cut" gives "Alien Directors Cut").
    static QString cleanedTitle(const QString &title);

    // GET "search?title=<cleaned title>". A title that is blank once cleaned
    // sends nothing, returns no task and succeeds with no sets, later.
    VLURLTaskPtr search(const QString &title, SetsSuccess success, ModelFailure failure);
    // The same with the optional parameters of the search.
    VLURLTaskPtr search(const QString &title, const QString &sourceHash, const QString &duration, quint64 chapterCount,
                        const QString &secondChapterTime, SetsSuccess success, ModelFailure failure);
    // GET "<id>", and GET "disc-<hash>": one set, the reply's root "chapterInfo".
    VLURLTaskPtr chapterInfoById(qint64 chapterSetId, SetSuccess success, ModelFailure failure);
    VLURLTaskPtr chapterInfoByHash(const QString &discHash, SetSuccess success, ModelFailure failure);
    VLURLTaskPtr chapterInfo(const QString &path, SetSuccess success, ModelFailure failure);

    // Sets the key header on every request (replacing one already given).
    VLURLTaskPtr GET(const QString &path, const QueryItems &parameters, const Headers &headers, Success success,
                     Failure failure) override;

    // The sets of a search reply: "results" holding no, one or several
    // "chapterInfo" elements. nullopt with `error` set for unreadable XML or
    // a reply without "results".
    static std::optional<QList<VLChapterInfo>> setsFromReply(const QByteArray &body, QString *error);
    // The set of a fetch reply, its root "chapterInfo".
    static std::optional<VLChapterInfo> setFromReply(const QByteArray &body, QString *error);
};
