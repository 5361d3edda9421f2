#pragma once

#include "services/http/VLURLTask.h"

#include <QString>

#include <functional>

// The newsletter question at launch and the sign-up behind its "Join". The
// mailing-list service is configured by the settings
// "Services/Newsletter/{BaseURL,ListID,ApiKey}", empty by default; while any
// of them is empty the question is never asked and nothing is sent. Neither
// the key nor the address typed ever reaches the log.
class VLNewsletter {
public:
    static constexpr const char *AskedForMailKey = "VLAskedForMail";
    static constexpr const char *MailKey = "VLMail";

    enum class Choice { Join, Later, DontAskAgain };
    struct Answer {
        Choice choice = Choice::Later;
        QString address; // as typed
    };
    // Shows the question (modal, main thread) with the address to prefill.
    using Question = std::function<Answer(const QString &prefilledAddress)>;

    static bool isConfigured();
    // The launch rule: configured, not settled, the previous launch count at
    // least 10, the previous session did not crash, and the new count
    // (previous + 1) divisible by 10.
    static bool shouldAsk(qint64 previousLaunchCount, bool previousSessionCrashed);

    // The window shell installs the question; without one nothing is asked.
    static void setQuestion(Question question);
    static bool hasQuestion();

    // Main thread: asks and acts on the answer.
    static void askForNewsletter();
    static void handleAnswer(const Answer &answer);

    // Sends the sign-up request; `finished` runs (on the networking queue)
    // after the answer has been stored. Null when the service is not
    // configured.
    static VLURLTaskPtr subscribe(const QString &address, std::function<void()> finished = {});

    // `text` with every occurrence of the address masked, for log lines.
    static QString withoutAddress(QString text, const QString &address);
};
