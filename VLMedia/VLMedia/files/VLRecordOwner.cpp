#include "VLRecordOwner.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <mutex>

#include <unistd.h>

namespace {

// The first line of a small system file, "" when there is none.
QString ownerFirstLine(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine(256)).trimmed() : QString();
}

std::mutex ownerBootsMutex;
QStringList ownerBoots;
QStringList ownerEnded;

} // namespace

QString VLRecordOwner::field(const QString &id)
{
    QString field;
    for (const QChar c : id) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_'))
            field.append(c);
    }
    return field;
}

namespace {

// The start of the process whose stat file is `path`, "" when there is none.
QByteArray ownerStartIn(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks and parentheses.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // Fields from the state on: state is field 3, start time field 22.
    return fields.size() > 19 ? fields[19] : QByteArray();
}

// Whether the /proc mounted here shows the processes of this process's pid
// namespace (one mounted for another namespace names this process by
// another id, or not at all).
bool ownerProcShowsThisNamespace()
{
    static const bool ours = QFileInfo(QStringLiteral("/proc/self")).symLinkTarget().section(QLatin1Char('/'), -1)
                             == QString::number(::getpid());
    return ours;
}

} // namespace

QByteArray VLRecordOwner::processStartTime(qint64 pid)
{
    return ownerStartIn(QStringLiteral("/proc/%1/stat").arg(pid));
}

bool VLRecordOwner::processIsOnlyAZombie(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return false;
    bool zombie = false;
    bool alone = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            zombie = line.mid(6).trimmed().startsWith('Z');
        else if (line.startsWith("Threads:"))
            alone = line.mid(8).trimmed() == "1";
    }
    return zombie && alone;
}

QString VLRecordOwner::thisMachine()
{
    // Read once: a machine's id does not change while it runs.
    static const QString machine = [] {
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id", "/proc/sys/kernel/hostname"}) {
            if (const QString id = field(ownerFirstLine(path)); !id.isEmpty())
                return id;
        }
        return QString();
    }();
    return machine;
}

QString VLRecordOwner::thisBoot()
{
    static const QString boot = field(ownerFirstLine("/proc/sys/kernel/random/boot_id"));
    return boot;
}

QString VLRecordOwner::thisPidSpace()
{
    // "pid:[<inode>]"; a namespace does not change while the process runs.
    static const QString space = [] {
        const QString link = QFileInfo(QStringLiteral("/proc/self/ns/pid")).symLinkTarget();
        const qsizetype open = link.indexOf(QLatin1Char('['));
        const qsizetype close = link.indexOf(QLatin1Char(']'));
        return open >= 0 && close > open ? field(link.mid(open + 1, close - open - 1)) : QString();
    }();
    return space;
}

void VLRecordOwner::setThisMachinesBoots(const QStringList &boots)
{
    std::lock_guard lock(ownerBootsMutex);
    ownerBoots.clear();
    for (const QString &boot : boots) {
        if (const QString id = field(boot); !id.isEmpty())
            ownerBoots.append(id);
    }
}

void VLRecordOwner::setEndedOwners(const QStringList &notes)
{
    std::lock_guard lock(ownerBootsMutex);
    ownerEnded = notes;
}

QString VLRecordOwner::endedNote() const
{
    QString note = QStringLiteral("%1 %2 %3").arg(field(boot)).arg(pid).arg(field(QString::fromLatin1(started)));
    if (const QString space = field(pidSpace); !space.isEmpty())
        note += QLatin1Char(' ') + space;
    return note;
}

bool VLRecordOwner::isOfThisMachinesId() const
{
    return machine.isEmpty() || field(machine) == thisMachine();
}

void VLRecordOwner::forgetBoot(const QString &boot)
{
    std::lock_guard lock(ownerBootsMutex);
    ownerBoots.removeAll(field(boot));
    const QString prefix = field(boot) + QLatin1Char(' ');
    ownerEnded.removeIf([&prefix](const QString &note) { return note.startsWith(prefix); });
}

bool VLRecordOwner::isBootOfThisMachine(const QString &boot)
{
    if (boot.isEmpty())
        return false;
    if (boot == thisBoot())
        return true;
    std::lock_guard lock(ownerBootsMutex);
    return ownerBoots.contains(boot);
}

namespace {

QString ownerBootTag(const QString &boot)
{
    return QString(boot).remove(QLatin1Char('-')).left(8);
}

} // namespace

QString VLRecordOwner::nameTag()
{
    QString tag = QString(thisMachine()).remove(QLatin1Char('-')).left(12) + QLatin1Char('-') + ownerBootTag(thisBoot());
    if (const QString space = QString(thisPidSpace()).remove(QLatin1Char('-')); !space.isEmpty())
        tag += QLatin1Char('.') + space;
    return tag;
}

VLRecordOwner VLRecordOwner::named(const QString &machineTag, const QString &bootAndSpace, qint64 pid)
{
    VLRecordOwner owner;
    owner.pid = pid;
    const QString bootTag = bootAndSpace.section(QLatin1Char('.'), 0, 0);
    owner.pidSpace = bootAndSpace.section(QLatin1Char('.'), 1);
    const bool thisMachinesId = !machineTag.isEmpty() && QString(thisMachine()).remove(QLatin1Char('-')).startsWith(machineTag);
    owner.machine = thisMachinesId ? thisMachine() : machineTag;
    if (bootTag.isEmpty() || !thisMachinesId)
        return owner;
    owner.boot = bootTag;
    if (ownerBootTag(thisBoot()) == bootTag) {
        owner.boot = thisBoot();
    } else {
        std::lock_guard lock(ownerBootsMutex);
        for (const QString &boot : std::as_const(ownerBoots)) {
            if (ownerBootTag(boot) == bootTag)
                owner.boot = boot;
        }
    }
    return owner;
}

VLRecordOwner VLRecordOwner::current()
{
    // The start is not kept: a child forked later is another owner.
    VLRecordOwner owner;
    owner.pid = qint64(::getpid());
    // Its own stat, whichever namespace the /proc mounted here shows.
    owner.started = ownerStartIn(QStringLiteral("/proc/self/stat"));
    owner.machine = thisMachine();
    owner.boot = thisBoot();
    owner.pidSpace = thisPidSpace();
    return owner;
}

VLRecordOwner VLRecordOwner::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    VLRecordOwner owner;
    bool ok = false;
    owner.pid = parts.value(0).toLongLong(&ok);
    if (!ok || owner.pid <= 0 || (parts.size() != 2 && parts.size() != 4))
        return {};
    owner.started = parts.value(1).toLatin1();
    owner.machine = parts.value(2);
    owner.boot = parts.value(3).section(QLatin1Char('.'), 0, 0);
    owner.pidSpace = parts.value(3).section(QLatin1Char('.'), 1);
    return owner;
}

QString VLRecordOwner::text() const
{
    QString text = QStringLiteral("%1:%2").arg(pid).arg(QString::fromLatin1(started));
    if (!machine.isEmpty() || !boot.isEmpty() || !pidSpace.isEmpty())
        text += QLatin1Char(':') + machine + QLatin1Char(':') + boot
                + (pidSpace.isEmpty() ? QString() : QLatin1Char('.') + pidSpace);
    return text;
}

VLRecordOwner::Standing VLRecordOwner::standing() const
{
    if (pid <= 0)
        return Standing::Ended;
    // Its processes are not this machine's to look up: the same id here is
    // another process, and its absence here says nothing.
    if (!machine.isEmpty() && field(machine) != thisMachine())
        return Standing::Elsewhere;
    const bool otherBoot = !boot.isEmpty() && !thisBoot().isEmpty() && field(boot) != thisBoot();
    // This boot's, but of a pid namespace this process cannot see into (or
    // of one, where this process cannot tell its own): its id is not this
    // process's to look up. A launch in a namespace of its own sees there
    // only its own processes, and may be process 1 as the owner was.
    const bool otherSpace = !otherBoot && !pidSpace.isEmpty() && field(pidSpace) != thisPidSpace();
    if (otherBoot || otherSpace) {
        // This machine's id under another boot, or in another namespace:
        // ended where this machine noted that very process's end, else an
        // earlier boot's program that never quit, a copy of this machine
        // that runs under that boot now, or a launch beside this one, which
        // cannot be told apart from here.
        // An owner named without its start (a file's name) is never proven
        // ended so: under a process-id namespace every launch of a boot may
        // have the same id.
        std::lock_guard lock(ownerBootsMutex);
        if (!started.isEmpty() && ownerEnded.contains(endedNote()))
            return Standing::Ended;
        return Standing::Elsewhere;
    }
    if (pid == qint64(::getpid()) && (started.isEmpty() || started == ownerStartIn(QStringLiteral("/proc/self/stat"))))
        return Standing::ThisProcess;
    // Without a /proc of this namespace, a process of that id is taken to be
    // the owner.
    if (!ownerProcShowsThisNamespace())
        return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? Standing::Running : Standing::Ended;
    const QByteArray now = processStartTime(pid);
    if (now.isEmpty())
        return Standing::Ended;
    // Named without its start (a file's name): any process of its id. A
    // zombie left for its parent to collect runs no more.
    if (!started.isEmpty() && started != now)
        return Standing::Ended;
    return processIsOnlyAZombie(pid) ? Standing::Ended : Standing::Running;
}

QString VLRecordOwner::description(const QString &host) const
{
    const QString space = pidSpace.isEmpty() ? QString() : QStringLiteral(", pid namespace %1").arg(pidSpace);
    if (!machine.isEmpty() && field(machine) != thisMachine()) {
        // A machine id is all that is known: a reinstall, or a system
        // without one of its own, gives this computer another.
        return QStringLiteral("Vidlore on %1 under another machine id (machine %2, boot %3%4: another computer, or this "
                              "one before its machine id changed)")
            .arg(host.isEmpty() ? QStringLiteral("a computer") : host, machine,
                 boot.isEmpty() ? QStringLiteral("?") : boot, space);
    }
    const QString onHost = host.isEmpty() ? QString() : QStringLiteral(" on ") + host;
    // An older record names no boot: which start of this computer wrote it,
    // and so what its process number was, is not known.
    if (boot.isEmpty())
        return QStringLiteral("Vidlore%1 on this computer, in a start it did not record").arg(onHost);
    if (field(boot) != thisBoot()) {
        return QStringLiteral("Vidlore%1 under this computer's machine id but another start (boot %2%3: an earlier start "
                              "of this computer, or a copy of this computer such as a cloned virtual machine)")
            .arg(onHost, boot, space);
    }
    if (!pidSpace.isEmpty() && field(pidSpace) != thisPidSpace()) {
        return QStringLiteral("Vidlore%1 under this computer's machine id and this start (boot %2) but in a process space "
                              "of its own (pid namespace %3: another launch on this computer in a sandbox or container, "
                              "or a copy of this computer)")
            .arg(onHost, boot, pidSpace);
    }
    // The kernel gives a freed namespace's number to the next one made: a
    // sandboxed launch after another may be process 1 of "the same"
    // namespace. This process's number, with another start, is not this one.
    if (const VLRecordOwner self = current(); pid == self.pid && !started.isEmpty() && started != self.started)
        return QStringLiteral("an earlier Vidlore on this computer (process %1 as this one is now: one that has ended, or "
                              "one in a sandbox given the same numbers)")
            .arg(pid);
    return QStringLiteral("Vidlore on this computer (process %1)").arg(pid);
}
