/*
 * Keeps the list of watched folders in step with the helper's settings and with one shared file
 * system watcher. Restoring and adding both go through watchFolder, which lists a folder either as
 * rescan-only or, after an access check, with its directories registered for notifications. A
 * reported change is handed to the innermost listed folder, and the application's appearance on
 * the session bus makes every folder rescan. watchFolder does not store the list; the calls that
 * add, remove or alter a folder do so afterwards through saveChanges.
 */
#include "VLFolderWatcher.h"

#include "VLHelperSettings.h"
#include "VLLogger.h"
#include "VLSandboxHelper.h"
#include "VLVolumeClassifier.h"
#include "VLWatchFolderHelperProtocol.h"
#include "VLWatchedFolder.h"

#include <VLMedia/files/VLFileName.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Text for the log only. Entries come in the map's key order, as in "{A = 1; B = x}", and byte
// values are shown as UTF-8.
QString describe(const QVariantMap &dictionary)
{
    QStringList parts;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        const QVariant &value = it.value();
        const QString text = value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray())
                                                                      : value.toString();
        parts.append(it.key() + QStringLiteral(" = ") + text);
    }
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
}

QString describe(const QList<VLWatchedFolder *> &folders)
{
    QStringList parts;
    for (const VLWatchedFolder *folder : folders)
        parts.append(describe(folder->dictionaryRepresentation()));
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// Gives "" for bytes that cannot be carried as a path, for a relative path and for anything that
// is not an existing directory, so callers have one value to test. The canonical form makes a link
// and its target compare equal.
QString resolvedPath(const QByteArray &bookmark)
{
    const QFileInfo info(VLFileName::pathFromBytes(bookmark).value_or(QString()));
    return info.isAbsolute() && info.isDir() ? info.canonicalFilePath() : QString();
}

} // namespace

VLFolderWatcher::VLFolderWatcher(QObject *parent)
    : QObject(parent)
    , m_applicationWatcher(QString::fromLatin1(VLWatchFolderHelperProtocol::ApplicationServiceName),
                           QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration)
{
    connect(&m_fileSystemWatcher, &QFileSystemWatcher::directoryChanged, this, &VLFolderWatcher::directoryChanged);
    // Files that waited for the application go over as soon as it is there.
    connect(&m_applicationWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        for (VLWatchedFolder *folder : std::as_const(m_folders))
            folder->rescan();
    });
    // Comes after both connections, so that nothing reported for the restored folders lacks a
    // receiver.
    restoreWatchFolders();
}

VLFolderWatcher::~VLFolderWatcher()
{
    // Runs before the members are destroyed, so the folders go while the file system watcher still
    // exists.
    qDeleteAll(m_folders);
}

// An entry without a bookmark is skipped silently. One that cannot be watched is logged and left
// out of the list; its stored entry stays until the next saveChanges, which writes the list as it
// is in memory.
void VLFolderWatcher::restoreWatchFolders()
{
    const QVariantList stored = VLHelperSettings::settings()->value(QLatin1String(WatchFoldersKey)).toList();
    for (const QVariant &item : stored) {
        const QVariantMap dictionary = item.toMap();
        const QVariant bookmark = dictionary.value(QString::fromLatin1(VLWatchFolderHelperProtocol::BookmarkKey));
        if (!bookmark.isValid())
            continue;
        QString error;
        // A repeated entry for a folder already listed comes back null with no error text, which
        // the log shows as "(null)".
        if (!watchFolder(bookmark.toByteArray(),
                         dictionary.value(QString::fromLatin1(VLWatchFolderHelperProtocol::UUIDKey)).toString(),
                         dictionary.value(QString::fromLatin1(VLWatchFolderHelperProtocol::AutostartKey)).toBool(), &error))
            VLLogWarning(QStringLiteral("Failed to restore watch folder from %1: %2")
                             .arg(describe(dictionary), error.isEmpty() ? QStringLiteral("(null)") : error));
    }
    VLLogInfo(QStringLiteral("Watching: %1").arg(describe(m_folders)));
}

// Replaces the stored value with the entire list, in list order; a folder no longer in m_folders
// thereby leaves the settings too.
void VLFolderWatcher::saveChanges()
{
    QMutexLocker lock(&m_saveMutex);
    QVariantList list;
    for (const VLWatchedFolder *folder : std::as_const(m_folders))
        list.append(folder->dictionaryRepresentation());
    const std::unique_ptr<QSettings> settings = VLHelperSettings::settings();
    settings->setValue(QLatin1String(WatchFoldersKey), list);
    // QSettings may put off its writing; syncing here makes the status below tell whether this
    // write worked.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        VLLogWarning(QStringLiteral("Failed to store the watch folders in %1").arg(settings->fileName()));
}

// Equal bytes are enough, which also recognises a folder that cannot be reached now. Otherwise the
// resolved paths decide: a link /a to /b matches a listed /b.
bool VLFolderWatcher::isWatchingFolder(const QByteArray &bookmark) const
{
    const QString path = resolvedPath(bookmark);
    for (const VLWatchedFolder *folder : m_folders) {
        if (folder->bookmark() == bookmark)
            return true;
        // Unreachable folders all resolve to "", so without the test for empty any two of them
        // would count as the same folder.
        if (!path.isEmpty() && resolvedPath(folder->bookmark()) == path)
            return true;
    }
    return false;
}

VLWatchedFolder *VLFolderWatcher::addWatchFolder(const QByteArray &bookmark)
{
    if (isWatchingFolder(bookmark)) {
        VLLogInfo(QStringLiteral("Watchfolder already exists with bookmark: %1").arg(QString::fromUtf8(bookmark)));
        return nullptr;
    }
    QString error;
    VLWatchedFolder *folder = watchFolder(bookmark, QString(), false, &error);
    saveChanges();
    return folder;
}

// Appends to m_folders only after the checks have passed, so a null result leaves the list
// unchanged. `error` must not be null, since it is written without a test; it stays untouched when
// the folder is already listed.
VLWatchedFolder *VLFolderWatcher::watchFolder(const QByteArray &bookmark, const QString &uuid, bool autostart,
                                              QString *error)
{
    // A folder named by bytes the helper cannot carry would be another one.
    QString refusal;
    const std::optional<QString> carried = VLFileName::pathFromBytes(bookmark, &refusal);
    if (!carried) {
        *error = QStringLiteral("The folder is not watched: %1").arg(refusal);
        return nullptr;
    }
    const QString storedPath = *carried;
    // Decided before the existence test below: a missing folder on a rescan-only volume is still
    // listed, while one on a local volume is refused.
    if (!QDir::isAbsolutePath(storedPath) || isRescanOnlyVolume(storedPath)) {
        // Left alone until it can be reached; only the rescans look at it.
        auto *folder = new VLWatchedFolder(bookmark, uuid, autostart, true, this);
        m_folders.append(folder);
        return folder;
    }

    const QString path = resolvedPath(bookmark);
    if (path.isEmpty()) {
        *error = QStringLiteral("The folder %1 does not exist").arg(storedPath);
        return nullptr;
    }
    // The helper only reads the folder: a read check, no folder made and no
    // chooser shown.
    QString accessError;
    if (!VLSandboxHelper::sharedSandboxHelper()->startAccessingSecurityScopedResource(path, &accessError)) {
        VLLogWarning(QStringLiteral("Failed to watch folder %1: %2").arg(path, accessError));
        *error = accessError;
        return nullptr;
    }
    // Restoring gets here without the check in addWatchFolder, so two stored entries that lead to
    // the same local folder are caught at this point.
    if (isWatchingFolder(bookmark))
        return nullptr;

    auto *folder = new VLWatchedFolder(bookmark, uuid, autostart, false, this);
    // The directories known by now are registered directly below; those found later arrive through
    // this signal.
    connect(folder, &VLWatchedFolder::directoriesFound, this, &VLFolderWatcher::watchDirectories);
    watchDirectories(folder->directories());
    m_folders.append(folder);
    return folder;
}

// The matches are collected first because stopWatching removes from m_folders, which must not
// change while it is being iterated. An unknown uuid does nothing.
void VLFolderWatcher::removeWatchFolder(const QString &uuid)
{
    QList<VLWatchedFolder *> matches;
    for (VLWatchedFolder *folder : std::as_const(m_folders)) {
        if (folder->uuid() == uuid)
            matches.append(folder);
    }
    for (VLWatchedFolder *folder : std::as_const(matches)) {
        VLLogInfo(QStringLiteral("Removing watch folder: %1").arg(describe(folder->dictionaryRepresentation())));
        stopWatching(folder);
    }
}

// Deletes the folder, so the caller's pointer is invalid afterwards.
void VLFolderWatcher::stopWatching(VLWatchedFolder *folder)
{
    const QString path = folder->url();
    // Taken out before the search below, or the folder would count as the one that still needs its
    // own directories.
    m_folders.removeAll(folder);
    if (!path.isEmpty()) {
        // Keep the directories another listed folder still covers.
        QStringList unwatched;
        for (const QString &directory : m_fileSystemWatcher.directories()) {
            // The added slash keeps /a/bc from passing as a subfolder of /a/b.
            if (directory != path && !directory.startsWith(path + QLatin1Char('/')))
                continue;
            // With /v and /v/sub both listed, removing /v keeps /v/sub and what lies under it
            // registered, and removing /v/sub unregisters nothing, since /v covers it.
            const bool stillNeeded = std::any_of(m_folders.cbegin(), m_folders.cend(), [&directory](VLWatchedFolder *other) {
                const QString otherPath = other->url();
                return !otherPath.isEmpty() && (directory == otherPath || directory.startsWith(otherPath + QLatin1Char('/')));
            });
            if (!stillNeeded)
                unwatched.append(directory);
        }
        if (!unwatched.isEmpty())
            m_fileSystemWatcher.removePaths(unwatched);
    }
    folder->prepareForDeletion();
    delete folder;
    saveChanges();
}

// Stores the list even when no folder has this uuid.
void VLFolderWatcher::setAutostart(bool autostart, const QString &uuid)
{
    for (VLWatchedFolder *folder : std::as_const(m_folders)) {
        if (folder->uuid() == uuid)
            folder->setAutostart(autostart);
    }
    saveChanges();
}

// Nested watched folders can name the same directory, so those already registered and repeats
// within the list are left out. The test for an empty list avoids the warning Qt prints for one.
void VLFolderWatcher::watchDirectories(const QStringList &directories)
{
    const QStringList watched = m_fileSystemWatcher.directories();
    QStringList added;
    for (const QString &directory : directories) {
        if (!watched.contains(directory) && !added.contains(directory))
            added.append(directory);
    }
    if (!added.isEmpty())
        m_fileSystemWatcher.addPaths(added);
}

// The longest matching path wins: with /v and /v/sub listed, a change in /v/sub/x goes to /v/sub,
// whose 6 characters beat 2. A path that no listed folder covers is dropped.
void VLFolderWatcher::directoryChanged(const QString &path)
{
    // The innermost watched folder takes the change.
    VLWatchedFolder *owner = nullptr;
    int ownerLength = -1;
    for (VLWatchedFolder *folder : std::as_const(m_folders)) {
        if (folder->isRescanOnly())
            continue;
        const QString folderPath = folder->url();
        if (folderPath.isEmpty() || folderPath.size() <= ownerLength)
            continue;
        if (path == folderPath || path.startsWith(folderPath + QLatin1Char('/'))) {
            owner = folder;
            ownerLength = int(folderPath.size());
        }
    }
    if (owner)
        owner->presentedSubitemDidChangeAtURL(path);
}

bool VLFolderWatcher::isRescanOnlyVolume(const QString &path)
{
    return VLVolumeClassifier().isRescanOnly(path);
}
