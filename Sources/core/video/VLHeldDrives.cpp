#include "core/video/VLHeldDrives.h"

#include "base/platform/VLMainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

struct Holds {
    std::mutex mutex;
    QHash<const void *, QStringList> runs;
    std::function<void()> changed;
};

// Never destroyed: a run set aside may end while the program ends.
Holds &holds()
{
    static Holds *shared = new Holds();
    return *shared;
}

// A mount point as the table writes it: space, tab, newline and backslash
// as octal escapes.
QString unescaped(const QByteArray &field)
{
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                path.append(char(code));
                i += 3;
                continue;
            }
        }
        path.append(field.at(i));
    }
    return QFile::decodeName(path);
}

// A mount as the table tells it: where it is mounted, and the drive it
// mounts (its device, shared by every bind mount of the same drive, with
// the source it was mounted from).
struct Mount {
    QString point;
    QByteArray drive;
};

QList<Mount> mounts()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QList<Mount> all;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() <= 4)
            continue;
        // After the optional fields: "-", the file system's type, the source.
        const qsizetype dash = fields.indexOf("-", 6);
        const QByteArray source = dash > 0 && dash + 2 < fields.size() ? fields.at(dash + 2) : QByteArray();
        all.append({unescaped(fields.at(4)), fields.at(2) + ' ' + source});
    }
    return all;
}

// The drive of the mount that holds `path` by its name; "" when the table
// does not tell.
QByteArray driveOf(const QString &path, const QList<Mount> &table)
{
    const QString cleaned = QDir::cleanPath(path);
    const Mount *best = nullptr;
    for (const Mount &mount : table) {
        const QString &point = mount.point;
        const bool holds = cleaned == point || point == QLatin1String("/") || cleaned.startsWith(point + QLatin1Char('/'));
        // The last of equal points is the one mounted over the others.
        if (holds && (!best || point.size() >= best->point.size()))
            best = &mount;
    }
    return best ? best->drive : QByteArray();
}

// A path resolved through links on a thread of its own, which may stay
// held by a drive that does not answer: the furthest it got is kept.
struct Resolving {
    std::mutex mutex;
    std::condition_variable changed;
    QString known;
    // The name whose look has yet to answer; "" once the walk ended.
    QString looking;
    bool done = false;
};

void resolve(const std::shared_ptr<Resolving> &state, const QString &path)
{
    const auto tell = [&](const QString &known, const QString &looking, bool done) {
        std::lock_guard lock(state->mutex);
        state->known = known;
        state->looking = looking;
        state->done = done;
        state->changed.notify_all();
    };
    // Name by name, as the kernel walks it: what is known before each call
    // that may wait on its drive is the real path so far and the rest as
    // written, so a drive that stops answering is still told by its name.
    QStringList rest = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString real;
    int links = 0;
    while (!rest.isEmpty()) {
        const QString name = rest.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            real.truncate(std::max<qsizetype>(0, real.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = real + QLatin1Char('/') + name;
        tell(rest.isEmpty() ? next : next + QLatin1Char('/') + rest.join(QLatin1Char('/')), next, false);
        char target[PATH_MAX];
        const ssize_t size = ::readlink(QFile::encodeName(next).constData(), target, sizeof target);
        if (size > 0 && size < ssize_t(sizeof target) && ++links <= 40) {
            const QString led = QFile::decodeName(QByteArray(target, size));
            if (led.startsWith(QLatin1Char('/')))
                real.clear();
            rest = led.split(QLatin1Char('/'), Qt::SkipEmptyParts) + rest;
            continue;
        }
        real = next;
    }
    tell(real.isEmpty() ? QStringLiteral("/") : real, QString(), true);
}

// The walk through `path`'s links, given at most `patience`.
std::shared_ptr<Resolving> resolvedWithin(const QString &path, std::chrono::milliseconds patience)
{
    auto state = std::make_shared<Resolving>();
    const QString cleaned = QDir::cleanPath(path);
    state->known = cleaned;
    state->looking = cleaned;
    // It uses nothing of the program's: it may outlive the program's end.
    std::thread([state, cleaned] { resolve(state, cleaned); }).detach();
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, patience, [&] { return state->done; });
    return state;
}

} // namespace

QString VLHeldDrives::kernelPathWithin(const QString &path, std::chrono::milliseconds patience)
{
    if (path.isEmpty())
        return QString();
    const std::shared_ptr<Resolving> state = resolvedWithin(path, patience);
    std::lock_guard lock(state->mutex);
    return state->known;
}

QString VLHeldDrives::unansweredFolderWithin(const QString &path, std::chrono::milliseconds patience)
{
    if (path.isEmpty())
        return QString();
    const std::shared_ptr<Resolving> state = resolvedWithin(path, patience);
    QString looking;
    {
        std::lock_guard lock(state->mutex);
        if (state->done)
            return QString();
        looking = state->looking;
    }
    // A name is looked up in its folder, on that folder's drive; a mount
    // point is looked at on the drive mounted there.
    const QList<Mount> table = mounts();
    const bool mountPoint = std::any_of(table.cbegin(), table.cend(), [&](const Mount &mount) {
        return mount.point == looking;
    });
    return mountPoint ? looking : QFileInfo(looking).path();
}

void VLHeldDrives::hold(const void *run, const QStringList &folders)
{
    std::function<void()> changed;
    {
        std::lock_guard lock(holds().mutex);
        holds().runs.insert(run, folders);
        changed = holds().changed;
    }
    if (changed)
        VLMainThread::runAsync(std::move(changed));
}

void VLHeldDrives::release(const void *run)
{
    std::function<void()> changed;
    {
        std::lock_guard lock(holds().mutex);
        if (!holds().runs.remove(run))
            return;
        changed = holds().changed;
    }
    if (changed)
        VLMainThread::runAsync(std::move(changed));
}

QStringList VLHeldDrives::folders()
{
    std::lock_guard lock(holds().mutex);
    QStringList all;
    for (const QStringList &folders : std::as_const(holds().runs)) {
        for (const QString &folder : folders) {
            if (!all.contains(folder))
                all.append(folder);
        }
    }
    return all;
}

QString VLHeldDrives::folderOnDriveOf(const QStringList &paths, const QStringList &held)
{
    if (held.isEmpty())
        return {};
    const QList<Mount> table = mounts();
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const QString cleaned = QDir::cleanPath(path);
        for (const QString &folder : held) {
            // By the drive, however it is reached (a bind mount of it shows
            // the same drive); without a mount table, a path inside the
            // folder is on its drive.
            const bool onIt = table.isEmpty()
                                  ? cleaned == folder || cleaned.startsWith(folder + QLatin1Char('/'))
                                  : driveOf(cleaned, table) == driveOf(folder, table);
            if (onIt)
                return folder;
        }
    }
    return {};
}

void VLHeldDrives::setChanged(std::function<void()> changed)
{
    std::lock_guard lock(holds().mutex);
    holds().changed = std::move(changed);
}
