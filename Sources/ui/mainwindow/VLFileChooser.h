#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QWidget;

// Asks the user for files and folders to open, or for one file to attach,
// window-modal on `parent`; the answer arrives later through `done` (empty
// when cancelled). The default is the program's file dialog (VLFileDialog),
// in which a chosen folder is taken as it is; one file to attach is asked
// through the desktop's file chooser portal where one runs (its dialog
// picks files or folders, never both, so the Add dialog stays the
// program's). Tests install their own.
class VLFileChooser {
public:
    using Completion = std::function<void(const QList<QUrl> &urls)>;
    virtual ~VLFileChooser() = default;
    virtual void chooseFilesAndFolders(QWidget *parent, const QStringList &extensions, Completion done);
    // One existing file of the given extensions, no folder; the dialog's
    // filter is called `filterName` ("Subtitle Files").
    virtual void chooseFile(QWidget *parent, const QString &filterName, const QStringList &extensions,
                            Completion done);

private:
    void openFileDialog(QWidget *parent, const QString &filterName, const QStringList &extensions, Completion done);

public:
    // Never null.
    static VLFileChooser *shared();
    // The caller keeps ownership; null returns to the dialog.
    static void setShared(VLFileChooser *chooser);
};
