#include "core/controller/VLTemporaryOutputCleanup.h"

#include "VLUserPrompt.h"
#include "base/platform/VLMainThread.h"

#include <VLMedia/files/VLDriveAnswer.h>
#include <VLMedia/files/VLIncompleteFilms.h>
#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/files/VLMountChanges.h>
#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLWriteBackTrust.h>

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Looks at the leftovers of ended sessions again once what they wait for
// may have come: a file system mounted or unmounted (a drive back at its
// place), or a process of an earlier session that owned unfinished
// write-backs ended. The looks run in the background, one at a time; each
// tells what it waits for next. Lives on the main thread.
class TemporaryOutputWatch : public QObject {
public:
    struct Waiting {
        bool mounts = false;
        QList<qint64> processes;
    };
    // `look` runs in the background and answers what is still waited for.
    explicit TemporaryOutputWatch(std::function<Waiting()> look, QObject *parent = nullptr);
    ~TemporaryOutputWatch() override;

    // Main thread: waits for what `waiting` names, and for nothing else.
    void watch(const Waiting &waiting);

private:
    void lookAgain();
    void watchProcess(qint64 pid);

    std::function<Waiting()> m_look;
    int m_mountTable = -1;
    QSocketNotifier *m_mounts = nullptr;
    QHash<qint64, QSocketNotifier *> m_processes;
    bool m_looking = false;
    bool m_again = false;
};

TemporaryOutputWatch::TemporaryOutputWatch(std::function<Waiting()> look, QObject *parent)
    : QObject(parent)
    , m_look(std::move(look))
{
}

TemporaryOutputWatch::~TemporaryOutputWatch()
{
    for (QSocketNotifier *notifier : std::as_const(m_processes)) {
        if (notifier) {
            const int fd = int(notifier->socket());
            delete notifier;
            ::close(fd);
        }
    }
    delete m_mounts;
    if (m_mountTable >= 0)
        ::close(m_mountTable);
}

void TemporaryOutputWatch::watch(const Waiting &waiting)
{
    if (waiting.mounts && !m_mounts) {
        // The kernel marks the open mount table (POLLPRI) at every change
        // of this namespace's mounts; the poll that sees it clears it.
        m_mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (m_mountTable >= 0) {
            m_mounts = new QSocketNotifier(m_mountTable, QSocketNotifier::Exception, this);
            connect(m_mounts, &QSocketNotifier::activated, this, &TemporaryOutputWatch::lookAgain);
        }
    } else if (!waiting.mounts && m_mounts) {
        delete m_mounts;
        m_mounts = nullptr;
        ::close(m_mountTable);
        m_mountTable = -1;
    }
    for (const qint64 pid : waiting.processes) {
        if (!m_processes.contains(pid))
            watchProcess(pid);
    }
}

void TemporaryOutputWatch::watchProcess(qint64 pid)
{
    // Readable once the process has ended.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0) {
        if (errno == ESRCH) {
            QTimer::singleShot(0, this, &TemporaryOutputWatch::lookAgain);
            return;
        }
        // No process descriptors: asked again now and then.
        m_processes.insert(pid, nullptr);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, pid, timer] {
            if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
                return;
            timer->deleteLater();
            m_processes.remove(pid);
            lookAgain();
        });
        timer->start(5000);
        return;
    }
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_processes.insert(pid, notifier);
    connect(notifier, &QSocketNotifier::activated, this, [this, pid, notifier, fd] {
        m_processes.remove(pid);
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        lookAgain();
    });
}

void TemporaryOutputWatch::lookAgain()
{
    if (m_looking) {
        m_again = true;
        return;
    }
    m_looking = true;
    m_again = false;
    const QPointer<TemporaryOutputWatch> self(this);
    VLDispatchQueue::global()->async([self, look = m_look] {
        const Waiting waiting = look();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, waiting] {
                if (!self)
                    return;
                self->m_looking = false;
                self->watch(waiting);
                if (self->m_again)
                    self->lookAgain();
            },
            Qt::QueuedConnection);
    });
}

// The clean-up of this process, once it has run at launch: only the
// process holding the state folder cleans up.
struct TemporaryOutputCleaner {
    std::mutex mutex;
    QString stateFolder;
    std::function<bool()> stop;
    // The folders met since the mounts last changed.
    QSet<QString> met;
    uint64_t metGeneration = 0;
};

TemporaryOutputCleaner &temporaryOutputCleaner()
{
    // Never destroyed: an opening may still look at it while the process exits.
    static auto *cleaner = new TemporaryOutputCleaner;
    return *cleaner;
}

// The journal in `stateFolder`, with the key and the record of what was
// told kept beside it.
std::shared_ptr<VLTemporaryFileJournal> temporaryOutputJournal(const QString &stateFolder)
{
    const QString path = VLTemporaryOutputCleanup::journalPath(stateFolder);
    std::shared_ptr<VLTemporaryFileJournal> journal = VLTemporaryFileJournal::shared();
    if (!journal || journal->path() != path)
        journal = std::make_shared<VLTemporaryFileJournal>(path, VLWriteBackTrust::inFolder(stateFolder));
    return journal;
}

void temporaryOutputTell(const QString &message)
{
    VLUserPrompt::shared()->presentNotice(message);
}

// What programs this machine cannot judge recorded (another machine's, one
// under this machine's id and another boot that left no note of its end: an
// earlier start that never quit, or a copy of this machine; or one of this
// boot in a pid namespace this process cannot see into): told at every
// launch while their files are there, with what the user may do. A file the
// user removed is told no more; one on a drive that does not answer is told.
void temporaryOutputTellOtherMachines(VLTemporaryFileJournal &journal)
{
    QMap<QString, QStringList> byMachine;
    QMap<QString, QStringList> byBoot;
    QMap<QString, QStringList> bySpace;
    for (const VLTemporaryFileJournal::Entry &entry : journal.entries()) {
        if (!entry.ownerIsOnAnotherMachine())
            continue;
        const QString folder = QFileInfo(entry.path).absolutePath();
        if (struct stat info = {};
            VLDriveAnswer::answers(folder) && ::lstat(QFile::encodeName(entry.path).constData(), &info) != 0 && errno == ENOENT)
            continue;
        const VLRecordOwner owner = VLRecordOwner::parse(entry.owner);
        if (owner.isOfThisMachinesId() && (owner.boot.isEmpty() || owner.boot == VLRecordOwner::thisBoot()))
            bySpace[owner.pidSpace].append(entry.path);
        else if (owner.isOfThisMachinesId())
            byBoot[owner.boot].append(entry.path);
        else
            byMachine[owner.machine].append(entry.path);
    }
    // Each group told once: %1 whose, %2 how many, %3 which.
    const auto tellEach = [](const QMap<QString, QStringList> &groups, const QString &message) {
        for (auto it = groups.cbegin(); it != groups.cend(); ++it)
            temporaryOutputTell(message.arg(it.key()).arg(it.value().size()).arg(it.value().join(QStringLiteral(", "))));
    };
    tellEach(byMachine, QStringLiteral("Vidlore under another machine id (machine %1: another computer sharing the state "
                                       "folder, or this one before its machine id changed) recorded %2 temporary file(s) "
                                       "of its work: %3. They are kept as they are: that program may still use them. "
                                       "Once no Vidlore under that machine id runs, you may delete them; Vidlore tells "
                                       "of them until they are gone."));
    tellEach(byBoot, QStringLiteral("Vidlore under this computer's machine id but another start (boot %1) recorded %2 "
                                    "temporary file(s) of its work: %3. Vidlore cannot tell whether that was an earlier "
                                    "start of this computer that ended without quitting, or a copy of this computer (a "
                                    "cloned virtual machine or disk) whose Vidlore may still use them, so they are kept "
                                    "as they are. If no copy of this computer uses this state folder, you may delete "
                                    "them; Vidlore tells of them until they are gone."));
    tellEach(bySpace, QStringLiteral("Vidlore on this computer, in this start but in a process space of its own (pid "
                                     "namespace %1: a launch in a sandbox or container, which this one cannot see), "
                                     "recorded %2 temporary file(s) of its work: %3. They are kept as they are until "
                                     "that Vidlore notes its own end as it quits: it may still use them. If it ended "
                                     "without quitting and no other Vidlore runs on this computer, you may delete them; "
                                     "Vidlore tells of them until they are gone."));
}

TemporaryOutputWatch::Waiting temporaryOutputClean(const QString &stateFolder, const std::function<bool()> &stop, int *removed,
                                                   bool tellIncompleteFilms = true)
{
    VLLeftoverCleanup::Waiting waiting;
    const int count = VLLeftoverCleanup::run(*temporaryOutputJournal(stateFolder), stop, temporaryOutputTell, &waiting,
                                             tellIncompleteFilms);
    if (removed)
        *removed = count;
    return {waiting.drives, waiting.owners};
}

} // namespace

QString VLTemporaryOutputCleanup::journalPath(const QString &stateFolder)
{
    return stateFolder + QStringLiteral("/temporaries.journal");
}

int VLTemporaryOutputCleanup::removeLeftovers(const QString &stateFolder, const std::function<bool()> &stop)
{
    int removed = 0;
    const TemporaryOutputWatch::Waiting waiting = temporaryOutputClean(stateFolder, stop, &removed, false);
    temporaryOutputTellOtherMachines(*temporaryOutputJournal(stateFolder));
    TemporaryOutputCleaner &cleaner = temporaryOutputCleaner();
    {
        std::lock_guard lock(cleaner.mutex);
        cleaner.stateFolder = stateFolder;
        cleaner.stop = stop;
    }
    // What waits (a drive away, an earlier session's process that still
    // runs) is looked at again when it may have come, by the program only.
    QCoreApplication *application = QCoreApplication::instance();
    if (application && (waiting.mounts || !waiting.processes.isEmpty())) {
        QMetaObject::invokeMethod(
            application,
            [application, stateFolder, stop, waiting] {
                static TemporaryOutputWatch *watch = nullptr;
                if (!watch) {
                    watch = new TemporaryOutputWatch(
                        [stateFolder, stop] { return temporaryOutputClean(stateFolder, stop, nullptr); }, application);
                }
                watch->watch(waiting);
            },
            Qt::QueuedConnection);
    }
    return removed;
}

void VLTemporaryOutputCleanup::tellIncompleteFilms(const QString &stateFolder)
{
    VLLeftoverCleanup::tellIncompleteFilms(*temporaryOutputJournal(stateFolder), temporaryOutputTell);
}

// The record of films left incomplete beside the journal in `stateFolder`.
VLIncompleteFilms temporaryOutputIncompleteFilms(const QString &stateFolder)
{
    return VLIncompleteFilms(QFileInfo(VLTemporaryOutputCleanup::journalPath(stateFolder)).absolutePath() + QLatin1Char('/')
                             + VLIncompleteFilms::fileName());
}

void VLTemporaryOutputCleanup::willTellIncompleteFilms(const QString &stateFolder)
{
    temporaryOutputIncompleteFilms(stateFolder).expectTelling();
}

void VLTemporaryOutputCleanup::tellIncompleteFilmsNotTold(const QString &stateFolder,
                                                          const std::function<void(const QString &)> &tell)
{
    temporaryOutputIncompleteFilms(stateFolder).tellUntold(tell, journalPath(stateFolder));
}

void VLTemporaryOutputCleanup::tellIncompleteFilmsBeforeClaim(const QString &stateFolder)
{
    temporaryOutputIncompleteFilms(stateFolder).tellBeforeLook(temporaryOutputTell, journalPath(stateFolder));
}

void VLTemporaryOutputCleanup::startRecording(const QString &stateFolder)
{
    VLTemporaryFileJournal::setShared(
        std::make_shared<VLTemporaryFileJournal>(journalPath(stateFolder), VLWriteBackTrust::inFolder(stateFolder)));
}

void VLTemporaryOutputCleanup::meetFolderOf(const QString &file)
{
    // The main thread never waits on a drive.
    if (file.isEmpty() || VLMainThread::isMainThread())
        return;
    const QString folder = QFileInfo(file).absolutePath();
    TemporaryOutputCleaner &cleaner = temporaryOutputCleaner();
    QString stateFolder;
    std::function<bool()> stop;
    {
        std::lock_guard lock(cleaner.mutex);
        if (cleaner.stateFolder.isEmpty())
            return;
        // Once per folder while nothing is mounted or unmounted.
        if (const uint64_t generation = VLMountChanges::generation(); generation != cleaner.metGeneration) {
            cleaner.met.clear();
            cleaner.metGeneration = generation;
        }
        if (cleaner.met.contains(folder))
            return;
        cleaner.met.insert(folder);
        stateFolder = cleaner.stateFolder;
        stop = cleaner.stop;
    }
    VLLeftoverCleanup::meetFolder(*temporaryOutputJournal(stateFolder), folder, stop, temporaryOutputTell);
}
