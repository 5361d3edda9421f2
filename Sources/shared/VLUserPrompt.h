#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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

// Every question and error the program puts to the user goes through the one
// installed prompt. This base class is the headless behaviour and never opens
// anything modal: errors are logged and announced by errorPresented, an alert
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

    virtual void presentError(const QString &message);
    virtual VLAlertAnswer alert(const VLAlert &alert);
    // The chosen folder, or "" when nothing was chosen.
    virtual QString chooseFolder(const QString &message, const QString &suggestedFolder);

signals:
    void errorPresented(const QString &message);
};
