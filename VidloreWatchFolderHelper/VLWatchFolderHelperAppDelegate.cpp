/*
 * Serves D-Bus requests to list, add, remove and set up watched folders, passing the work to one
 * VLFolderWatcher that exists only once launching has finished. Requests that touch the list
 * therefore test the pointer first. A failed version check and an add reply by hand instead of
 * through their return value: the first because the process is about to end, the second because
 * its answer waits for a chooser. An add keeps its request message until finishAdding() has a
 * path, or an empty one for a cancel, and replies to it.
 */
#include "VLWatchFolderHelperAppDelegate.h"

#include "VLFolderWatcher.h"
#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLWatchFolderHelperProtocol.h"
#include "VLWatchedFolder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>

#ifndef VIDLORE_VERSION
#define VIDLORE_VERSION "0"
#endif

namespace {

// Lets the reply leave through the bus connection before the loop ends.
constexpr int QuitDelay = 200;

} // namespace

VLWatchFolderHelperAppDelegate::VLWatchFolderHelperAppDelegate(QObject *parent)
    : QObject(parent)
{
}

// Defined here, where VLFolderWatcher is a complete type: the header only declares it, and the
// unique_ptr cannot delete an incomplete type.
VLWatchFolderHelperAppDelegate::~VLWatchFolderHelperAppDelegate() = default;

void VLWatchFolderHelperAppDelegate::applicationDidFinishLaunching()
{
    // The first arg() fills %1 and %2 together, the next ones %3 and %4: version "2.1", build 57
    // and locale en_US end the line with "2.1.57 (en_US)".
    VLLogInfo(QStringLiteral("%1 %2.%3 (%4)")
                  .arg(QCoreApplication::applicationName(), QStringLiteral(VIDLORE_VERSION))
                  .arg(VLWatchFolderHelperProtocol::buildNumber())
                  .arg(QLocale().name()));
    m_folderWatcher = std::make_unique<VLFolderWatcher>();
}

bool VLWatchFolderHelperAppDelegate::VersionCheck(qlonglong required)
{
    const qint64 own = VLWatchFolderHelperProtocol::buildNumber();
    // A newer helper satisfies an older requirement: build 57 passes for 56 and 57, but for 58 it
    // answers false and quits.
    if (own >= required)
        return true;
    VLLogInfo(QStringLiteral("Watch Folder Handler Version Check failed. Current: %1, Required: %2. Restarting.")
                  .arg(own)
                  .arg(required));
    // The answer goes out first; activation starts the newer helper at the
    // next call.
    setDelayedReply(true);
    connection().send(message().createReply(false));
    quitSoon();
    // Not sent: after setDelayedReply(true) Qt ignores the return value, so the reply above is the
    // only one.
    return false;
}

void VLWatchFolderHelperAppDelegate::SetLogLevel(qulonglong mask)
{
    VLLogger::sharedLogger()->setLogLevel(int(mask));
}

QString VLWatchFolderHelperAppDelegate::GetLogString()
{
    VLLogger::sharedLogger()->flush();
    return VLLogger::sharedLogger()->applicationLog();
}

QList<QVariantMap> VLWatchFolderHelperAppDelegate::GetWatchFolders()
{
    QList<QVariantMap> folders;
    if (m_folderWatcher) {
        for (const VLWatchedFolder *folder : m_folderWatcher->folders())
            folders.append(folder->dictionaryRepresentation());
    }
    return folders;
}

void VLWatchFolderHelperAppDelegate::RemoveWatchFolder(const QString &uuid)
{
    if (m_folderWatcher)
        m_folderWatcher->removeWatchFolder(uuid);
}

void VLWatchFolderHelperAppDelegate::SetAutostart(bool autostart, const QString &uuid)
{
    if (m_folderWatcher)
        m_folderWatcher->setAutostart(autostart, uuid);
}

void VLWatchFolderHelperAppDelegate::Quit()
{
    VLLogInfo(QStringLiteral("Quit requested"));
    quitSoon();
}

QVariantMap VLWatchFolderHelperAppDelegate::AddWatchFolder()
{
    setDelayedReply(true);
    // Copied because message() is valid only while this call is being handled, and the reply may
    // go out long after it has returned.
    const QDBusMessage request = message();
#ifdef VL_TEST_HOOKS
    const QString answer = qEnvironmentVariable("VIDLORE_TEST_CHOOSE_FOLDER");
    if (!answer.isEmpty()) {
        finishAdding(request, answer == QLatin1String("cancel") ? QString() : answer);
        return {};
    }
#endif
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        VLLogWarning(QStringLiteral("Failed showing open panel: no display to show it on"));
        finishAdding(request, QString());
        return {};
    }
    // Not exec(): a nested loop would serve further requests from inside
    // this one.
    auto *panel = new QFileDialog();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QCoreApplication::translate("VLWatchFolderPreferencesView", "Select Folder to Watch"));
    panel->setFileMode(QFileDialog::Directory);
    // Read-only hides "New Folder".
    panel->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    connect(panel, &QFileDialog::finished, this, [this, panel, request](int result) {
        const QStringList chosen = panel->selectedFiles();
        // The result decides, as selectedFiles() can name a folder even when the dialog was
        // cancelled.
        finishAdding(request, result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
    });
    panel->open();
    panel->raise();
    panel->activateWindow();
    return {};
}

// Each way through AddWatchFolder() ends here, as the caller waits until this reply is sent.
void VLWatchFolderHelperAppDelegate::finishAdding(const QDBusMessage &request, const QString &chosenPath)
{
    QVariantMap result;
    if (!chosenPath.isEmpty() && m_folderWatcher) {
        // Makes the path absolute and tidies it as text, without resolving symbolic links:
        // "/home/a/Videos/../Clips/" becomes "/home/a/Clips".
        const QString path = QDir::cleanPath(QDir(chosenPath).absolutePath());
        QString error;
        const QString stored = VLSandboxHelper::sharedSandboxHelper()->storeBookmarkFor(path, &error);
        // A bookmark that could not be stored is only logged; the folder is added all the same.
        if (!stored.isEmpty())
            VLLogInfo(QStringLiteral("stored bookmark: %1").arg(stored));
        else
            VLLogWarning(QStringLiteral("Failed creating bookmark: %1").arg(error));
        // With no folder returned the map stays empty, so the caller gets the same answer as for a
        // cancel.
        if (VLWatchedFolder *folder = m_folderWatcher->addWatchFolder(QFile::encodeName(path)))
            result = folder->dictionaryRepresentation();
    }
    QDBusConnection::sessionBus().send(request.createReply(QVariant::fromValue(result)));
}

void VLWatchFolderHelperAppDelegate::quitSoon()
{
    QTimer::singleShot(QuitDelay, qApp, [] {
        VLLogger::sharedLogger()->flush();
        QCoreApplication::quit();
    });
}
