#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

struct VLAlert {
    QString messageText;
    QString informativeText;
    QStringList buttons; // titles, first is the default button
    bool showsSuppressionButton = false;
};

struct VLAlertAnswer {
    int button = -1; // index into VLAlert::buttons
    bool suppressed = false;
};

// Every question, error and notice the program puts to the user goes through
// the one installed prompt. This base class is the headless behaviour and
// never opens anything modal: errors and notices are logged and announced by
// errorPresented, an alert
// is answered with its "Cancel" button (else its last one), and the folder
// chooser grants nothing. The window shell installs a subclass with dialogs.
// The methods may be called on any thread; a subclass that shows windows
// hops to the main thread itself.
class VLUserPrompt : public QObject {
    Q_OBJECT

public:
    explicit VLUserPrompt(QObject *parent = nullptr);
    ~VLUserPrompt() override;

    // Never null: the base behaviour until a prompt is installed.
    static VLUserPrompt *shared();
    // The caller keeps ownership; null returns to the base behaviour.
    static void setShared(VLUserPrompt *prompt);

    class AnswerWait;
    // Work that may put a question to the user, and must tell apart waiting
    // for the user's answer from waiting for a drive, watches its own thread:
    // while a Watch lives, every AnswerWait made on the thread calls it with
    // the question's title as the wait begins, then with an empty one as it
    // ends.
    class Watch {
    public:
        explicit Watch(std::function<void(const QString &question)> asking);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

    private:
        std::function<void(const QString &)> m_asking;
        Watch *m_outer;
        friend class AnswerWait;
    };
    // Held around a question put to the user (alert, chooseFolder), on the
    // thread that waits for the answer.
    class AnswerWait {
    public:
        explicit AnswerWait(const QString &question);
        ~AnswerWait();
        AnswerWait(const AnswerWait &) = delete;
        AnswerWait &operator=(const AnswerWait &) = delete;
    };

    // An error the user meets as the answer to what they just asked for.
    virtual void presentError(const QString &message);
    // What the user must know of work they did not just ask for (a launch,
    // a save, a watched folder, a conversion that ended): told without
    // taking their input. A notice with the `key` of one still shown takes
    // its place, so that what one run finds stays one message. The base
    // logs it and announces it by errorPresented, as an error.
    virtual void presentNotice(const QString &message, const QString &key = QString());
    virtual VLAlertAnswer alert(const VLAlert &alert);
    // The chosen folder, or "" when nothing was chosen.
    virtual QString chooseFolder(const QString &message, const QString &suggestedFolder);

signals:
    void errorPresented(const QString &message);
};
