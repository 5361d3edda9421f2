#include "VLWatchedFolder.h"

#include "VLHelperSettings.h"
#include "VLLogger.h"
#include "VLPropertyList.h"
#include "VLWatchFolderHelperProtocol.h"

#include <VLMedia/files/VLFileName.h>
#include <VLMedia/files/VLWrittenFileMark.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The type identifiers of the supported types with the MIME types that stand
// for them here; "" where only the extension list can tell.
struct TypeIdentifier {
    const char *identifier;
    const char *mimeType;
};
constexpr TypeIdentifier TypeIdentifiers[] = {
    {"com.adobe.flash.video", "video/x-flv"},
    {"com.apple.m4v-video", "video/x-m4v"},
    {"com.apple.protected-mpeg-4-video", "video/x-m4v"},
    {"com.apple.quicktime-movie", "video/quicktime"},
    {"com.microsoft.advanced-systems-format", "application/vnd.ms-asf"},
    {"com.microsoft.windows-media-wm", "video/x-ms-wm"},
    {"com.microsoft.windows-media-wmp", "video/x-ms-wmp"},
    {"com.microsoft.windows-media-wmv", "video/x-ms-wmv"},
    {"com.real.realmedia", "application/vnd.rn-realmedia"},
    {"org.perian.divx", "video/x-msvideo"},
    {"org.perian.matroska", "video/x-matroska"},
    {"org.perian.nuppelvideo", "video/x-nuv"},
    {"org.perian.ogv", "video/ogg"},
    {"public.3gpp", "video/3gpp"},
    {"public.3gpp2", "video/3gpp2"},
    {"public.avchd-content", "video/mp2t"},
    {"public.avchd-collection", "video/mp2t"},
    {"public.avi", "video/x-msvideo"},
    {"public.dv-movie", "video/dv"},
    {"public.flc-animation", "video/x-flic"},
    {"public.movie", ""},
    {"public.mpeg", "video/mpeg"},
    {"public.mpeg-2-transport-stream", "video/mp2t"},
    {"public.mpeg-2-video", "video/mpeg"},
    {"public.mpeg-4", "video/mp4"},
    {"public.video", ""},
};
constexpr const char *Extensions[] = {"divx", "nuv", "m2ts", "mkv", "mts", "mt2s",
                                      "ogv", "tix", "ts4", "webm", "dvdmedia", "eyetv"};
static_assert(std::size(TypeIdentifiers) + std::size(Extensions) == 38);

bool isSupportedMimeType(const QMimeType &type)
{
    const auto matches = [](const QString &name) {
        if (name.startsWith(QLatin1String("video/")))
            return true;
        return std::any_of(std::begin(TypeIdentifiers), std::end(TypeIdentifiers),
                           [&name](const TypeIdentifier &entry) { return name == QLatin1String(entry.mimeType); });
    };
    if (matches(type.name()))
        return true;
    const QStringList parents = type.allAncestors();
    return std::any_of(parents.begin(), parents.end(), matches);
}

// Recordings and DVD images that are folders, handed over as one item.
bool hasPackageExtension(const QString &name)
{
    const QString extension = QFileInfo(name).suffix().toLower();
    return extension == QLatin1String("dvdmedia") || extension == QLatin1String("eyetv");
}

// The modification date of a package is its newest entry's and its size the
// sum of its files', so that the stability rule sees a recording still being
// copied in.
void readPackageAttributes(const QString &path, QDateTime *modified, qint64 *size)
{
    *modified = QFileInfo(path).lastModified();
    *size = 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.lastModified() > *modified)
            *modified = info.lastModified();
        if (info.isFile())
            *size += info.size();
    }
}

QString fileURI(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// A recheck comes a little after the moment the rule waits for, never in a
// busy loop.
constexpr double RecheckMargin = 0.25;
constexpr double MinimumRecheck = 0.25;
constexpr unsigned long HandOverPollInterval = 20;

// The name prefixes of what the media framework writes beside an output
// before it takes its place: the hidden output itself, and the folder of an
// optimised copy, whose file inside has the output's own name.
constexpr const char *ApplicationTemporaryPrefixes[] = {".vidlore-tmp-", ".vidlore-optimize-"};

} // namespace

VLWatchedFolder::VLWatchedFolder(const QByteArray &bookmark, const QString &uuid, bool autostart, bool rescanOnly,
                                 QObject *parent)
    : QObject(parent)
    , m_bookmark(bookmark)
    , m_uuid(uuid.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : uuid)
    , m_autostart(autostart)
    , m_rescanOnly(rescanOnly)
{
    m_processingQueue.setMaxThreadCount(1);
    m_processingQueue.setExpiryTimeout(-1);
    loadSnapshot();

    m_timer.setTimerType(Qt::VeryCoarseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        rescan();
        m_timer.start(VLHelperSettings::rescanInterval());
    });
    m_timer.start(VLHelperSettings::firstRescanInterval());
}

VLWatchedFolder::~VLWatchedFolder()
{
    m_deleted = true;
    m_timer.stop();
    m_processingQueue.clear();
    m_processingQueue.waitForDone();
}

QString VLWatchedFolder::url() const
{
    const QFileInfo info(VLFileName::pathFromBytes(m_bookmark).value_or(QString()));
    if (!info.isAbsolute() || !info.isDir())
        return {};
    return info.canonicalFilePath();
}

QVariantMap VLWatchedFolder::dictionaryRepresentation() const
{
    return {{QString::fromLatin1(VLWatchFolderHelperProtocol::UUIDKey), m_uuid},
            {QString::fromLatin1(VLWatchFolderHelperProtocol::BookmarkKey), m_bookmark},
            {QString::fromLatin1(VLWatchFolderHelperProtocol::AutostartKey), bool(m_autostart)}};
}

QStringList VLWatchedFolder::directories() const
{
    const QString folder = url();
    if (folder.isEmpty())
        return {};
    QStringList result{folder};
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString directory = it.next();
        if (!hasPackageExtension(directory) && enclosingPackage(directory, folder).isEmpty())
            result.append(directory);
    }
    return result;
}

void VLWatchedFolder::prepareForDeletion()
{
    m_deleted = true;
    m_timer.stop();
    m_processingQueue.clear();
    m_processingQueue.waitForDone();
    const QString location = snapshotURL();
    if (!location.isEmpty() && QFile::exists(location) && !QFile::remove(location))
        VLLogWarning(QStringLiteral("Failed to remove snampshot at %1").arg(location));
    const QString states = snapshotStatesURL();
    if (!states.isEmpty() && QFile::exists(states))
        QFile::remove(states);
}

void VLWatchedFolder::waitUntilIdle()
{
    m_processingQueue.waitForDone();
}

void VLWatchedFolder::rescan()
{
    if (m_deleted)
        return;
    const QString folder = url();
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder);
    if (!info.isReadable() || !info.isExecutable()) {
        VLLogWarning(QStringLiteral("Failed to access watch folder %1: %2").arg(fileURI(folder), QStringLiteral("Permission denied")));
        return;
    }
    presentedSubitemDidChangeAtURL(folder);
}

void VLWatchedFolder::presentedSubitemDidChangeAtURL(const QString &path)
{
    if (m_deleted)
        return;
    {
        QMutexLocker lock(&m_pendingMutex);
        if (m_pending.contains(path))
            return; // the queued handling will see this change too
        m_pending.insert(path);
    }
    m_processingQueue.start([this, path] {
        {
            QMutexLocker lock(&m_pendingMutex);
            m_pending.remove(path);
        }
        if (m_deleted)
            return;
        handleChange(path);
        postNameNotices();
    });
}

void VLWatchedFolder::handleChange(const QString &changedPath)
{
    // A change inside a package is a change of the package.
    const QString package = enclosingPackage(changedPath, url());
    const QString &path = package.isEmpty() ? changedPath : package;
    const QFileInfo info(path);
    if (info.exists() && (!info.isDir() || isPackage(path))) {
        if (shouldProcessFile(path))
            processURL(path);
        else if (isValidType(path) && !snapshotContains(path))
            VLLogVerbose(QStringLiteral("Ignoring video file: %1").arg(fileURI(path)));
        return;
    }
    if (info.isDir()) {
        // A directory event names no item: a deleted file leaves the
        // snapshot here rather than at the next rescan.
        QElapsedTimer elapsed;
        elapsed.start();
        purgeSnapshots();
        const QString folder = url();
        int entries = 0;
        // The folder itself too: one made again after a deletion is watched
        // again.
        QStringList directories{path};
        reportUndecodableNames(path, folder);
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext() && !m_deleted) {
            const QString item = it.next();
            ++entries;
            if (it.fileInfo().isDir() && !isPackage(item)) {
                // The inside of a package is the package's: not watched
                // apart, its entries not handed over one by one.
                if (enclosingPackage(item, folder).isEmpty()) {
                    directories.append(item);
                    reportUndecodableNames(item, folder);
                }
                continue;
            }
            if (shouldProcessFile(item, folder))
                processURL(item);
        }
        if (!m_rescanOnly)
            emit directoriesFound(directories);
        VLLogDebug(QStringLiteral("Scanned %1 (%2 entries) in %3 ms").arg(path).arg(entries).arg(elapsed.elapsed()));
        return;
    }
    // Gone: what the stability rule remembered of it goes too.
    m_modificationDates.remove(path);
    m_sizes.remove(path);
    if (isValidType(path))
        removeFromSnapshot(path);
}

const QStringList &VLWatchedFolder::supportedFileTypes()
{
    static const QStringList types = [] {
        QStringList list;
        for (const TypeIdentifier &entry : TypeIdentifiers)
            list.append(QString::fromLatin1(entry.identifier));
        for (const char *extension : Extensions)
            list.append(QString::fromLatin1(extension));
        return list;
    }();
    return types;
}

bool VLWatchedFolder::isValidType(const QString &path)
{
    // By name only: sniffing the content would take a half-downloaded
    // "film.mkv.part" for a video.
    const QString fileName = QFileInfo(path).fileName();
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (!extension.isEmpty() &&
        std::any_of(std::begin(Extensions), std::end(Extensions),
                    [&extension](const char *candidate) { return extension == QLatin1String(candidate); }))
        return true;
    static const QMimeDatabase database;
    const QList<QMimeType> candidates = database.mimeTypesForFileName(fileName);
    return std::any_of(candidates.begin(), candidates.end(), isSupportedMimeType);
}

bool VLWatchedFolder::shouldProcessFile(const QString &path)
{
    return shouldProcessFile(path, url());
}

bool VLWatchedFolder::isPackage(const QString &path)
{
    return hasPackageExtension(path) && QFileInfo(path).isDir();
}

QString VLWatchedFolder::enclosingPackage(const QString &path, const QString &folder)
{
    // Only the folders below the watched folder count: a watched folder
    // that is itself named like a package hands over what it holds.
    if (folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return {};
    qsizetype end = path.size();
    QString outermost;
    while (true) {
        const qsizetype separator = path.lastIndexOf(QLatin1Char('/'), end - 1);
        if (separator < folder.size())
            break;
        const QString ancestor = path.left(separator);
        if (ancestor.size() > folder.size() && hasPackageExtension(ancestor))
            outermost = ancestor;
        end = separator;
    }
    return outermost;
}

bool VLWatchedFolder::shouldProcessFile(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.exists() || (info.isDir() && !isPackage(path)))
        return false;
    if (!enclosingPackage(path, folder).isEmpty())
        return false;
    if (info.isHidden())
        return false;
    if (!folder.isEmpty() && path.startsWith(folder + QStringLiteral("/.")))
        return false;
    if (isInApplicationsTemporaryFolder(path, folder))
        return false;
    if (!isValidType(path))
        return false;
    if (!VLPropertyList::canStore(snapshotPathForURL(path, folder))) {
        reportNameNotHandedOver(QFile::encodeName(path), NameProblem::Unstorable);
        return false;
    }
    // The application's own outputs never go back to it: a watched folder
    // that holds its destination would convert them again without end.
    if (!snapshotContains(path, folder))
        return !adoptApplicationsOwnWrite(path, folder, false);
    // A file handed over (or there at the start) that changed since is a new
    // version: a copy that paused long enough to look finished goes over
    // again once it is whole.
    return changedSinceSnapshot(path, folder) && !adoptApplicationsOwnWrite(path, folder, true);
}

bool VLWatchedFolder::isInApplicationsTemporaryFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return false;
    const QStringList components = path.mid(folder.size() + 1).split(QLatin1Char('/'));
    return std::any_of(components.cbegin(), components.cend() - 1, [](const QString &component) {
        return std::any_of(std::begin(ApplicationTemporaryPrefixes), std::end(ApplicationTemporaryPrefixes),
                           [&component](const char *prefix) { return component.startsWith(QLatin1String(prefix)); });
    });
}

bool VLWatchedFolder::adoptApplicationsOwnWrite(const QString &path, const QString &folder, bool again)
{
    if (!VLWrittenFileMark::isOwnWrite(path))
        return false;
    VLLogVerbose((again ? QStringLiteral("Not handing over again, the application wrote it: %1")
                        : QStringLiteral("Not handing over, the application wrote it: %1"))
                     .arg(fileURI(path)));
    appendToSnapshot(path, folder, fileState(path));
    updateSnapshot();
    m_modificationDates.remove(path);
    m_sizes.remove(path);
    return true;
}

VLWatchedFolder::FileState VLWatchedFolder::fileState(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    return FileState{info.size(), modified.isValid() ? modified.toMSecsSinceEpoch() : 0};
}

void VLWatchedFolder::processURL(const QString &path)
{
    const QString uri = fileURI(path);
    VLLogInfo(QStringLiteral("Process %1").arg(uri));
    // Writers here do not coordinate; the stability rule below stands in.
    VLLogInfo(QStringLiteral("Coordinate reading of %1 as %1").arg(uri));
    VLLogInfo(QStringLiteral("Start reading of %1").arg(uri));

    const double delay = VLHelperSettings::modificationDelay();
    const QFileInfo info(path);
    QDateTime modified;
    qint64 size = 0;
    if (isPackage(path)) {
        readPackageAttributes(path, &modified, &size);
        if (size == 0) {
            // Made, and not yet filled: the next rescan looks again.
            VLLogInfo(QStringLiteral("Package holds no data yet: %1").arg(uri));
            return;
        }
    } else if (info.exists()) {
        modified = info.lastModified();
        size = info.size();
        if (size == 0) {
            // Made, and not yet filled: a copy just begun, or the name the
            // application claims for its output where it cannot rename
            // without replacing (exFAT), until its output takes it. The
            // next rescan looks again.
            VLLogInfo(QStringLiteral("File holds no data yet: %1").arg(uri));
            return;
        }
    }
    if (!modified.isValid()) {
        // Handing over unchecked could pass on a file still being written.
        VLLogInfo(QStringLiteral("Could not read the modification date of %1, checking again later.").arg(uri));
        scheduleRecheck(path, delay);
        return;
    }
    const auto previousSize = m_sizes.constFind(path);
    const bool sizeChanged = previousSize != m_sizes.constEnd() && previousSize.value() != size;
    m_sizes.insert(path, size);
    if (sizeChanged) {
        VLLogInfo(QStringLiteral("File size changed since the last check: %1").arg(uri));
        scheduleRecheck(path, delay);
        return;
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double interval = now.msecsTo(modified) / 1000.0;
    if (interval > 0) {
        const auto remembered = m_modificationDates.constFind(path);
        if (remembered == m_modificationDates.constEnd()) {
            VLLogInfo(QStringLiteral("File modification date in the future, check for relative change in next cycle."));
            m_modificationDates.insert(path, modified);
            scheduleRecheck(path, delay);
            return;
        }
        if (remembered.value() != modified) {
            const double change = remembered.value().msecsTo(modified) / 1000.0;
            if (change > delay) {
                VLLogInfo(QString::asprintf("Relative modification delay too small: %f", change));
                m_modificationDates.insert(path, modified);
                scheduleRecheck(path, delay);
                return;
            }
        }
    } else if (interval > -delay) {
        VLLogInfo(QString::asprintf("File modification delay not reached: %f vs. %f", interval, delay));
        scheduleRecheck(path, delay + interval);
        return;
    }
    const FileState state{size, modified.toMSecsSinceEpoch()};
    if (!isPackage(path)) {
        // The file as handed over was read above, before the application's
        // record of its writes is read here: the application records an
        // output before it takes its name, so an output seen above is in
        // the record read now. The file read again after the record must
        // still be the one seen above (not an empty claim the output was
        // renamed over meanwhile, say), or it is looked at again.
        const QString folder = url();
        if (adoptApplicationsOwnWrite(path, folder, snapshotContains(path, folder)))
            return;
        if (fileState(path) != state) {
            VLLogInfo(QStringLiteral("File changed while it was looked at: %1").arg(uri));
            scheduleRecheck(path, delay);
            return;
        }
    }
    handOver(path, state);
}

void VLWatchedFolder::handOver(const QString &path, const FileState &state)
{
    const QString uri = fileURI(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString application = QString::fromLatin1(VLWatchFolderHelperProtocol::ApplicationServiceName);
    QDBusConnectionInterface *busInterface = bus.interface();
    const bool found = busInterface &&
                       (busInterface->isServiceRegistered(application).value() ||
                        busInterface->activatableServiceNames().value().contains(application));
    if (!found) {
        // Handed over when the application appears (see VLFolderWatcher).
        VLLogWarning(QStringLiteral("Could not find Vidlore!"));
        return;
    }
    VLLogVerbose(QStringLiteral("Using Vidlore at: %1").arg(application));

    const bool autostart = m_autostart;
    // Marked as a hand-over: handed over again after a stop that came before
    // the snapshot was stored, an unchanged file is not listed twice.
    QVariantMap platformData{{QString::fromLatin1(VLWatchFolderHelperProtocol::HandOverKey), true}};
    if (autostart)
        platformData.insert(QString::fromLatin1(VLWatchFolderHelperProtocol::PrintKey), true);
    QDBusMessage call = QDBusMessage::createMethodCall(application,
                                                       QString::fromLatin1(VLWatchFolderHelperProtocol::ApplicationObjectPath),
                                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    call << QStringList{uri} << platformData;
    // The answer is waited for however long it takes (an application that is
    // being started for the call, or is busy, may answer after a minute): a
    // call given up on may still reach it, and the file would go over again
    // at the next look. Only the folder's end stops the wait.
    QDBusPendingCall pending = bus.asyncCall(call, std::numeric_limits<int>::max());
    while (!pending.isFinished()) {
        if (m_deleted) {
            VLLogInfo(QStringLiteral("Stopped waiting for the answer to %1").arg(uri));
            return;
        }
        QThread::msleep(HandOverPollInterval);
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        VLLogWarning((autostart ? QStringLiteral("Autostart %1 FAILED: %2") : QStringLiteral("Open %1 FAILED: %2")).arg(uri, error));
        return;
    }
    VLLogVerbose((autostart ? QStringLiteral("Autostart: %1") : QStringLiteral("Open: %1")).arg(uri));
    if (snapshotContains(path))
        VLLogInfo(QStringLiteral("Handed over again, it changed since the last time: %1").arg(uri));
    // The state the stability rule saw: a change during the call makes the
    // file a new version again.
    appendToSnapshot(path, url(), state);
    updateSnapshot();
    m_modificationDates.remove(path);
    m_sizes.remove(path);
}

void VLWatchedFolder::scheduleRecheck(const QString &path, double seconds)
{
    const int milliseconds = int(std::lround(std::max(seconds + RecheckMargin, MinimumRecheck) * 1000.0));
    QMetaObject::invokeMethod(this, [this, path, milliseconds] {
        if (m_deleted || m_scheduledRechecks.contains(path))
            return;
        m_scheduledRechecks.insert(path);
        QTimer::singleShot(milliseconds, this, [this, path] {
            m_scheduledRechecks.remove(path);
            presentedSubitemDidChangeAtURL(path);
        });
    }, Qt::QueuedConnection);
}
