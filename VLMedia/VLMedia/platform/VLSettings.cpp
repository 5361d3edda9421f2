/*
 * Opens settings stores by domain and keeps a cached copy of the application's values, so that
 * reading one does not parse the file each time. Each read compares the file's stamp with the
 * cached one and reloads on a difference. The chosen directory is shared by all calls under
 * g_mutex, while the cache has its own mutex. Where both are needed, the cache's is taken first.
 */
#include "VLSettings.h"

#include <QDir>
#include <QVariantMap>

#include <sys/stat.h>

#include <mutex>

namespace {
std::mutex g_mutex;
QString g_directory;

// The file's identity: a replaced or rewritten file differs in one of these.
struct FileStamp {
    // Stays false when the path is empty or stat fails. Two missing files therefore compare equal,
    // and the cache is not reloaded while the file stays absent.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // The status change time also reveals a rewrite of equal size whose modification time was set
    // back.
    timespec changed{};

    static FileStamp of(const QString &path)
    {
        FileStamp stamp;
        struct stat info {};
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
        stamp.changed = info.st_ctim;
        return stamp;
    }
    bool operator==(const FileStamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct ValueCache {
    std::mutex mutex;
    bool valid = false;
    QString directory;
    QString path;
    FileStamp stamp;
    QVariantMap values;
};

ValueCache g_applicationValues;

std::unique_ptr<QSettings> makeSettings(const QString &directory, const char *domain)
{
    // With a directory set, a domain "x" is stored as x.conf in it; otherwise QSettings picks the
    // user's usual location.
    if (!directory.isEmpty())
        return std::make_unique<QSettings>(QDir(directory).filePath(QString::fromLatin1(domain) + QStringLiteral(".conf")),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QString::fromLatin1(VLSettings::OrganizationName), QString::fromLatin1(domain));
}
} // namespace

std::unique_ptr<QSettings> VLSettings::settingsForDomain(const char *domain)
{
    std::lock_guard lock(g_mutex);
    return makeSettings(g_directory, domain);
}

std::unique_ptr<QSettings> VLSettings::applicationSettings() { return settingsForDomain(ApplicationDomain); }
std::unique_ptr<QSettings> VLSettings::helperSettings() { return settingsForDomain(HelperDomain); }

QVariantMap VLSettings::applicationValues()
{
    ValueCache &cache = g_applicationValues;
    std::lock_guard lock(cache.mutex);
    QString directory;
    {
        // Held just for the copy, so that setDirectory does not wait for file access. The rest of
        // the call works with this one directory even if another is set meanwhile.
        std::lock_guard directoryLock(g_mutex);
        directory = g_directory;
    }
    if (!cache.valid || cache.directory != directory) {
        cache.directory = directory;
        cache.path = makeSettings(directory, ApplicationDomain)->fileName();
        // Forces a reload even when the stamps match, as they do if neither the old nor the new
        // file exists; the old directory's values would otherwise remain.
        cache.valid = false;
    }
    // A settings object writes its changes when it goes (QSaveFile: a new
    // file), so the file's identity tells this process's writes as well as
    // another program's. Taken before the values: a write meanwhile shows on
    // the next call.
    const FileStamp stamp = FileStamp::of(cache.path);
    if (!cache.valid || !(cache.stamp == stamp)) {
        const std::unique_ptr<QSettings> settings = makeSettings(directory, ApplicationDomain);
        // Cleared first so that keys removed from the file do not survive the reload.
        cache.values.clear();
        for (const QString &name : settings->allKeys())
            cache.values.insert(name, settings->value(name));
        cache.stamp = stamp;
        cache.valid = true;
    }
    return cache.values;
}

QVariant VLSettings::applicationValue(const QString &key, const QVariant &defaultValue)
{
    // The default is used only for an absent key. Each lookup goes through the stamp check, so it
    // costs a stat call.
    return applicationValues().value(key, defaultValue);
}

void VLSettings::setDirectory(const QString &directory)
{
    std::lock_guard lock(g_mutex);
    // The cache notices the change on its next read; settings objects already handed out keep
    // their file.
    g_directory = directory;
}
