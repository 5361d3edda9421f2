#include "VLSandboxHelper.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::mutex g_sharedDomainMutex;
VLSandboxHelper::SettingsDomain g_sharedDomain;

// Symbolic links resolved and the path standardised; a path that does not
// exist (yet) keeps its cleaned absolute form.
QString canonicalPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isWritable(const QString &path)
{
    return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// Stands for the platform's security-scoped access: here a granted path can
// be used when it is there and readable.
bool canStartAccess(const QString &path)
{
    return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// Why a folder cannot be written, as an errno (EROFS, EACCES, ENOTDIR),
// 0 when it can; a folder that is not there answers for its nearest
// existing parent, where it would be made.
int writeErrno(const QString &path)
{
    QString candidate = QDir::cleanPath(path);
    while (!candidate.isEmpty()) {
        if (::access(QFile::encodeName(candidate).constData(), W_OK) == 0)
            return QFileInfo(candidate).isDir() ? 0 : ENOTDIR;
        const int error = errno;
        if (error != ENOENT)
            return error;
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            break;
        candidate = parent;
    }
    return ENOENT;
}

// The same in the system's words ("Read-only file system", "Permission
// denied", "Not a directory"), "" when the folder can be written.
QString writeProblem(const QString &path)
{
    const int error = writeErrno(path);
    return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

QString missingFileError(const QString &path)
{
    return QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.").arg(path);
}

} // namespace

VLSandboxHelper *VLSandboxHelper::sharedSandboxHelper()
{
    static VLSandboxHelper helper([]() -> std::unique_ptr<QSettings> {
        std::lock_guard lock(g_sharedDomainMutex);
        if (g_sharedDomain)
            return g_sharedDomain();
        return std::make_unique<QSettings>();
    });
    return &helper;
}

void VLSandboxHelper::setSharedSettingsDomain(SettingsDomain settingsDomain)
{
    std::lock_guard lock(g_sharedDomainMutex);
    g_sharedDomain = std::move(settingsDomain);
}

VLSandboxHelper::VLSandboxHelper(SettingsDomain settingsDomain) : m_settingsDomain(std::move(settingsDomain)) {}

QString VLSandboxHelper::storeKeyFor(const QString &canonicalPath)
{
    return QString::fromLatin1(canonicalPath.toUtf8().toBase64());
}

bool VLSandboxHelper::startAccessingSecurityScopedResource(const QString &path, QString *error)
{
    VLLogVerbose(QStringLiteral("Start accessing: %1").arg(path));
    {
        std::lock_guard lock(m_accessMutex);
        if (auto found = m_accessedResources.find(path); found != m_accessedResources.end()) {
            ++found.value();
            return true;
        }
    }
    // Looked at without the lock: a path on a drive that does not answer
    // holds its own caller, never those of other paths.
    if (isWritable(path) || canStartAccess(path)) {
        std::lock_guard lock(m_accessMutex);
        ++m_accessedResources[path];
        return true;
    }
    if (error)
        *error = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(path);
    VLLogError(QStringLiteral("Failed to access resource %1").arg(path));
    return false;
}

void VLSandboxHelper::stopAccessingSecurityScopedResource(const QString &path)
{
    std::lock_guard lock(m_accessMutex);
    VLLogVerbose(QStringLiteral("Stop accessing: %1").arg(path));
    auto found = m_accessedResources.find(path);
    if (found == m_accessedResources.end()) {
        VLLogError(QStringLiteral("Internal Error! Resource %1 seems not to be in access!").arg(path));
        return;
    }
    if (found.value() <= 1)
        m_accessedResources.erase(found);
    else
        --found.value();
}

int VLSandboxHelper::accessCount(const QString &path) const
{
    std::lock_guard lock(m_accessMutex);
    return m_accessedResources.value(path, 0);
}

QString VLSandboxHelper::existingBookmarkFor(const QString &path, QString *error)
{
    if (path.isEmpty())
        return {};
    const QString target = canonicalPath(path);
    VLLogVerbose(QStringLiteral("Searching suitable bookmark for: %1").arg(target));

    const std::unique_ptr<QSettings> settings = m_settingsDomain();
    if (settings->contains(QLatin1String(ResourcesKey))) {
        const QVariantMap store = settings->value(QLatin1String(ResourcesKey)).toMap();
        // The keys are compared as paths first: only the entry that names
        // the folder or a parent is looked at on the disk, so that a grant
        // on a drive that does not answer holds only the folders it covers.
        QHash<QString, QString> keysByFolder;
        for (auto entry = store.cbegin(); entry != store.cend(); ++entry) {
            const QByteArray decoded = QByteArray::fromBase64(entry.key().toLatin1());
            if (!decoded.isEmpty())
                keysByFolder.insert(QDir::cleanPath(QString::fromUtf8(decoded)), entry.key());
        }
        QString candidate = target;
        for (;;) {
            QString matchedKey;
            if (const auto entry = keysByFolder.constFind(candidate); entry != keysByFolder.cend()) {
                // A stored folder that moved, or is now a link elsewhere, no
                // longer is the folder it granted.
                if (!QFileInfo::exists(entry.key()))
                    VLLogWarning(QStringLiteral("Could not resolve bookmark: %1, stale: %2")
                                     .arg(missingFileError(entry.key()))
                                     .arg(0));
                else if (canonicalPath(entry.key()) == candidate)
                    matchedKey = entry.value();
            }
            if (!matchedKey.isEmpty()) {
                const QString granted = store.value(matchedKey).toString();
                if (granted.isEmpty() || !QFileInfo::exists(granted)) {
                    const QString message = missingFileError(granted);
                    if (error)
                        *error = message;
                    VLLogWarning(QStringLiteral("Failed to resolve bookmark for %1: %2 (stale: %3)")
                                     .arg(candidate, message)
                                     .arg(0));
                    break;
                }
                QString accessError;
                if (!startAccessingSecurityScopedResource(granted, &accessError)) {
                    if (error)
                        *error = accessError;
                    VLLogWarning(QStringLiteral("Failed to access resource %1: %2").arg(granted, accessError));
                    return granted;
                }
                const bool writable = isWritable(candidate);
                stopAccessingSecurityScopedResource(granted);
                if (writable)
                    return granted;
                VLLogWarning(QStringLiteral("%1 is not writeable!").arg(candidate));
                break;
            }
            const QString parent = QFileInfo(candidate).path();
            // The root folder itself is never matched.
            if (parent == candidate || parent.size() < 2)
                break;
            candidate = parent;
        }
    }
    return isWritable(path) ? path : QString();
}

bool VLSandboxHelper::ensureAccessToFolder(const QString &folder, QString *error, QString *grantedFolder,
                                           bool *declined)
{
    if (grantedFolder)
        grantedFolder->clear();
    if (declined)
        *declined = false;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        QDir().mkpath(folder); // a failure shows below as a folder without access

    QString granted = existingBookmarkFor(folder, error);
    if (granted.isEmpty()) {
        // Only a lack of permission is something the user can grant; a
        // read-only file system or a file in the way stays whatever is chosen.
        const int problem = writeErrno(folder);
        if (problem != 0 && problem != EACCES && problem != EPERM) {
            const QString reason = QString::fromLocal8Bit(std::strerror(problem));
            VLLogWarning(QStringLiteral("Cannot write to %1: %2").arg(folder, reason));
            if (error)
                *error = QStringLiteral("The folder \u201c%1\u201d cannot be written to: %2.").arg(folder, reason);
            return false;
        }
        granted = acquireAccessTo(folder, error, declined);
    }
    if (granted.isEmpty())
        return false;

    QString accessError;
    if (!startAccessingSecurityScopedResource(granted, &accessError)) {
        if (error)
            *error = accessError;
        return false;
    }
    const bool writable = isWritable(canonicalPath(granted));
    stopAccessingSecurityScopedResource(granted);
    if (!writable) {
        // Reported as an error, not as a silent refusal: the caller logs it.
        if (error)
            *error = QStringLiteral("You don\u2019t have permission to save in the folder \u201c%1\u201d: %2.")
                         .arg(granted, writeProblem(canonicalPath(granted)));
        return false;
    }
    if (grantedFolder)
        *grantedFolder = granted;
    return true;
}

QString VLSandboxHelper::acquireAccessTo(const QString &folder, QString *error, bool *declined)
{
    const QString message = QStringLiteral("Vidlore requires access to the selected destination folder %1.").arg(folder)
                            + QLatin1Char('\n') + QStringLiteral("Please choose this folder or a parent to allow access.");
    const QString chosen = [&] {
        const VLUserPrompt::AnswerWait awaiting(QStringLiteral("Allow Access to Destination Folder"));
        return VLUserPrompt::shared()->chooseFolder(message, folder);
    }();
    if (declined)
        *declined = chosen.isEmpty();
    if (chosen.isEmpty()) {
        // No grant is an error, so that the caller's failure is logged with a reason.
        if (error) {
            const QString problem = writeProblem(folder);
            *error = problem.isEmpty()
                         ? QStringLiteral("No access to the folder \u201c%1\u201d was granted.").arg(folder)
                         : QStringLiteral("No access to the folder \u201c%1\u201d was granted: %2.").arg(folder, problem);
        }
        return {};
    }
    return storeBookmarkFor(chosen, error);
}

QString VLSandboxHelper::storeBookmarkFor(const QString &path, QString *error)
{
    const QString granted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (path.isEmpty() || !QFileInfo::exists(granted)) {
        const QString message = missingFileError(granted);
        VLLogWarning(QStringLiteral("Failed to create bookmark data for %1: %2").arg(path, message));
        if (error)
            *error = message;
        return {};
    }

    // Resolved before the lock, which a drive that does not answer would hold.
    const QString folder = canonicalPath(granted);
    std::lock_guard lock(m_storeMutex);
    VLLogVerbose(QStringLiteral("Store bookmark for %1 (%2)").arg(path, folder));
    const std::unique_ptr<QSettings> settings = m_settingsDomain();
    QVariantMap store = settings->value(QLatin1String(ResourcesKey)).toMap();
    store.insert(storeKeyFor(folder), granted);
    settings->setValue(QLatin1String(ResourcesKey), store);
    settings->sync();
    return granted;
}

void VLSandboxHelper::resetStoredBookmarks()
{
    std::lock_guard lock(m_storeMutex);
    const std::unique_ptr<QSettings> settings = m_settingsDomain();
    settings->setValue(QLatin1String(ResourcesKey), QVariantMap());
    settings->sync();
}

void VLSandboxHelper::askForITunesAccessIfNecessary()
{
    // The local media library takes no automation permission.
}
