#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The desktop's file chooser portal (org.freedesktop.portal.FileChooser)
// where one runs on the session bus: its dialog is another program's, so a
// drive that does not answer holds that program, never this window. A
// request is a call that answers with a handle, then the handle's Response
// signal with the chosen files; the signal is listened for before the call,
// at the handle the request's token makes. Main thread.
class VLPortalFileChooser : public QObject {
    Q_OBJECT
public:
    static constexpr const char *ServiceName = "org.freedesktop.portal.Desktop";

    struct Options {
        QString title;
        bool multiple = false;
        bool directory = false;
        // One filter of glob patterns ("*.srt"), named, when not empty.
        QString filterName;
        QStringList patterns;
    };
    // `answered` false: no portal answered the call (none runs, or it
    // failed), and the caller shows a dialog of its own; `paths` empty with
    // `answered` true: the user cancelled.
    using Answer = std::function<void(bool answered, const QStringList &paths)>;

    // Whether a portal runs on the bus (a question to the bus, which always
    // answers).
    static bool isRunning();
    // Asks for files to open (OpenFile); `answer` runs once, on this thread.
    static void openFile(const Options &options, Answer answer);

    // The session bus unless another is given (tests give a private one);
    // nothing returns to the session bus.
    static void setBus(std::optional<QDBusConnection> bus);

private slots:
    void responded(uint response, const QVariantMap &results);

private:
    VLPortalFileChooser(const QDBusConnection &bus, Answer answer);
    void ask(const Options &options);
    void finish(bool answered, const QStringList &paths);
    void listenAt(const QString &handle);

    QDBusConnection m_bus;
    Answer m_answer;
    QString m_handle;
};
