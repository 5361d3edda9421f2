#pragma once

#include "services/http/VLHTTPClient.h"

#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The public database of the application's cloud container, spoken to
// through the cloud database's web services: "POST <base>/database/1/
// <container>/<environment>/public/records/query" and ".../records/lookup",
// the API token ("Services/CloudDatabase/ApiToken") as the query parameter
// "ckAPIToken", which logs show redacted. Without a token every request fails
// at once. Results arrive on VLApplication::networkingQueue. Any thread.
class VLCloudDatabase : public VLHTTPClient {
public:
    // One record of a reply; a record the service could not give has a
    // serverErrorCode (and a reason) in place of its fields.
    struct Record {
        QString recordName;
        QString recordType;
        QJsonObject fields;
        QString serverErrorCode;
        QString reason;

        // The field's value ("fields.<name>.value"); undefined when absent.
        QJsonValue value(const QString &field) const;
        // The record names of a reference list field, in order.
        QStringList referenceList(const QString &field) const;
    };
    // A field compared for equality.
    struct Filter {
        QString fieldName;
        QJsonValue value;
    };
    using Records = QList<Record>;
    using RecordsSuccess = std::function<void(const Records &)>;
    using ErrorFailure = std::function<void(const VLServiceError &)>;

    // The database of the configured container; null when the setting
    // "Services/CloudDatabase/Container" is empty (the default: this
    // application has no container of its own yet).
    static std::shared_ptr<VLCloudDatabase> publicDatabase();
    VLCloudDatabase(const QUrl &baseURL, const QString &container, const QString &environment);

    QString container() const { return m_container; }
    QString environment() const { return m_environment; }

    // The records of `recordType` whose fields equal the filters' values (one
    // reply: a continuation is not followed).
    VLURLTaskPtr queryRecords(const QString &recordType, const QList<Filter> &filters, RecordsSuccess success,
                              ErrorFailure failure);
    // The records of these names, in order.
    VLURLTaskPtr lookupRecords(const QStringList &recordNames, RecordsSuccess success, ErrorFailure failure);

    // The record's "url" field and the picture of its "image" asset (null
    // when it has none or it is no picture), or an error text; the lookup and
    // the download run under the one task answered.
    using PictureDone = std::function<void(const QUrl &url, const QImage &image, const QString &error)>;
    VLURLTaskPtr loadRecordPicture(const QString &recordName, PictureDone done);

    // Lets VLAsyncImage load cloud records through loadRecordPicture(). Done
    // once; later calls do nothing.
    static void installRecordLoader();

private:
    using OperationDone = std::function<void(const Records &records, const VLServiceError &error)>;

    // The client of the assets' downloads: bytes as received.
    VLCloudDatabase();
    // Sends one records operation under `task`, without ending it.
    void sendOperation(const VLURLTaskPtr &task, const QString &operation, const QJsonObject &body, OperationDone done);
    // Ends the task once: `onSuccess` without error, else `onFailure`.
    static void end(const VLURLTaskPtr &task, const VLServiceError &error, const std::function<void()> &onSuccess,
                    const ErrorFailure &onFailure);

    QString m_container;
    QString m_environment;
};
