#pragma once

#include <VLMedia/mp4/CostBudget.h>
#include <VLMedia/platform/VLFileState.h>
#include <VLMedia/reading/VLFileFingerprint.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// One of a movie's files, opened once for everything that reads it while
// the movie is opened, and opened again (reopen) for each reader that comes
// later (its conversion, its chapter pictures, the in-place update): FFmpeg's
// probe and demuxer, the MP4 structure check and the tag reader all read this
// descriptor, so they all see the same file (another file put at its name is
// never read), and they all charge the one budget of what reading it may
// cost. Only a regular file is opened, without waiting (a FIFO put at the
// name answers at once and is refused by the type of the descriptor), and
// nothing is ever opened again by name once refused.
//
// Every read first holds the file to the state it was read in: while the
// movie opens, to the state at its opening (any change, its status-change
// time too, and the opening is refused or taken again); later, to the
// movie's fingerprint of it (VLFileFingerprint: a change of metadata alone
// passes, a change of the bytes read at opening does not). A file found
// changed is no longer read: reads fail with EIO from then on, so that bytes
// the opening has not seen never reach a reader. Reads are positioned
// (pread): several readers may read at once, from any thread.
class VLOpenedFile {
public:
    enum class Access {
        Read,
        ReadWrite,
    };

    ~VLOpenedFile();
    VLOpenedFile(const VLOpenedFile &) = delete;
    VLOpenedFile &operator=(const VLOpenedFile &) = delete;

    // Opens a regular file; null, with errno's reason, when it cannot be
    // (EINVAL for one that is no regular file, EISDIR for a folder). Without
    // a budget the file gets one of its own.
    static std::shared_ptr<VLOpenedFile> open(const QString &path, int *error = nullptr, Access access = Access::Read,
                                              std::shared_ptr<vl::mp4::CostBudget> budget = {});
    // The file `fingerprint` was taken of, opened again at its path for a
    // reader after the opening: null, with `verdict` saying how, when the
    // file there is not that file in the state it was read.
    static std::shared_ptr<VLOpenedFile> reopen(const std::shared_ptr<VLFileFingerprint> &fingerprint,
                                                VLFileFingerprint::Verdict *verdict, Access access = Access::Read,
                                                std::shared_ptr<vl::mp4::CostBudget> budget = {});

    const QString &path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // The size when it was opened.
    int64_t size() const { return m_size; }
    const std::shared_ptr<vl::mp4::CostBudget> &budget() const { return m_budget; }
    // Makes the file charge `budget`, shared with other files read as one
    // (the parts of a recording); before anything reads it.
    void shareBudget(std::shared_ptr<vl::mp4::CostBudget> budget) { m_budget = std::move(budget); }

    // The fingerprint of what was read through this file since it was
    // opened (for a movie's opening): null, with `problem` set, when the
    // file changed meanwhile.
    std::shared_ptr<VLFileFingerprint> takeFingerprint(QString *problem = nullptr) const;

    // Whether the file is no longer the file in the state it was read.
    bool hasChanged() const { return verdict() != VLFileFingerprint::Verdict::Unchanged; }
    VLFileFingerprint::Verdict verdict() const;
    // Up to `size` bytes at `offset`: the count read, 0 at the end, -1
    // (errno set) on failure, EIO for a file that has changed.
    int64_t read(int64_t offset, void *buffer, int64_t size) const;
    // The whole file, when it holds at most `maximumSize` bytes; nullopt
    // otherwise or on a failure.
    std::optional<QByteArray> readAll(int64_t maximumSize) const;

private:
    VLOpenedFile() = default;
    void recordRead(int64_t offset, int64_t length) const;

    QString m_path;
    int m_fd = -1;
    int64_t m_size = 0;
    VLFileState m_openedState;
    std::shared_ptr<VLFileFingerprint> m_fingerprint;
    std::shared_ptr<vl::mp4::CostBudget> m_budget;
    // The verdict once the file was found changed; Unchanged until then.
    mutable std::atomic<VLFileFingerprint::Verdict> m_changed{VLFileFingerprint::Verdict::Unchanged};
    mutable std::mutex m_rangesMutex;
    // What the readers read, while the file has no fingerprint yet.
    mutable QList<VLFileFingerprint::Range> m_readRanges;
    mutable bool m_recording = true;
};
