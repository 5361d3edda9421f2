// Write-backs met without a journal entry that vouches for them: one a
// refused journal lists, a hidden folder met beside a film, and one whose
// record no key of this user sealed.
#include "VLWriteBackCleanup.h"

#include "VLDriveAnswer.h"
#include "VLFileSystemIdentity.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBack.h"
#include "VLWriteBackDrive.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackRecord.h"
#include "VLWritingInPlace.h"
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMedia.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using WriteBackEntry = VLTemporaryFileJournal::Entry;

// Runs `removal` (a settled hidden folder going, with the film's second name
// in it, which changes the film's status time) so that a film the clean-up
// finished stays known as finished so: a saved list that knew it finds it
// changed by the program, not while the program was not running.
void keepingFinishedNote(const QString &film, const std::function<void()> &removal)
{
    const bool finished = VLLeftoverCleanup::finishedByCleanUp(film);
    struct stat before = {};
    const bool known = finished && ::stat(QFile::encodeName(film).constData(), &before) == 0;
    removal();
    if (!known)
        return;
    const int fd = ::open(QFile::encodeName(film).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat after = {};
    if (fd >= 0 && ::fstat(fd, &after) == 0 && after.st_dev == before.st_dev && after.st_ino == before.st_ino
        && after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec
        && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        VLLeftoverCleanup::noteFinished(film, fd);
    if (fd >= 0)
        ::close(fd);
}

// Whether the regular file at `film` (this user's, where `ownOnly`) on the
// folder's drive holds what its file `copyName` holds; a film found so is
// noted finished by the clean-up where `ownOnly`.
bool holdsCopyWhole(const QString &film, const VLWriteBackEvidence &evidence, const QString &copyName, bool ownOnly)
{
    const int fd = ::open(QFile::encodeName(film).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int copy = evidence.openFile(copyName);
    struct stat info = {};
    const bool whole = fd >= 0 && copy >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                       && (!ownOnly || info.st_uid == ::geteuid()) && info.st_dev == evidence.device()
                       && VLWriteBack::sameContents(fd, copy);
    if (whole && ownOnly)
        VLLeftoverCleanup::noteFinished(film, fd);
    if (fd >= 0)
        ::close(fd);
    if (copy >= 0)
        ::close(copy);
    return whole;
}

} // namespace

// A write-back that a refused journal lists: never finished (nothing that
// journal says is trusted enough to write into a user's file), but its copy
// is moved where the user sees it, from a folder of this user's own, and the
// user told.
void VLWriteBackCleanup::keepWriteBackOfRefusedJournal(const WriteBackEntry &entry, const QString &refusal)
{
    if (!isOptimizersCopy(entry))
        return;
    if (QString point; !VLDriveAnswer::answers(QFileInfo(entry.target).absolutePath(), &point, {entry.target})
                       || !VLDriveAnswer::answers(QFileInfo(entry.path).absolutePath(), &point, {}, true)) {
        tellDriveDoesNotAnswer(entry.target, point, entry.path);
        return;
    }
    const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(QFileInfo(entry.path).absolutePath(), trust());
    if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
        m_telling.tellLeftAlone(evidence);
        return;
    }
    const int copy = evidence.openFile(QFileInfo(entry.path).fileName());
    if (copy < 0)
        return;
    ::close(copy);
    m_telling.keepCopy(entry, evidence, VLWriteBackTelling::FileState::MaybeIncomplete, refusal);
}

// The write-back `entry`, met `here`, whose hidden folder is not at its
// name (missing, or another's folder there): this user's own folder of it,
// met beside the film under another name (another user of a shared folder
// may rename it), shows the drive is there, wherever the identity of a share
// proves nothing, and the write-back is settled from it. Nothing of the drive
// is said before this look: a film whose folder answers is never told as
// waiting for its drive.
std::optional<bool> VLWriteBackCleanup::settleInRenamedFolder(const WriteBackEntry &entry, const WriteBackEntry &here)
{
    const std::optional<VLWriteBackEvidence> own = ownFolderElsewhere(here);
    if (!own)
        return std::nullopt;
    WriteBackEntry found = here;
    found.path = own->folder() + QLatin1Char('/') + QFileInfo(here.path).fileName();
    // A folder met on another drive at the film's place (one that holds a
    // copy of this one's folders) is not this drive's.
    const VLWriteBackDrive::Standing drive = VLWriteBackDrive::of(found);
    if (drive == VLWriteBackDrive::Standing::Away || drive == VLWriteBackDrive::Standing::FolderGone)
        return std::nullopt;
    VLMEDIA_LOG_WARN("The hidden folder of the write-back into %@ is at %@ now", entry.target, own->folder());
    if (!settle(entry, found, *own, false))
        return false;
    tellFinishedFromRenamedFolder(entry, *own);
    keepingFinishedNote(found.target, [&] { endMovedWriteBack(entry, *own); });
    return true;
}

void VLWriteBackCleanup::tellFinishedFromRenamedFolder(const WriteBackEntry &recorded, const VLWriteBackEvidence &evidence)
{
    const QString film = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/') + QFileInfo(recorded.target).fileName();
    // Kept beside the film and told incomplete otherwise (settle). Finished
    // through its second name on a drive that gives each name a number of
    // its own, it is noted by that name's number: the file at its name is
    // the film finished where it holds the copy whole (a file of this
    // user's, read only), and is noted finished by its own number.
    if (!VLLeftoverCleanup::finishedByCleanUp(film)
        && !holdsCopyWhole(film, evidence, QFileInfo(evidence.record().copy.path).fileName(), true))
        return;
    m_telling.tell(vlFormat("%@ is whole again: writing its optimized copy back into it had been interrupted, and its "
                            "hidden folder %@ had been renamed %@ while Vidlore was not running (whoever may change "
                            "files in its folder can do that). Vidlore found its own record there, finished writing the "
                            "optimized copy into %@ from it, and removed that folder.",
                            film, QFileInfo(recorded.path).absolutePath(), QFileInfo(evidence.folder()).fileName(),
                            QFileInfo(film).fileName()));
}

// Finished only where the clean-up made it whole (not where its copy was
// kept beside it, which is told as such).
void VLWriteBackCleanup::tellFinishedElsewhere(const WriteBackEntry &recorded, const WriteBackEntry &here,
                                               const VLWriteBackEvidence &evidence)
{
    if (QFileInfo(recorded.target).absolutePath() == QFileInfo(here.target).absolutePath())
        return;
    // Finished through its second name, the file at its name is known by
    // what it holds (a share numbers its files as it meets them).
    if (!VLLeftoverCleanup::finishedByCleanUp(here.target)
        && !holdsCopyWhole(here.target, evidence, QFileInfo(here.path).fileName(), false))
        return;
    m_telling.tell(vlFormat("%@ is whole again: writing its optimized copy back into %@ had been interrupted, and its "
                            "drive is mounted at another place now, where Vidlore found its own record beside it and "
                            "finished writing the optimized copy into it.",
                            here.target, recorded.target));
}

// An optimiser's folder, proven this user's program's, of a write-back that
// no journal entry names where it lies (its line damaged or cut, the journal
// emptied or removed, or its drive mounted at another place, its folder
// moved): an ended entry of the same write-back (the same film, sizes and
// name) goes on and ends; otherwise the write-back is recorded again, as
// this process's, and finished where the pieces prove the film is the one
// being written, or its copy kept beside the film and the user told what the
// film holds. Only the film the sealed record names is ever written. False
// when something stays for later.
bool VLWriteBackCleanup::settleUnrecordedWriteBack(const VLWriteBackEvidence &evidence)
{
    const VLWriteBackRecord &record = evidence.record();
    WriteBackEntry here;
    here.kind = VLTemporaryFileJournal::Kind::WriteBack;
    here.path = evidence.folder() + QLatin1Char('/') + QFileInfo(record.copy.path).fileName();
    here.target = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/') + QFileInfo(record.film.path).fileName();
    here.size = record.copy.size;
    here.targetFile = {record.film.device,     record.film.inode,  record.film.size,
                       record.film.fileSystem, record.film.medium, record.film.pathInFileSystem};
    const QList<WriteBackEntry> entries = m_journal.entries();
    const auto same = std::find_if(entries.cbegin(), entries.cend(), [&](const WriteBackEntry &entry) {
        return entry.kind == VLTemporaryFileJournal::Kind::WriteBack && entry.targetFile.inode == record.film.inode
               && entry.size == record.copy.size && entry.targetFile.originalSize == record.film.size
               && QFileInfo(entry.target).fileName() == QFileInfo(record.film.path).fileName();
    });
    if (same != entries.cend()) {
        if (same->ownerIsRunning())
            return false;
        // Its entry, met where its drive or its folder is now.
        WriteBackEntry found = *same;
        found.path = here.path;
        found.target = here.target;
        if (!settle(*same, found, evidence, false))
            return false;
        // Renamed beside its film rather than met on the drive elsewhere.
        if (QFileInfo(same->target).absolutePath() == QFileInfo(found.target).absolutePath())
            tellFinishedFromRenamedFolder(*same, evidence);
        m_journal.forget(same->path, same->owner);
        endMovedWriteBack(*same, evidence);
        return true;
    }
    if (!filmIsThere(evidence)) {
        // The folder alone is no evidence for a file it does not name: a
        // record of this user's put beside another film (a copy of the
        // folder, a backup put back) proves nothing for it.
        m_telling.tellOnce(QStringLiteral("elsewhere:") + evidence.identity(),
                 vlFormat("The hidden folder %@ holds the record of an interrupted write-back into %@, which is not the "
                          "file at %@ now: it proves nothing for that file, nothing is written, and the folder is left "
                          "as it is.",
                          evidence.folder(), record.film.path, here.target));
        return false;
    }
    here.owner = VLTemporaryFileJournal::currentOwner();
    QString error;
    if (!m_journal.record(VLTemporaryFileJournal::Kind::WriteBack, here.path, here.target, here.size, here.targetFile,
                          &error)) {
        m_telling.tellEveryLaunch(vlFormat("%@ may be incomplete: writing its optimized copy back into it was "
                                           "interrupted, the journal of temporaries does not list it, and it cannot be "
                                           "recorded there again (%@). The whole optimized copy is at %@.",
                                           here.target, error, here.path));
        return false;
    }
    // Recorded again: a kill from here on leaves an entry like any other.
    here.recorded = QDateTime::currentSecsSinceEpoch();
    if (!settle(here, here, evidence, true))
        return false;
    m_journal.forget(here.path);
    return true;
}

// Meets the optimiser's hidden folders in `folder` that hold what a
// write-back left and that no journal entry names (not a running session's,
// not an ended one's still listed), and settles each that is proven this
// user's program's; a folder so settled goes with what is left in it of the
// program's. Any other is left alone, and told once.
void VLWriteBackCleanup::meetFolder(const QString &folder)
{
    if (!m_journal.refusal().isEmpty())
        return;
    // Nothing on a drive that does not answer is looked at: what it holds is
    // met at a later look (its films told as waiting for it meanwhile).
    if (!VLDriveAnswer::answers(folder))
        return;
    const QDir directory(folder);
    // The optimiser's folders, and this user's own folders of any name that
    // hold a write-back's record (one renamed in a shared folder).
    QStringList hidden;
    for (const QString &name : directory.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks
                                                   | QDir::NoDotAndDotDot)) {
        const QString path = directory.filePath(name);
        const bool optimizers = name.startsWith(VLJob::optimizingCopyPrefix()) && VLTemporaryOutput::isTemporaryOutputName(name);
        struct stat record = {};
        if (optimizers ? ::lstat(QFile::encodeName(path + QLatin1Char('/') + VLWriteBack::formerContentName()).constData(),
                                 &record)
                             == 0
                       : holdsOwnRecord(path))
            hidden.append(name);
    }
    if (hidden.isEmpty())
        return;
    const QList<WriteBackEntry> entries = m_journal.entries();
    for (const QString &name : std::as_const(hidden)) {
        const QString path = directory.filePath(name);
        // A write-back listed is dealt with by its entry; a running
        // session's folder (its checksums stored before its write-back is
        // recorded) is its own.
        const bool listed = std::any_of(entries.cbegin(), entries.cend(), [&path](const WriteBackEntry &entry) {
            const bool inside = entry.path.startsWith(path + QLatin1Char('/'));
            return (entry.kind == VLTemporaryFileJournal::Kind::WriteBack && inside)
                   || ((inside || entry.path == path) && entry.ownerIsRunning());
        });
        if (listed || stopped())
            continue;
        // What it holds and the film beside it answer, or it waits.
        if (!VLDriveAnswer::answers(path, nullptr, {}, true))
            continue;
        const VLWriteBackEvidence evidence = VLWriteBackEvidence::open(path, trust(), true);
        if (evidence.standing() == VLWriteBackEvidence::Standing::Missing)
            continue;
        if (evidence.standing() == VLWriteBackEvidence::Standing::Unsealed) {
            VLMEDIA_LOG_WARN("%@ proves nothing: %@", path, evidence.reason());
            settleUnsealed(evidence);
            continue;
        }
        if (evidence.standing() != VLWriteBackEvidence::Standing::Proven) {
            VLMEDIA_LOG_WARN("Left %@ alone: %@", path, evidence.reason());
            m_telling.tellLeftAlone(evidence);
            continue;
        }
        switch (evidence.record().ownerStanding()) {
        case VLWriteBackRecord::OwnerStanding::ThisProcess:
            continue;
        case VLWriteBackRecord::OwnerStanding::Running: {
            WriteBackEntry running;
            running.path = path + QLatin1Char('/') + QFileInfo(evidence.record().copy.path).fileName();
            running.target = folder + QLatin1Char('/') + QFileInfo(evidence.record().film.path).fileName();
            running.owner = evidence.record().owner.process;
            tellWriteBackOfRunningOwner(running);
            continue;
        }
        case VLWriteBackRecord::OwnerStanding::OtherMachine:
            m_telling.tellOfOtherMachine(evidence);
            continue;
        case VLWriteBackRecord::OwnerStanding::Ended:
            break;
        }
        VLMEDIA_LOG_WARN("Found %@, left by a write-back that no journal entry names", path);
        if (!m_telling.copyHoldsUp(evidence) || !settleUnrecordedWriteBack(evidence))
            continue;
        // Settled: what is left in it of the program's goes (its side files,
        // the temporaries of the ended job, the copy once written or kept).
        keepingFinishedNote(folder + QLatin1Char('/') + QFileInfo(evidence.record().film.path).fileName(), [&] {
            if (evidence.remove(QFileInfo(evidence.record().copy.path).fileName()))
                VLMEDIA_LOG_WARN("Removed the leftover folder %@", path);
        });
    }
}

// A hidden folder of this user's whose record proves nothing (the key
// missing or made again, the state folder put back from a backup, an older
// record), met with no journal entry naming it. Nothing is ever written from
// it. Where it is the user's own evidence (the folder 0700 and its files
// 0600, as the program makes them) and the film beside it under the copy's
// name shows that writing the copy into it had begun (it begins as the copy
// does, and its second name there, if any, is the film), the film is
// incomplete: its copy is kept beside it and it is told at every launch
// (while the key cannot be used now, the copy stays for it to be proven,
// and is told where it is). Otherwise the folder is left as it is, told once.
void VLWriteBackCleanup::settleUnsealed(const VLWriteBackEvidence &evidence)
{
    const QString parent = QFileInfo(evidence.folder()).absolutePath();
    struct stat link = {};
    const bool linked = ::fstatat(evidence.folderDescriptor(), QFile::encodeName(VLTemporaryOutput::writeBackLinkName()).constData(),
                                  &link, AT_SYMLINK_NOFOLLOW)
                        == 0;
    for (const QString &name : evidence.copyNames()) {
        if (!evidence.isPrivate())
            break;
        WriteBackEntry film;
        film.kind = VLTemporaryFileJournal::Kind::WriteBack;
        film.target = parent + QLatin1Char('/') + name;
        film.path = evidence.folder() + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(film.target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int copy = evidence.openFile(name);
        struct stat info = {};
        const bool begun = fd >= 0 && copy >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                           && info.st_dev == evidence.device() && (!linked || link.st_ino == info.st_ino)
                           && VLWriteBack::holdsTheStartOf(fd, copy);
        if (fd >= 0)
            ::close(fd);
        if (copy >= 0)
            ::close(copy);
        if (!begun)
            continue;
        film.targetFile.inode = uint64_t(info.st_ino);
        if (evidence.keyUnusable()) {
            m_telling.recordIncomplete(film, film.path, {}, VLIncompleteFilms::Reason::KeyUnusable,
                                       vlFormat("%@ may be incomplete: writing its optimized copy back into it was "
                                                "interrupted, and it cannot be finished now, as %@. It is finished once "
                                                "the key can be used; the whole optimized copy is at %@.",
                                                film.target, evidence.reason(), film.path));
            return;
        }
        if (m_telling.keepCopy(film, evidence, VLWriteBackTelling::FileState::Incomplete, evidence.reason())
            && evidence.remove())
            VLMEDIA_LOG_WARN("Removed the leftover folder %@", evidence.folder());
        return;
    }
    m_telling.tellLeftAlone(evidence);
}
