// The snapshot of a watched folder: the files that are never handed over,
// in memory and in snapshot_<uuid>.plist.
#include "VLWatchedFolder.h"

#include "VLHelperSettings.h"
#include "VLLogger.h"
#include "VLPropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QReadLocker>
#include <QUrl>
#include <QWriteLocker>

namespace {

QString stateString(const VLWatchedFolder::FileState &state)
{
    return QStringLiteral("%1 %2").arg(state.size).arg(state.modifiedMs);
}

bool parseState(const QString &text, VLWatchedFolder::FileState *state)
{
    const QStringList fields = text.split(QLatin1Char(' '));
    bool sizeOK = false;
    bool dateOK = false;
    if (fields.size() == 2) {
        state->size = fields.at(0).toLongLong(&sizeOK);
        state->modifiedMs = fields.at(1).toLongLong(&dateOK);
    }
    return sizeOK && dateOK;
}

} // namespace

void VLWatchedFolder::loadSnapshot()
{
    QStringList entries;
    const QString location = snapshotURL();
    if (!location.isEmpty() && VLPropertyList::readStringArray(location, &entries)) {
        QMap<QString, QString> stored;
        const QString statesLocation = snapshotStatesURL();
        if (!statesLocation.isEmpty())
            VLPropertyList::readStringDictionary(statesLocation, &stored);
        // An entry without a stored state (a snapshot written before states
        // were kept) takes the file as it is now.
        const QString folder = url();
        bool adopted = false;
        QHash<QString, FileState> states;
        for (const QString &entry : std::as_const(entries)) {
            FileState state;
            if (parseState(stored.value(entry), &state)) {
                states.insert(entry, state);
                continue;
            }
            const QString path = !folder.isEmpty() && QFileInfo::exists(folder + entry) ? folder + entry : entry;
            if (QFileInfo::exists(path)) {
                states.insert(entry, fileState(path));
                adopted = true;
            }
        }
        {
            QWriteLocker lock(&m_snapshotLock);
            m_snapshot = entries;
            m_snapshotEntries = QSet<QString>(entries.begin(), entries.end());
            m_entryStates = states;
        }
        if (adopted)
            updateSnapshot();
        return;
    }
    prepareInitialSnapshot();
}

QString VLWatchedFolder::snapshotURL() const
{
    const QString directory = VLHelperSettings::dataDirectory();
    if (directory.isEmpty()) {
        VLLogWarning(QStringLiteral("Failed to get snapshot URL!"));
        return {};
    }
    QDir().mkpath(directory);
    return directory + QStringLiteral("/snapshot_%1.plist").arg(m_uuid);
}

QString VLWatchedFolder::snapshotStatesURL() const
{
    const QString location = snapshotURL();
    if (location.isEmpty())
        return {};
    return QFileInfo(location).absolutePath() + QStringLiteral("/states_%1.plist").arg(m_uuid);
}

QString VLWatchedFolder::snapshotPathForURL(const QString &path) const
{
    return snapshotPathForURL(path, url());
}

QString VLWatchedFolder::snapshotPathForURL(const QString &path, const QString &folder) const
{
    // The prefix ends at a separator: for the folder /a/b, /a/bc/x.mkv is not
    // inside it.
    if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/')))
        return path.mid(folder.size());
    return path;
}

bool VLWatchedFolder::snapshotContains(const QString &path) const
{
    return snapshotContains(path, url());
}

bool VLWatchedFolder::snapshotContains(const QString &path, const QString &folder) const
{
    const QString entry = snapshotPathForURL(path, folder);
    QReadLocker lock(&m_snapshotLock);
    return m_snapshotEntries.contains(entry) || m_snapshotEntries.contains(path);
}

bool VLWatchedFolder::changedSinceSnapshot(const QString &path) const
{
    return changedSinceSnapshot(path, url());
}

bool VLWatchedFolder::changedSinceSnapshot(const QString &path, const QString &folder) const
{
    // What is added to a recording or DVD package that went over (its
    // programme information, say) makes no new video.
    if (isPackage(path))
        return false;
    const QString entry = snapshotPathForURL(path, folder);
    FileState stored;
    {
        QReadLocker lock(&m_snapshotLock);
        auto found = m_entryStates.constFind(entry);
        if (found == m_entryStates.constEnd())
            found = m_entryStates.constFind(path);
        if (found == m_entryStates.constEnd())
            return false;
        stored = found.value();
    }
    return fileState(path) != stored;
}

void VLWatchedFolder::appendToSnapshot(const QString &path, const QString &folder, const FileState &state)
{
    const QString entry = snapshotPathForURL(path, folder);
    QWriteLocker lock(&m_snapshotLock);
    // A file handed over again (it changed since) keeps its one entry.
    if (!m_snapshotEntries.contains(entry)) {
        m_snapshot.append(entry);
        m_snapshotEntries.insert(entry);
    }
    m_entryStates.insert(entry, state);
}

void VLWatchedFolder::addToSnapshot(const QString &path)
{
    appendToSnapshot(path, url(), fileState(path));
    updateSnapshot();
}

void VLWatchedFolder::removeFromSnapshot(const QString &path)
{
    const QString entry = snapshotPathForURL(path);
    {
        QWriteLocker lock(&m_snapshotLock);
        if (!m_snapshotEntries.remove(entry))
            return;
        m_snapshot.removeAll(entry);
        m_entryStates.remove(entry);
    }
    updateSnapshot();
}

void VLWatchedFolder::updateSnapshot()
{
    const QString location = snapshotURL();
    const QString statesLocation = snapshotStatesURL();
    QWriteLocker lock(&m_snapshotLock);
    QMap<QString, QString> states;
    for (auto it = m_entryStates.cbegin(); it != m_entryStates.cend(); ++it)
        states.insert(it.key(), stateString(it.value()));
    // The states first: a snapshot whose states did not get written takes
    // its files as they are at the next start, as an older snapshot does.
    if (location.isEmpty() || !VLPropertyList::writeStringDictionary(statesLocation, states) ||
        !VLPropertyList::writeStringArray(location, m_snapshot))
        VLLogWarning(QStringLiteral("Failed to write snapshot to: %1").arg(location));
}

void VLWatchedFolder::purgeSnapshots()
{
    const QString folder = url();
    if (folder.isEmpty())
        return; // an unmounted or missing folder keeps its entries
    {
        QWriteLocker lock(&m_snapshotLock);
        QSet<QString> gone;
        for (const QString &entry : std::as_const(m_snapshot)) {
            // An entry that is a whole path (a file reached outside the
            // folder's path) is tested as that path, so it is not dropped
            // and handed over again at every rescan.
            if (!QFileInfo::exists(folder + entry) && !QFileInfo::exists(entry))
                gone.insert(entry);
        }
        if (gone.isEmpty())
            return;
        m_snapshot.removeIf([&gone](const QString &entry) { return gone.contains(entry); });
        for (const QString &entry : std::as_const(gone)) {
            m_snapshotEntries.remove(entry);
            m_entryStates.remove(entry);
        }
    }
    updateSnapshot();
}

void VLWatchedFolder::prepareInitialSnapshot()
{
    const QString folder = url();
    if (folder.isEmpty())
        return;
    // Folders too: a package is one item.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int added = 0;
    reportUndecodableNames(folder, folder);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir() && !isPackage(path) && enclosingPackage(path, folder).isEmpty())
            reportUndecodableNames(path, folder);
        if (!shouldProcessFile(path, folder))
            continue;
        VLLogVerbose(QStringLiteral("Ignoring existing file in snapshot: %1").arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)));
        appendToSnapshot(path, folder, fileState(path));
        ++added;
    }
    postNameNotices();
    // One write for the whole folder: a large folder would otherwise be
    // rewritten once per file.
    updateSnapshot();
    QReadLocker lock(&m_snapshotLock);
    VLLogVerbose(QStringLiteral("Added %1 items to initial snapshot for %2.").arg(m_snapshot.size()).arg(folder));
}

QStringList VLWatchedFolder::snapshot() const
{
    QReadLocker lock(&m_snapshotLock);
    return m_snapshot;
}
