#include "VLIncompleteFilmsDigest.h"

#include <QCryptographicHash>
#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <cerrno>

#include <unistd.h>

namespace {

// One reading of a film for its SHA-256, shared with the thread that reads
// it: that thread may outlive its asker by as long as the drive keeps it in a
// read, and stops at its next read once the asker gave up.
struct IncompleteHashing {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    QByteArray digest;
};

// The films read now, by path: one given up on is not read again by another
// thread while its reading is still held in the drive.
std::mutex &incompleteHashedMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

QSet<QByteArray> &incompleteHashed()
{
    // Never destroyed: a reading may return while the process exits.
    static auto *paths = new QSet<QByteArray>;
    return *paths;
}

} // namespace

QByteArray VLIncompleteFilmsDigest::read(int fd, const QByteArray &path, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard lock(incompleteHashedMutex());
        if (incompleteHashed().contains(path)) {
            ::close(fd);
            return {};
        }
        incompleteHashed().insert(path);
    }
    auto hashing = std::make_shared<IncompleteHashing>();
    std::thread([hashing, fd, path] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::vector<char> buffer(size_t(1) << 20);
        bool read = true;
        for (off_t at = 0;;) {
            {
                std::lock_guard lock(hashing->mutex);
                if (hashing->abandoned) {
                    read = false;
                    break;
                }
            }
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                read = false;
                break;
            }
            if (got == 0)
                break;
            hash.addData(QByteArrayView(buffer.data(), qsizetype(got)));
            at += got;
        }
        ::close(fd);
        {
            std::lock_guard lock(incompleteHashedMutex());
            incompleteHashed().remove(path);
        }
        {
            std::lock_guard lock(hashing->mutex);
            hashing->done = true;
            if (read)
                hashing->digest = hash.result();
        }
        hashing->finished.notify_all();
    }).detach();
    std::unique_lock lock(hashing->mutex);
    if (hashing->finished.wait_until(lock, deadline, [&hashing] { return hashing->done; }))
        return hashing->digest;
    hashing->abandoned = true;
    return {};
}
