/*
 * Sends one sign-up as a JSON POST and reduces whatever comes back to a single call of either the
 * success or the failure callback. The base class is set to raw replies, so the content type and
 * the JSON are checked here. subscribe builds the request, its attempt handler lets a 400 pass as
 * a reply, and complete then picks between the reply converter and the failure path.
 */
#include "core/application/VLNewsletterClient.h"

#include <QJsonDocument>
#include <QJsonParseError>

VLNewsletterClient::VLNewsletterClient(const QUrl &baseURL, const QString &listID, const VLSecret &apiKey)
    : VLHTTPClient(baseURL, ResponseSerializer::Raw)
    , m_listID(listID)
    , m_apiKey(apiKey)
{
}

bool VLNewsletterClient::isJSONContentType(const QByteArray &contentType)
{
    // Parameters are dropped, so "application/json; charset=utf-8" matches. Splitting an empty
    // header still gives one empty element, which matches no type.
    const QByteArray type = contentType.split(';').constFirst().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type == "text/javascript" ||
           type == "application/problem+json";
}

VLURLTaskPtr VLNewsletterClient::subscribe(const QString &address, SignUpSuccess success, SignUpFailure failure)
{
    const QJsonObject member{{QStringLiteral("email_address"), address}, {QStringLiteral("status"), QStringLiteral("subscribed")}};
    const QByteArray body = QJsonDocument(member).toJson(QJsonDocument::Compact);
    // Encoding keeps the list ID within one path segment: "a/b" becomes "a%2Fb".
    const QString path = QStringLiteral("3.0/lists/%1/members/").arg(QString::fromLatin1(QUrl::toPercentEncoding(m_listID)));
    // The key is revealed just for this header; a key "k" gives "Basic YXBpOms=".
    const Headers headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json, application/problem+json")},
        {QByteArrayLiteral("Authorization"), "Basic " + ("api:" + m_apiKey.reveal().toUtf8()).toBase64()},
    };

    VLURLTaskPtr task = makeTask();
    sendAttempt(task, "POST", urlForPath(path, {}), headers, body,
                [task, success = std::move(success), failure = std::move(failure)](const Attempt &attempt) {
                    Attempt accepted = attempt;
                    // Clearing the error in the copy sends a 400 down the reply path, where its
                    // JSON body is parsed. Other errors, such as a 401, keep theirs and end in the
                    // failure callback.
                    if (attempt.error.kind == VLServiceError::Kind::HTTPStatus && attempt.response.statusCode == 400)
                        accepted.error = {};
                    // Read from the untouched attempt, since the copy's error may be cleared by
                    // now. A message "X failed: y" gives "X", to which the text below adds its own
                    // reason.
                    const QString what = attempt.error.message.isEmpty()
                                             ? QStringLiteral("The newsletter sign-up")
                                             : attempt.error.message.section(QStringLiteral(" failed"), 0, 0);
                    complete(task, accepted,
                             [success, failure, what](const VLURLTaskPtr &, const Response &response) -> Answer {
                                 QByteArray contentType;
                                 // The last matching header wins; without one the type stays empty
                                 // and the reply is refused.
                                 for (const auto &[name, value] : response.headers) {
                                     if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
                                         contentType = value;
                                 }
                                 QJsonParseError parseError;
                                 const QJsonDocument json = QJsonDocument::fromJson(response.body, &parseError);
                                 if (!isJSONContentType(contentType) || parseError.error != QJsonParseError::NoError ||
                                     !json.isObject()) {
                                     const VLServiceError error{VLServiceError::Kind::BadReply, response.statusCode,
                                                                what + QStringLiteral(" failed: the reply is not a JSON object")};
                                     // The outcome is returned as a closure holding its own
                                     // copies, not called here, so complete stays in charge of
                                     // delivering it.
                                     return [failure, error] {
                                         if (failure)
                                             failure(error);
                                     };
                                 }
                                 // An accepted 400 arrives here too, so the status goes along and
                                 // the caller must check it.
                                 return [success, status = response.statusCode, object = json.object()] {
                                     if (success)
                                         success(status, object);
                                 };
                             },
                             [failure](const VLURLTaskPtr &, const VLServiceError &error) {
                                 if (failure)
                                     failure(error);
                             });
                });
    return task;
}
