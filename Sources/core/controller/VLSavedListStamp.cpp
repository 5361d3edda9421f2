#include "core/controller/VLSavedListStamp.h"

#include <QDateTime>
#include <QFile>
#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace {

const QString GenerationKey = QStringLiteral("generation");
const QString MachineKey = QStringLiteral("machine");
const QString BootKey = QStringLiteral("boot");
const QString PidSpaceKey = QStringLiteral("pidspace");
const QString PidKey = QStringLiteral("pid");
const QString StartedKey = QStringLiteral("started");
const QString WrittenKey = QStringLiteral("written");
const QString BasisKey = QStringLiteral("basis");
const QString BlindKey = QStringLiteral("blind");

// When this process started, from the kernel's count of clock ticks since
// boot; the first call's time where that cannot be read.
qint64 thisProcessStart()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return now;
    // The command in parentheses may hold spaces: the fields count from
    // after its closing one. The start time is field 22, the 20th after it.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ticksRead = false;
    const qint64 ticks = fields.value(19).toLongLong(&ticksRead);
    qint64 boot = 0;
    for (const QByteArray &entry : system.readAll().split('\n')) {
        if (entry.startsWith("btime "))
            boot = entry.mid(6).trimmed().toLongLong();
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticksRead || boot <= 0 || perSecond <= 0)
        return now;
    return boot * 1000 + ticks * 1000 / perSecond;
}

} // namespace

VLSavedListStamp VLSavedListStamp::ofThisProcess()
{
    static const VLSavedListStamp process = [] {
        VLSavedListStamp stamp;
        stamp.machine = VLTemporaryFileJournal::thisMachine();
        stamp.boot = VLRecordOwner::thisBoot();
        stamp.pidSpace = VLRecordOwner::thisPidSpace();
        stamp.pid = qint64(::getpid());
        stamp.started = thisProcessStart();
        return stamp;
    }();
    return process;
}

QString VLSavedListStamp::session() const
{
    if (!isKnown())
        return {};
    QString session = QStringLiteral("%1/%2/%3").arg(machine).arg(pid).arg(started);
    // As older lists name their sessions where they name no more.
    if (!boot.isEmpty() || !pidSpace.isEmpty())
        session += QLatin1Char('/') + boot + QLatin1Char('.') + pidSpace;
    return session;
}

bool VLSavedListStamp::isAncestorOf(const VLSavedListStamp &newer) const
{
    if (!isKnown())
        return newer.basis.contains(QString()) || (!newer.isKnown() && newer.generation >= generation);
    if (session() == newer.session())
        return generation <= newer.generation;
    const auto taken = newer.basis.constFind(session());
    return taken != newer.basis.cend() && *taken >= generation;
}

bool VLSavedListStamp::winsOver(const VLSavedListStamp &other) const
{
    const qint64 time = writtenInFuture() ? 0 : written;
    const qint64 otherTime = other.writtenInFuture() ? 0 : other.written;
    if (time != otherTime)
        return time > otherTime;
    if (generation != other.generation)
        return generation > other.generation;
    return session() > other.session();
}

bool VLSavedListStamp::writtenInFuture() const
{
    return written > QDateTime::currentMSecsSinceEpoch() + folderClockOffset() + ClockAllowance;
}

bool VLSavedListStamp::strictlyDescendsFrom(const VLSavedListStamp &older) const
{
    return older.isAncestorOf(*this) && !isAncestorOf(older);
}

namespace {

// How this machine's clock stands to the state folder's drive's.
std::atomic<qint64> stampFolderClockOffset{0};

// A file time further from the moment of writing than this tells nothing:
// a write held that long by the drive.
constexpr qint64 StampClockPatience = 2000;
// Drives keep file times to a tick, a second or two seconds (FAT): a
// difference within that is no difference of the clocks.
constexpr qint64 StampClockGranularity = 2000;

} // namespace

qint64 VLSavedListStamp::writtenAfter(qint64 latest)
{
    return std::max(QDateTime::currentMSecsSinceEpoch() + stampFolderClockOffset.load(), latest + 1);
}

void VLSavedListStamp::noteFolderClock(qint64 fileTime, qint64 before, qint64 after)
{
    if (fileTime <= 0 || after < before || after - before > StampClockPatience)
        return;
    // Within the time the write took, and the drive's own granularity.
    const qint64 middle = before + (after - before) / 2;
    const qint64 offset = fileTime - middle;
    // Within the write's own span and the drive's granularity the clocks
    // agree as far as can be told.
    stampFolderClockOffset = std::abs(offset) <= (after - before) / 2 + StampClockGranularity ? 0 : offset;
}

qint64 VLSavedListStamp::folderClockOffset()
{
    return stampFolderClockOffset.load();
}

void VLSavedListStamp::takeInBasisOf(const VLSavedListStamp &list)
{
    for (auto it = list.basis.cbegin(); it != list.basis.cend(); ++it)
        basis[it.key()] = std::max(basis.value(it.key(), -1), it.value());
    // A list of no known session stands for all such lists.
    basis[list.session()] = std::max(basis.value(list.session(), -1), list.generation);
    while (basis.size() > BasisLimit) {
        const auto oldest = std::min_element(basis.begin(), basis.end());
        basis.erase(oldest);
    }
}

QCborMap VLSavedListStamp::toCbor() const
{
    QCborMap sessions;
    for (auto it = basis.cbegin(); it != basis.cend(); ++it)
        sessions.insert(it.key(), it.value());
    QCborMap map{{GenerationKey, generation}, {MachineKey, machine}, {PidKey, pid},        {StartedKey, started},
                 {WrittenKey, written},       {BasisKey, sessions},  {BlindKey, blind}};
    if (!boot.isEmpty())
        map.insert(BootKey, boot);
    if (!pidSpace.isEmpty())
        map.insert(PidSpaceKey, pidSpace);
    return map;
}

VLSavedListStamp VLSavedListStamp::fromCbor(const QCborMap &map)
{
    VLSavedListStamp stamp;
    stamp.generation = std::max<qint64>(0, map.value(GenerationKey).toInteger());
    stamp.machine = map.value(MachineKey).toString();
    // Ids as fields of an owner: no separator of a session's within them.
    stamp.boot = VLRecordOwner::field(map.value(BootKey).toString());
    stamp.pidSpace = VLRecordOwner::field(map.value(PidSpaceKey).toString());
    stamp.pid = map.value(PidKey).toInteger();
    stamp.started = map.value(StartedKey).toInteger();
    stamp.written = map.value(WrittenKey).toInteger();
    stamp.blind = map.value(BlindKey).toBool();
    const QCborMap sessions = map.value(BasisKey).toMap();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        if (it.key().isString() && it.value().isInteger())
            stamp.basis.insert(it.key().toString(), it.value().toInteger());
    }
    return stamp;
}

QString VLSavedListStamp::description() const
{
    if (!isKnown())
        return QStringLiteral("saved by an earlier version, without a generation");
    const QString when = QDateTime::fromMSecsSinceEpoch(written).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    VLRecordOwner owner;
    owner.pid = pid;
    owner.machine = machine;
    owner.boot = boot;
    owner.pidSpace = pidSpace;
    // A list keeps its start in its own count: one of this process's number
    // that is not this process (a sandbox given a freed namespace's number)
    // is told as another start of it.
    if (pid == qint64(::getpid()) && started != ofThisProcess().started)
        owner.started = QByteArrayLiteral("another");
    return QStringLiteral("generation %1, saved %2 by %3").arg(generation).arg(when, owner.description());
}
