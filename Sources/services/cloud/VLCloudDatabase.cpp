#include "services/cloud/VLCloudDatabase.h"

#include "services/VLServiceSettings.h"
#include "services/operations/VLAsyncImage.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

namespace {

using PictureDone = std::function<void(const QUrl &url, const QImage &image, const QString &error)>;

VLCloudDatabase::Record recordFromJson(const QJsonObject &json)
{
    VLCloudDatabase::Record record;
    record.recordName = json.value(QStringLiteral("recordName")).toString();
    record.recordType = json.value(QStringLiteral("recordType")).toString();
    record.fields = json.value(QStringLiteral("fields")).toObject();
    record.serverErrorCode = json.value(QStringLiteral("serverErrorCode")).toString();
    record.reason = json.value(QStringLiteral("reason")).toString();
    return record;
}

VLServiceError readError(const QString &what)
{
    return {VLServiceError::Kind::BadReply, 200, QStringLiteral("The cloud database's reply cannot be read: %1").arg(what)};
}

// The asset downloads: bytes as received, no base address.
VLHTTPClient *assetClient()
{
    static VLHTTPClient *client = new VLHTTPClient(QUrl(), VLHTTPClient::ResponseSerializer::Raw);
    return client;
}

// The picture of a record's "image" asset, then `done` with the record's "url".
void loadRecordPicture(const VLCloudDatabase::Record &record, const PictureDone &done)
{
    const QUrl url(record.value(QStringLiteral("url")).toString());
    // The web services leave the file name of an asset's address to the client.
    QString download = record.value(QStringLiteral("image")).toObject().value(QStringLiteral("downloadURL")).toString();
    download.replace(QStringLiteral("${f}"), QStringLiteral("image"));
    const QUrl downloadURL(download);
    const QString scheme = downloadURL.scheme().toLower();
    if (download.isEmpty() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        done(url, QImage(), QString());
        return;
    }
    assetClient()->GETAbsolute(
        downloadURL, {},
        [url, done](const VLURLTaskPtr &, const VLHTTPClient::Response &response) {
            done(url, QImage::fromData(response.body), QString());
        },
        [url, done](const VLURLTaskPtr &, const VLServiceError &error) { done(url, QImage(), error.message); });
}

} // namespace

QJsonValue VLCloudDatabase::Record::value(const QString &field) const
{
    return fields.value(field).toObject().value(QStringLiteral("value"));
}

QStringList VLCloudDatabase::Record::referenceList(const QString &field) const
{
    QStringList names;
    for (const QJsonValue &reference : value(field).toArray()) {
        const QString name = reference.toObject().value(QStringLiteral("recordName")).toString();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

std::shared_ptr<VLCloudDatabase> VLCloudDatabase::publicDatabase()
{
    static std::mutex mutex;
    // Never destroyed: the network thread outlives every static destructor.
    static auto *database = new std::shared_ptr<VLCloudDatabase>();
    const QString container = VLServiceSettings::value(VLServiceSettings::CloudDatabase, "Container").trimmed();
    if (container.isEmpty())
        return nullptr;
    QString environment = VLServiceSettings::value(VLServiceSettings::CloudDatabase, "Environment").trimmed();
    if (environment.isEmpty())
        environment = QStringLiteral("production");
    const QUrl baseURL = VLServiceSettings::url(VLServiceSettings::CloudDatabase, "BaseURL");
    std::lock_guard lock(mutex);
    const auto &current = *database;
    if (!current || current->baseURL() != baseURL || current->container() != container || current->environment() != environment)
        *database = std::make_shared<VLCloudDatabase>(baseURL, container, environment);
    return *database;
}

VLCloudDatabase::VLCloudDatabase(const QUrl &baseURL, const QString &container, const QString &environment)
    : VLHTTPClient(baseURL)
    , m_container(container)
    , m_environment(environment)
{
}

VLURLTaskPtr VLCloudDatabase::post(const QString &operation, const QJsonObject &body, RecordsSuccess success,
                                   ErrorFailure failure)
{
    VLURLTaskPtr task = makeTask();
    auto fail = [failure](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); };
    const VLSecret token = VLServiceSettings::secret(VLServiceSettings::CloudDatabase, "ApiToken");
    if (token.isEmpty()) {
        failSoon(task,
                 {VLServiceError::Kind::NotConfigured, 0,
                  QStringLiteral("The cloud database has no API token (setting Services/CloudDatabase/ApiToken)")},
                 fail);
        return task;
    }
    // The container and environment are settings: each stays one path segment.
    const auto segment = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const QString path = QStringLiteral("database/1/%1/%2/public/records/%3")
                             .arg(segment(m_container), segment(m_environment), operation);
    const QUrl url = urlForPath(path, {{QStringLiteral("ckAPIToken"), token.reveal()}});
    sendAttempt(task, "POST", url, {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}},
                QJsonDocument(body).toJson(QJsonDocument::Compact),
                [task, success = std::move(success), fail](const Attempt &attempt) {
                    const Success parse = [success, fail](const VLURLTaskPtr &t, const Response &response) {
                        const QJsonObject reply = response.json.object();
                        if (reply.contains(QStringLiteral("serverErrorCode"))) {
                            fail(t, {VLServiceError::Kind::BadReply, response.statusCode,
                                     QStringLiteral("The cloud database answered %1: %2")
                                         .arg(reply.value(QStringLiteral("serverErrorCode")).toString(),
                                              reply.value(QStringLiteral("reason")).toString())});
                            return;
                        }
                        const QJsonValue records = reply.value(QStringLiteral("records"));
                        if (!records.isArray()) {
                            fail(t, readError(QStringLiteral("no records")));
                            return;
                        }
                        Records parsed;
                        for (const QJsonValue &record : records.toArray()) {
                            if (!record.isObject()) {
                                fail(t, readError(QStringLiteral("a record is not an object")));
                                return;
                            }
                            parsed.append(recordFromJson(record.toObject()));
                        }
                        success(parsed);
                    };
                    complete(task, attempt, parse, fail);
                });
    return task;
}

VLURLTaskPtr VLCloudDatabase::queryRecords(const QString &recordType, const QList<Filter> &filters,
                                           RecordsSuccess success, ErrorFailure failure)
{
    QJsonArray filterBy;
    for (const Filter &filter : filters) {
        filterBy.append(QJsonObject{{QStringLiteral("fieldName"), filter.fieldName},
                                    {QStringLiteral("comparator"), QStringLiteral("EQUALS")},
                                    {QStringLiteral("fieldValue"), QJsonObject{{QStringLiteral("value"), filter.value}}}});
    }
    const QJsonObject query{{QStringLiteral("recordType"), recordType}, {QStringLiteral("filterBy"), filterBy}};
    return post(QStringLiteral("query"), QJsonObject{{QStringLiteral("query"), query}}, std::move(success),
                std::move(failure));
}

VLURLTaskPtr VLCloudDatabase::lookupRecords(const QStringList &recordNames, RecordsSuccess success,
                                            ErrorFailure failure)
{
    QJsonArray records;
    for (const QString &name : recordNames)
        records.append(QJsonObject{{QStringLiteral("recordName"), name}});
    return post(QStringLiteral("lookup"), QJsonObject{{QStringLiteral("records"), records}}, std::move(success),
                std::move(failure));
}

void VLCloudDatabase::installRecordLoader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLAsyncImage::setRecordLoader([](const QString &recordID, int, PictureDone done) {
            const std::shared_ptr<VLCloudDatabase> database = publicDatabase();
            if (!database) {
                done(QUrl(), QImage(), QStringLiteral("CloudKit Container not found!"));
                return;
            }
            database->lookupRecords(
                {recordID},
                [recordID, done](const Records &records) {
                    if (records.isEmpty()) {
                        done(QUrl(), QImage(), QStringLiteral("the record %1 is missing").arg(recordID));
                        return;
                    }
                    const Record &record = records.first();
                    if (!record.serverErrorCode.isEmpty()) {
                        done(QUrl(), QImage(), QStringLiteral("%1: %2").arg(record.serverErrorCode, record.reason));
                        return;
                    }
                    loadRecordPicture(record, done);
                },
                [done](const VLServiceError &error) { done(QUrl(), QImage(), error.message); });
        });
    });
}
