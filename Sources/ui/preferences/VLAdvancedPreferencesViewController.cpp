/*
 * Builds the Advanced pane and carries out its buttons' actions. Both exports meet in saveLog(),
 * which finds a start folder and opens the save dialog; the dialog's result goes to writeLog(),
 * which writes on a background call and reports back to the pane. The steps after saveLog() is
 * entered run through callbacks, so the log text is passed along by value. The last export folder,
 * kept in the user defaults, links one export to the next.
 */
#include "ui/preferences/VLAdvancedPreferencesViewController.h"

#include "ui/files/VLFileDialog.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/preferences/VLWatchFolderLink.h"

#include "base/platform/VLUserDefaults.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"

#include <QCoreApplication>
#include <QStyle>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// Title and log mask (1 error, 2 warning, 4 info, 8 debug, 16 verbose).
const std::pair<const char *, int> kLogLevels[] = {
    {"Off", 0}, {"Error", 1}, {"Warning", 3}, {"Info", 7}, {"Debug", 15}, {"Verbose", 31}, {"All", -1},
};

} // namespace

// The context may be left at its default. The logger, defaults and sandbox are used below without
// a null check, so resolved() has to supply them; the watch folder link and the cache hook are
// checked at each use.
VLAdvancedPreferencesViewController::VLAdvancedPreferencesViewController(const VLPreferencesContext &context,
                                                                         QWidget *parent)
    : VLPreferencesPane(parent), m_context(context.resolved()), m_startFolderLook(this)
{
    // The widgets are made without a parent; adding them to the grid, which is installed on this
    // pane, gives them one.
    m_logLevelLabel = new QLabel(text("Log Level") + QLatin1Char(':'));
    m_logLevelPopUpButton = new VLPopUpButton();
    m_logLevelPopUpButton->setTitle(text("Log Level"), m_logLevelLabel);
    auto *menu = new VLMenu();
    // The masks add up: Warning is 1 + 2 = 3, Info adds 4 to make 7, Debug adds 8 to make 15. All
    // is -1, which has every bit set. The mask is the item's tag, so it can be found again by
    // rowForTag().
    for (const auto &[title, mask] : kLogLevels)
        menu->addItem(text(title), mask);
    m_logLevelPopUpButton->setMenu(menu);
    // Selecting from code does not emit triggered, so opening the pane does not set the level
    // again.
    m_logLevelPopUpButton->setCurrentIndex(menu->rowForTag(m_context.logger->logLevel()));
    connect(m_logLevelPopUpButton, &VLPopUpButton::triggered, this, &VLAdvancedPreferencesViewController::selectLogLevel);

    // The title serves as both the translation key and the accessible name; the action is a member
    // function taking no arguments.
    const auto makeButton = [this](const char *title, void (VLAdvancedPreferencesViewController::*action)()) {
        auto *button = new QPushButton(text(title));
        button->setAccessibleName(text(title));
        connect(button, &QPushButton::clicked, this, action);
        return button;
    };
    m_exportApplicationLogFilesButton =
        makeButton("Export Log...", &VLAdvancedPreferencesViewController::exportApplicationLogFiles);
    m_exportWatchFolderLogFilesButton =
        makeButton("Export Watch Folder Log...", &VLAdvancedPreferencesViewController::exportWatchFolderLogFiles);
    m_cacheLabel = new QLabel(text("Cache") + QLatin1Char(':'));
    m_clearCacheButton = makeButton("Clear Cache", &VLAdvancedPreferencesViewController::clearCache);
    m_sandboxPermissionsLabel = new QLabel(text("Folder Permissions") + QLatin1Char(':'));
    m_resetSandboxPermissionsButton =
        makeButton("Reset Permissions", &VLAdvancedPreferencesViewController::resetSandboxPermissions);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(m_logLevelLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_logLevelPopUpButton, 0, 1, Qt::AlignLeft);
    grid->addWidget(m_exportApplicationLogFilesButton, 1, 1, Qt::AlignLeft);
    grid->addWidget(m_exportWatchFolderLogFilesButton, 2, 1, Qt::AlignLeft);
    // Row 3 holds no widget and is only a gap of 4 pixels between the log and cache controls.
    grid->setRowMinimumHeight(3, 4);
    grid->addWidget(m_cacheLabel, 4, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_clearCacheButton, 4, 1, Qt::AlignLeft);
    grid->addWidget(m_sandboxPermissionsLabel, 5, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_resetSandboxPermissionsButton, 5, 1, Qt::AlignLeft);
    m_exportStatus = new QLabel();
    m_exportStatus->setObjectName(QStringLiteral("ExportLogStatus"));
    m_exportStatus->setWordWrap(true);
    // Hidden until writeLog() has something to say.
    m_exportStatus->hide();
    grid->addWidget(m_exportStatus, 6, 1);
    grid->setColumnStretch(1, 1);
    // The empty row 7 takes up any spare height, which keeps the controls together at the top.
    grid->setRowStretch(7, 1);
}

QIcon VLAdvancedPreferencesViewController::toolbarItemImage() const
{
    return themeIcon(QStringLiteral("preferences-other"), QStyle::SP_FileDialogDetailedView);
}

QString VLAdvancedPreferencesViewController::toolbarItemLabel() const
{
    return text("Advanced");
}

QString VLAdvancedPreferencesViewController::text(const char *key) const
{
    return QCoreApplication::translate("VLAdvancedPreferencesView", key);
}

QString VLAdvancedPreferencesViewController::proposedLogFileName(const QString &prefix)
{
    // Both arguments are filled in by one arg() call, so a percent sign in the prefix is not taken
    // for a placeholder.
    return QStringLiteral("%1-%2.log").arg(prefix, QDate::currentDate().toString(Qt::ISODate));
}

void VLAdvancedPreferencesViewController::selectLogLevel()
{
    // The tag is a qint64; the masks in the table all fit an int, and -1 stays -1.
    const int mask = int(m_logLevelPopUpButton->selectedTag());
    m_context.logger->setLogLevel(mask);
    // The helper keeps its own level, so it is told separately when there is a link to it.
    if (m_context.watchFolderLink)
        m_context.watchFolderLink->setLogLevel(mask);
}

void VLAdvancedPreferencesViewController::exportApplicationLogFiles()
{
    // Within a bound: the log's drive may not answer.
    saveLog(m_context.logger->applicationLog(std::chrono::seconds(2)), QStringLiteral("Vidlore"));
}

void VLAdvancedPreferencesViewController::exportWatchFolderLogFiles()
{
    if (!m_context.watchFolderLink) {
        showError(text("The watch folder helper is not running."));
        return;
    }
    // Disabled while the request is out so that a second click cannot start another one. Both
    // callbacks must enable it again, or the button would stay dead after the first reply.
    m_exportWatchFolderLogFilesButton->setEnabled(false);
    m_context.watchFolderLink->getLog(
        this,
        [this](const QString &log) {
            m_exportWatchFolderLogFilesButton->setEnabled(true);
            saveLog(log, QStringLiteral("Vidlore-WatchFolder"));
        },
        [this](const QString &error) {
            m_exportWatchFolderLogFilesButton->setEnabled(true);
            showError(error);
        });
}

void VLAdvancedPreferencesViewController::saveLog(const QString &log, const QString &prefix)
{
    QString folder = m_context.defaults->stringForKey(QLatin1String(LastLogsLocationKey));
    if (folder.startsWith(QLatin1String("file:")))
        folder = QUrl(folder).toLocalFile();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // With no folder remembered there is no drive to wait for, so the dialog opens at once.
    if (folder.isEmpty()) {
        openSaveDialog(log, prefix, documents);
        return;
    }
    // The last folder may be on a drive that no longer answers: it is looked
    // at in the background, and the documents folder is offered when it is
    // gone or does not answer in time.
    m_startFolderLook.runWithin(
        StartFolderLimit, [folder] { return QFileInfo(folder).isDir() ? folder : QString(); },
        [this, log, prefix, documents](const QString &found) {
            // An empty result covers a folder that is gone as well as one whose drive was too
            // slow, which is why one test is enough.
            openSaveDialog(log, prefix, found.isEmpty() ? documents : found);
        },
        QString());
}

// Returns while the dialog is still open. The result comes through finished, so the lambda keeps
// its own copy of the log, and the dialog frees itself on closing.
void VLAdvancedPreferencesViewController::openSaveDialog(const QString &log, const QString &prefix,
                                                         const QString &folder)
{
    auto *dialog = new VLFileDialog(window(), text("Export Log"));
    dialog->setObjectName(QLatin1String(SaveDialogObjectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setDirectory(folder);
    dialog->selectFile(proposedLogFileName(prefix));
    connect(dialog, &QFileDialog::finished, this, [this, dialog, log](int result) {
        // Deletion on close is deferred to the event loop, so the dialog can still be read here.
        const QStringList files = dialog->chosen();
        if (result != QDialog::Accepted || files.isEmpty())
            return;
        writeLog(files.first(), log);
    });
    dialog->open();
}

void VLAdvancedPreferencesViewController::writeLog(const QString &path, const QString &log)
{
    // Remembered before the write is tried, so a failed export also moves the start folder of the
    // next dialog.
    m_context.defaults->setObject(QFileInfo(path).absolutePath(), QLatin1String(LastLogsLocationKey));
    const QString name = QFileInfo(path).fileName();
    m_exportStatus->setText(text("Exporting the log to \u201c%1\u201d\u2026").arg(name));
    m_exportStatus->show();
    // The chosen file may be on a drive that does not answer: it is written
    // in the background, and the user is told when it is written or fails.
    VLUserFileCall::runFor(
        this,
        [path, bytes = log.toUtf8()] {
            // This part touches only its captured path and bytes, no widget or member of the pane.
            // The text was converted to UTF-8 beforehand, so the size compared below is in bytes,
            // not characters. An empty string as result means success.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
                || !file.flush())
                return file.errorString();
            // Closing can still fail after a good flush, so the error is checked once more
            // afterwards.
            file.close();
            return file.error() == QFileDevice::NoError ? QString() : file.errorString();
        },
        [this, name](const QString &problem) {
            if (problem.isEmpty()) {
                m_exportStatus->setText(text("The log was exported to \u201c%1\u201d.").arg(name));
                return;
            }
            // Otherwise the line saying that the export is under way would stay visible after the
            // alert.
            m_exportStatus->hide();
            showError(QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved: %2").arg(name, problem));
        });
}

// Shows the alert without blocking: open() returns at once, and the box deletes itself when
// closed. It serves failed writes as well as a missing or failing watch folder helper.
void VLAdvancedPreferencesViewController::showError(const QString &message)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, text("Export Log"), message, QMessageBox::Ok, window());
    alert->setObjectName(QStringLiteral("ExportLogAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void VLAdvancedPreferencesViewController::clearCache()
{
    // The hook is optional; without one the button does nothing.
    if (m_context.clearCaches)
        m_context.clearCaches();
}

void VLAdvancedPreferencesViewController::resetSandboxPermissions()
{
    m_context.sandbox->resetStoredBookmarks();
}
