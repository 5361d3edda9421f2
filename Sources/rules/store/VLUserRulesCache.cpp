#include "rules/store/VLUserRulesCache.h"

#include "rules/store/VLRuleCoreDataLoader.h"
#include "rules/store/VLRulesController.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <sys/stat.h>

namespace {

std::atomic<quint64> g_generation{0};

// What tells a changed store file: SQLite rewrites the file, or its log, on
// every commit of another connection.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modified = 0; // nanoseconds
    qint64 changed = 0;

    bool operator==(const FileState &) const = default;
};

FileState fileState(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

struct StoreState {
    QString path;
    quint64 generation = 0;
    FileState file;
    FileState log;

    bool operator==(const StoreState &) const = default;
};

StoreState storeState(const QString &path)
{
    return {path, g_generation.load(), fileState(path), fileState(path + QStringLiteral("-wal"))};
}

struct Cache {
    std::mutex mutex;
    bool filled = false;
    StoreState state;
    QList<std::shared_ptr<const VLRule>> rules;
};

} // namespace

QList<std::shared_ptr<const VLRule>> VLUserRulesCache::rules(VLError *error)
{
    // Left to the end of the process: rules may still run on other threads.
    static auto *const cache = new Cache;
    // Making the loader installs the default rules first.
    const QString path = VLRuleCoreDataLoader::sharedCoreDataLoader().storageURL();
    std::lock_guard lock(cache->mutex);
    // Taken before the fetch: a commit meanwhile makes the next run fetch again.
    const StoreState before = storeState(path);
    if (cache->filled && cache->state == before)
        return cache->rules;

    VLError fetchError;
    QList<VLRule::Pointer> fetched;
    {
        const VLRulesController controller;
        fetched = controller.fetchUserRules(&fetchError);
    }
    if (!fetchError.isNull()) {
        cache->filled = false;
        cache->rules.clear();
        vlSetError(error, fetchError);
        return {};
    }
    cache->rules.clear();
    for (const VLRule::Pointer &rule : fetched)
        cache->rules += rule;
    // Kept only when nothing changed the store during the fetch (the first
    // fetch also creates the file): the next run fetches again otherwise.
    cache->state = storeState(path);
    cache->filled = cache->state == before;
    return cache->rules;
}

void VLUserRulesCache::storeChanged()
{
    ++g_generation;
}
