#include "VLDriveAnswer.h"

#include "VLFileSystemIdentity.h"
#include "VLWrittenFileRecord.h"

#include <VLMedia/VLMedia.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One look at a drive, shared with the thread that makes it: that thread may
// outlive its asker (and the process's last question) by as long as the
// drive keeps it.
struct DriveLook {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    // Its asker gave up on it: the drive is silent until it returns.
    bool givenUp = false;
};

struct SilentDrives {
    std::mutex mutex;
    // The looks still waiting, by the mount point of their drive.
    QHash<QString, std::shared_ptr<DriveLook>> waiting;
};

SilentDrives &silentDrives()
{
    // Never destroyed: a look may return while the process exits.
    static auto *drives = new SilentDrives;
    return *drives;
}

// The mount point of the drive holding `folder`, by the mount table alone.
QString driveAnswerMountOf(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return folder;
    const QString point = VLFileSystemIdentity::mountHolding(table.readAll(), folder).point;
    return point.isEmpty() ? folder : point;
}

// Looks at the folder `path` (its listing and the status of each name in
// it) and reads the first byte of each of `files` and, with `eachFile`, of
// each file in the folder and its namesake beside the folder.
void driveAnswerLook(const QByteArray &path, const QList<QByteArray> &files, bool eachFile)
{
    const auto touch = [](int dir, const char *name) {
        const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        char byte = 0;
        if (struct stat info = {}; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            (void)::pread(fd, &byte, 1, 0);
        ::close(fd);
    };
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (DIR *listing = dir < 0 ? nullptr : ::fdopendir(dir)) {
        // A folder of more names than this is looked at only in part.
        for (int count = 0; count < 100000; ++count) {
            const dirent *entry = ::readdir(listing);
            if (!entry)
                break;
            struct stat info = {};
            if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0
                || ::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (eachFile && S_ISREG(info.st_mode)) {
                touch(dir, entry->d_name);
                touch(AT_FDCWD, QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath() + QLatin1Char('/')
                                                  + QFile::decodeName(entry->d_name))
                                    .constData());
            }
        }
        ::closedir(listing);
    } else if (dir >= 0) {
        ::close(dir);
    }
    for (const QByteArray &file : files)
        touch(AT_FDCWD, file.constData());
}

bool driveAnswerNow(const QString &folder);

// The record of written files looks at every file it lists whenever one is
// added, whatever drive it is on: through this look, so that a drive that
// stopped answering holds no write on another.
[[maybe_unused]] const bool driveAnswerLooksForWrittenFiles = [] {
    VLWrittenFileRecord::setDriveLook(&driveAnswerNow);
    return true;
}();

bool driveAnswerNow(const QString &folder)
{
    return VLDriveAnswer::answers(folder);
}

} // namespace

bool VLDriveAnswer::answers(const QString &folder, QString *mountPoint, const QStringList &files, bool eachFile,
                            std::chrono::milliseconds patience)
{
    const QString clean = QDir::cleanPath(folder);
    const QString point = driveAnswerMountOf(clean);
    if (mountPoint)
        *mountPoint = point;
    SilentDrives &drives = silentDrives();
    const auto until = std::chrono::steady_clock::now() + patience;
    std::shared_ptr<DriveLook> look;
    for (;;) {
        std::shared_ptr<DriveLook> earlier;
        {
            std::lock_guard lock(drives.mutex);
            if (const auto waiting = drives.waiting.constFind(point); waiting != drives.waiting.cend()) {
                std::lock_guard done((*waiting)->mutex);
                if (!(*waiting)->done && (*waiting)->givenUp)
                    return false;
                if (!(*waiting)->done)
                    earlier = *waiting;
            }
            if (!earlier) {
                look = std::make_shared<DriveLook>();
                drives.waiting.insert(point, look);
                break;
            }
        }
        // Another look at the same drive is under way (an opening's beside
        // a launch's, say): waited for within this one's patience, then this
        // one's own is made; a drive that keeps it waiting is silent.
        std::unique_lock lock(earlier->mutex);
        if (!earlier->answered.wait_until(lock, until, [&earlier] { return earlier->done; })) {
            earlier->givenUp = true;
            VLMEDIA_LOG_WARN("The drive at %@ does not answer a look at %@; nothing on it is looked at until it does",
                             point, clean);
            return false;
        }
    }
    QList<QByteArray> names;
    for (const QString &file : files)
        names.append(QFile::encodeName(file));
    std::thread([look, path = QFile::encodeName(clean), names, eachFile, point, &drives] {
        driveAnswerLook(path, names, eachFile);
        {
            std::lock_guard lock(look->mutex);
            look->done = true;
        }
        look->answered.notify_all();
        std::lock_guard lock(drives.mutex);
        if (drives.waiting.value(point) == look)
            drives.waiting.remove(point);
    }).detach();
    std::unique_lock lock(look->mutex);
    if (look->answered.wait_until(lock, until, [&look] { return look->done; }))
        return true;
    look->givenUp = true;
    VLMEDIA_LOG_WARN("The drive at %@ does not answer a look at %@; nothing on it is looked at until it does", point, clean);
    return false;
}
