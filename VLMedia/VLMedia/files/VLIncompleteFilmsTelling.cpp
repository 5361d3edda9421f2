/*
 * Keeps, for the whole process, which film records have been told, so that a look and the fallback
 * that tells from the record alone do not both tell a film in full. Instances hold only a path;
 * those with the same path share one entry in a state guarded by a single mutex. A look hands in
 * its records with noteRead, marks each film with beginLook and passes its result through looked.
 * Whatever is still untold goes out through tellUntold, which Watch calls from its own thread once
 * its time limit passes. Messages are handed to the callback after the mutex is released.
 */
#include "VLIncompleteFilmsTelling.h"

#include "VLIncompleteFilmsWords.h"
#include "VLRecordOwner.h"
#include "VLWriteBackCleanup.h"
#include "VLWriteBackTelling.h"

#include <VLMedia/VLMedia.h>

#include <QHash>
#include <QSet>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Every member is read and written under the mutex. The sets in told, looking and fromRecord hold
// incompleteKey texts and only grow, while an entry of read is replaced by each noteRead.
struct IncompleteRun {
    std::mutex mutex;
    // By the records' file: what this run told or settled, what its last
    // look read, and whether it tells them at all.
    QHash<QString, QSet<QString>> told;
    QHash<QString, QList<VLIncompleteFilms::Film>> read;
    QHash<QString, QSet<QString>> looking;
    // Told from their facts alone, before their look ended.
    QHash<QString, QSet<QString>> fromRecord;
    QSet<QString> expected;
};

IncompleteRun &incompleteRun()
{
    // Never destroyed: a look may still tell while the process exits.
    static auto *run = new IncompleteRun;
    return *run;
}

// A record as a look tells it: the same film, reason and copy.
QString incompleteKey(const VLIncompleteFilms::Film &film)
{
    // A record whose reason, inode or copy changes gets a new key and can be told again in the
    // same run. Changes to the other facts, such as the copy's size or digest, leave the key as it
    // was.
    return film.path + QLatin1Char('\n') + QString::number(film.inode) + QLatin1Char('\n')
           + QString::number(int(film.reason)) + QLatin1Char('\n') + film.copy;
}

} // namespace

// Held by both the Watch and its thread. The mutex guards done; the thread member is touched only
// by the constructor and destructor, so it needs no lock.
struct VLIncompleteFilmsTelling::Watch::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;
};

VLIncompleteFilmsTelling::VLIncompleteFilmsTelling(QString path)
    : m_path(std::move(path))
{
}

void VLIncompleteFilmsTelling::expect() const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    run.expected.insert(m_path);
}

bool VLIncompleteFilmsTelling::isExpected() const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    return run.expected.contains(m_path);
}

void VLIncompleteFilmsTelling::noteRead(const QList<VLIncompleteFilms::Film> &films) const
{
    QList<VLIncompleteFilms::Film> open = films;
    // Records of a write-back merely begun are left out here, so settled and a tellUntold without
    // a list never meet them.
    open.removeIf([](const VLIncompleteFilms::Film &film) { return film.reason == VLIncompleteFilms::Reason::WriteBackBegun; });
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    run.read.insert(m_path, open);
}

bool VLIncompleteFilmsTelling::hasRead() const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    // An entry with an empty list still counts as read: this tells "no open records" apart from
    // "never looked".
    return run.read.contains(m_path);
}

void VLIncompleteFilmsTelling::beginLook(const VLIncompleteFilms::Film &film) const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    // The mark is not taken back when the look ends; looked enters the same key in told, which
    // tellUntold checks first.
    run.looking[m_path].insert(incompleteKey(film));
}

// The test and the insertion share one lock, so of two threads claiming the same record exactly
// one gets true. Calling isTold first and acting on its answer would not give that.
bool VLIncompleteFilmsTelling::claim(const VLIncompleteFilms::Film &film) const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    QSet<QString> &told = run.told[m_path];
    const QString key = incompleteKey(film);
    if (told.contains(key))
        return false;
    told.insert(key);
    return true;
}

bool VLIncompleteFilmsTelling::isTold(const VLIncompleteFilms::Film &film) const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    return run.told.value(m_path).contains(incompleteKey(film));
}

QString VLIncompleteFilmsTelling::looked(const VLIncompleteFilms::Film &film, const QString &told,
                                        const QStringList &now) const
{
    {
        IncompleteRun &run = incompleteRun();
        std::lock_guard lock(run.mutex);
        const QString key = incompleteKey(film);
        // Noted under the same lock that reads fromRecord, which settles a race with tellUntold:
        // if the look comes first, tellUntold skips the film; if tellUntold came first, only the
        // additions are returned.
        run.told[m_path].insert(key);
        // Told from its record: told again only for what the look adds
        // (its caller says the same words once).
        if (!run.fromRecord.value(m_path).contains(key))
            return told;
    }
    if (now.isEmpty()) {
        VLMEDIA_LOG_INFO("%@ was told from its record in this launch; its look finds nothing more to tell", film.path);
        return {};
    }
    // With now holding "A." and "B.", the result is "<path> now: A. B.".
    return vlFormat("%@ now: %@", film.path, now.join(QLatin1Char(' ')));
}

void VLIncompleteFilmsTelling::settled(const QString &path, std::optional<uint64_t> inode) const
{
    IncompleteRun &run = incompleteRun();
    std::lock_guard lock(run.mutex);
    QSet<QString> &told = run.told[m_path];
    // Only records from the last noteRead are marked. Their keys include the reason, so a later
    // record of the same film with another reason is still untold.
    for (const VLIncompleteFilms::Film &film : run.read.value(m_path)) {
        if (film.path == path && (!inode || film.inode == *inode))
            told.insert(incompleteKey(film));
    }
}

void VLIncompleteFilmsTelling::tellUntold(const Tell &tell, const QList<VLIncompleteFilms::Film> *films, Unlooked why) const
{
    // Collected under the lock and told after it: the callback is the caller's code, and if it
    // called back into this class while the mutex was held, it would deadlock.
    QList<QPair<VLIncompleteFilms::Film, Unlooked>> untold;
    {
        IncompleteRun &run = incompleteRun();
        std::lock_guard lock(run.mutex);
        QSet<QString> &told = run.told[m_path];
        const QSet<QString> looking = run.looking.value(m_path);
        for (const VLIncompleteFilms::Film &film : films ? *films : run.read.value(m_path)) {
            const QString key = incompleteKey(film);
            if (film.reason == VLIncompleteFilms::Reason::WriteBackBegun || told.contains(key))
                continue;
            // Marked before the callback runs, and even when there is none, so a second call or a
            // duplicate record in the list tells nothing more. The reference told stays valid
            // because the insertion below goes into another hash.
            told.insert(key);
            run.fromRecord[m_path].insert(key);
            // Only a film whose own look began was held by its own drive.
            untold.append({film, why == Unlooked::DriveSilent && !looking.contains(key) ? Unlooked::Queued : why});
        }
    }
    for (const auto &[film, itsWhy] : std::as_const(untold)) {
        VLMEDIA_LOG_WARN("%@ is told from its record alone: its look did not end in time, or has not begun", film.path);
        if (tell)
            tell(notLookedAt(film, itsWhy));
    }
}

QString VLIncompleteFilmsTelling::notLookedAt(const VLIncompleteFilms::Film &film, Unlooked why)
{
    QString unlooked;
    // Each new Unlooked value needs a case here; without one the message would lack its middle
    // sentence.
    switch (why) {
    case Unlooked::DriveSilent:
        unlooked = vlFormat("Its drive did not answer in time for Vidlore to look at it in this launch, so what is "
                            "there now is not known; Vidlore looks at it again at the next launch.");
        break;
    case Unlooked::Queued:
        unlooked = vlFormat("Vidlore has not looked at it yet in this launch: the looks before it wait for drives that "
                            "do not answer, so what is there now is not known; Vidlore looks at it once they end, or "
                            "at the next launch.");
        break;
    case Unlooked::NotYet:
        unlooked = vlFormat("Vidlore has not looked at it yet in this launch, as its state folder is not yet its own "
                            "(it waits out the claim another program left on it), so what is there now is not known; "
                            "Vidlore looks at it once the folder is its own, or at the next launch.");
        break;
    case Unlooked::Ended:
        // Its look had not begun: a drive may hold the clean-up before it.
        unlooked = vlFormat("Vidlore did not look at it in this launch (a drive did not answer in time, or Vidlore "
                            "ended first), so what is there now is not known; Vidlore looks at it again at the next "
                            "launch.");
        break;
    }
    QString told = VLIncompleteFilmsWords::why(film) + QLatin1Char(' ') + unlooked;
    if (film.copy.isEmpty())
        return told + QLatin1Char(' ') + vlFormat("No whole copy of it is known.");
    return told + QLatin1Char(' ') + vlFormat("Its whole optimized copy was kept at %@.", film.copy);
}

QString VLIncompleteFilmsTelling::recordUnread(const QString &path)
{
    return vlFormat("Vidlore could not read its record of the films an interrupted optimizing may have left incomplete "
                    "(%@) in this launch: its folder did not answer in time. If the record lists any, Vidlore tells them "
                    "at the next launch whose state folder answers.",
                    path);
}

QString VLIncompleteFilmsTelling::writtenElsewhere(const VLTemporaryFileJournal::Entry &entry)
{
    return vlFormat("%@ is being written back, or was, by %@: it may be incomplete. Nothing is written into it from "
                    "here, as that Vidlore may still be writing it; the whole optimized copy is at %@.",
                    entry.target, VLRecordOwner::parse(entry.owner).description(), entry.path);
}

void VLIncompleteFilmsTelling::tellWrittenElsewhere(const QString &journal, const Tell &tell)
{
    // A journal that is a link is told by the clean-up alone: where it
    // leads may not answer.
    const VLTemporaryFileJournal read(journal);
    if (journal.isEmpty() || !read.refusal().isEmpty())
        return;
    // Not waited on: another program may hold its lock while it writes.
    for (const VLTemporaryFileJournal::Entry &entry : read.entriesOfRefused()) {
        if (entry.kind != VLTemporaryFileJournal::Kind::WriteBack || !entry.ownerIsOnAnotherMachine()
            || !VLWriteBackCleanup::isOptimizersCopy(entry))
            continue;
        // The finished text, not the entry, is what firstTime receives, so the wording must not
        // vary between calls for the same entry.
        const QString told = writtenElsewhere(entry);
        if (VLWriteBackTelling::firstTime(told) && tell)
            tell(told);
    }
}

VLIncompleteFilmsTelling::Watch::Watch(const VLIncompleteFilmsTelling &telling, const Tell &tell)
    : m_shared(std::make_shared<Shared>())
{
    // Taken before the thread starts, so a slow start does not lengthen the limit.
    const auto until = std::chrono::steady_clock::now() + Limit;
    // The thread works on its own copies of telling and tell, though what tell itself refers to
    // must live until the join.
    m_shared->thread = std::thread([shared = m_shared, telling, tell, until] {
        std::unique_lock lock(shared->mutex);
        // The predicate decides, not the wake-up: a spurious wake waits on, and if done is set by
        // the time the limit passes, nothing is told.
        if (shared->ended.wait_until(lock, until, [&shared] { return shared->done; }))
            return;
        lock.unlock();
        // Runs once, with the defaults: the records of the last noteRead, as DriveSilent where
        // their look began and Queued where it did not. Records noted after this moment are not
        // told by this Watch.
        telling.tellUntold(tell);
    });
}

VLIncompleteFilmsTelling::Watch::~Watch()
{
    {
        // Setting done under the mutex keeps the thread from missing it between testing the
        // predicate and going to sleep, which would hold the join until the limit.
        std::lock_guard lock(m_shared->mutex);
        m_shared->done = true;
    }
    m_shared->ended.notify_all();
    // Ended with the look that made it: what it tells may refer to the
    // look's caller.
    m_shared->thread.join();
}
