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

QStringList VLSavedListTakeIn::takeInState(VLVideoController *controller, const QCborMap &state)
{
    QHash<QString, std::shared_ptr<VLVideo>> listed;
    for (const std::shared_ptr<VLVideo> &video : controller->videos())
        listed.insert(video->fileURL().toLocalFile(), video);
    // Saved entries not listed (yet): their restore decides them.
    QSet<QString> saved;
    for (const QCborValue &entry : controller->encodeRestorableState().value(QStringLiteral("videos")).toArray())
        saved.insert(VLSavedListChoice::entryFile(entry));
    QCborArray restored;
    QStringList left;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray()) {
        const QString file = VLSavedListChoice::entryFile(entry);
        if (const std::shared_ptr<VLVideo> video = listed.value(file)) {
            if (VLSavedListChoice::sameEntry(video->encodeWithCoder(), entry))
                continue;
            // Only a pending video is replaced: one queued or being
            // converted keeps its own.
            if (!video->job() || video->status() != VLJobStatusNew) {
                left.append(QStringLiteral("%1 (it is queued, converting or converted)").arg(file));
                continue;
            }
            controller->removeVideo(video);
            restored.append(entry);
        } else if (saved.contains(file)) {
            left.append(QStringLiteral("%1 (it is not listed yet: its drive has not answered)").arg(file));
        } else {
            restored.append(entry);
        }
    }
    if (!restored.isEmpty())
        controller->restoreState(QCborMap{{QStringLiteral("videos"), restored}});
    return left;
}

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
        const bool read = list->readSetAside(path, &state, &stamp, &why);
        VLMainThread::runAsync([owner, list, path, done, read, state, stamp, why] {
            if (!owner) {
                done(Result::Failed, QStringLiteral("Vidlore is quitting"));
                return;
            }
            if (!read) {
                done(Result::Failed, why);
                return;
            }
            const QStringList left = takeInState(owner, state);
            if (left.isEmpty()) {
                list->takenIn(path, stamp);
                done(Result::Done, QStringLiteral("The videos of %1 are listed again; the file goes once the list is saved")
                               .arg(path));
                return;
            }
            done(Result::Partly, QStringLiteral("The videos of %1 are listed again but for these, which keep what they have: "
                                       "%2. The list stays set aside.")
                            .arg(path, left.join(QStringLiteral("; "))));
        });
    });
}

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
        if (answer != 0 && answer != 1)
            return;
        VLMainThread::runAsync([owner, paths, answer] {
            if (!owner)
                return;
            const auto tell = [](Result, const QString &said) { VLUserPrompt::shared()->presentError(said); };
            for (const QString &path : paths) {
                if (answer == 0)
                    takeIn(owner, path, tell);
                else
                    dismiss(owner, path, tell);
            }
        });
    });
}
