/*
 * Fetches chapter sets over HTTP and turns the XML answers into VLChapterInfo values. Searches and
 * fetches build a path and parameters and pass through the GET override, which adds the key or
 * fails the request. The raw body then goes to setsFromReply() or setFromReply(), where the XML
 * becomes nested dictionaries and each "chapterInfo" dictionary is handed to the JSON mapper. A
 * request that fails and a reply that cannot be read both end in the same failure callback.
 */
#include "services/chapterdb/VLChapterDbClient.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/http/VLSharedClient.h"
#include "services/chapterdb/VLXMLDictionaryReader.h"
#include "services/json/VLJSONModelMapper.h"

#include <QJsonObject>
#include <QVariantList>


namespace {

const QString ChapterInfoKey = QStringLiteral("chapterInfo");

VLServiceError replyError(const QString &error)
{
    return {VLServiceError::Kind::BadReply, 200, QStringLiteral("The chapter database's reply cannot be read: %1").arg(error)};
}

std::optional<VLChapterInfo> mapSet(const QVariant &dictionary, QString *error)
{
    if (dictionary.typeId() != QMetaType::QVariantMap) {
        *error = QStringLiteral("\"chapterInfo\" is not an element");
        return std::nullopt;
    }
    // The XML dictionary is converted to a JSON object so that VLChapterInfo::map can read it with
    // the mapper's key paths.
    return VLJSONModelMapper::mapObject<VLChapterInfo>(QJsonObject::fromVariantMap(dictionary.toMap()), error);
}

// Reads the reply body with `read` and hands on its model or the failure.
template <class Model>
VLHTTPClient::Success readReply(std::optional<Model> (*read)(const QByteArray &, QString *),
                                std::function<void(const Model &)> success, VLChapterDbClient::ModelFailure failure)
{
    // This handler only reads the body; the caller's callback runs in the closure it returns,
    // which carries its own copies of the callback and of the model or error text.
    return [read, success = std::move(success), failure = std::move(failure)](
               const VLURLTaskPtr &, const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
        QString error;
        if (std::optional<Model> model = read(response.body, &error))
            return [success, model = std::move(*model)] { success(model); };
        return [failure, error] { failure(replyError(error)); };
    };
}

VLHTTPClient::Failure forwardChapterDbFailure(VLChapterDbClient::ModelFailure failure)
{
    return [failure = std::move(failure)](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); };
}

} // namespace

std::shared_ptr<VLChapterDbClient> VLChapterDbClient::sharedClient()
{
    return VLSharedClient<VLChapterDbClient>(VLServiceSettings::ChapterDb);
}

VLChapterDbClient::VLChapterDbClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL, ResponseSerializer::Raw)
{
}

QString VLChapterDbClient::cleanedTitle(const QString &title)
{
    QString cleaned;
    cleaned.reserve(title.size());
    for (QChar c : title) {
        // Marks are kept so that an accent written as a separate combining character stays with
        // its letter. White space around a removed sign remains, so "Tom & Jerry" keeps two blanks
        // between the words.
        if (c.isLetterOrNumber() || c.isMark() || c.isSpace())
            cleaned.append(c);
    }
    return cleaned;
}

VLURLTaskPtr VLChapterDbClient::GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                                    Success success, Failure failure)
{
    // Looked up for each request and not stored in the client, so the same client can go on after
    // the setting changes.
    const VLSecret key = VLServiceSettings::secret(VLServiceSettings::ChapterDb, "ApiKey");
    if (key.isEmpty()) {
        // The caller still receives a task, and the missing key is reported through the failure
        // callback like other errors.
        VLURLTaskPtr task = makeTask();
        failSoon(task,
                 {VLServiceError::Kind::NotConfigured, 0,
                  QStringLiteral("The chapter database has no API key (setting Services/ChapterDb/ApiKey)")},
                 std::move(failure));
        return task;
    }
    Headers keyed;
    for (const auto &header : headers) {
        // HTTP header names ignore case, so a given "apikey" must go too, or the request would
        // carry two keys.
        if (header.first.compare("ApiKey", Qt::CaseInsensitive) != 0)
            keyed.append(header);
    }
    keyed.append({"ApiKey", key.reveal().toUtf8()});
    // The class name is needed: an unqualified GET would call this override again without end.
    return VLHTTPClient::GET(path, parameters, keyed, std::move(success), std::move(failure));
}

std::optional<QList<VLChapterInfo>> VLChapterDbClient::setsFromReply(const QByteArray &body, QString *error)
{
    const std::optional<QVariantMap> document = VLXMLDictionaryReader::dictionaryWithData(body, error);
    if (!document)
        return std::nullopt;
    const QVariant results = document->value(QStringLiteral("results"));
    if (results.typeId() != QMetaType::QVariantMap) {
        *error = QStringLiteral("the reply has no \"results\"");
        return std::nullopt;
    }
    const QVariant found = results.toMap().value(ChapterInfoKey);
    // One "chapterInfo" arrives as a single value and several as a list, so both are brought into
    // list form. Without any, the value is invalid, the list stays empty and the reply counts as a
    // success with no sets.
    QVariantList elements;
    if (found.typeId() == QMetaType::QVariantList)
        elements = found.toList();
    else if (found.isValid())
        elements.append(found);
    QList<VLChapterInfo> sets;
    for (const QVariant &element : elements) {
        std::optional<VLChapterInfo> set = mapSet(element, error);
        // One unreadable set discards the whole reply; mapSet() has already filled in `error`.
        if (!set)
            return std::nullopt;
        sets.append(*set);
    }
    return sets;
}

std::optional<VLChapterInfo> VLChapterDbClient::setFromReply(const QByteArray &body, QString *error)
{
    const std::optional<QVariantMap> document = VLXMLDictionaryReader::dictionaryWithData(body, error);
    if (!document)
        return std::nullopt;
    // The document is keyed by the name of its root element, so this checks that the root is
    // "chapterInfo" and not, for instance, the "results" of a search.
    if (!document->contains(ChapterInfoKey)) {
        *error = QStringLiteral("the reply has no \"chapterInfo\"");
        return std::nullopt;
    }
    return mapSet(document->value(ChapterInfoKey), error);
}

VLURLTaskPtr VLChapterDbClient::search(const QString &title, SetsSuccess success, ModelFailure failure)
{
    // Empty texts and a chapter count of 0 mean "not given", and the full search leaves those
    // parameters out of the query.
    return search(title, {}, {}, 0, {}, std::move(success), std::move(failure));
}

VLURLTaskPtr VLChapterDbClient::search(const QString &title, const QString &sourceHash, const QString &duration,
                                       quint64 chapterCount, const QString &secondChapterTime, SetsSuccess success,
                                       ModelFailure failure)
{
    const QString cleaned = cleanedTitle(title);
    // Trimming serves only this test; the query below sends the cleaned title with its outer
    // blanks. A title such as "!!!" ends here, so callers must expect a null task.
    if (cleaned.trimmed().isEmpty()) {
        deliver([success = std::move(success)] { success({}); });
        return nullptr;
    }
    QueryItems parameters{{QStringLiteral("title"), cleaned}};
    if (!sourceHash.isEmpty())
        parameters.append({QStringLiteral("sourceHash"), sourceHash});
    if (!duration.isEmpty())
        parameters.append({QStringLiteral("duration"), duration});
    if (chapterCount != 0)
        parameters.append({QStringLiteral("chapterCount"), QString::number(chapterCount)});
    if (!secondChapterTime.isEmpty())
        parameters.append({QStringLiteral("secondChapterTime"), secondChapterTime});
    // `failure` is copied into both handlers, one for unreadable replies and one for failed
    // requests. Moving it in one argument could leave the other empty, as the order in which
    // arguments are evaluated is not fixed.
    return GET(QStringLiteral("search"), parameters, {}, readReply(&setsFromReply, std::move(success), failure),
               forwardChapterDbFailure(failure));
}

VLURLTaskPtr VLChapterDbClient::chapterInfoById(qint64 chapterSetId, SetSuccess success, ModelFailure failure)
{
    return chapterInfo(QString::number(chapterSetId), std::move(success), std::move(failure));
}

VLURLTaskPtr VLChapterDbClient::chapterInfoByHash(const QString &discHash, SetSuccess success, ModelFailure failure)
{
    return chapterInfo(QStringLiteral("disc-%1").arg(discHash), std::move(success), std::move(failure));
}

VLURLTaskPtr VLChapterDbClient::chapterInfo(const QString &path, SetSuccess success, ModelFailure failure)
{
    // The set path and the search differ in the reader they pass: this one expects exactly one set
    // as the root.
    return GET(path, {}, {}, readReply(&setFromReply, std::move(success), failure), forwardChapterDbFailure(failure));
}
