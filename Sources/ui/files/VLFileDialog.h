#pragma once

#include "ui/files/VLUserFileCall.h"

#include <QFileDialog>
#include <QStringList>

class QCompleter;
class QStringListModel;

// The program's own file dialog: Qt's, with its looks at what the user types
// and chooses moved off the main thread. Qt's dialog looks at the typed name
// on every key (to select it in the list and to enable its button), its
// completer asks its file model for the typed folder, and its accept looks at
// the chosen files, all on the main thread: a path on a drive that does not
// answer would freeze the window, Escape included. Here the name field's
// checks are left out, the completer lists the typed folder in the
// background, and accept() looks at the chosen paths in the background (the
// dialog busy meanwhile, and open to Cancel and Escape), then answers as
// Qt's dialog does for its mode: a folder typed where files are asked for is
// opened, a missing file named, an existing one to save over confirmed.
// What the dialog was accepted with is chosen(), never selectedFiles()
// (which looks at the typed name on the disk).
//
// Qt's dialog also goes, as it is made, to the folder the last one showed
// (kept in the process, and for the next launch in Qt's own settings), on
// the main thread: a folder on a drive that has stopped answering since
// would freeze the window before the dialog shows. Here Qt is left no
// folder to go back to (each dialog lets go of its folder as it ends); a
// dialog given no folder opens where Qt's does without one, and goes to the
// folder the last one showed once a look in the background found it there.
class VLFileDialog : public QFileDialog {
public:
    explicit VLFileDialog(QWidget *parent, const QString &caption = QString(), const QString &directory = QString());
    ~VLFileDialog() override;

    void accept() override;
    void done(int result) override;

    // The paths accepted; empty until then. A dialog ended as accepted
    // without accept() (done(Accepted)) answers with chosenPaths().
    QStringList chosen() const { return m_chosen.isEmpty() && result() == Accepted ? chosenPaths() : m_chosen; }
    // The paths the dialog would be accepted with now, from the name field
    // or the list's selection, without a look at the disk.
    QStringList chosenPaths() const;

protected:
    // What one chosen path was found to be.
    struct Look {
        QString path;
        bool exists = false;
        bool isFolder = false;
    };
    // Decides on the looks at the chosen paths (once they answered): by
    // default as Qt's dialog does for the file mode and accept mode.
    virtual void acceptLooks(const QList<Look> &looks);
    // Accepts with `paths` (the answer may wait, see VLKeyUpFileDialog).
    virtual void acceptWith(const QStringList &paths);

private:
    // `directory`, once Qt's settings name no folder for the dialog to go to
    // (the one they named is remembered instead).
    static QString withoutQtsLastFolder(const QString &directory);
    // The folder the dialog shows is remembered, and Qt's memory of it let go.
    void leaveFolder();
    void fieldEdited(const QString &text);
    void listFolderOf(const QString &text);
    QString absolutePath(QString name) const;

    VLUserFileCall m_check{this};
    VLUserFileCall m_listing{this};
    VLUserFileCall m_lastFolderLook{this};
    QCompleter *m_completer = nullptr;
    QStringListModel *m_completions = nullptr;
    // The folder the completions were listed for, as typed.
    QString m_listedFolder;
    QStringList m_chosen;
};
