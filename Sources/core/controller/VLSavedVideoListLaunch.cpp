/*
 * Picks the list of videos a session starts from and deals with the others found. The state folder
 * is read on one queue and the copies kept locally on another; the two readings meet on the main
 * thread in decideAtLaunch, which restores the winner, merges what others hold and sets aside or
 * retires their files. loadAtLaunch waits for the folder only so long and hands a late reading to
 * folderAnsweredAfterLaunch, which needs the start that decideAtLaunch recorded;
 * loadKeepingDamagedFile takes the same path but blocks. Fields of the shared object that the
 * queued work also touches are used under its mutex.
 */
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <optional>

#include <csignal>

#include <unistd.h>

// The launch: every list that may be the newest read off the main thread,
// the newest restored, the others set aside or left to go.

namespace {

// Passed to savedListSibling as the infix for a save beside the list: a list "videos.cbor" would
// get a sibling whose name begins "videos.added-".
const QString LaunchAdditionsInfix = QStringLiteral("added");
const QString LaunchSavingInfix = QStringLiteral(".saving-");
const QString LaunchVideosKey = QStringLiteral("videos");

// Words a candidate so that it fits inside a longer sentence as well as at its start. The texts
// built from it add the stamp's description in brackets themselves.
QString placeText(const VLSavedListChoice::Candidate &candidate)
{
    switch (candidate.place) {
    case VLSavedListChoice::Place::StateFolder:
        return QStringLiteral("the saved videos %1").arg(candidate.path);
    case VLSavedListChoice::Place::Temporary:
        return QStringLiteral("%1, a save that never ended").arg(candidate.path);
    case VLSavedListChoice::Place::Kept:
        return QStringLiteral("the copy kept in %1").arg(candidate.path);
    case VLSavedListChoice::Place::KeptTemporary:
        return QStringLiteral("%1, a copy kept locally whose save never ended").arg(candidate.path);
    // A running candidate is built with an empty path in folderAnsweredAfterLaunch, so it leaves
    // the switch for the one text that names no file.
    case VLSavedListChoice::Place::Running:
        break;
    }
    return QStringLiteral("the list this session started from");
}

} // namespace

namespace {

// Keeps a list that is not restored under another name; the path it is
// kept at. Where the state folder answers, it is kept there, where the
// launches of every machine sharing the folder see it: a copy of the
// state folder's list (which the next save writes over) or of another
// machine's temporary, this machine's own temporary renamed, a copy kept
// locally copied there and removed from /var/tmp. Otherwise it is renamed
// where it is kept locally.
QString setAside(const std::shared_ptr<VLSavedVideoList::Shared> &d, const VLSavedListChoice::Candidate &candidate,
                 bool folderAnswers, bool copyOnly = false)
{
    using Place = VLSavedListChoice::Place;
    const VLKeptListFolder folder = d->keptListFolder();
    // Captures the folder, the path and the new name by value, since it runs later on the save
    // queue, possibly after the caller's candidate is gone. A rename that fails is logged and
    // changes nothing else.
    const auto keepLocally = [folder, path = candidate.path, name = VLKeptListFolder::setAsideName(d->path)] {
        if (folder.rename(path, name).isEmpty())
            VLLogError(QStringLiteral("The copy %1 could not be renamed to %2; it stays as it is").arg(path, name));
    };
    // The name is settled here and not on the queue, because callers put it into their messages at
    // once. The file itself arrives there only when the queued work has run, so nothing on the
    // calling thread may expect it to exist yet.
    const QString aside = QFileInfo(d->path).absolutePath() + QLatin1Char('/') + savedListNotRestoredName(d->path);
    if (VLSavedListChoice::isKeptLocally(candidate.place)) {
        // With no answer from the folder, nothing is queued to it: the work would sit behind the
        // read that is still stuck there. The rename goes to the save queue, where the kept copies
        // are read too.
        if (!folderAnswers) {
            d->saveQueue->async(keepLocally);
            return QFileInfo(candidate.path).absolutePath() + QLatin1Char('/') + VLKeptListFolder::setAsideName(d->path);
        }
        // Writes the list anew from the state and stamp already in memory, so the folder's queue
        // never touches the local file. That file is removed only after the write succeeded, and
        // by the save queue; until then there are two copies, never none.
        d->folderQueue->async([shared = d, folder, candidate, aside, keepLocally] {
            QString why;
            if (savedListWriteSetAside(aside, VLSavedListRecords::encode(candidate.state, candidate.stamp), &why)) {
                shared->saveQueue->async([folder, path = candidate.path] { folder.remove(path); });
                return;
            }
            VLLogError(QStringLiteral("%1 could not be kept as %2 (%3); it is kept where it is").arg(candidate.path, aside, why));
            shared->saveQueue->async(keepLocally);
        });
        return aside;
    }
    // Before any write there, on its thread.
    const bool copy = copyOnly || candidate.place == Place::StateFolder;
    // Two cases copy and one renames: the state folder's list is copied, as it must stay at its
    // path; a temporary is copied when copyOnly is set, as for another machine's save under way;
    // any other temporary is renamed and so leaves its old name.
    d->folderQueue->async([shared = d, path = candidate.path, aside, copy, isList = candidate.place == Place::StateFolder] {
        // QFile::copy and QFile::rename both refuse a target that exists, so a file already under
        // that name is not written over; it counts as a failure and takes the path below.
        const bool kept = copy ? QFile::copy(path, aside) : QFile::rename(path, aside);
        if (kept)
            return;
        if (isList) {
            // Never written over: this session saves beside it instead,
            // told once the first save is there.
            const QString beside = savedListSibling(shared->path, LaunchAdditionsInfix);
            {
                // This lock must end before goesBeside is called, which takes the same mutex
                // itself. The new write path is in place before the reason is recorded, and as
                // both happen on the folder's queue, a write queued there later finds them set.
                std::lock_guard lock(shared->mutex);
                shared->writePath = beside;
            }
            shared->goesBeside(QStringLiteral("%1 could not be kept as %2").arg(path, aside));
            return;
        }
        VLLogError(QStringLiteral("%1 could not be kept as %2; it is left as it is").arg(path, aside));
    });
    return aside;
}

} // namespace

namespace {

// Takes the lists saved beside the list into `state` (of `stamp`), never
// replacing an entry with an older one (VLSavedListChoice::takeInAdditions):
// those taken in go once the list holding them is saved, those whose change
// another stands over are set aside. Whether anything is to be saved.
bool takeInSavedAdditions(const std::shared_ptr<VLSavedVideoList::Shared> &d, QCborMap &state, VLSavedListStamp &stamp,
                          const QList<VLSavedVideoList::Addition> &additions, QStringList *told,
                          QList<VLSavedVideoList::SetAside> *setAsideNow, const VLSavedListChoice::Candidate *list)
{
    // Built in the order of additions, so an index that takeInAdditions returns is good for both
    // lists. Keep the two in step: the loops below use such an index now on one, now on the other.
    QList<VLSavedListChoice::Candidate> candidates;
    for (const VLSavedVideoList::Addition &addition : additions)
        candidates.append({addition.path, VLSavedListChoice::Place::StateFolder, addition.stamp, addition.state,
                           addition.damaged});
    const VLSavedListChoice::TakenIn taken = VLSavedListChoice::takeInAdditions(state, stamp, candidates);
    QMap<QString, VLSavedListStamp> removals;
    for (const int index : taken.merged) {
        const VLSavedVideoList::Addition &addition = additions.at(index);
        // An addition can be both merged and kept aside. It must not be listed for removal then:
        // the loop below has it renamed, and the new name is the one the user is told.
        if (taken.keptAside.contains(index))
            continue;
        removals.insert(addition.path, addition.stamp);
        VLLogInfo(QStringLiteral("The videos saved in %1 while the list could not be written are listed again").arg(addition.path));
    }
    // Where each list set aside now lies, by its index in additions, with -1 for the list itself.
    // The messages about removed videos look up removed.editedIn here to say which file still
    // holds the entry.
    QHash<int, QString> keptAs;
    for (const int index : taken.keptAside) {
        VLSavedListChoice::Candidate candidate = candidates.at(index);
        // Renamed, never copied: the session that saved it may save beside
        // the list again, under that name, and that save is a new one.
        candidate.place = VLSavedListChoice::Place::Temporary;
        // The folder is known to answer, since the additions were read from it. With the place
        // changed to Temporary and no copyOnly, setAside takes its renaming branch.
        const QString aside = setAside(d, candidate, true);
        keptAs.insert(index, aside);
        setAsideNow->append({aside, candidate.stamp, int(candidate.state.value(LaunchVideosKey).toArray().size())});
        told->append(QStringLiteral("The videos saved beside the list in %1 are not all taken in; the file is kept as %2")
                         .arg(candidate.path, aside));
    }
    // Without a list, as when no winner was found or when folderAnsweredAfterLaunch calls, this
    // step is passed over and -1 stays unset. A list that is itself a temporary is copied, so its
    // file stays at its path while the state taken from it is not yet saved.
    if (taken.listKeptAside && list) {
        const QString aside = setAside(d, *list, true, list->place == VLSavedListChoice::Place::Temporary);
        keptAs.insert(-1, aside);
        setAsideNow->append({aside, list->stamp, int(list->state.value(LaunchVideosKey).toArray().size())});
        told->append(QStringLiteral("Some videos were edited or removed beside the list later than in it; those later "
                                    "edits and removals stand, and the list as it was, with the earlier entries, is "
                                    "kept as %1")
                         .arg(aside));
    }
    for (const VLSavedListChoice::TakenIn::Removed &removed : taken.removed) {
        // An empty text here drops the last part of the sentence, so no file is named unless the
        // entry was kept.
        const QString kept = removed.kept ? keptAs.value(removed.editedIn) : QString();
        told->append(QStringLiteral("%1 is no longer listed: it was removed %2 (saved beside the list in %3), later "
                                    "than it was last edited%4")
                         .arg(removed.file, VLSavedListEdits::whereAndWhen(removed.removal),
                              additions.at(removed.by).path,
                              kept.isEmpty() ? QString()
                                             : QStringLiteral("; its entry as that computer had it is kept in %1").arg(kept)));
    }
    told->append(taken.told);
    {
        // The removals are handed over in one go under the lock. Each path carries the stamp of
        // the addition as it was read, so the entry names that one save and not just whatever lies
        // at the path.
        std::lock_guard lock(d->mutex);
        for (auto it = removals.cbegin(); it != removals.cend(); ++it)
            d->removals.insert(it.key(), it.value());
    }
    // True for an addition that was merged but also kept aside: its videos changed the state all
    // the same, so that state has to be saved.
    return !taken.merged.isEmpty();
}

} // namespace

// Describes a list set aside from its bytes: stamp, number of videos, number of damaged entries
// and the names removed in it. It measures twice against the bound, first by what the header
// claims and then by what was decoded, and for a list too large returns the reason with a count of
// 0.
VLSavedVideoList::SetAside savedListSetAside(const QString &path, const QByteArray &bytes)
{
    // A header that counts past the bound is refused before the rest is
    // read (one that counts fewer than it holds is met below).
    const qint64 counted = VLSavedListRecords::decode(bytes.left(VLSavedListRecords::StampPrefixSize)).counted;
    if (const QString tooLarge = VLSavedVideoList::setAsideTooLarge(path, bytes.size(), counted - 1); !tooLarge.isEmpty())
        return {path, {}, 0, 0, tooLarge};
    VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(bytes);
    const qsizetype entries = decoded.state.value(LaunchVideosKey).toArray().size();
    if (const QString tooLarge = VLSavedVideoList::setAsideTooLarge(path, bytes.size(), entries); !tooLarge.isEmpty())
        return {path, decoded.stamp, 0, 0, tooLarge};
    // Adds the entries lost in decoding to those keepWholeEntries reports: 2 lost and 1 reported
    // make 3 damaged. The number of videos is read from the state again afterwards, not taken from
    // the count above, so that it fits the state as this step leaves it.
    const qint64 damaged = decoded.lost + VLSavedListRecords::keepWholeEntries(decoded.state);
    QStringList removed = VLSavedListEdits::removalsOf(decoded.state).keys();
    removed.sort();
    return {path, decoded.stamp, int(decoded.state.value(LaunchVideosKey).toArray().size()), damaged, QString(), removed};
}

// Tells from a temporary's name alone whether the process that wrote it is known to have ended.
// Every doubt gives false: no infix, an unexpected number of parts, a process number that does not
// parse or is not above 0, or an owner with any standing but Ended.
bool savedListTemporaryIsLeftHere(const QString &name)
{
    // The last infix counts, as the list's own name might contain the same text. From
    // "list.saving-m-b-412-3" the parts are m, b, 412 and 3: machine m, boot b, process 412. The
    // final number is not looked at.
    const qsizetype infix = name.lastIndexOf(LaunchSavingInfix);
    if (infix < 0)
        return false;
    const QStringList parts = name.mid(infix + LaunchSavingInfix.size()).split(QLatin1Char('-'));
    bool ok = false;
    // "<machine>-<boot>-<pid>-<n>"; "<machine>-<pid>-<n>" and "<pid>-<n>"
    // of older versions, which named no boot (and no machine): this
    // machine's in this boot, as they named no other. Judged as every owner
    // the folder records: never one of another machine, or of a copy of
    // this one, nor one that may run.
    VLRecordOwner owner;
    if (parts.size() == 4)
        owner = VLRecordOwner::named(parts.at(0), parts.at(1), parts.at(2).toLongLong(&ok));
    else if (parts.size() == 3)
        owner = VLRecordOwner::named(parts.at(0), QString(), parts.at(1).toLongLong(&ok));
    else if (parts.size() == 2)
        owner.pid = parts.at(0).toLongLong(&ok);
    // ok starts as false and is set only by a conversion, so a name with one part or with five
    // ends here as false without a case of its own.
    return ok && owner.pid > 0 && owner.standing() == VLRecordOwner::Standing::Ended;
}

// MARK: the launch

void VLSavedVideoList::loadAtLaunch(std::chrono::milliseconds patience, std::function<void(const Launch &launch)> restored)
{
    // Lowered until decide has run; a folder reading that comes in later does not lower it again.
    m_launchDecided = false;
    struct Launching {
        bool decided = false;
        bool timedOut = false;
        std::shared_ptr<FolderReading> folder;
        std::optional<KeptReading> kept;
        std::function<void(const Launch &)> restored;
    };
    // Shared by the two queued reads and the timer, so it lives until the last of them is done.
    // The queues only carry the pointer; its fields are touched on the main thread alone, which is
    // why it has no lock.
    const auto launching = std::make_shared<Launching>();
    launching->restored = std::move(restored);
    const QPointer<VLSavedVideoList> self(this);
    // Main thread: decides once the kept copies are read, with the state
    // folder's lists when they came in time.
    const auto decide = [self, launching] {
        // The kept copies are always waited for, the folder only until the timer fires. With a
        // patience of 3000 ms, kept copies after 50 ms and the folder after 400 ms, the decision
        // falls at 400 ms; with a silent folder, at 3000 ms. If the kept copies come last, it
        // falls then, and a folder reading that arrived meanwhile is still used. Later calls
        // return here, so restored is called at most once.
        if (!self || launching->decided || !launching->kept || (!launching->folder && !launching->timedOut))
            return;
        launching->decided = true;
        Launch launch;
        // The folder pointer is still null when the patience ran out; decideAtLaunch takes null to
        // mean that the folder did not answer, not that it is empty.
        self->decideAtLaunch(launching->folder, *launching->kept, &launch);
        self->m_launchDecided = true;
        launching->restored(launch);
        if (!launch.setAside.isEmpty()) {
            QStringList paths;
            for (const SetAside &list : std::as_const(launch.setAside))
                paths.append(list.path);
            emit self->listsSetAside(paths, setAsideText(launch.setAside));
        }
        // decideAtLaunch asks for a save only by raising this flag, so this is where a save it
        // wants begins. It comes after restored, so that the caller has been handed the list
        // before a save of it is asked for.
        if (std::exchange(self->m_saveWaiting, false))
            self->setNeedsSave();
        if (self->m_editWaiting)
            self->setEdited();
    };
    // This read may hang for as long as the folder does. It holds up the folder's queue but not
    // the main thread, which only receives the finished reading.
    d->folderQueue->async([path = d->path, self, launching, decide] {
        const std::shared_ptr<FolderReading> reading = readStateFolder(path);
        QMetaObject::invokeMethod(
            self.data(),
            [self, launching, decide, reading] {
                if (!self)
                    return;
                // The launch went ahead without the folder, and decide runs only once. The reading
                // is compared with the session already under way instead of being dropped.
                if (launching->decided) {
                    self->folderAnsweredAfterLaunch(reading);
                    return;
                }
                launching->folder = reading;
                decide();
            },
            Qt::QueuedConnection);
    });
    VLKeptListFolder folder;
    {
        // The kept folder is copied under the lock, so the read on the save queue works on its own
        // copy and needs no lock while it runs.
        std::lock_guard lock(d->mutex);
        folder = d->kept;
    }
    d->saveQueue->async([self, launching, decide, folder, path = d->path] {
        const KeptReading reading = readKeptCopies(folder, path);
        QMetaObject::invokeMethod(
            self.data(),
            [launching, decide, reading] {
                launching->kept = reading;
                decide();
            },
            Qt::QueuedConnection);
    });
    // The patience limits the wait for the folder, not for the kept copies: if those are still
    // being read, decide returns and their arrival triggers it. After an earlier decision the
    // timer has no effect.
    QTimer::singleShot(patience, this, [launching, decide] {
        launching->timedOut = true;
        decide();
    });
}

// The blocking form of the launch: it waits for both reads however long they take, so the branch
// for a folder that does not answer is not reached. It starts no save; if one is wanted,
// m_saveWaiting is left raised.
QCborMap VLSavedVideoList::loadKeepingDamagedFile(QString *unreadable)
{
    std::shared_ptr<FolderReading> folder;
    d->folderQueue->sync([&] { folder = readStateFolder(d->path); });
    VLKeptListFolder keptFolder;
    {
        std::lock_guard lock(d->mutex);
        keptFolder = d->kept;
    }
    KeptReading kept;
    d->saveQueue->sync([&] { kept = readKeptCopies(keptFolder, d->path); });
    Launch launch;
    decideAtLaunch(folder, kept, &launch);
    // Relies on decideAtLaunch appending the message about an unreadable list before any other. A
    // message added ahead of that one would be returned here in its place.
    if (unreadable && folder->list.unreadable)
        *unreadable = launch.told.value(0);
    for (const QString &told : std::as_const(launch.told))
        VLLogWarning(told);
    // What is set aside is, before anything is saved.
    d->folderQueue->sync([] {});
    // The save queue is emptied second because the folder's work may itself queue a removal or a
    // rename here. In the other order, that work could still be pending when this returns.
    d->saveQueue->sync([] {});
    return launch.state;
}

// Gathers the candidates, lets choose name a winner, folds the others into its state or sets them
// aside, then takes in the saves beside the list and records the start. It saves nothing itself.
// folder is null when the state folder did not answer in time.
void VLSavedVideoList::decideAtLaunch(const std::shared_ptr<FolderReading> &folder, const KeptReading &kept, Launch *launch)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const QString stateFolder = d->folderOfList();
    QList<Candidate> candidates;
    bool saveSoon = false;
    if (folder) {
        if (folder->list.unreadable) {
            {
                // besideTold is set along with the path because the message below already names
                // it. besidePlaced then stays silent when the first save lands at that path, and
                // speaks up only if it had to go to another.
                std::lock_guard lock(d->mutex);
                d->writePath = folder->besidePath;
                d->besideTold = folder->besidePath;
            }
            launch->told.append(QStringLiteral("The saved videos %1 cannot be read (%2); the file is left as it is, and "
                                               "the videos of this session are saved beside it as %3")
                                    .arg(d->path, folder->list.problem, folder->besidePath));
        } else if (folder->listExists) {
            candidates.append({d->path, Place::StateFolder, folder->listStamp, folder->list.state, folder->list.damaged});
            // The readable part replaces the damaged file soon, even when
            // nothing of it is listed, so that the next launch does not keep
            // it again.
            saveSoon = folder->list.damaged;
        }
        candidates.append(folder->temporaries);
        // What this session writes over at the list's place is what it read.
        d->expectList(folder->listExists && !folder->list.unreadable ? std::optional(folder->listStamp) : std::nullopt);
        launch->setAside.append(folder->setAside);
    }
    // Kept copies compete on equal terms with the folder's lists, and are the only candidates when
    // the folder did not answer.
    candidates.append(kept.copies);
    launch->setAside.append(kept.setAside);
    // Files this launch may remove once a newer list is saved: never a save
    // of another machine's under way.
    const auto retire = [&](const Candidate &candidate) {
        // The list at its own place is never retired, since the next save writes over it. For the
        // others the generation goes along with the path, and the last field tells a local file
        // from one in the folder.
        if (candidate.place == Place::StateFolder || (folder && folder->othersTemporaries.contains(candidate.path)))
            return;
        std::lock_guard lock(d->mutex);
        d->retired.append({candidate.path, candidate.stamp.generation, VLSavedListChoice::isKeptLocally(candidate.place)});
    };
    // Set aside here: into the state folder where it answered.
    const auto setAsideHere = [&](const Candidate &candidate) {
        // Another machine's save under way stays where it is, met again at
        // every launch: it is set aside once, then that copy is told.
        const bool othersSave = folder && folder->othersTemporaries.contains(candidate.path);
        for (const SetAside &earlier : std::as_const(launch->setAside)) {
            // Session, generation and time of writing together identify a save, so one still under
            // way on another machine during three launches leaves one copy, not three. A stamp
            // that is not known identifies nothing and never matches.
            if (othersSave && candidate.stamp.isKnown() && earlier.stamp.session() == candidate.stamp.session()
                && earlier.stamp.generation == candidate.stamp.generation && earlier.stamp.written == candidate.stamp.written)
                return earlier.path;
        }
        const QString aside = setAside(d, candidate, folder != nullptr, othersSave);
        launch->setAside.append({aside, candidate.stamp, int(candidate.state.value(LaunchVideosKey).toArray().size()), 0, QString()});
        return aside;
    };
    for (const QString &problem : kept.unreadable)
        launch->told.append(QStringLiteral("A copy of the saved videos cannot be read: %1").arg(problem));
    // Gone once a newer list is saved, as the state folder's.
    for (const QString &unfinished : kept.unfinished) {
        std::lock_guard lock(d->mutex);
        d->retired.append({unfinished, 0, true});
    }

    const VLSavedListChoice::Outcome choice = VLSavedListChoice::choose(candidates);
    d->sawGeneration(kept.mark);
    for (const Candidate &candidate : std::as_const(candidates))
        d->sawList(candidate.stamp);
    if (folder) {
        for (const Addition &addition : std::as_const(folder->additions))
            d->sawList(addition.stamp);
    }
    // What the next save is to count as taken in. It begins with the winner's basis and grows with
    // covered lists, with lists merged because one side was blind, and with additions. A list
    // merely set aside is not added, as its changes are not in the state.
    QMap<QString, qint64> basis;
    VLSavedListStamp start;
    if (choice.winner >= 0) {
        const Candidate &winner = candidates.at(choice.winner);
        launch->state = winner.state;
        start = winner.stamp;
        // A fresh stamp serves only as a carrier here: takeInBasisOf works on a stamp, and just
        // its basis map is wanted. The same is done at each later merge.
        VLSavedListStamp descendant;
        descendant.takeInBasisOf(winner.stamp);
        basis = descendant.basis;
        if (winner.place != Place::StateFolder)
            saveSoon = true;
        if (winner.place == Place::Kept) {
            launch->told.append(QStringLiteral("The last session could not save its videos to %1; they are restored "
                                               "from the copy it kept in %2 (%3)")
                                    .arg(stateFolder, winner.path, winner.stamp.description()));
        } else if (winner.place == Place::KeptTemporary) {
            launch->told.append(QStringLiteral("The last session could not save its videos to %1; they are restored "
                                               "from the copy it kept in %2, written whole but never put in place (%3)")
                                    .arg(stateFolder, winner.path, winner.stamp.description()));
        } else if (winner.place == Place::Temporary) {
            launch->told.append(QStringLiteral("The saved videos are restored from %1, a save to %2 that was written "
                                               "whole but never put in place (%3)")
                                    .arg(winner.path, stateFolder, winner.stamp.description()));
        }
        // The restored list as it was, kept aside once edits of another
        // list stand over some of its own.
        QString winnerAside;
        // Changes pile up in launch->state from one candidate to the next, while winner keeps the
        // list as it was read. That is why the winner can still be set aside unaltered after
        // several merges.
        for (int index = 0; index < candidates.size(); ++index) {
            const Candidate &candidate = candidates.at(index);
            switch (choice.verdicts.at(index)) {
            // The winner's own file is retired too, if it is a temporary or a kept copy: it stays
            // until a newer list is saved, and only then is it no longer needed.
            case VLSavedListChoice::Verdict::Winner:
            case VLSavedListChoice::Verdict::Covered: {
                retire(candidate);
                if (choice.verdicts.at(index) == VLSavedListChoice::Verdict::Covered) {
                    if (!candidate.stamp.isAncestorOf(winner.stamp)
                        && !VLSavedListEdits::removalsOf(candidate.state).isEmpty()) {
                        // Its removals, each followed by a later edit here,
                        // are told; the others are carried on.
                        launch->told.append(
                            VLSavedListChoice::takeLaterEdits(launch->state, winner.stamp, candidate, false).told);
                    }
                    VLSavedListStamp merged;
                    merged.basis = basis;
                    merged.takeInBasisOf(candidate.stamp);
                    basis = merged.basis;
                    saveSoon = true;
                }
                break;
            }
            // A diverged list ends in one of three ways: its later edits leave nothing the
            // restored list lacks, and it is retired; one side was blind, and its missing videos
            // are added; or it is set aside. If takeLaterEdits changed nothing, the first way is
            // not tried.
            case VLSavedListChoice::Verdict::Diverged: {
                // Each video's later edit stands, whichever list was saved
                // later; the restored list as it was is kept where it held
                // another session's edit that gave way.
                const VLSavedListChoice::LaterEdits later =
                    VLSavedListChoice::takeLaterEdits(launch->state, winner.stamp, candidate, false);
                launch->told.append(later.told);
                if (!later.taken.isEmpty() || !later.removed.isEmpty() || !later.added.isEmpty()) {
                    saveSoon = true;
                    QString keptAs;
                    // Only needed when entries of the winner gave way. The path is remembered
                    // across candidates, so a second diverged list that replaces more entries
                    // points to the same file instead of making another.
                    if (!later.replaced.isEmpty()) {
                        if (winnerAside.isEmpty())
                            winnerAside = setAsideHere(winner);
                        keptAs = QStringLiteral(", and the list restored as it was, with the earlier edits, is kept as %1")
                                     .arg(winnerAside);
                    }
                    if (const qsizetype taken = later.taken.size()) {
                        launch->told.append(QStringLiteral("%1 (%2) holds later edits of %3 of the videos of the list "
                                                           "restored (%4, from %5): those edits stand%6")
                                                .arg(placeText(candidate), candidate.stamp.description())
                                                .arg(taken)
                                                .arg(winner.stamp.description(), winner.path, keptAs));
                    }
                    for (auto removed = later.removed.cbegin(); removed != later.removed.cend(); ++removed) {
                        launch->told.append(
                            QStringLiteral("%1 is no longer listed: it was removed %2 (%3), later than it was last "
                                           "edited in the list restored (%4, from %5)%6")
                                .arg(removed.key(), VLSavedListEdits::whereAndWhen(*removed), placeText(candidate),
                                     winner.stamp.description(), winner.path,
                                     winnerAside.isEmpty()
                                         ? QString()
                                         : QStringLiteral("; its entry as that computer had it is kept in %1")
                                               .arg(winnerAside)));
                    }
                    // The winner with its state as merged so far, to ask again whether the
                    // candidate holds anything more. If it differed by two later edits and both
                    // were taken, the answer is no and its file may go; one further change sends
                    // it on to the steps below.
                    const Candidate now{winner.path, winner.place, winner.stamp, launch->state};
                    if (!VLSavedListChoice::holdsChangesLackedBy(candidate, now)) {
                        retire(candidate);
                        break;
                    }
                }
                if (winner.stamp.blind || candidate.stamp.blind) {
                    // One of them never saw the other: the videos missing
                    // from the restored list were not removed from it.
                    bool conflicts = false;
                    // A restored list with A and B and a candidate with A and C give A, B and C.
                    // If the two versions of A differ, that is a conflict: the restored one stays,
                    // and the candidate must be set aside below so that its version is not lost.
                    launch->state = VLSavedListChoice::withMissingVideos(launch->state, candidate.state, &conflicts);
                    VLSavedListStamp merged;
                    merged.basis = basis;
                    merged.takeInBasisOf(candidate.stamp);
                    basis = merged.basis;
                    saveSoon = true;
                    if (!conflicts) {
                        VLLogInfo(QStringLiteral("The videos of %1 (%2) are listed with those of %3")
                                      .arg(placeText(candidate), candidate.stamp.description(), winner.path));
                        retire(candidate);
                        break;
                    }
                    const QString aside = setAsideHere(candidate);
                    launch->told.append(QStringLiteral("%1 (%2) and the list restored (%3, from %4) were saved by "
                                                       "sessions that did not see each other's: the videos of both are "
                                                       "listed, and where both hold a video, the one restored stands; "
                                                       "the other is kept as %5")
                                            .arg(placeText(candidate), candidate.stamp.description(),
                                                 winner.stamp.description(), winner.path, aside));
                    break;
                }
                const QString aside = setAsideHere(candidate);
                // A time from the future cannot show which list is newer, so this message does not
                // claim that the restored one was saved later. The allowance is in milliseconds:
                // 300000 would be told as 5 minutes.
                if (candidate.stamp.writtenInFuture()) {
                    launch->told.append(QStringLiteral("%1 (%2) says it was saved later than this computer's clock "
                                                       "allows (by more than %3 minutes), so whether it is newer than "
                                                       "the list restored (%4, from %5) cannot be told; it holds "
                                                       "changes that list lacks, is not restored, and is kept as %6")
                                            .arg(placeText(candidate), candidate.stamp.description())
                                            .arg(VLSavedListStamp::ClockAllowance / 60000)
                                            .arg(winner.stamp.description(), winner.path, aside));
                } else {
                    launch->told.append(QStringLiteral("%1 (%2) holds changes that the list restored (%3, from %4, "
                                                       "saved later) lacks; it is not restored, and is kept as %5")
                                            .arg(placeText(candidate), candidate.stamp.description(),
                                                 winner.stamp.description(), winner.path, aside));
                }
                saveSoon = true;
                break;
            }
            }
        }
        if (choice.tie)
            launch->told.append(QStringLiteral("Saved lists of two sessions were saved at the same moment; the one of "
                                               "the higher generation (%1), %2, is restored")
                                    .arg(winner.stamp.generation)
                                    .arg(winner.path));
    }
    if (folder) {
        for (const QString &unfinished : std::as_const(folder->unfinished)) {
            std::lock_guard lock(d->mutex);
            d->retired.append({unfinished, 0, false});
        }
        launch->told.append(folder->refusedAdditions);
        // Taken in while the list cannot be read too: they may hold the
        // newest videos (a kept copy goes once a save beside it is written).
        VLSavedListStamp taking = start;
        // Starts from the winner's stamp with the basis grown so far, so the additions are judged
        // against all that was merged above. With no winner it is a blank stamp and an empty
        // state, which the additions can still fill.
        taking.basis = basis;
        if (takeInSavedAdditions(d, launch->state, taking, folder->additions, &launch->told, &launch->setAside,
                                 choice.winner >= 0 ? &candidates.at(choice.winner) : nullptr)) {
            basis = taking.basis;
            saveSoon = true;
        }
    } else {
        // Not waited for: this session keeps its list locally until the
        // state folder answers, and is told of its lists then.
        d->folderStalled = true;
        {
            // Both this flag and folderStalled are cleared again by folderAnsweredAfterLaunch,
            // once the folder's reading arrives.
            std::lock_guard lock(d->mutex);
            d->blind = true;
        }
        launch->told.append(QStringLiteral("The state folder %1 does not answer; Vidlore starts from %2 and keeps the "
                                           "videos in a folder of the user's under %3 until it answers")
                                .arg(stateFolder,
                                     choice.winner >= 0 ? placeText(candidates.at(choice.winner))
                                                        : QStringLiteral("an empty list"),
                                     d->kept.root()));
    }
    {
        std::lock_guard lock(d->mutex);
        d->basis = basis;
    }
    // The start is recorded after all merging. folderAnsweredAfterLaunch compares a late list with
    // it, and a start without the merged videos would make that list seem to hold changes this
    // session already has.
    m_startStamp = start;
    m_startStamp.basis = basis;
    m_startState = launch->state;
    m_edits.remember(launch->state);
    m_started = true;
    // The flag is only ever raised here: a save asked for before the decision must not be
    // forgotten because the launch itself needs none.
    if (saveSoon)
        m_saveWaiting = true;
}

// Handles the folder's reading when the launch was decided without it. It may find the list
// unreadable, find nothing new, or hand the newer videos over by signal. All three end in
// setNeedsSave, because what the session kept locally until now still has to reach the folder.
void VLSavedVideoList::folderAnsweredAfterLaunch(const std::shared_ptr<FolderReading> &folder)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const QString stateFolder = d->folderOfList();
    d->folderStalled = false;
    {
        std::lock_guard lock(d->mutex);
        d->blind = false;
    }
    if (folder->list.unreadable) {
        {
            // The same redirection as at launch: saves go beside the list, and the path counts as
            // told because the signal below names it. The signal carries an empty state, as there
            // is nothing to take in.
            std::lock_guard lock(d->mutex);
            d->writePath = folder->besidePath;
            d->besideTold = folder->besidePath;
        }
        emit folderAnsweredLate({}, {}, {}, QStringLiteral("The state folder %1 answers again, but the saved videos %2 cannot be "
                                                   "read (%3); the file is left as it is, and the videos of this "
                                                   "session are saved beside it as %4")
                                        .arg(stateFolder, d->path, folder->list.problem, folder->besidePath));
        setNeedsSave();
        return;
    }
    // The kept copies are left out, since they were judged at launch; only what the folder holds
    // is new.
    QList<Candidate> late;
    if (folder->listExists)
        late.append({d->path, Place::StateFolder, folder->listStamp, folder->list.state, folder->list.damaged});
    late.append(folder->temporaries);
    d->expectList(folder->listExists ? std::optional(folder->listStamp) : std::nullopt);
    for (const QString &unfinished : std::as_const(folder->unfinished)) {
        std::lock_guard lock(d->mutex);
        d->retired.append({unfinished, 0, false});
    }
    const VLSavedListChoice::Outcome choice = VLSavedListChoice::choose(late);
    for (const Candidate &candidate : std::as_const(late)) {
        d->sawList(candidate.stamp);
        // Every temporary that is not another machine's is retired, the winner included. Its
        // content is either already in this session or about to be handed over and set aside.
        if (candidate.place == Place::Temporary && !folder->othersTemporaries.contains(candidate.path)) {
            std::lock_guard lock(d->mutex);
            d->retired.append({candidate.path, candidate.stamp.generation, false});
        }
    }
    for (const Addition &addition : std::as_const(folder->additions))
        d->sawList(addition.stamp);
    QList<SetAside> setAsideLists = folder->setAside;
    // Reads setAsideLists by reference when called, not when defined. On the last path it must
    // therefore run after takeInSavedAdditions, which may add to that list.
    const auto tellSetAside = [&] {
        if (!setAsideLists.isEmpty()) {
            QStringList paths;
            for (const SetAside &list : std::as_const(setAsideLists))
                paths.append(list.path);
            emit listsSetAside(paths, setAsideText(setAsideLists));
        }
    };
    // Stands for what this session started from, not for its edits since. The question is whether
    // the folder holds something the session never saw, and edits made meanwhile have no part in
    // that.
    const Candidate running{QString(), Place::Running, m_startStamp, m_startState};
    if (choice.winner < 0 || !VLSavedListChoice::holdsChangesLackedBy(late.at(choice.winner), running)) {
        VLLogInfo(QStringLiteral("The state folder %1 answers again; the videos are saved there from now on").arg(stateFolder));
        tellSetAside();
        setNeedsSave();
        return;
    }
    const Candidate &newest = late.at(choice.winner);
    QCborMap state = newest.state;
    VLSavedListStamp taking = newest.stamp;
    QStringList told;
    // No list is passed, because the newest one is set aside as a whole just below in any case.
    // The result is not needed either: a save is asked for at the end whatever was merged.
    takeInSavedAdditions(d, state, taking, folder->additions, &told, &setAsideLists, nullptr);
    for (const QString &line : std::as_const(told))
        VLLogWarning(line);
    // Kept aside while it is taken in video by video: what of it gives way
    // to this session's later edits stays there, told.
    const QString aside = setAside(d, newest, true, folder->othersTemporaries.contains(newest.path));
    {
        // The newest list's basis is added to this session's and does not replace it, since what
        // the session took in at launch is still part of its videos.
        std::lock_guard lock(d->mutex);
        VLSavedListStamp descendant;
        descendant.basis = d->basis;
        descendant.takeInBasisOf(newest.stamp);
        d->basis = descendant.basis;
    }
    // The session's own list is not changed here; the state goes out with the signal, with the
    // additions already in it, for the receiver to merge. The save is asked for after the signal,
    // so a directly connected receiver has finished before it.
    emit folderAnsweredLate(state, newest.stamp, aside,
                            QStringLiteral("The state folder %1 answers again. %2 (%3) holds videos this session did "
                                           "not start from: each video takes the later of its two edits.")
                                .arg(stateFolder, placeText(newest), newest.stamp.description()));
    tellSetAside();
    setNeedsSave();
}
