/*
 * Opens a regular file once and serves positioned reads from that descriptor, checking before each
 * read that the file is still in its expected state. A file from open() is compared with the state
 * noted at opening and records the ranges it delivers, from which takeFingerprint() makes a
 * fingerprint. A file from reopen() is held to such an earlier fingerprint instead and records
 * nothing. The first bad verdict is stored in an atomic and stays, so all later reads fail; the
 * list of ranges has a mutex of its own.
 */
#include "VLOpenedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Raw ranges kept before they are merged.
constexpr qsizetype kRangesBeforeMerge = 4096;

// Sorts by offset, then joins each range to the last one kept when they overlap or touch. As
// {offset, length}, {0,100} {50,100} {200,10} become {0,150} {200,10}.
void mergeRanges(QList<VLFileFingerprint::Range> &ranges)
{
    using Range = VLFileFingerprint::Range;
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.offset < b.offset; });
    QList<Range> merged;
    for (const Range &range : std::as_const(ranges)) {
        if (!merged.isEmpty() && range.offset <= merged.last().offset + merged.last().length) {
            Range &last = merged.last();
            // The larger of the two ends is kept, so a range lying wholly inside the last one does
            // not shorten it.
            last.length = std::max(last.offset + last.length, range.offset + range.length) - last.offset;
        } else {
            merged.append(range);
        }
    }
    ranges = merged;
}

// The status-change time counts here, so even a change of mode or owner during the opening makes
// the states differ.
bool sameOpenedState(const VLFileState &a, const VLFileState &b)
{
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size
           && a.modifiedNs == b.modifiedNs && a.statusChangedNs == b.statusChangedNs;
}

} // namespace

VLOpenedFile::~VLOpenedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<VLOpenedFile> VLOpenedFile::open(const QString &path, int *error, Access access,
                                                 std::shared_ptr<vl::mp4::CostBudget> budget)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in the file's place answers at once instead of
    // waiting for a writer; it is refused below, by the descriptor's type,
    // so no later look at the name can be fooled by a swap.
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const int fd = ::open(name.constData(), flags);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    // Not waiting was needed for the opening only; the descriptor is now known to be a regular
    // file's and goes back to ordinary blocking reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::shared_ptr<VLOpenedFile> file(new VLOpenedFile);
    file->m_path = path;
    file->m_fd = fd;
    file->m_size = int64_t(info.st_size);
    // The state verdict() compares with for as long as the file has no fingerprint.
    file->m_openedState = VLFileState::ofDescriptor(fd, path);
    file->m_budget = budget ? std::move(budget) : vl::mp4::CostBudget::forFile(file->m_size);
    return file;
}

std::shared_ptr<VLOpenedFile> VLOpenedFile::reopen(const std::shared_ptr<VLFileFingerprint> &fingerprint,
                                                   VLFileFingerprint::Verdict *verdict, Access access,
                                                   std::shared_ptr<vl::mp4::CostBudget> budget)
{
    using Verdict = VLFileFingerprint::Verdict;
    const auto tell = [verdict](Verdict found) {
        if (verdict)
            *verdict = found;
    };
    if (!fingerprint) {
        tell(Verdict::Unreadable);
        return nullptr;
    }
    int error = 0;
    // The default budget is measured by the size in the fingerprint, not by that of whatever file
    // now lies at the path, which is checked only after the opening.
    std::shared_ptr<VLOpenedFile> file =
        open(fingerprint->path(), &error, access, budget ? std::move(budget) : vl::mp4::CostBudget::forFile(fingerprint->size()));
    if (!file) {
        // Refused for writing but readable: the file is there, only its
        // mode, owner or drive keeps it from being written.
        const bool readOnly = access == Access::ReadWrite && (error == EACCES || error == EPERM || error == EROFS)
                              && ::access(QFile::encodeName(fingerprint->path()).constData(), R_OK) == 0;
        // Both ENOENT and ENOTDIR mean that the path leads to no file. EINVAL and EISDIR are what
        // open() reports for something that is not a regular file.
        tell(error == ENOENT || error == ENOTDIR ? Verdict::Removed
             : error == EINVAL || error == EISDIR ? Verdict::NotRegular
             : readOnly                           ? Verdict::NotWritable
                                                  : Verdict::Unreadable);
        return nullptr;
    }
    // A file opened to be written is proved by its bytes every time.
    const Verdict found = fingerprint->check(file->m_fd, access == Access::ReadWrite
                                                             ? VLFileFingerprint::Proof::Bytes
                                                             : VLFileFingerprint::Proof::StateOrBytes);
    tell(found);
    // Dropping the last pointer here closes the descriptor, so a file that failed the check never
    // reaches the caller.
    if (found != Verdict::Unchanged)
        return nullptr;
    // From here verdict() asks the fingerprint, and takeFingerprint() returns this same one, so
    // ranges need no recording. No other thread has the file yet, hence no lock for the flag.
    file->m_fingerprint = fingerprint;
    file->m_recording = false;
    return file;
}

std::shared_ptr<VLFileFingerprint> VLOpenedFile::takeFingerprint(QString *problem) const
{
    if (m_fingerprint)
        return m_fingerprint;
    QList<VLFileFingerprint::Range> ranges;
    {
        // The ranges are copied under the lock and used after it is released, so that readers can
        // go on recording while the fingerprint is taken.
        std::lock_guard lock(m_rangesMutex);
        mergeRanges(m_readRanges);
        ranges = m_readRanges;
    }
    if (m_changed.load() != VLFileFingerprint::Verdict::Unchanged) {
        if (problem)
            *problem = QStringLiteral("it changed while it was being opened");
        return nullptr;
    }
    return VLFileFingerprint::take(m_fd, m_path, m_openedState, ranges, problem);
}

VLFileFingerprint::Verdict VLOpenedFile::verdict() const
{
    using Verdict = VLFileFingerprint::Verdict;
    // A bad verdict is final: a file put back into its old state is still refused, since bytes may
    // have been read in between.
    if (const Verdict known = m_changed.load(); known != Verdict::Unchanged)
        return known;
    Verdict found = Verdict::Unchanged;
    if (m_fingerprint) {
        found = m_fingerprint->check(m_fd);
    } else {
        // While the movie opens, nothing of the file may move: a write with
        // its modification time put back moved the status-change time.
        const VLFileState now = VLFileState::ofDescriptor(m_fd, m_path);
        if (!now.exists)
            found = Verdict::Unreadable;
        else if (!sameOpenedState(now, m_openedState))
            found = Verdict::Changed;
    }
    if (found != Verdict::Unchanged)
        m_changed.store(found);
    return found;
}

// Notes a delivered range for the later fingerprint. Reads that follow one another collapse into a
// single range at each merge, so a long sequential reading keeps the list short.
void VLOpenedFile::recordRead(int64_t offset, int64_t length) const
{
    if (length <= 0)
        return;
    std::lock_guard lock(m_rangesMutex);
    if (!m_recording)
        return;
    m_readRanges.append({offset, length});
    if (m_readRanges.size() < kRangesBeforeMerge)
        return;
    mergeRanges(m_readRanges);
    // After the merge no two ranges overlap, so the sum counts each byte once, however often it
    // was read.
    int64_t total = 0;
    for (const VLFileFingerprint::Range &range : std::as_const(m_readRanges))
        total += range.length;
    // Beyond what a fingerprint digests nothing more is kept.
    if (total >= VLFileFingerprint::MaximumDigestedBytes || m_readRanges.size() >= kRangesBeforeMerge)
        m_recording = false;
}

int64_t VLOpenedFile::read(int64_t offset, void *buffer, int64_t size) const
{
    if (hasChanged()) {
        errno = EIO;
        return -1;
    }
    if (offset >= m_size || size <= 0)
        return 0;
    // The size noted at opening bounds each read: with 1000 bytes, asking for 4096 at offset 900
    // requests 100.
    const int64_t wanted = std::min(size, m_size - offset);
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, size_t(wanted), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Only the bytes actually delivered are recorded, as pread may return fewer than were
        // wanted.
        if (got > 0)
            recordRead(offset, got);
        return got;
    }
}

// Loops because a single read may be short. An end reached before the noted size gives nullopt
// rather than partial bytes, while an empty file gives an empty array.
std::optional<QByteArray> VLOpenedFile::readAll(int64_t maximumSize) const
{
    if (m_size > maximumSize)
        return std::nullopt;
    QByteArray bytes(qsizetype(m_size), Qt::Uninitialized);
    for (int64_t done = 0; done < m_size;) {
        const int64_t got = read(done, bytes.data() + done, m_size - done);
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}
