#pragma once

#include <QString>

// Tells the user something the helper cannot do for them, as a desktop
// notification (org.freedesktop.Notifications, as the application's own
// notices) under the application's name. Sent without waiting for an answer:
// a session without a notification service loses it, and the log still has
// it. The texts are plain. Any thread.
class VLHelperNotice {
public:
    static void post(const QString &summary, const QString &body);
};
