#include "VLSettings.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <mutex>
#include <sys/stat.h>

namespace {
std::mutex g_mutex;
QString g_directory;

// What identifies one written version of a file: QSettings writes a new file
// and renames it over the old one, so the inode changes with every write even
// when two writes fall into one tick of the modification time.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified {};

    static FileVersion of(const QString &path)
    {
        FileVersion version;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            version.device = info.st_dev;
            version.inode = info.st_ino;
            version.size = info.st_size;
            version.modified = info.st_mtim;
        }
        return version;
    }
    bool operator==(const FileVersion &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct ApplicationValueCache {
    std::mutex mutex;
    QString directory; // the settings folder the cache was filled from
    QString path;      // the application's settings file in it
    FileVersion version;
    QHash<QString, QVariant> values; // null QVariant: not set
    bool filled = false;
};

ApplicationValueCache &applicationValueCache()
{
    static ApplicationValueCache cache;
    return cache;
}
} // namespace

std::unique_ptr<QSettings> VLSettings::settingsForDomain(const char *domain)
{
    std::lock_guard lock(g_mutex);
    if (!g_directory.isEmpty())
        return std::make_unique<QSettings>(QDir(g_directory).filePath(QString::fromLatin1(domain) + QStringLiteral(".conf")),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QString::fromLatin1(OrganizationName), QString::fromLatin1(domain));
}

std::unique_ptr<QSettings> VLSettings::applicationSettings() { return settingsForDomain(ApplicationDomain); }
std::unique_ptr<QSettings> VLSettings::helperSettings() { return settingsForDomain(HelperDomain); }

QVariant VLSettings::applicationValue(const QString &key, const QVariant &defaultValue)
{
    QString directory;
    {
        std::lock_guard lock(g_mutex);
        directory = g_directory;
    }
    ApplicationValueCache &cache = applicationValueCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.filled || cache.directory != directory) {
        cache.directory = directory;
        cache.path = applicationSettings()->fileName();
        cache.filled = false;
    }
    const FileVersion version = FileVersion::of(cache.path);
    if (!cache.filled || !(version == cache.version)) {
        cache.values.clear();
        cache.version = version;
        cache.filled = true;
    }
    auto found = cache.values.constFind(key);
    if (found == cache.values.constEnd())
        found = cache.values.insert(key, applicationSettings()->value(key));
    return found->isValid() ? *found : defaultValue;
}

void VLSettings::setDirectory(const QString &directory)
{
    std::lock_guard lock(g_mutex);
    g_directory = directory;
}
