/*
 * Finds, reads, writes, dismisses and folds back in the lists set aside, which are told apart from
 * the list itself by their folder and name alone. A path handed in is first sorted by asidePlace,
 * and reading, taking in and dismissing go on only where it names a list in the state folder or a
 * kept folder. Taking one in is two steps for the caller: readSetAside gives its state and stamp,
 * then takenIn marks the file to go and asks for a save. New lists set aside are encoded on the
 * calling thread, written on the queues of the shared state and answered through the event loop.
 */
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The lists set aside: where they are, what the user is told of them, and
// taking one in or dismissing it.

namespace {

// Part of every name matched here, in both folders. Dismissing a list in a kept folder swaps this
// text for ".dismissed-", and that is what stops the file from being found again.
const QString AsideInfix = QStringLiteral(".not-restored-");

enum class AsidePlace { None, StateFolder, Kept };

// Where a list set aside at `path` is: in the state folder, named as the
// launch names them, or in one of the user's kept folders; None for any
// other path (a path from outside is never read or moved otherwise).
AsidePlace asidePlace(const VLSavedVideoList::Shared &shared, const VLKeptListFolder &kept, const QString &path)
{
    // Cleaned first, so that ".." cannot make another folder look like the right one:
    // "/s/a/../videos.not-restored-1.cbor" is compared as a file of "/s".
    const QFileInfo file(QDir::cleanPath(path));
    if (!file.isAbsolute() || !file.fileName().endsWith(QLatin1String(".cbor")))
        return AsidePlace::None;
    const QFileInfo list(shared.path);
    // For a list named "videos.cbor" the name must start with "videos.not-restored-" and the
    // folder must be the list's own, not one below it.
    if (file.absolutePath() == list.absolutePath() && file.fileName().startsWith(list.completeBaseName() + AsideInfix))
        return AsidePlace::StateFolder;
    // The kept name without its 5 characters ".cbor" is the prefix for this list's path, so the
    // name must fit this list and not just any list in the kept folder.
    const QString key = VLKeptListFolder::keptName(shared.path).chopped(int(qstrlen(".cbor")));
    if (!file.fileName().startsWith(key + AsideInfix))
        return AsidePlace::None;
    return kept.folders().contains(file.absolutePath()) ? AsidePlace::Kept : AsidePlace::None;
}

} // namespace

// Answers the state folder's lists first, in order of name, then the kept ones. A file that cannot
// be read is left out without a word, so the result may be shorter than what is on the disk.
QList<VLSavedVideoList::SetAside> VLSavedVideoList::setAsideLists() const
{
    QList<SetAside> lists;
    const QFileInfo list(d->path);
    // The temporary files of savedListWriteSetAside start with a dot and so do not match this
    // pattern: a list still being written is not shown.
    for (const QFileInfo &aside :
         QDir(list.absolutePath()).entryInfoList({list.completeBaseName() + AsideInfix + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        QByteArray bytes;
        QString why;
        if (savedListReadInFolder(aside.absoluteFilePath(), false, &bytes, &why))
            lists.append(savedListSetAside(aside.absoluteFilePath(), bytes));
    }
    const VLKeptListFolder kept = d->keptListFolder();
    for (const QString &aside : kept.setAsideCopies(d->path)) {
        QByteArray bytes;
        QString why;
        if (kept.read(aside, &bytes, &why))
            lists.append(savedListSetAside(aside, bytes));
    }
    return lists;
}

// An empty `lists` still gives the whole sentence, speaking of "0 lists", so the caller has to
// check whether there is anything to tell.
QString VLSavedVideoList::setAsideText(const QList<SetAside> &lists)
{
    QStringList lines;
    for (const SetAside &list : lists) {
        if (!list.refused.isEmpty()) {
            lines.append(list.refused);
            continue;
        }
        // A list may hold only removals: what it would remove is named.
        constexpr qsizetype NamedRemovals = 10;
        QString removals;
        // The count is of all removals while the names stop at ten: with 12 removed, the text says
        // 12, names the first ten and ends in "and others".
        if (!list.removed.isEmpty()) {
            removals = QStringLiteral(", and the removal of %1 video(s): %2%3")
                           .arg(list.removed.size())
                           .arg(list.removed.mid(0, NamedRemovals).join(QStringLiteral(", ")),
                                list.removed.size() > NamedRemovals ? QStringLiteral(" and others") : QString());
        }
        lines.append(QStringLiteral("%1 (%2 videos%3; %4)%5")
                         .arg(list.path)
                         .arg(list.videos)
                         .arg(removals, list.stamp.description(),
                              list.damaged > 0 ? QStringLiteral(": ") + damageText(list.path, list.damaged) : QString()));
    }
    return QStringLiteral("%1 of saved videos %2 set aside, as another list was saved later; where a video's later "
                          "edit was in it, that edit was restored, and what it holds beside may not be listed now:\n%3\n"
                          "Each stays, and is told at every launch, until it is taken in (its videos listed again, each "
                          "with the later of its two edits where both lists hold it) or dismissed.")
        .arg(lists.size() == 1 ? QStringLiteral("A list") : QStringLiteral("%1 lists").arg(lists.size()),
             lists.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"), lines.join(QLatin1Char('\n')));
}

// Both bounds are inclusive: 50000 entries pass and 50001 are refused. The size is judged first,
// and a caller that knows only the size leaves `entries` at 0, which passes the second test.
QString VLSavedVideoList::setAsideTooLarge(const QString &path, qint64 bytes, qint64 entries)
{
    if (bytes > SetAsideMaxBytes)
        return QStringLiteral("%1 is not read: it is %2 MB, more than the %3 MB a list of saved videos is read with; "
                              "it is kept as it is")
            .arg(path)
            .arg(bytes / (1024 * 1024))
            .arg(SetAsideMaxBytes / (1024 * 1024));
    if (entries > SetAsideMaxEntries)
        return QStringLiteral("%1 is not read: it holds %2 entries, more than the %3 a list of saved videos is read "
                              "with; it is kept as it is")
            .arg(path)
            .arg(entries)
            .arg(SetAsideMaxEntries);
    return QString();
}

QString VLSavedVideoList::damageText(const QString &path, qint64 damaged)
{
    // The path is given once and fills both places marked %1.
    return QStringLiteral("%1 could not be read whole (%2 %3 damaged); it is kept at %1, told at every launch until it "
                          "is dismissed")
        .arg(path)
        .arg(damaged)
        .arg(damaged == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
}

// The bounds are tested in rising order of cost: the size before reading, the count in the file's
// first bytes before decoding, then the entries really decoded. `state` and `stamp` are written
// only on success, so a caller's values survive a refusal; `damage` may be null, `why` may not.
bool VLSavedVideoList::readSetAside(const QString &path, QCborMap *state, VLSavedListStamp *stamp, QString *why,
                                    QString *damage) const
{
    const VLKeptListFolder kept = d->keptListFolder();
    QByteArray bytes;
    const AsidePlace place = asidePlace(*d, kept, path);
    // Read only within the bounds: the size is the file's own (a link is
    // refused as it is read).
    struct stat info {};
    // A path that cannot be examined or is no regular file is not settled here; the read below
    // deals with it and gives the reason.
    if (place != AsidePlace::None && ::lstat(QFile::encodeName(QDir::cleanPath(path)).constData(), &info) == 0
        && S_ISREG(info.st_mode)) {
        if (const QString tooLarge = setAsideTooLarge(QDir::cleanPath(path), info.st_size); !tooLarge.isEmpty()) {
            *why = tooLarge;
            return false;
        }
    }
    switch (place) {
    case AsidePlace::None:
        *why = QStringLiteral("%1 is not a list of saved videos set aside").arg(path);
        return false;
    case AsidePlace::StateFolder:
        if (!savedListReadInFolder(QDir::cleanPath(path), false, &bytes, why))
            return false;
        break;
    case AsidePlace::Kept:
        if (!kept.read(QDir::cleanPath(path), &bytes, why))
            return false;
        break;
    }
    // Decoding just the prefix gives the record count without building the entries. One counted
    // record is not taken as an entry: a count of 50001 is 50000 entries and passes, 50002 is
    // refused. The size is tested again because the file may have grown since lstat.
    const qint64 counted = VLSavedListRecords::decode(bytes.left(VLSavedListRecords::StampPrefixSize)).counted;
    if (const QString tooLarge = setAsideTooLarge(QDir::cleanPath(path), bytes.size(), counted - 1); !tooLarge.isEmpty()) {
        *why = tooLarge;
        return false;
    }
    VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(bytes);
    // The count tested above is only what the file says of itself; this one is of the videos
    // actually decoded.
    if (const QString tooLarge = setAsideTooLarge(QDir::cleanPath(path), bytes.size(),
                                                  decoded.state.value(QStringLiteral("videos")).toArray().size());
        !tooLarge.isEmpty()) {
        *why = tooLarge;
        return false;
    }
    // Must come before the state is handed out, since keepWholeEntries works on that same state.
    // Two lost records and one entry dropped here are told as 3 damaged entries.
    const qint64 damaged = decoded.lost + VLSavedListRecords::keepWholeEntries(decoded.state);
    if (damage)
        *damage = damaged > 0 ? damageText(QDir::cleanPath(path), damaged) : QString();
    *state = decoded.state;
    *stamp = decoded.stamp;
    return true;
}

// The removal and the basis are both recorded before the save is asked for, so that the save which
// follows finds them. A path that is not a list set aside changes nothing and causes no save.
void VLSavedVideoList::takenIn(const QString &path, const VLSavedListStamp &stamp)
{
    const VLKeptListFolder kept = d->keptListFolder();
    const QString clean = QDir::cleanPath(path);
    switch (asidePlace(*d, kept, clean)) {
    case AsidePlace::None:
        return;
    case AsidePlace::StateFolder:
        removeAfterNextSave({{clean, stamp}});
        break;
    case AsidePlace::Kept: {
        // The braces of this case end the lock before the same mutex is taken again below.
        std::lock_guard lock(d->mutex);
        d->retired.append({clean, 0, true});
        break;
    }
    }
    // Its videos are in the list from now on: the list takes its basis in.
    {
        std::lock_guard lock(d->mutex);
        // A stamp used only as a carrier: it gets the session's basis, takes in that of the other
        // list, and just the merged basis is stored back.
        VLSavedListStamp descendant;
        descendant.basis = d->basis;
        descendant.takeInBasisOf(stamp);
        d->basis = descendant.basis;
    }
    setNeedsSave();
}

// Only a list in the state folder is offered to the Trash; a kept one is renamed at once. On
// failure the file keeps its name, so it goes on being told.
bool VLSavedVideoList::dismissSetAside(const QString &path, QString *why)
{
    const VLKeptListFolder kept = d->keptListFolder();
    const QString clean = QDir::cleanPath(path);
    switch (asidePlace(*d, kept, clean)) {
    case AsidePlace::None:
        *why = QStringLiteral("%1 is not a list of saved videos set aside").arg(path);
        return false;
    case AsidePlace::StateFolder: {
        QString trashed;
        if (QFile::moveToTrash(clean, &trashed)) {
            VLLogInfo(QStringLiteral("The list set aside %1 is dismissed and moved to the Trash (%2)").arg(clean, trashed));
            return true;
        }
        // No Trash on its drive: kept under a name no launch tells.
        const QString dismissed = savedListSibling(d->path, QStringLiteral("dismissed"));
        // QFile::rename does not replace an existing file, so a list dismissed earlier cannot be
        // lost to this one.
        if (!QFile::rename(clean, dismissed)) {
            *why = QStringLiteral("%1 cannot be moved to the Trash nor renamed to %2").arg(clean, dismissed);
            return false;
        }
        VLLogInfo(QStringLiteral("The list set aside %1 is dismissed and kept as %2").arg(clean, dismissed));
        return true;
    }
    case AsidePlace::Kept: {
        // The swap works only while notRestoredInfix() contains the text of AsideInfix. If one is
        // changed without the other, nothing is replaced and the file keeps a name of the
        // set-aside kind.
        const QString name = VLKeptListFolder::keptName(d->path).chopped(int(qstrlen(".cbor")))
                             + VLKeptListFolder::notRestoredInfix().replace(AsideInfix, QStringLiteral(".dismissed-"))
                             + QStringLiteral(".cbor");
        if (kept.rename(clean, name).isEmpty()) {
            *why = QStringLiteral("%1 cannot be renamed to %2").arg(clean, name);
            return false;
        }
        VLLogInfo(QStringLiteral("The list set aside %1 is dismissed and kept as %2").arg(clean, name));
        return true;
    }
    }
    return false;
}

// Gives a bare file name, not a path: for "/s/videos.cbor" it is "videos", the infix and ".cbor".
// A list without a suffix gets none.
QString savedListNotRestoredName(const QString &list)
{
    const QFileInfo info(list);
    return info.completeBaseName() + VLKeptListFolder::notRestoredInfix()
           + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
}

// Writes to a hidden ".part" file and renames it only once its bytes are on the disk, so the final
// name never shows a half-written list. The flush has to precede fsync, which knows nothing of the
// bytes still in QFile's own buffer.
bool savedListWriteSetAside(const QString &aside, const QByteArray &bytes, QString *why)
{
    const QFileInfo info(aside);
    const QString partial = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fsync(file.handle()) != 0) {
        *why = file.errorString();
        // Closing clears the error text, so the reason was copied first.
        file.close();
        QFile::remove(partial);
        return false;
    }
    file.close();
    // The name is this process's own: nothing there is replaced.
    if (QFileInfo::exists(aside) || !QFile::rename(partial, aside)) {
        *why = QStringLiteral("%1 cannot be renamed to %2").arg(partial, aside);
        QFile::remove(partial);
        return false;
    }
    return true;
}

// The path is empty because this candidate is no file. The state is asked for at the moment of the
// call, so edits not saved yet are in it.
VLSavedListChoice::Candidate VLSavedVideoList::runningList() const
{
    return {QString(), VLSavedListChoice::Place::Running, m_startStamp, m_edits.markedNow(m_state())};
}

void VLSavedVideoList::adoptTakenIn(const QList<QCborMap> &entries)
{
    m_edits.adopt(entries);
}

void VLSavedVideoList::adoptRemovals(const VLSavedListEdits::Removals &removals)
{
    m_edits.adoptRemovals(removals);
}

void VLSavedVideoList::keepAside(const QCborMap &state, std::function<void(const QString &kept, const QString &why)> done)
{
    const QPointer<VLSavedVideoList> self(this);
    // Runs on the writing threads. The queued call brings `done` back to this object's thread, and
    // the answer is dropped when the object is gone.
    const auto answer = [self, done](const QString &kept, const QString &why) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, kept, why] {
                if (self)
                    done(kept, why);
            },
            Qt::QueuedConnection);
    };
    // Stamped and encoded once, before any thread is involved, so the state folder and the kept
    // folder would get the very same bytes.
    VLSavedListStamp stamp = d->nextStamp();
    const QByteArray bytes = VLSavedListRecords::encode(state, stamp);
    const VLKeptListFolder kept = d->keptListFolder();
    // Where the state folder does not take it, in the user's kept folder
    // (the local disk answers), where launches on this machine tell it.
    const auto keepLocally = [kept, bytes, name = VLKeptListFolder::setAsideName(d->path), answer](const QString &why) {
        QString problem;
        const QString folder = kept.usableFolder(&problem);
        if (!folder.isEmpty() && kept.write(folder, name, bytes, true, &problem)) {
            answer(folder + QLatin1Char('/') + name, QString());
            return;
        }
        // When both places failed, both reasons are told, as "the state folder does not answer; "
        // followed by the kept folder's problem.
        answer(QString(), why.isEmpty() ? problem : QStringLiteral("%1; %2").arg(why, problem));
    };
    // A write handed to the folder's queue now would wait behind the call that got no answer, and
    // `done` with it.
    if (d->folderStalled) {
        d->saveQueue->async([keepLocally] { keepLocally(QStringLiteral("the state folder does not answer")); });
        return;
    }
    const QString aside = QFileInfo(d->path).absolutePath() + QLatin1Char('/') + savedListNotRestoredName(d->path);
    // Holds the shared state and not this object, so the write can finish after the object is
    // gone.
    d->folderQueue->async([shared = d, aside, bytes, keepLocally, answer] {
        QString why;
        if (savedListWriteSetAside(aside, bytes, &why)) {
            answer(aside, QString());
            return;
        }
        // Back to the saving queue, so that the kept folder is written from that queue in either
        // case.
        shared->saveQueue->async([keepLocally, why = QStringLiteral("%1: %2").arg(aside, why)] { keepLocally(why); });
    });
}

// `refused`, where given, tells a file turned down for what it is (a link, not a regular file,
// another owner, writable by others) from one that failed to open or read. The checks are made on
// the open descriptor, so the file checked is the file read, even if its name is given to another
// meanwhile.
bool savedListReadInFolder(const QString &path, bool usersOwnOnly, QByteArray *bytes, QString *why, bool *refused)
{
    if (refused)
        *refused = false;
    const auto refuse = [&](const QString &reason) {
        if (refused)
            *refused = true;
        *why = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    };
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the opening of a named pipe
    // from waiting for a writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
        // Copied at once, as close() may change errno.
        const int code = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        if (code == ELOOP)
            return refuse(QStringLiteral("it is a symbolic link"));
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    QFile file;
    // From here the QFile owns the descriptor and closes it on every return below; only where this
    // open fails is it closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        *why = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!S_ISREG(info.st_mode))
        return refuse(QStringLiteral("not a file"));
    // With `usersOwnOnly`, owner and mode must both fit: mode 0644 passes the test below, while
    // 0664 is refused and told in octal as "mode 664".
    if (usersOwnOnly && info.st_uid != ::geteuid())
        return refuse(QStringLiteral("it belongs to another user (%1)").arg(info.st_uid));
    // Nor its group: whether anyone else is in it cannot be told (the
    // program writes its saves closed to the group).
    if (usersOwnOnly && (info.st_mode & (S_IWOTH | S_IWGRP)) != 0)
        return refuse(QStringLiteral("others may write it (mode %1)").arg(QString::number(info.st_mode & 0777, 8)));
    *bytes = file.readAll();
    // readAll() answers what it got even when the read broke off, so only this check tells a
    // cut-short read from a whole one. On false, `bytes` may hold such a part and must not be
    // used.
    if (file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
