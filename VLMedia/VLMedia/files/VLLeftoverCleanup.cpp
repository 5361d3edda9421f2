#include "VLLeftoverCleanup.h"

#include "VLDriveAnswer.h"
#include "VLFileSystemIdentity.h"
#include "VLTemporaryFileJournal.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBack.h"
#include "VLWriteBackCleanup.h"
#include "VLWriteBackDrive.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackTelling.h"

#include <VLMedia/VLMedia.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CleanupEntry = VLTemporaryFileJournal::Entry;

// How long an entry whose folder is missing (a drive away) is kept for the
// folder to come back.
constexpr int64_t CleanupMissingFolderDays = 30;

QString cleanupSystemError(int code = errno)
{
    return QString::fromLocal8Bit(strerror(code));
}

// Whether the journal is done with a path that is not there: yes when its
// folder is there, or was an optimising folder (removed, it never comes
// back); a folder that is missing may be on a drive that comes back, and is
// waited for a while.
bool cleanupIsGoneForGood(const CleanupEntry &entry, const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir() && VLTemporaryOutput::isTemporaryOutputName(QFileInfo(folder).fileName()))
        folder = QFileInfo(folder).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (entry.recorded > 0
        && QDateTime::currentSecsSinceEpoch() - entry.recorded > CleanupMissingFolderDays * 24 * 60 * 60) {
        VLMEDIA_LOG_WARN("The folder of the leftover temporary %@ has been missing for more than %@ days; it is no "
                         "longer waited for",
                         path, CleanupMissingFolderDays);
        return true;
    }
    return false;
}

// Removes what ended sessions left beside their files, as the journal lists
// it: only the program's own temporaries and folders.
class LeftoverCleanup {
public:
    LeftoverCleanup(VLTemporaryFileJournal &journal, VLLeftoverCleanup::Tell tell)
        : m_journal(journal)
        , m_tell(std::move(tell))
    {
    }

    bool removeClaim(const CleanupEntry &entry);
    bool removeLeftover(const CleanupEntry &entry);
    // The optimising folders the journal lists, by path, as they were
    // before it is settled (the journal is held meanwhile).
    void knowFolders(const QList<CleanupEntry> &entries);

    int removed = 0;

private:
    // What an optimising folder the journal lists is: the one judgement
    // for the folder and for every temporary in it.
    enum class FolderStanding {
        // Another user's, or another folder of this user's at its name on a
        // drive that keeps its numbers: nothing of it is touched, and its
        // entries end.
        NotOurs,
        // Its number changed on a drive that numbers its files anew at each
        // mount, or this user's own folder that others may write (its modes
        // widened): nothing of it is touched, and it is told with its size
        // at every launch until it is gone (its entries stay).
        Unproven,
        // The folder the program made.
        Ours,
    };
    VLWriteBackTrust *trust() const { return m_journal.trust().get(); }

    FolderStanding judgeFolder(const CleanupEntry &entry, const VLWriteBackEvidence &evidence);
    void tellUnprovenFolder(const QString &folder, int folderFd, const QString &why);
    bool tellFolderElsewhere(const CleanupEntry &entry);

    VLTemporaryFileJournal &m_journal;
    VLLeftoverCleanup::Tell m_tell;
    QHash<QString, CleanupEntry> m_folders;
    QHash<QString, FolderStanding> m_judged;
};

void LeftoverCleanup::knowFolders(const QList<CleanupEntry> &entries)
{
    for (const CleanupEntry &entry : entries) {
        if (entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder)
            m_folders.insert(QDir::cleanPath(entry.path), entry);
    }
}

LeftoverCleanup::FolderStanding LeftoverCleanup::judgeFolder(const CleanupEntry &entry, const VLWriteBackEvidence &evidence)
{
    const QString path = QDir::cleanPath(entry.path);
    if (const auto judged = m_judged.constFind(path); judged != m_judged.cend())
        return *judged;
    FolderStanding standing = FolderStanding::Ours;
    struct stat held = {};
    if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted && evidence.onlyModesWidened()) {
        // This user's own, but others may have written it (a share that
        // gives every file one mode, a restore that dropped modes): what it
        // holds may be the user's only copy of something, so it stays told.
        VLMEDIA_LOG_WARN("Not removed, others may write it: %@ (%@)", entry.path, evidence.reason());
        tellUnprovenFolder(entry.path, evidence.folderDescriptor(),
                           vlFormat("it is this user's, but its modes let others change it (%@)", evidence.reason()));
        standing = FolderStanding::Unproven;
    } else if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
        // Another user's folder at its name, say: nothing of it is touched.
        VLMEDIA_LOG_WARN("Not removed, it is not this user's own: %@ (%@)", entry.path, evidence.reason());
        standing = FolderStanding::NotOurs;
    } else if (entry.folderInode != 0
               && (::fstat(evidence.folderDescriptor(), &held) != 0 || uint64_t(held.st_ino) != entry.folderInode)) {
        // Another folder of this user's put at its name (a shared folder
        // lets others rename folders in it) is not the one the program made.
        VLMEDIA_LOG_WARN("Not removed, it is not the folder the program made: %@", entry.path);
        standing = FolderStanding::NotOurs;
        if (!VLFileSystemIdentity::keepsFileNumbers(QFileInfo(entry.path).absolutePath())) {
            // Its drive numbered it anew when mounted again: whether it is
            // the program's cannot be proven, and what it holds stays told
            // until it is gone.
            tellUnprovenFolder(entry.path, evidence.folderDescriptor(),
                               QStringLiteral("its drive numbers its files anew each time it is mounted"));
            standing = FolderStanding::Unproven;
        }
    }
    m_judged.insert(path, standing);
    return standing;
}

// An empty file that claimed a final name before a kill: removed while it
// is still empty; a file that has the name now (the output renamed over the
// claim, or the user's) stays.
bool LeftoverCleanup::removeClaim(const CleanupEntry &entry)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0)
        return errno == ENOENT && cleanupIsGoneForGood(entry, entry.path);
    if (!S_ISREG(info.st_mode) || info.st_size != 0)
        return true;
    if (::unlink(QFile::encodeName(entry.path).constData()) != 0) {
        VLMEDIA_LOG_WARN("Could not remove the empty file %@ left claiming its name: %@", entry.path, cleanupSystemError());
        return false;
    }
    VLMEDIA_LOG_WARN("Removed the empty file %@ left claiming its name", entry.path);
    return true;
}

// Removes a temporary the journal lists, if it is still what the program
// made: a regular file, or an optimising folder of this user's own (no one
// else may write it) and the files in it.
bool LeftoverCleanup::removeLeftover(const CleanupEntry &entry)
{
    struct stat info = {};
    const bool folder = entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder;
    if (::lstat(QFile::encodeName(entry.path).constData(), &info) != 0) {
        const int code = errno;
        // Its drive mounted at another place: told there, and waited for.
        if (code == ENOENT && folder && tellFolderElsewhere(entry))
            return false;
        return code == ENOENT && cleanupIsGoneForGood(entry, entry.path);
    }
    // A damaged journal line never names a user's file: the names are the program's own.
    const bool ours = VLTemporaryOutput::isTemporaryOutputName(QFileInfo(entry.path).fileName())
                      && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
    if (!ours) {
        VLMEDIA_LOG_WARN("Not removed, it is not what the program left: %@", entry.path);
        return true;
    }
    if (!folder) {
        // A temporary in an optimising folder the journal lists goes only
        // with that folder's standing: nothing is removed from a folder not
        // proven the program's.
        const auto listed = m_folders.constFind(QFileInfo(QDir::cleanPath(entry.path)).absolutePath());
        if (listed != m_folders.cend()) {
            const FolderStanding standing = judgeFolder(*listed, VLWriteBackEvidence::open(listed->path, trust()));
            if (standing == FolderStanding::NotOurs)
                return true;
            if (standing == FolderStanding::Unproven)
                return false;
        }
    }
    if (folder) {
        const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(entry.path, trust());
        switch (judgeFolder(entry, evidence)) {
        case FolderStanding::NotOurs:
            return true;
        case FolderStanding::Unproven:
            return false;
        case FolderStanding::Ours:
            break;
        }
        // Stays, with the copy, where the copy cannot be kept beside its
        // file. What a write-back left in it was settled (meetFolder)
        // before: where its record is still there, something of it stays
        // for later.
        if (::faccessat(evidence.folderDescriptor(), QFile::encodeName(VLWriteBack::formerContentName()).constData(), F_OK,
                        AT_SYMLINK_NOFOLLOW)
            == 0)
            return false;
        QStringList files;
        const bool gone = evidence.remove({}, true, &files);
        const int code = errno;
        for (const QString &file : std::as_const(files))
            VLMEDIA_LOG_WARN("Removed the leftover temporary file %@", file);
        if (!gone) {
            // Something else was put in it: the folder stays with that.
            VLMEDIA_LOG_WARN("Could not remove the leftover folder %@: %@", entry.path, cleanupSystemError(code));
            return code == ENOTEMPTY || code == EEXIST;
        }
    } else if (::unlink(QFile::encodeName(entry.path).constData()) != 0) {
        VLMEDIA_LOG_WARN("Could not remove the leftover temporary file %@: %@", entry.path, cleanupSystemError());
        return false;
    }
    ++removed;
    VLMEDIA_LOG_WARN("Removed the leftover temporary %@ %@", folder ? QStringLiteral("folder") : QStringLiteral("file"),
                     entry.path);
    return true;
}

// The optimiser's folder `entry` on its drive mounted at another place
// since (a desktop mounts a stick again under another name while the old
// one is still taken): nothing proves what it holds the program's (a
// folder numbered anew, with no record sealed), so nothing of it is
// removed there; this user's own is told with its size, like one at its
// place. A folder holding a record is the write-back's, settled by it.
bool LeftoverCleanup::tellFolderElsewhere(const CleanupEntry &entry)
{
    const std::optional<QString> place = VLWriteBackDrive::folderElsewhere(entry);
    if (!place)
        return false;
    const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(*place, trust());
    if (evidence.standing() != VLWriteBackEvidence::Standing::Unsealed) {
        VLMEDIA_LOG_WARN("The optimizer's folder %@ is at %@ now, and is left as it is (%@)", entry.path, *place,
                         evidence.standing() == VLWriteBackEvidence::Standing::Proven ? QStringLiteral("it holds a sealed record")
                                                                                      : evidence.reason());
        return evidence.standing() == VLWriteBackEvidence::Standing::Proven;
    }
    VLMEDIA_LOG_WARN("The optimizer's folder %@ is at %@ now, on its drive mounted at another place", entry.path, *place);
    tellUnprovenFolder(*place, evidence.folderDescriptor(),
                       vlFormat("it is on a drive mounted at another place than where that folder was made (%@)", entry.path));
    return true;
}

// Told once in each run of the program, at every launch until it is gone.
void LeftoverCleanup::tellUnprovenFolder(const QString &folder, int folderFd, const QString &why)
{
    static std::mutex toldMutex;
    static QSet<QString> told;
    {
        std::lock_guard lock(toldMutex);
        if (told.contains(folder))
            return;
        told.insert(folder);
    }
    int64_t size = 0;
    if (const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listFd >= 0) {
        if (DIR *listing = ::fdopendir(listFd)) {
            while (const dirent *item = ::readdir(listing)) {
                struct stat info = {};
                if (::fstatat(folderFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                    size += info.st_size;
            }
            ::closedir(listing);
        } else {
            ::close(listFd);
        }
    }
    if (m_tell)
        m_tell(vlFormat("The hidden folder %@ (%@ MB), named as Vidlore names the folder of an optimizing, is not "
                        "removed: %@, so nothing proves that it holds only what Vidlore put there. Delete it "
                        "yourself once you have looked at what it holds; until it is gone it is told at every launch.",
                        folder, QString::number(double(size) / (1024.0 * 1024.0), 'f', 1), why));
}

} // namespace

namespace {

// One clean-up at a time in the process: the launch's, a look again after a
// change of the mounts, and the look at a folder whose file is opened.
std::mutex cleanupRunning;

} // namespace

int VLLeftoverCleanup::run(VLTemporaryFileJournal &journal, const std::function<bool()> &stop, const Tell &tell,
                           Waiting *waiting, bool tellIncompleteFilms)
{
    std::unique_lock running(cleanupRunning);
    VLWriteBackCleanup writeBacks(journal, stop, tell);
    LeftoverCleanup cleanup(journal, tell);
    if (const QString refusal = journal.refusal(); !refusal.isEmpty()) {
        // Nothing of it is removed or finished; what it lists that may have
        // left a file incomplete is told.
        tell(vlFormat("The launch cannot clean up after an earlier session: %@. Until it is a file again no video is "
                      "processed, as no temporary could be recorded.",
                      refusal));
        for (const CleanupEntry &entry : journal.entriesOfRefused()) {
            if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack && !entry.ownerIsRunning())
                writeBacks.keepWriteBackOfRefusedJournal(entry, refusal);
        }
        running.unlock();
        if (tellIncompleteFilms)
            writeBacks.telling().tellIncompleteFilms();
        return 0;
    }

    // Write-backs first: their copies lie in folders removed below. Each
    // may write a whole file, so the journal is not held meanwhile; its
    // entry records the progress and ends once it is done with.
    QSet<QString> keptCopies;
    QSet<QString> folders;
    QList<qint64> owners;
    for (const CleanupEntry &entry : journal.entries()) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack) {
            folders.insert(QFileInfo(entry.target).absolutePath());
        } else {
            folders.insert(QFileInfo(entry.path).absolutePath());
        }
        if (entry.kind != VLTemporaryFileJournal::Kind::WriteBack)
            continue;
        if (entry.ownerIsRunning()) {
            if (entry.owner != VLTemporaryFileJournal::currentOwner()) {
                writeBacks.tellWriteBackOfRunningOwner(entry);
                if (const qint64 pid = VLWriteBackCleanup::ownerProcess(entry); pid > 0 && !owners.contains(pid))
                    owners.append(pid);
            }
            continue;
        }
        if (!writeBacks.stopped() && writeBacks.finishWriteBack(entry))
            journal.forget(entry.path, entry.owner);
        else
            keptCopies.insert(QFileInfo(entry.path).absolutePath());
    }
    // The hidden folders of write-backs whose entries are damaged or gone,
    // beside every file the journal knows, and every film told incomplete
    // (its folder may prove it now: the key usable again, say).
    for (const VLIncompleteFilms::Film &film : writeBacks.telling().incompleteFilms())
        folders.insert(QFileInfo(film.path).absolutePath());
    for (const QString &folder : std::as_const(folders)) {
        if (!writeBacks.stopped())
            writeBacks.meetFolder(folder);
    }
    cleanup.knowFolders(journal.entries());
    journal.settleLeftovers([&](const CleanupEntry &entry) {
        if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack || keptCopies.contains(QDir::cleanPath(entry.path))
            || writeBacks.stopped())
            return false;
        // One on a drive that does not answer stays for a later launch.
        if (!VLDriveAnswer::answers(QFileInfo(entry.path).absolutePath()))
            return false;
        if (entry.kind == VLTemporaryFileJournal::Kind::NameClaim)
            return cleanup.removeClaim(entry);
        return cleanup.removeLeftover(entry);
    });
    // Every film still incomplete is told, once in each run of the program.
    // Proving one whole may wait on its drive until the proof's deadline:
    // the look at a folder of a film being opened goes on meanwhile (the
    // records keep a lock of their own, and nothing here writes a film).
    running.unlock();
    if (tellIncompleteFilms)
        writeBacks.telling().tellIncompleteFilms();
    if (waiting) {
        waiting->drives = writeBacks.waitsForDrives();
        waiting->owners = owners;
    }
    return cleanup.removed;
}

void VLLeftoverCleanup::tellIncompleteFilms(VLTemporaryFileJournal &journal, const Tell &tell)
{
    VLWriteBackTelling(journal, tell).tellIncompleteFilms();
}

void VLLeftoverCleanup::meetFolder(VLTemporaryFileJournal &journal, const QString &folder,
                                   const std::function<bool()> &stop, const Tell &tell)
{
    std::lock_guard running(cleanupRunning);
    VLWriteBackCleanup cleanup(journal, stop, tell);
    cleanup.meetFolder(folder);
}

namespace {

// The files a clean-up of this process finished, by path: device, inode and
// status as it left them.
struct CleanupFinished {
    std::mutex mutex;
    QHash<QString, QByteArray> files;
};

CleanupFinished &cleanupFinished()
{
    // Never destroyed: a restore may still ask while the process exits.
    static auto *finished = new CleanupFinished;
    return *finished;
}

QByteArray cleanupStatus(const struct stat &info)
{
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino)) + ':'
           + QByteArray::number(qint64(info.st_size)) + ':' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(info.st_ctim.tv_sec))
           + '.' + QByteArray::number(qint64(info.st_ctim.tv_nsec));
}

} // namespace

void VLLeftoverCleanup::noteFinished(const QString &path, int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return;
    CleanupFinished &finished = cleanupFinished();
    std::lock_guard lock(finished.mutex);
    finished.files.insert(QFileInfo(path).absoluteFilePath(), cleanupStatus(info));
}

bool VLLeftoverCleanup::finishedByCleanUp(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    CleanupFinished &finished = cleanupFinished();
    std::lock_guard lock(finished.mutex);
    const auto found = finished.files.constFind(QFileInfo(path).absoluteFilePath());
    return found != finished.files.cend() && *found == cleanupStatus(info);
}
