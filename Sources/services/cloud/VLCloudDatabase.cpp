/*
 * Queries and looks up records of a cloud container over HTTP and loads the picture attached to a
 * record. Requests go through sendOperation(), which builds the address, sends the JSON body and
 * turns the reply into records or an error, but leaves the task open. end() then finishes the
 * task, so loadRecordPicture() can run its download under the same task after its lookup.
 * publicDatabase() hands out one shared client that follows the settings, and
 * installRecordLoader() connects it to VLAsyncImage.
 */
#include "services/cloud/VLCloudDatabase.h"

#include "services/VLServiceSettings.h"
#include "services/operations/VLAsyncImage.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

namespace {

// Absent members become empty strings or an empty object, so a record that the service refused can
// be told by its serverErrorCode.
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

// For replies that sendAttempt() passed without an error, hence a status of success beside the
// BadReply kind.
VLServiceError cloudReadError(const QString &what)
{
    return {VLServiceError::Kind::BadReply, 200, QStringLiteral("The cloud database's reply cannot be read: %1").arg(what)};
}

} // namespace

// A missing field needs no check: toObject() of an undefined value is an empty object, whose
// "value" is undefined again.
QJsonValue VLCloudDatabase::Record::value(const QString &field) const
{
    return fields.value(field).toObject().value(QStringLiteral("value"));
}

QStringList VLCloudDatabase::Record::referenceList(const QString &field) const
{
    QStringList names;
    for (const QJsonValue &reference : value(field).toArray()) {
        const QString name = reference.toObject().value(QStringLiteral("recordName")).toString();
        // References without a name are dropped, so the result can be shorter than the field's
        // list.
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
    // Guards the comparison and the replacement together, so threads calling at once with the same
    // settings get the same client.
    std::lock_guard lock(mutex);
    const auto &current = *database;
    // A changed setting takes effect at the next call: going from "production" to another
    // environment builds a new client, while holders of the old one keep it until they let go.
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

// Without a base address this client serves only absolute addresses given to sendAttempt(). Raw
// matters, because the JSON serializer would fail a picture with "the reply is not JSON".
VLCloudDatabase::VLCloudDatabase()
    : VLHTTPClient(QUrl(), ResponseSerializer::Raw)
{
}

// Wraps an outcome that is already known in an Attempt, so that complete() applies its usual
// rules: a task is finished only once, and a cancelled one goes to `onFailure` even when `error`
// is none. `onSuccess` is handed back as the Answer and so runs outside the reply's cost budget.
// Everything runs before end() returns, which is why callers may pass lambdas that capture by
// reference.
void VLCloudDatabase::end(const VLURLTaskPtr &task, const VLServiceError &error, const std::function<void()> &onSuccess,
                          const ErrorFailure &onFailure)
{
    Attempt attempt;
    attempt.error = error;
    complete(
        task, attempt, [onSuccess](const VLURLTaskPtr &, const Response &) -> Answer { return onSuccess; },
        [onFailure](const VLURLTaskPtr &, const VLServiceError &failed) { onFailure(failed); });
}

// Each path calls `done` exactly once and leaves the task unfinished; `done` has to see to it that
// the task is ended. The reply handler captures no `this`, so it does not depend on a client that
// publicDatabase() has replaced meanwhile.
void VLCloudDatabase::sendOperation(const VLURLTaskPtr &task, const QString &operation, const QJsonObject &body,
                                    OperationDone done)
{
    const VLSecret token = VLServiceSettings::secret(VLServiceSettings::CloudDatabase, "ApiToken");
    if (token.isEmpty()) {
        // Goes through the delivery queue like a real reply, so callers get `done` in the same
        // place either way.
        deliver([done] {
            done({}, {VLServiceError::Kind::NotConfigured, 0,
                      QStringLiteral("The cloud database has no API token (setting Services/CloudDatabase/ApiToken)")});
        });
        return;
    }
    // The container and environment are settings: each stays one path segment.
    const auto segment = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // The three texts must go into one arg() call. A container "a/b" is encoded as "a%2Fb", and a
    // chained arg() would take its "%2" for the next place marker.
    const QString path = QStringLiteral("database/1/%1/%2/public/records/%3")
                             .arg(segment(m_container), segment(m_environment), operation);
    const QUrl url = urlForPath(path, {{QStringLiteral("ckAPIToken"), token.reveal()}});
    sendAttempt(task, "POST", url, {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}},
                QJsonDocument(body).toJson(QJsonDocument::Compact), [done](const Attempt &attempt) {
                    // Statuses outside 200 to 299 end here as well, so the body of such a reply is
                    // not searched for a serverErrorCode.
                    if (attempt.error.kind != VLServiceError::Kind::None) {
                        done({}, attempt.error);
                        return;
                    }
                    // A JSON reply that is not an object reads as an empty one and ends below as
                    // "no records".
                    const QJsonObject reply = attempt.response.json.object();
                    // This refuses the operation as a whole. An error code inside a single record
                    // is kept in that record and does not fail the request.
                    if (reply.contains(QStringLiteral("serverErrorCode"))) {
                        done({}, {VLServiceError::Kind::BadReply, attempt.response.statusCode,
                                  QStringLiteral("The cloud database answered %1: %2")
                                      .arg(reply.value(QStringLiteral("serverErrorCode")).toString(),
                                           reply.value(QStringLiteral("reason")).toString())});
                        return;
                    }
                    const QJsonValue records = reply.value(QStringLiteral("records"));
                    if (!records.isArray()) {
                        done({}, cloudReadError(QStringLiteral("no records")));
                        return;
                    }
                    Records parsed;
                    for (const QJsonValue &record : records.toArray()) {
                        if (!record.isObject()) {
                            // One malformed entry fails the whole reply; the records parsed before
                            // it are not handed out.
                            done({}, cloudReadError(QStringLiteral("a record is not an object")));
                            return;
                        }
                        parsed.append(recordFromJson(record.toObject()));
                    }
                    done(parsed, {});
                });
}

VLURLTaskPtr VLCloudDatabase::queryRecords(const QString &recordType, const QList<Filter> &filters,
                                           RecordsSuccess success, ErrorFailure failure)
{
    // With no filters the array stays empty and the record type alone selects. A filter f = 1
    // becomes {fieldName: "f", comparator: "EQUALS", fieldValue: {value: 1}}.
    QJsonArray filterBy;
    for (const Filter &filter : filters) {
        filterBy.append(QJsonObject{{QStringLiteral("fieldName"), filter.fieldName},
                                    {QStringLiteral("comparator"), QStringLiteral("EQUALS")},
                                    {QStringLiteral("fieldValue"), QJsonObject{{QStringLiteral("value"), filter.value}}}});
    }
    const QJsonObject query{{QStringLiteral("recordType"), recordType}, {QStringLiteral("filterBy"), filterBy}};
    VLURLTaskPtr task = makeTask();
    sendOperation(task, QStringLiteral("query"), QJsonObject{{QStringLiteral("query"), query}},
                  [task, success = std::move(success), failure = std::move(failure)](const Records &records,
                                                                                      const VLServiceError &error) {
                      end(task, error, [&] { success(records); }, failure);
                  });
    return task;
}

// Success means that the reply was readable, not that every record was found: callers must check
// serverErrorCode on each record before they use its fields.
VLURLTaskPtr VLCloudDatabase::lookupRecords(const QStringList &recordNames, RecordsSuccess success,
                                            ErrorFailure failure)
{
    QJsonArray records;
    for (const QString &name : recordNames)
        records.append(QJsonObject{{QStringLiteral("recordName"), name}});
    VLURLTaskPtr task = makeTask();
    sendOperation(task, QStringLiteral("lookup"), QJsonObject{{QStringLiteral("records"), records}},
                  [task, success = std::move(success), failure = std::move(failure)](const Records &found,
                                                                                      const VLServiceError &error) {
                      end(task, error, [&] { success(found); }, failure);
                  });
    return task;
}

// Works in two steps, a lookup of the record and then a download of its image, and each way out
// ends the task through end() or complete(). What `done` receives tells the cases apart: an error
// text for a failure, or a null picture with an empty text when the record has no image to load.
VLURLTaskPtr VLCloudDatabase::loadRecordPicture(const QString &recordName, PictureDone done)
{
    // One client for the downloads of all databases, never destroyed, so the callbacks of running
    // downloads cannot outlive it.
    static VLCloudDatabase *assets = new VLCloudDatabase();
    VLURLTaskPtr task = makeTask();
    // Cancellation comes through here too, so `done` is told of it as an error text.
    const auto fail = [done](const VLServiceError &error) { done(QUrl(), QImage(), error.message); };
    sendOperation(
        task, QStringLiteral("lookup"), QJsonObject{{QStringLiteral("records"), QJsonArray{QJsonObject{{QStringLiteral("recordName"), recordName}}}}},
        [task, recordName, done, fail](const Records &records, const VLServiceError &error) {
            if (error.kind != VLServiceError::Kind::None) {
                // The success handler can be empty: with an error set, complete() does not reach
                // it.
                end(task, error, {}, fail);
                return;
            }
            // The service can answer the lookup and still refuse the record itself, so both cases
            // are turned into an error text here.
            if (records.isEmpty() || !records.first().serverErrorCode.isEmpty()) {
                const QString why = records.isEmpty() ? QStringLiteral("the record %1 is missing").arg(recordName)
                                                      : QStringLiteral("%1: %2").arg(records.first().serverErrorCode,
                                                                                      records.first().reason);
                end(task, {}, [&] { done(QUrl(), QImage(), why); }, fail);
                return;
            }
            const Record &record = records.first();
            // Read before the image is looked at, so the address is still delivered when the
            // picture is missing or its download fails.
            const QUrl url(record.value(QStringLiteral("url")).toString());
            // The web services leave the file name of an asset's address to the client.
            QString download = record.value(QStringLiteral("image")).toObject().value(QStringLiteral("downloadURL")).toString();
            // An address ending in "/${f}" comes out ending in "/image".
            download.replace(QStringLiteral("${f}"), QStringLiteral("image"));
            const QUrl downloadURL(download);
            const QString scheme = downloadURL.scheme().toLower();
            // A missing asset leaves the text empty. That, a relative address or another scheme
            // counts as having no picture, not as an error.
            if (download.isEmpty() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
                end(task, {}, [&] { done(url, QImage(), QString()); }, fail);
                return;
            }
            // The download goes on under the same task, so cancelling it stops either step.
            assets->sendAttempt(task, "GET", downloadURL, {}, {}, [task, url, done](const Attempt &attempt) {
                complete(
                    task, attempt,
                    [url, done](const VLURLTaskPtr &, const Response &response) -> Answer {
                        // The picture is decoded while this lambda is being made, inside the cost
                        // budget that complete() sets for the reply; `done` runs later, outside
                        // it. A picture that exceeds the budget ends in the failure handler below.
                        return [url, done, image = VLPictureDecoder::decode(response.body)] { done(url, image, QString()); };
                    },
                    [url, done](const VLURLTaskPtr &, const VLServiceError &failed) { done(url, QImage(), failed.message); });
            });
        });
    return task;
}

void VLCloudDatabase::installRecordLoader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLAsyncImage::setRecordLoader([](const QString &recordID, int, PictureDone done) -> VLURLTaskPtr {
            // Asked for at each load instead of once at installation, so a container configured or
            // changed later is used.
            const std::shared_ptr<VLCloudDatabase> database = publicDatabase();
            if (!database) {
                // Called directly, before the loader returns, and no task is given back:
                // VLAsyncImage gets its answer during its own call in this case.
                done(QUrl(), QImage(), QStringLiteral("CloudKit Container not found!"));
                return nullptr;
            }
            return database->loadRecordPicture(recordID, std::move(done));
        });
    });
}
