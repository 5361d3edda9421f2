#include "VLWriteBackTelling.h"

#include "VLTemporaryOutput.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackRecord.h"
#include "VLWriteBackTrust.h"

#include <VLMedia/VLMedia.h>

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

QString tellingSystemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

} // namespace

VLWriteBackTelling::VLWriteBackTelling(VLTemporaryFileJournal &journal, const VLLeftoverCleanup::Tell &tell)
    : m_journal(journal)
    , m_tell(tell)
{
}

bool VLWriteBackTelling::firstTime(const QString &message)
{
    // Never destroyed: a look may still run while the process exits.
    static auto *mutex = new std::mutex;
    static auto *said = new QSet<QString>;
    std::lock_guard lock(*mutex);
    if (said->contains(message))
        return false;
    said->insert(message);
    return true;
}

void VLWriteBackTelling::tellOnce(const QString &what, const QString &message)
{
    VLWriteBackTrust *trust = m_journal.trust().get();
    if (trust ? trust->firstTelling(what) : firstTime(what))
        m_tell(message);
}

void VLWriteBackTelling::tellLeftAlone(const VLWriteBackEvidence &evidence)
{
    if (evidence.standing() == VLWriteBackEvidence::Standing::Untrusted) {
        tellOnce(QStringLiteral("untrusted:") + evidence.identity(),
                 vlFormat("The hidden folder %@, owned by %@, is not this user's own Vidlore folder: %@. Vidlore "
                          "trusts nothing in it, and leaves it and the files beside it as they are.",
                          evidence.folder(), evidence.ownerName(), evidence.reason()));
        return;
    }
    tellOnce(QStringLiteral("unproven:") + evidence.identity(),
             vlFormat("The hidden folder %@ holds what an interrupted optimizing left, but nothing in it proves that "
                      "this user's Vidlore made it (%@). Nothing is written into the files beside it, and the folder "
                      "is left as it is.",
                      evidence.folder(), evidence.reason()));
}

void VLWriteBackTelling::tellOfOtherMachine(const VLWriteBackEvidence &evidence)
{
    tellOnce(QStringLiteral("machine:") + evidence.identity(),
             vlFormat("%@ is being written back, or was, by Vidlore on another computer that shares its folder "
                      "(machine %@): it may be incomplete until that is finished, which is done there. Nothing is "
                      "written into it from here.",
                      evidence.record().film.path, evidence.record().owner.machine));
}

bool VLWriteBackTelling::copyHoldsUp(const VLWriteBackEvidence &evidence)
{
    if (evidence.copyIsAsSealed())
        return true;
    tellOnce(QStringLiteral("changed:") + evidence.identity(),
             vlFormat("%@ may be incomplete: writing its optimized copy back into it was interrupted, and the copy in "
                      "%@ is not the one the write-back began with any more. Nothing is written into it, and the "
                      "folder is left as it is.",
                      QFileInfo(evidence.folder()).absolutePath() + QLatin1Char('/')
                          + QFileInfo(evidence.record().film.path).fileName(),
                      evidence.folder()));
    return false;
}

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
    case FileState::Gone:
        opening = vlFormat("Writing the optimized copy of %@ back into it was interrupted and cannot be finished: %@.",
                           entry.target, why);
        break;
    }
    if (!after.isEmpty())
        opening += QLatin1Char(' ') + after;
    QString kept;
    if (const int code = evidence.keepCopyBeside(QFileInfo(entry.path).fileName(), entry.target, &kept); code != 0) {
        m_tell(vlFormat("%@ The whole optimized copy could not be kept beside it (%@); it is at %@.", opening,
                        tellingSystemError(code), entry.path));
        return false;
    }
    m_tell(vlFormat("%@ The whole optimized copy is kept as %@.", opening, kept));
    // Nothing is left to finish: the record and the second name go.
    evidence.dropSideFiles();
    return true;
}
