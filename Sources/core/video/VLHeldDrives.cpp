#include "core/video/VLHeldDrives.h"

#include "base/platform/VLMainThread.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <mutex>
#include <utility>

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

QStringList mountPoints()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QStringList points;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            points.append(unescaped(fields.at(4)));
    }
    return points;
}

// The mount point that holds `path` by its name; "" when the table does not tell.
QString mountPointOf(const QString &path, const QStringList &points)
{
    const QString cleaned = QDir::cleanPath(path);
    QString best;
    for (const QString &point : points) {
        const bool holds = cleaned == point || point == QLatin1String("/") || cleaned.startsWith(point + QLatin1Char('/'));
        if (holds && point.size() > best.size())
            best = point;
    }
    return best;
}

} // namespace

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
    const QStringList points = mountPoints();
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const QString cleaned = QDir::cleanPath(path);
        for (const QString &folder : held) {
            // Without a mount table, a path inside the folder is on its drive.
            const bool onIt = points.isEmpty()
                                  ? cleaned == folder || cleaned.startsWith(folder + QLatin1Char('/'))
                                  : mountPointOf(cleaned, points) == mountPointOf(folder, points);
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
