/*
 * Merges a saved list that was set aside into the running one, or dismisses it, after asking the
 * user where there is a window. The file is read on a background queue, and control comes back to
 * the main thread before the controller is used. The merge has two phases: a plan is made against
 * the running list and the listed videos, then the entries that give way are kept aside, and then
 * the plan is applied. Because time may pass between the phases, each video is compared again with
 * the entry it was decided on before it is replaced or removed. Results reach the caller through
 * its callback, and the file is reported as taken in only when nothing of it was left out or
 * unreadable.
 */
#include "core/controller/VLSavedListTakeIn.h"

#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include "VLUserPrompt.h"
#include "base/platform/VLMainThread.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCborArray>
#include <QHash>
#include <QPointer>
#include <QSet>

namespace {

// What taking a list in is to change, decided before anything is: the entries
// to list (each replacing the video's entry where it is listed), the
// controller's entries of those videos as they were decided on, and what
// keeps what it has.
struct TakeInPlan {
    // Filled in the order of the taken videos, then the added ones. A video that is not listed
    // here has an entry here but none in `before`.
    QList<QCborMap> entries;
    // The videos to remove: the other list removed them later than they
    // were edited here.
    VLSavedListEdits::Removals removals;
    // Holds a saved entry only where the running list had one. A listed video without one cannot
    // be shown to be unchanged later, so applying the plan leaves it as it is unless it already
    // equals the new entry.
    QHash<QString, QCborMap> before;
    // For the user, a video and why each.
    QStringList left;
    // The entries replaced that are kept first.
    QCborArray replaced;
};

// The key that joins listed videos to saved entries: it has to match what
// VLSavedListChoice::entryFile gives for the same video, or a listed video would be taken for one
// not listed. Empty for a URL that is not a local file.
QString fileOf(const std::shared_ptr<VLVideo> &video)
{
    return video->fileURL().toLocalFile();
}

} // namespace

// Decides everything first and changes no video until the entries to be replaced are kept. With
// nothing to keep, the plan is applied before this returns, so `done` may be called from within
// the call; otherwise it waits for keepAside's answer. A non-empty `damage` limits the result to
// Partly at best.
void VLSavedListTakeIn::takeInList(VLVideoController *controller, const QString &path, const QCborMap &state,
                                   const VLSavedListStamp &stamp, Done done, const QString &damage)
{
    VLSavedVideoList *list = controller->savedVideoList();
    if (!list) {
        done(Result::Failed, QStringLiteral("Vidlore keeps no saved list"));
        return;
    }
    // Video by video as the launch decides: the later edit stands.
    const VLSavedListChoice::Candidate running = list->runningList();
    // A working copy for the decision. The merged map is not read afterwards: only the report in
    // `later` is, since the changes are made video by video on the controller.
    QCborMap merged = running.state;
    const VLSavedListChoice::LaterEdits later = VLSavedListChoice::takeLaterEdits(
        merged, running.stamp, {path, VLSavedListChoice::Place::StateFolder, stamp, state}, true);
    // Both lists by file, for looking up an entry from the file names in `later`. Should a file
    // occur twice in a list, its last entry stands.
    QHash<QString, QCborMap> theirs;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        theirs.insert(VLSavedListChoice::entryFile(entry), entry.toMap());
    QHash<QString, QCborMap> ours;
    for (const QCborValue &entry : running.state.value(QStringLiteral("videos")).toArray())
        ours.insert(VLSavedListChoice::entryFile(entry), entry.toMap());
    QHash<QString, std::shared_ptr<VLVideo>> listed;
    for (const std::shared_ptr<VLVideo> &video : controller->videos())
        listed.insert(fileOf(video), video);

    // For example, the other list has later edits of A (pending here) and B (converting here) and
    // adds C (unknown here). Then `entries` gets A and C, `before` gets A, `left` gets B, and of
    // the entries replaced only A's is kept. As B is left, the result is Partly and the file
    // stays.
    TakeInPlan plan;
    QSet<QString> taking;
    for (const QString &file : later.taken + later.added) {
        if (const std::shared_ptr<VLVideo> video = listed.value(file)) {
            // Only a pending video is replaced: one queued or being
            // converted keeps its own.
            if (!video->job() || video->status() != VLJobStatusNew) {
                plan.left.append(QStringLiteral("%1 (it is queued, converting or converted)").arg(file));
                continue;
            }
        } else if (ours.contains(file)) {
            // Saved but not listed yet: its restore decides it.
            plan.left.append(QStringLiteral("%1 (it is not listed yet: its drive has not answered)").arg(file));
            continue;
        }
        plan.entries.append(theirs.value(file));
        if (ours.contains(file))
            plan.before.insert(file, ours.value(file));
        taking.insert(file);
    }
    // The same two refusals as for entries. A removal of a video neither listed nor saved here
    // passes both and is simply recorded.
    for (auto removal = later.removed.cbegin(); removal != later.removed.cend(); ++removal) {
        const QString &file = removal.key();
        if (const std::shared_ptr<VLVideo> video = listed.value(file)) {
            if (!video->job() || video->status() != VLJobStatusNew) {
                plan.left.append(QStringLiteral("%1 (removed %2, but it is queued, converting or converted here)")
                                     .arg(file, VLSavedListEdits::whereAndWhen(*removal)));
                continue;
            }
        } else if (ours.contains(file)) {
            plan.left.append(QStringLiteral("%1 (removed %2, but it is not listed yet: its drive has not answered)")
                                 .arg(file, VLSavedListEdits::whereAndWhen(*removal)));
            continue;
        }
        plan.removals.insert(file, *removal);
        if (ours.contains(file))
            plan.before.insert(file, ours.value(file));
        taking.insert(file);
    }
    // An entry whose video was refused above stays in the list, so no copy of it is needed.
    for (const QCborMap &entry : later.replaced) {
        if (taking.contains(VLSavedListChoice::entryFile(entry)))
            plan.replaced.append(entry);
    }
    // The other list's removals of videos not listed here are carried on.
    const VLSavedListEdits::Removals theirRemovals = VLSavedListEdits::removalsOf(state);
    // Without them, a third list that still has such a video could bring it back. A removal dated
    // in the future is not carried on, as its time cannot be compared with an edit's.
    for (auto removal = theirRemovals.cbegin(); removal != theirRemovals.cend(); ++removal) {
        if (!ours.contains(removal.key()) && !listed.contains(removal.key()) && !VLSavedListEdits::inFuture(removal->at))
            plan.removals.insert(removal.key(), *removal);
    }

    const QPointer<VLVideoController> owner(controller);
    // Everything is captured by value, because this may run after takeInList has returned.
    // `keptAs` names the copy of the replaced entries and is empty when there was nothing to keep.
    const auto apply = [owner, list, path, stamp, plan, keptOver = later.keptOver, told = later.told, done,
                        damage](const QString &keptAs) {
        if (!owner) {
            done(Result::Failed, QStringLiteral("Vidlore is quitting"));
            return;
        }
        // Looked up anew: videos may have been added, removed or started since the plan was made.
        QHash<QString, std::shared_ptr<VLVideo>> listedNow;
        for (const std::shared_ptr<VLVideo> &video : owner->videos())
            listedNow.insert(fileOf(video), video);
        QStringList left = plan.left;
        QCborArray restored;
        QList<QCborMap> adopted;
        for (const QCborMap &entry : plan.entries) {
            const QString file = VLSavedListChoice::entryFile(entry);
            if (const std::shared_ptr<VLVideo> video = listedNow.value(file)) {
                const QCborMap now = video->encodeWithCoder();
                // Already as the other list has it. It is not counted as left, so it does not hold
                // the file back from being taken in whole.
                if (VLSavedListChoice::sameEntry(now, entry))
                    continue;
                // Edited or started while the entries it replaces were
                // being kept: this edit is the later one.
                const auto before = plan.before.constFind(file);
                if (before == plan.before.cend() || !VLSavedListChoice::sameEntry(now, *before) || !video->job()
                    || video->status() != VLJobStatusNew) {
                    left.append(QStringLiteral("%1 (it was changed meanwhile)").arg(file));
                    continue;
                }
                // The old video goes before restoreState lists the file again from the new entry.
                owner->removeVideo(video);
            }
            restored.append(entry);
            adopted.append(entry);
        }
        QStringList removedNow;
        VLSavedListEdits::Removals removals;
        for (auto removal = plan.removals.cbegin(); removal != plan.removals.cend(); ++removal) {
            const QString &file = removal.key();
            if (const std::shared_ptr<VLVideo> video = listedNow.value(file)) {
                // Edited or started while its entry was being kept: this
                // edit is the later one.
                const auto before = plan.before.constFind(file);
                if (before == plan.before.cend() || !VLSavedListChoice::sameEntry(video->encodeWithCoder(), *before)
                    || !video->job() || video->status() != VLJobStatusNew) {
                    left.append(QStringLiteral("%1 (it was changed meanwhile)").arg(file));
                    continue;
                }
                owner->removeVideo(video);
                removedNow.append(QStringLiteral("%1 was removed %2 (in %3), later than it was edited here")
                                      .arg(file, VLSavedListEdits::whereAndWhen(*removal), path));
            }
            // Recorded for videos not listed now as well. One that was changed meanwhile has been
            // skipped above, so no removal stands against its later edit.
            removals.insert(file, *removal);
        }
        // The controller lists the videos first; the saved list is then told which entries, and
        // after them which removals, came from the other list.
        if (!restored.isEmpty()) {
            owner->restoreState(QCborMap{{QStringLiteral("videos"), restored}});
            list->adoptTakenIn(adopted);
        }
        list->adoptRemovals(removals);
        QStringList said;
        // Three openings: nothing changed, only removals, or entries listed. With no entry
        // restored and one video removed, the second is used and the removal is told next. The
        // path is filled in last, so a "%1" within it is not taken for a placeholder.
        said.append(restored.isEmpty() && removedNow.isEmpty()
                        ? QStringLiteral("Nothing of %1 is newer than the list: no video changed").arg(path)
                        : restored.isEmpty()
                        ? QStringLiteral("No video of %1 is listed anew").arg(path)
                        : QStringLiteral("%1 of the videos of %2 are listed with its entries (edited there later, or "
                                         "not listed here)")
                              .arg(restored.size())
                              .arg(path));
        if (!removedNow.isEmpty()) {
            said.append(removedNow.join(QStringLiteral("; "))
                        + (keptAs.isEmpty() ? QString()
                                            : QStringLiteral("; its entry as this computer had it is kept in %1").arg(keptAs)));
        }
        if (!keptAs.isEmpty() && !restored.isEmpty())
            said.append(QStringLiteral("the entries they replace, edited earlier, are kept as %1").arg(keptAs));
        said.append(told);
        if (!keptOver.isEmpty())
            said.append(QStringLiteral("these keep their own entries, edited here as late as in %1 or later: %2")
                            .arg(path, keptOver.join(QStringLiteral("; "))));
        if (!left.isEmpty())
            said.append(QStringLiteral("these keep what they have: %1").arg(left.join(QStringLiteral("; "))));
        // Checked before the test for a complete merge, so a damaged list is not passed to takenIn
        // even when each readable entry was used.
        if (!damage.isEmpty()) {
            // What could not be read is nowhere else: the file stays.
            said.append(damage);
            done(Result::Partly, said.join(QStringLiteral("; ")) + QLatin1Char('.'));
            return;
        }
        // Complete only when no video kept its own entry, whether for a later edit here or for
        // being busy, unlisted or changed meanwhile. A single such video leads to the Partly
        // result below.
        if (keptOver.isEmpty() && left.isEmpty()) {
            list->takenIn(path, stamp);
            done(Result::Done, said.join(QStringLiteral("; ")) + QStringLiteral(". The file goes once the list is saved."));
            return;
        }
        done(Result::Partly, said.join(QStringLiteral("; "))
                                 + QStringLiteral(". %1 stays set aside, with its entries, and is told at every launch "
                                                  "until it is dismissed.")
                                       .arg(path));
    };
    if (plan.replaced.isEmpty()) {
        apply(QString());
        return;
    }
    // What gives way is kept before anything is replaced.
    list->keepAside(QCborMap{{QStringLiteral("videos"), plan.replaced}},
                    [apply, done, path](const QString &kept, const QString &why) {
                        // An empty name means that no copy was made. Stopping here leaves the
                        // videos and the list as they were, and the user can try again.
                        if (kept.isEmpty()) {
                            done(Result::Failed, QStringLiteral("Nothing of %1 is taken in: the entries it would "
                                                                "replace could not be kept (%2)")
                                                     .arg(path, why));
                            return;
                        }
                        apply(kept);
                    });
}

// Reads the list at `path` in the background and hands it to takeInList on the main thread. `done`
// is called at once, on the caller's thread, when there is no saved list.
void VLSavedListTakeIn::takeIn(VLVideoController *controller, const QString &path, Done done)
{
    const QPointer<VLVideoController> owner(controller);
    VLSavedVideoList *list = controller->savedVideoList();
    if (!list) {
        done(Result::Failed, QStringLiteral("Vidlore keeps no saved list"));
        return;
    }
    // Read off the main thread: the state folder may not answer.
    VLDispatchQueue::global()->async([owner, list, path, done = std::move(done)] {
        QCborMap state;
        VLSavedListStamp stamp;
        QString why;
        QString damage;
        const bool read = list->readSetAside(path, &state, &stamp, &why, &damage);
        // The controller belongs to the main thread and may have gone during the read, so it is
        // tested there, just before use.
        VLMainThread::runAsync([owner, path, done, read, state, stamp, why, damage] {
            if (!owner) {
                done(Result::Failed, QStringLiteral("Vidlore is quitting"));
                return;
            }
            if (!read) {
                done(Result::Failed, why);
                return;
            }
            // `damage` goes along with a successful read: a list readable in part is still merged,
            // as far as it is whole.
            takeInList(owner, path, state, stamp, done, damage);
        });
    });
}

// Leaves the controller's videos alone: the work is a file operation on the background queue, and
// its outcome is told on the main thread, with the reason where it failed.
void VLSavedListTakeIn::dismiss(VLVideoController *controller, const QString &path, Done done)
{
    VLSavedVideoList *list = controller->savedVideoList();
    if (!list) {
        done(Result::Failed, QStringLiteral("Vidlore keeps no saved list"));
        return;
    }
    VLDispatchQueue::global()->async([list, path, done = std::move(done)] {
        QString why;
        const bool dismissed = list->dismissSetAside(path, &why);
        VLMainThread::runAsync([done, dismissed, path, why] {
            done(dismissed ? Result::Done : Result::Failed,
                 dismissed ? QStringLiteral("The list set aside %1 is dismissed").arg(path) : why);
        });
    });
}

// Without a window there is nobody to press a button, so the message is shown as a notice that
// names the D-Bus calls instead. One answer applies to all of `paths`.
void VLSavedListTakeIn::ask(VLVideoController *controller, const QStringList &paths, const QString &message, bool window)
{
    if (!window) {
        VLUserPrompt::shared()->presentNotice(
            message + QStringLiteral(" Over D-Bus: TakeInSavedList or DismissSavedList of org.vidlore.Vidlore1, with "
                                     "the list's path."));
        return;
    }
    const QPointer<VLVideoController> owner(controller);
    // Asked off the main thread: the prompt waits for the user's answer
    // while the window goes on.
    VLDispatchQueue::global()->async([owner, paths, message] {
        VLAlert alert;
        alert.messageText = message;
        alert.informativeText = QStringLiteral("Take them in now, dismiss them, or decide later: they are told again at "
                                               "the next launch.");
        alert.buttons = {QStringLiteral("Take In"), QStringLiteral("Dismiss"), QStringLiteral("Later")};
        const int answer = VLUserPrompt::shared()->alert(alert).button;
        // The answer is the index in `buttons`: 0 takes in, 1 dismisses. Later (2), or any other
        // value, changes nothing.
        if (answer != 0 && answer != 1)
            return;
        VLMainThread::runAsync([owner, paths, answer] {
            if (!owner)
                return;
            const auto tell = [](Result, const QString &said) { VLUserPrompt::shared()->presentError(said); };
            // Each path is started without waiting for the one before and tells its own outcome,
            // so a failure of one does not stop the rest. The result code is ignored: successes
            // are shown the same way as failures, by their text.
            for (const QString &path : paths) {
                if (answer == 0)
                    takeIn(owner, path, tell);
                else
                    dismiss(owner, path, tell);
            }
        });
    });
}
