/*
 * Puts up the file choosers and turns their answer into local file URLs for a completion callback.
 * Choosing a single file goes to the desktop portal when it is running and falls back to a dialog
 * when the portal gives no answer; choosing files and folders goes straight to a dialog. Both
 * dialogs end in openDialog, which reports a cancel as an empty list. A chooser set through
 * setShared replaces the built-in one until null is set again.
 */
#include "ui/mainwindow/VLFileChooser.h"

#include "ui/files/VLPortalFileChooser.h"
#include "ui/mainwindow/VLKeyUpFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// Returns a reference to the pointer itself, so setShared can assign through it and shared reads
// the same variable.
VLFileChooser *&installedChooser()
{
    static VLFileChooser *chooser = nullptr;
    return chooser;
}

// A file dialog whose Choose button takes folders as they are, instead of
// opening them.
class FilesAndFoldersDialog : public VLKeyUpFileDialog {
public:
    using VLKeyUpFileDialog::VLKeyUpFileDialog;

protected:
    // Folders count as existing, so they pass straight to acceptWith, which still waits for the
    // accepting keys to come up. A single missing path hands the whole list to the base class and
    // accepts nothing here.
    void acceptLooks(const QList<Look> &looks) override
    {
        // The file dialog's own answer (it names a missing file) when not
        // all of them are there.
        if (std::all_of(looks.cbegin(), looks.cend(), [](const Look &look) { return look.exists; })) {
            QStringList paths;
            for (const Look &look : looks)
                paths.append(look.path);
            acceptWith(paths);
            return;
        }
        VLKeyUpFileDialog::acceptLooks(looks);
    }
};

} // namespace

VLFileChooser *VLFileChooser::shared()
{
    static VLFileChooser dialogChooser;
    // Looked up on each call, so a pointer kept from an earlier call does not follow a later
    // setShared.
    return installedChooser() ? installedChooser() : &dialogChooser;
}

void VLFileChooser::setShared(VLFileChooser *chooser)
{
    installedChooser() = chooser;
}

namespace {

QString patternsOf(const QStringList &extensions)
{
    // The extensions srt and ass become "*.srt *.ass", the space-separated form Qt expects inside
    // a name filter's parentheses.
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return patterns.join(u' ');
}

void openDialog(VLFileDialog *dialog, VLFileChooser::Completion done)
{
    // The finished signal comes for accepting and rejecting alike, so the callback also runs on
    // cancel. The chosen paths are read here because the dialog deletes itself once closed.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        QList<QUrl> urls;
        if (result == QDialog::Accepted) {
            for (const QString &path : dialog->chosen())
                urls.append(QUrl::fromLocalFile(path));
        }
        done(urls);
    });
    // Unlike exec(), open() returns at once; the answer comes through the connection made above.
    dialog->open();
}

} // namespace

void VLFileChooser::chooseFile(QWidget *parent, const QString &filterName, const QStringList &extensions,
                               Completion done)
{
    // The desktop's own chooser where it runs: out of this process, no drive
    // it shows can hold the window. Without an answer from it, the dialog.
    if (VLPortalFileChooser::isRunning()) {
        VLPortalFileChooser::Options options;
        options.title = filterName;
        options.filterName = filterName;
        for (const QString &extension : extensions)
            options.patterns.append(QStringLiteral("*.") + extension);
        // The portal answers later, and the parent may be destroyed by then; the guarded pointer
        // turns null in that case.
        const QPointer<QWidget> window(parent);
        VLPortalFileChooser::openFile(options, [this, window, filterName, extensions, done](bool answered,
                                                                                        const QStringList &paths) {
            // Only an unanswered request with its window still there moves on to the dialog. An
            // answered one with no paths is a cancel and must not open a second chooser, so it
            // reaches the callback as an empty list.
            if (!answered && window) {
                openFileDialog(window, filterName, extensions, done);
                return;
            }
            QList<QUrl> urls;
            for (const QString &path : paths)
                urls.append(QUrl::fromLocalFile(path));
            done(urls);
        });
        return;
    }
    // Moving is fine here, as the portal branch above has returned and took only a copy.
    openFileDialog(parent, filterName, extensions, std::move(done));
}

void VLFileChooser::openFileDialog(QWidget *parent, const QString &filterName, const QStringList &extensions,
                                   Completion done)
{
    auto *dialog = new VLKeyUpFileDialog(parent);
    // Qt's own widget dialog is needed: a native one would bypass the key handling and the accept
    // overrides of these classes.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    // No pointer to the dialog is kept, so it has to delete itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(filterName, patternsOf(extensions)));
    openDialog(dialog, std::move(done));
}

void VLFileChooser::chooseFilesAndFolders(QWidget *parent, const QStringList &extensions, Completion done)
{
    auto *dialog = new FilesAndFoldersDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Without extensions no filter is set. Otherwise the videos filter comes first and is the one
    // in effect at the start, with all files as the second choice.
    if (!extensions.isEmpty())
        dialog->setNameFilters({QObject::tr("Videos (%1)").arg(patternsOf(extensions)), QObject::tr("All Files (*)")});
    openDialog(dialog, std::move(done));
}
