#pragma once

#include "services/http/VLHTTPClient.h"
#include "services/http/VLSecret.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>

// The mailing-list service's members resource: one sign-up request,
// "POST 3.0/lists/<list>/members/" under the base address with HTTP basic
// authorization (user "api", the key as password). Besides 2xx a 400 reply is
// accepted, so that the service's error object reaches the success callback;
// the reply must be a JSON object ("application/problem+json" included).
// Callbacks run on VLApplication::networkingQueue. The key is never logged.
class VLNewsletterClient : public VLHTTPClient {
public:
    using SignUpSuccess = std::function<void(int statusCode, const QJsonObject &response)>;
    using SignUpFailure = std::function<void(const VLServiceError &error)>;

    VLNewsletterClient(const QUrl &baseURL, const QString &listID, const VLSecret &apiKey);

    // Sends the address as it is, not validated or trimmed.
    VLURLTaskPtr subscribe(const QString &address, SignUpSuccess success, SignUpFailure failure);

    static bool isJSONContentType(const QByteArray &contentType);

private:
    QString m_listID;
    VLSecret m_apiKey;
};
