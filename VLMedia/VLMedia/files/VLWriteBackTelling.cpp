/*
 * Words what the clean-up found about interrupted write-backs and sends it through one callback,
 * with three ways of not repeating it. What waits is told once per run, from a set shared by the
 * whole process; folders left alone are told once through the journal's trust; films left
 * incomplete go through recordIncomplete() into m_films, which tells them. keepCopy() also acts:
 * it moves the whole copy beside the film, records or tells the outcome, and only then drops the
 * side files.
 */
#include "VLWriteBackTelling.h"

#include "VLFileSystemIdentity.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackRecord.h"
#include "VLWriteBackTrust.h"

#include <VLMedia/VLMedia.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The code is the errno a caller was handed, as errno itself may have changed since. The system's
// text comes in the locale's encoding.
QString tellingSystemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// The SHA-256 of the file `name` in the trusted folder of `evidence`; empty
// where it cannot be read.
QByteArray tellingDigestOf(const VLWriteBackEvidence &evidence, const QString &name)
{
    const int fd = evidence.openFile(name);
    if (fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(size_t(1) << 20);
    bool read = true;
    // The position is kept here and moves by what was really read, so short reads do no harm. A
    // file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB if each is full, then one of 0 that ends the
    // loop. An interrupted read is tried again at the same place.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        read = got >= 0;
        if (got <= 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), qsizetype(got)));
        at += got;
    }
    ::close(fd);
    return read ? hash.result() : QByteArray();
}

} // namespace

// The journal and the callback are held by reference, so both must outlive this object; a callback
// made only for the constructor call would be gone at the first message.
VLWriteBackTelling::VLWriteBackTelling(VLTemporaryFileJournal &journal, const VLLeftoverCleanup::Tell &tell)
    : m_journal(journal)
    , m_tell(tell)
    , m_films(journal)
{
}

bool VLWriteBackTelling::firstTime(const QString &message)
{
    // Never destroyed: a look may still run while the process exits.
    static auto *mutex = new std::mutex;
    static auto *said = new QSet<QString>;
    // Looking and inserting happen under one lock, so of two threads with the same message just
    // one gets true. The exact text is the key: a message with another path or reason counts as
    // new.
    std::lock_guard lock(*mutex);
    if (said->contains(message))
        return false;
    said->insert(message);
    return true;
}

void VLWriteBackTelling::tellEveryLaunch(const QString &message) const
{
    if (firstTime(message))
        m_tell(message);
}

// Without a trust to remember it, the telling is once per run, in the same set that holds the
// messages of tellEveryLaunch(). Here `what` is the key, so a changed wording alone does not tell
// it again.
void VLWriteBackTelling::tellOnce(const QString &what, const QString &message)
{
    VLWriteBackTrust *trust = m_journal.trust().get();
    if (trust ? trust->firstTelling(what) : firstTime(what))
        m_tell(message);
}

void VLWriteBackTelling::tellLeftAlone(const VLWriteBackEvidence &evidence)
{
    // Must come before the general Untrusted case, which would say that the folder is not this
    // user's own. Both use the same key, so a folder told in one wording is not told again in the
    // other.
    if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted && evidence.onlyModesWidened()) {
        // The user's own folder, which others may have changed since.
        tellOnce(QStringLiteral("untrusted:") + evidence.identity(),
                 vlFormat("The hidden folder %@ is this user's, but its modes let others change it (%@). Vidlore "
                          "trusts nothing in it, and leaves it and the files beside it as they are.",
                          evidence.folder(), evidence.reason()));
        return;
    }
    if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
        tellOnce(QStringLiteral("untrusted:") + evidence.identity(),
                 vlFormat("The hidden folder %@, owned by %@, is not this user's own Vidlore folder: %@. Vidlore "
                          "trusts nothing in it, and leaves it and the files beside it as they are.",
                          evidence.folder(), evidence.ownerName(), evidence.reason()));
        return;
    }
    // The key differs from the untrusted one, so a folder that was told as untrusted is told anew
    // once it is trusted but proves nothing.
    tellOnce(QStringLiteral("unproven:") + evidence.identity(),
             vlFormat("The hidden folder %@ holds what an interrupted optimizing left, but nothing in it proves that "
                      "this user's Vidlore made it (%@), and nothing shows that a file beside it was being written "
                      "from it. Nothing is written into the files beside it, and the folder is left as it is.",
                      evidence.folder(), evidence.reason()));
}

void VLWriteBackTelling::tellOfOtherMachine(const VLWriteBackEvidence &evidence)
{
    const VLWriteBackRecord &record = evidence.record();
    // Built by hand with only the target and the inode, the two fields recordIncomplete() reads
    // from an entry.
    VLTemporaryFileJournal::Entry film;
    // The recorded path may be that of another mount, so only its file name is used, beside the
    // folder as found here. A record for /mnt/a/film.mkv in a hidden folder under /srv/films means
    // /srv/films/film.mkv.
    film.target = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/') + QFileInfo(record.film.path).fileName();
    film.targetFile.inode = record.film.inode;
    const QString copy = evidence.folder() + QLatin1Char('/') + QFileInfo(record.copy.path).fileName();
    recordIncomplete(film, copy, record.copy.digest, VLIncompleteFilms::Reason::OtherMachine,
                     vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the "
                              "record of that write-back names another machine (%@) than this one (%@). Another "
                              "computer that shares this folder may still be writing it, or this computer's machine id "
                              "changed (a reinstall, or a new host name where there is no machine id), so Vidlore "
                              "writes nothing into it from here. The whole optimized copy is at %@.",
                              film.target, record.owner.machine, VLWriteBackRecord::currentOwner().machine, copy));
}

// Asks for a Proven evidence, since it uses the record. The check reads the whole copy, so it
// takes time with a large film.
bool VLWriteBackTelling::copyHoldsUp(const VLWriteBackEvidence &evidence)
{
    if (evidence.copyIsAsSealed())
        return true;
    VLTemporaryFileJournal::Entry film;
    film.target = QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/')
                  + QFileInfo(evidence.record().film.path).fileName();
    film.targetFile.inode = evidence.record().film.inode;
    // No path and no digest are passed: the changed copy must not be offered as the whole one, nor
    // a film be compared with it later.
    recordIncomplete(film, {}, {}, VLIncompleteFilms::Reason::CopyChanged,
                     vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the "
                              "copy in %@ is not the one the write-back began with any more, so no whole copy of it is "
                              "known. Nothing is written into it, and the folder is left as it is.",
                              film.target, evidence.folder()));
    return false;
}

// Needs a trusted folder, as the copy is opened and moved through it. False means that the copy
// stayed where it was, though the user has been told and an incomplete film recorded.
bool VLWriteBackTelling::keepCopy(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence,
                                  FileState file, const QString &why, const QString &after)
{
    QString opening;
    switch (file) {
    case FileState::Incomplete:
        opening = vlFormat("%@ is incomplete: writing its optimized copy back into it was interrupted and cannot be "
                           "finished, as %@.",
                           entry.target, why);
        break;
    case FileState::MaybeIncomplete:
        opening = vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted and is not "
                           "finished, as %@.",
                           entry.target, why);
        break;
    case FileState::Intact:
        opening = vlFormat("Optimizing %@ was interrupted before its optimized copy was written into it, and it is "
                           "not written now, as %@; %@ is as it was.",
                           entry.target, why, entry.target);
        break;
    // Both read the same to the user, but only Gone is recorded below; a film that left before
    // anything was written into it is merely told.
    case FileState::Gone:
    case FileState::GoneWhole:
        opening = vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: %@.",
                           entry.target, why);
        break;
    }
    if (!after.isEmpty())
        opening += QLatin1Char(' ') + after;
    const bool incomplete = file != FileState::Intact && file != FileState::GoneWhole;
    const QString name = QFileInfo(entry.path).fileName();
    // What tells later that the film holds the copy whole.
    const QByteArray digest = !incomplete ? QByteArray()
                              : evidence.standing() == VLWriteBackEvidence::Standing::Proven
                                  ? evidence.record().copy.digest
                                  : tellingDigestOf(evidence, name);
    QString kept;
    QString told;
    const int code = evidence.keepCopyBeside(name, entry.target, &kept);
    if (code != 0)
        told = vlFormat("%@ The whole optimized copy could not be kept beside it (%@); it is at %@.", opening,
                        tellingSystemError(code), entry.path);
    else
        told = vlFormat("%@ The whole optimized copy is kept as %@.", opening, kept);
    // The film is recorded even where the copy could not be moved, then with the copy's place in
    // the hidden folder. Only Gone is recorded as not being at its place.
    if (incomplete)
        recordIncomplete(entry, code == 0 ? kept : entry.path, digest,
                         file == FileState::Incomplete        ? VLIncompleteFilms::Reason::Incomplete
                         : file == FileState::MaybeIncomplete ? VLIncompleteFilms::Reason::MaybeIncomplete
                                                              : VLIncompleteFilms::Reason::Gone,
                         told, file != FileState::Gone);
    else
        m_tell(told);
    // The side files stay with a copy that could not be moved, so that the folder still holds what
    // belongs to it.
    if (code != 0)
        return false;
    // Nothing is left to finish: the record and the second name go.
    evidence.dropSideFiles();
    return true;
}

void VLWriteBackTelling::recordIncomplete(const VLTemporaryFileJournal::Entry &entry, const QString &copy,
                                          const QByteArray &digest, VLIncompleteFilms::Reason reason,
                                          const QString &message, bool there)
{
    VLIncompleteFilms::Film film;
    film.path = entry.target;
    film.inode = entry.targetFile.inode;
    film.there = there;
    const QString folder = QFileInfo(entry.target).absolutePath();
    // The film's folder is looked at, not the film, which may be gone. Where that fails, the
    // device and the file system keep their defaults and the film is recorded all the same.
    if (struct stat info = {}; ::stat(QFile::encodeName(folder).constData(), &info) == 0) {
        film.device = uint64_t(info.st_dev);
        film.fileSystem = VLFileSystemIdentity::ofDevice(folder, info.st_dev);
    }
    film.copy = copy;
    // The size is taken from the copy where it lies now, so `copy` must be its path after any
    // move. With no path, or a file that cannot be looked at, it is left unset.
    if (struct stat info = {}; !copy.isEmpty() && ::stat(QFile::encodeName(copy).constData(), &info) == 0)
        film.copySize = int64_t(info.st_size);
    film.copyDigest = digest;
    film.message = message;
    film.reason = reason;
    // The callback goes along because the telling is done there; callers must not send the message
    // themselves as well.
    m_films.open(film, m_tell);
}

// Path and inode are the pair recordIncomplete() stored, so pass the film's inode as it was in the
// entry.
void VLWriteBackTelling::filmIsWhole(const QString &path, uint64_t inode)
{
    m_films.close(path, inode);
}

// Meant for a launch or a later look: it goes through the films already recorded and needs no
// evidence of a hidden folder, which may be gone by then.
void VLWriteBackTelling::tellIncompleteFilms()
{
    m_films.tellOpen(m_tell);
}
