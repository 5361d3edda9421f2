#include "ui/files/VLFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStringListModel>

#include <algorithm>

namespace {

QLineEdit *nameField(const QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

QPushButton *acceptButton(const QFileDialog *dialog)
{
    const auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!buttons)
        return nullptr;
    for (QAbstractButton *button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

QAbstractItemView *listView(const QFileDialog *dialog)
{
    return dialog->findChild<QListView *>(QStringLiteral("listView"));
}

// The folder the last dialog showed as it ended; main thread only.
QString &lastFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString VLFileDialog::withoutQtsLastFolder(const QString &directory)
{
    // Qt's settings file sits with the program's own; the folder it names is
    // the user's, and is looked at only in the background.
    QSettings qtSettings(QSettings::UserScope, QStringLiteral("QtProject"));
    const QString key = QStringLiteral("FileDialog/lastVisited");
    if (qtSettings.contains(key)) {
        const QUrl stored(qtSettings.value(key).toString());
        if (lastFolder().isEmpty() && stored.isLocalFile())
            lastFolder() = QDir::cleanPath(stored.toLocalFile());
        qtSettings.remove(key);
    }
    return directory;
}

VLFileDialog::VLFileDialog(QWidget *parent, const QString &caption, const QString &directory)
    : QFileDialog(parent, caption, withoutQtsLastFolder(directory))
{
    setOption(QFileDialog::DontUseNativeDialog);
    const QString remembered = lastFolder();
    const QString openedAt = this->directory().path();
    if (directory.isEmpty() && !remembered.isEmpty() && remembered != openedAt) {
        // Unless the dialog was sent elsewhere meanwhile.
        m_lastFolderLook.run([remembered] { return QFileInfo(remembered).isDir(); },
                             [this, remembered, openedAt](bool isFolder) {
                                 if (isFolder && this->directory().path() == openedAt)
                                     setDirectory(remembered);
                             });
    }
    QLineEdit *field = nameField(this);
    if (!field)
        return;
    // Qt's own checks of the typed name (selecting it in the list, enabling
    // the button) look at it on the disk at every key.
    disconnect(field, &QLineEdit::textChanged, this, nullptr);
    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    m_completer->setCaseSensitivity(Qt::CaseSensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    field->setCompleter(m_completer);
    connect(field, &QLineEdit::textChanged, this, &VLFileDialog::fieldEdited);
    connect(field, &QLineEdit::textEdited, this, [this] {
        // A name typed replaces the list's choice, as in Qt's dialog, whose
        // own answer to the change (a look at the typed name) is left out.
        if (QAbstractItemView *list = listView(this); list && list->selectionModel()) {
            const QSignalBlocker quiet(list->selectionModel());
            list->selectionModel()->clearSelection();
            list->viewport()->update();
        }
    });
}

QString VLFileDialog::absolutePath(QString name) const
{
    if (name == u'~' || name.startsWith(QStringLiteral("~/")))
        name.replace(0, 1, QDir::homePath());
    if (QDir::isAbsolutePath(name))
        return QDir::cleanPath(name);
    return QDir::cleanPath(directory().absoluteFilePath(name));
}

QStringList VLFileDialog::chosenPaths() const
{
    QStringList selected;
    if (const QAbstractItemView *list = listView(this); list && list->selectionModel()) {
        for (const QModelIndex &row : list->selectionModel()->selectedRows())
            selected.append(QDir::cleanPath(row.data(QFileSystemModel::FilePathRole).toString()));
    }
    const QLineEdit *field = nameField(this);
    const QString text = field ? field->text() : QString();
    QStringList names;
    if (text.contains(u'"')) {
        // "one" "two": every second piece is a name.
        const QStringList pieces = text.split(u'"');
        for (qsizetype i = 1; i < pieces.size(); i += 2)
            names.append(pieces.at(i));
    } else if (!text.isEmpty()) {
        names.append(text);
    }
    QStringList typed;
    for (const QString &name : std::as_const(names)) {
        if (name.isEmpty())
            continue;
        QString path = absolutePath(name);
        // The suffix a saved file gets when it has none (whether the name is
        // a folder is told by the look that follows).
        if (!defaultSuffix().isEmpty() && QFileInfo(name).suffix().isEmpty() && !name.endsWith(u'/'))
            path += u'.' + defaultSuffix();
        typed.append(path);
    }
    // The list selects only the names its filter shows: a name typed beside
    // a selected one ("Film.mkv" "notes.txt") is kept. A list choice that the
    // field does not name wins, as in Qt's dialog.
    const bool namesTheSelection = std::all_of(selected.cbegin(), selected.cend(), [&typed](const QString &path) {
        return typed.contains(path);
    });
    if (!typed.isEmpty() && namesTheSelection)
        return typed;
    if (!selected.isEmpty())
        return selected;
    if (fileMode() == QFileDialog::Directory)
        return {QDir::cleanPath(directory().absolutePath())};
    return typed;
}

void VLFileDialog::accept()
{
    const QStringList paths = chosenPaths();
    if (paths.isEmpty())
        return;
    m_check.run(
        [paths] {
            QList<Look> looks;
            for (const QString &path : paths) {
                const QFileInfo info(path);
                looks.append({path, info.exists(), info.isDir()});
            }
            return looks;
        },
        // A dialog that ends meanwhile drops the answer (done()).
        [this](const QList<Look> &looks) {
            unsetCursor();
            acceptLooks(looks);
        },
        [this] { setCursor(Qt::BusyCursor); });
}

void VLFileDialog::acceptLooks(const QList<Look> &looks)
{
    if (looks.isEmpty())
        return;
    QStringList paths;
    for (const Look &look : looks)
        paths.append(look.path);
    const Look &first = looks.first();
    if (fileMode() == QFileDialog::Directory) {
        if (!first.exists) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                                     .arg(QFileInfo(first.path).fileName()));
            return;
        }
        if (first.isFolder)
            acceptWith({first.path});
        return;
    }
    if (fileMode() == QFileDialog::AnyFile) {
        if (first.isFolder) {
            setDirectory(first.path);
            if (QLineEdit *field = nameField(this))
                field->clear();
            return;
        }
        if (first.exists && acceptMode() == QFileDialog::AcceptSave && !testOption(QFileDialog::DontConfirmOverwrite)
            && QMessageBox::warning(this, windowTitle(),
                                    tr("%1 already exists.\nDo you want to replace it?")
                                        .arg(QFileInfo(first.path).fileName()),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                   != QMessageBox::Yes)
            return;
        acceptWith({first.path});
        return;
    }
    // Existing files: each must be there; a folder named alone is opened.
    for (const Look &look : looks) {
        if (!look.exists) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1\nFile not found.\nPlease verify the correct file name was given.")
                                     .arg(QFileInfo(look.path).fileName()));
            return;
        }
        if (look.isFolder) {
            setDirectory(look.path);
            if (QLineEdit *field = nameField(this))
                field->clear();
            return;
        }
    }
    acceptWith(paths);
}

void VLFileDialog::acceptWith(const QStringList &paths)
{
    m_chosen = paths;
    QDialog::accept();
}

VLFileDialog::~VLFileDialog()
{
    // Also when the dialog goes without ending (its window closed under it).
    leaveFolder();
}

void VLFileDialog::done(int result)
{
    m_check.cancel();
    m_listing.cancel();
    m_lastFolderLook.cancel();
    unsetCursor();
    // Taken while the dialog still shows the folder it was accepted in.
    if (result == Accepted && m_chosen.isEmpty())
        m_chosen = chosenPaths();
    QFileDialog::done(result);
    leaveFolder();
}

void VLFileDialog::leaveFolder()
{
    const QString shown = directory().path();
    if (shown.isEmpty() || shown == QStringLiteral("."))
        return;
    lastFolder() = QDir::cleanPath(directory().absolutePath());
    // No folder: Qt forgets it without a look at the disk.
    setDirectory(QString());
}

void VLFileDialog::fieldEdited(const QString &text)
{
    if (QPushButton *button = acceptButton(this))
        button->setEnabled(!text.isEmpty() || fileMode() == QFileDialog::Directory
                           || !chosenPaths().isEmpty());
    listFolderOf(text);
}

void VLFileDialog::listFolderOf(const QString &text)
{
    if (!m_completions)
        return;
    const qsizetype slash = text.lastIndexOf(u'/');
    const QString typedFolder = slash < 0 ? QString() : text.left(slash + 1);
    if (typedFolder == m_listedFolder && (m_listing.isRunning() || m_completions->rowCount() > 0))
        return;
    m_listedFolder = typedFolder;
    m_completions->setStringList({});
    const QString folder = absolutePath(typedFolder.isEmpty() ? QStringLiteral(".") : typedFolder);
    const bool foldersOnly = fileMode() == QFileDialog::Directory || testOption(QFileDialog::ShowDirsOnly);
    // The typed folder may be on a drive that does not answer: it is listed
    // in the background, and the completions come when it answers.
    m_listing.run(
        [folder, foldersOnly] {
            QStringList names;
            QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot;
            if (!foldersOnly)
                filter |= QDir::Files;
            for (const QFileInfo &entry : QDir(folder).entryInfoList(filter, QDir::Name | QDir::DirsFirst))
                names.append(entry.isDir() ? entry.fileName() + u'/' : entry.fileName());
            return names;
        },
        [this, typedFolder](const QStringList &names) {
            QStringList completions;
            completions.reserve(names.size());
            for (const QString &name : names)
                completions.append(typedFolder + name);
            m_completions->setStringList(completions);
            QLineEdit *field = nameField(this);
            if (field && field->hasFocus() && field->text().startsWith(typedFolder)) {
                m_completer->setCompletionPrefix(field->text());
                m_completer->complete();
            }
        });
}
