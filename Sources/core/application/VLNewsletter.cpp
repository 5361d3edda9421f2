/*
 * Decides whether the newsletter question is due, puts it through an installed callback, and turns
 * the answer into a stored setting or a sign-up request. Control runs from askForNewsletter
 * through the callback to handleAnswer and, for a join, to subscribe, whose reply handlers write
 * the settings that shouldAsk and the next prefill read. The callback is shared state behind a
 * mutex and has to be installed before askForNewsletter, which otherwise returns without asking.
 */
#include "core/application/VLNewsletter.h"

#include "base/platform/VLUserDefaults.h"
#include "core/application/VLNewsletterClient.h"
#include "services/VLServiceSettings.h"

#include "VLLogger.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <mutex>

namespace {

constexpr const char *Service = "Newsletter";

std::mutex questionMutex;
VLNewsletter::Question installedQuestion;

} // namespace

bool VLNewsletter::isConfigured()
{
    return !VLServiceSettings::value(Service, "BaseURL").isEmpty() && !VLServiceSettings::value(Service, "ListID").isEmpty() &&
           !VLServiceSettings::secret(Service, "ApiKey").isEmpty();
}

bool VLNewsletter::shouldAsk(qint64 previousLaunchCount, bool previousSessionCrashed)
{
    if (!isConfigured())
        return false;
    if (VLUserDefaults::standardUserDefaults()->boolForKey(QString::fromLatin1(AskedForMailKey)))
        return false;
    // With 9 previous launches the new count 10 is divisible by 10, but 9 is below the minimum, so
    // the first question can come at launch 20 (19 + 1), then at 30.
    return previousLaunchCount >= 10 && !previousSessionCrashed && (previousLaunchCount + 1) % 10 == 0;
}

void VLNewsletter::setQuestion(Question question)
{
    std::lock_guard lock(questionMutex);
    installedQuestion = std::move(question);
}

bool VLNewsletter::hasQuestion()
{
    std::lock_guard lock(questionMutex);
    return bool(installedQuestion);
}

void VLNewsletter::askForNewsletter()
{
    Question question;
    {
        // The callback is copied under the lock and run after it: the question is modal, and
        // holding the mutex would block hasQuestion and setQuestion until it is answered.
        std::lock_guard lock(questionMutex);
        question = installedQuestion;
    }
    if (!question || !isConfigured())
        return;
    handleAnswer(question(VLUserDefaults::standardUserDefaults()->stringForKey(QString::fromLatin1(MailKey))));
}

void VLNewsletter::handleAnswer(const Answer &answer)
{
    switch (answer.choice) {
    case Choice::DontAskAgain:
        VLUserDefaults::standardUserDefaults()->setObject(true, QString::fromLatin1(AskedForMailKey));
        break;
    // Nothing is stored, so the question returns at the next launch count that qualifies.
    case Choice::Later:
        break;
    case Choice::Join:
        subscribe(answer.address);
        break;
    }
}

VLURLTaskPtr VLNewsletter::subscribe(const QString &address, std::function<void()> finished)
{
    if (!isConfigured())
        return nullptr;
    // The client lives until its answer has arrived.
    auto client = std::make_shared<VLNewsletterClient>(VLServiceSettings::url(Service, "BaseURL"),
                                                       VLServiceSettings::value(Service, "ListID"),
                                                       VLServiceSettings::secret(Service, "ApiKey"));
    VLUserDefaults *defaults = VLUserDefaults::standardUserDefaults();
    return client->subscribe(
        address,
        [client, address, finished, defaults](int statusCode, const QJsonObject &response) {
            // An address already on the list settles the question like a new sign-up. Any other
            // 400 stores neither key.
            if (statusCode == 200 ||
                (statusCode == 400 && response.value(QStringLiteral("title")).toString() == QLatin1String("Member Exists"))) {
                defaults->setObject(true, QString::fromLatin1(AskedForMailKey));
                defaults->setObject(address, QString::fromLatin1(MailKey));
            } else {
                const QString text = QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact));
                VLLogWarning(QStringLiteral("Failed to subscribe to Newsletter (invalid mail): %1").arg(withoutAddress(text, address)));
            }
            if (finished)
                finished();
        },
        [client, address, finished, defaults](const VLServiceError &error) {
            VLLogWarning(QStringLiteral("Failed to subscribe to Newsletter: %1").arg(withoutAddress(error.description(), address)));
            // The address is kept as the next prefill, but the question stays unsettled and can be
            // asked again.
            defaults->setObject(address, QString::fromLatin1(MailKey));
            if (finished)
                finished();
        });
}

QString VLNewsletter::withoutAddress(QString text, const QString &address)
{
    // Replacing an empty string would insert the mask around every character.
    if (address.isEmpty())
        return text;
    const QString mask = QStringLiteral("<address>");
    // The compact JSON form escapes quotes, backslashes and slashes.
    QString escaped = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("a"), address}}).toJson(QJsonDocument::Compact));
    escaped = escaped.mid(6, escaped.size() - 8); // {"a":"…"}
    // The escaped form goes first: for an address starting with a quote, the plain replacement
    // would leave the escaping backslash behind.
    text.replace(escaped, mask);
    text.replace(address, mask);
    return text;
}
