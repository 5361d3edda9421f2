#include "VLWriteBack.h"

#include "VLFileSystemIdentity.h"
#include "VLIncompleteFilms.h"
#include "VLTemporaryOutput.h"
#include "VLWriteBackEvidence.h"
#include "VLWriteBackRecord.h"
#include "VLWriteBackTrust.h"

#include <VLMedia/VLMedia.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// One write.
constexpr int64_t kWriteBackChunk = int64_t(1) << 20;
// The progress is synced and recorded at every multiple of this.
constexpr int64_t kWriteBackStep = int64_t(16) << 20;
// The former content is checked in pieces of this size (the kernel writes a
// file's pages whole, so a write cut short never splits one, where the
// buffer written is page-aligned: writeBackCopy).
constexpr int64_t kWriteBackPiece = 4096;

// The pieces a write-back is checked in: 4 KiB each, also cut where the copy
// and the former content end, so that each piece lies wholly inside or
// outside either. The end of the piece that starts at `start`.
int64_t writeBackPieceEnd(int64_t start, int64_t originalSize, int64_t copySize)
{
    int64_t end = (start / kWriteBackPiece + 1) * kWriteBackPiece;
    if (copySize > start)
        end = std::min(end, copySize);
    if (originalSize > start)
        end = std::min(end, originalSize);
    return end;
}

// Reads `size` bytes at `at` (fewer only at the end of the file); -1 on error.
ssize_t writeBackReadFully(int fd, char *buffer, size_t size, off_t at)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(fd, buffer + got, size - got, at + off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        got += size_t(read);
    }
    return ssize_t(got);
}

// Writes all of `buffer` at `at`; false with errno when a write fails,
// `written` then telling how much of it was written.
bool writeBackWriteFully(int fd, const char *buffer, size_t size, off_t at, size_t *written)
{
    for (*written = 0; *written < size;) {
        const ssize_t wrote = ::pwrite(fd, buffer + *written, size - *written, at + off_t(*written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        *written += size_t(wrote);
    }
    return true;
}

uint32_t writeBackChecksum(const char *data, int64_t size)
{
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(data), z_size_t(size)));
}

// The checksums of the pieces of a file's former content, and the two sizes
// they were cut for.
struct WriteBackFormerContent {
    int64_t originalSize = -1;
    int64_t copySize = -1;
    std::vector<uint32_t> checksums;
};

// Reads the file open at `fd` (its former content, `originalSize` bytes) and
// checksums it piece by piece; false with errno on a read error or a file
// shorter than it was.
bool writeBackMeasureFormerContent(int fd, WriteBackFormerContent &content)
{
    std::vector<char> buffer(static_cast<size_t>(kWriteBackChunk));
    content.checksums.clear();
    for (int64_t window = 0; window < content.originalSize; window += kWriteBackChunk) {
        const int64_t wanted = std::min(kWriteBackChunk, content.originalSize - window);
        const ssize_t got = writeBackReadFully(fd, buffer.data(), size_t(wanted), off_t(window));
        if (got < 0)
            return false;
        if (got != wanted) {
            errno = ESTALE;
            return false;
        }
        // Pieces never cross a window: windows start at multiples of 4 KiB.
        for (int64_t start = window; start < window + wanted;) {
            const int64_t end = writeBackPieceEnd(start, content.originalSize, content.copySize);
            content.checksums.push_back(writeBackChecksum(buffer.data() + (start - window), end - start));
            start = end;
        }
    }
    return true;
}

// The SHA-256 of the file open at `fd`, `size` bytes; empty on a read
// error or a file of another size.
QByteArray writeBackDigest(int fd, int64_t size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(static_cast<size_t>(kWriteBackChunk));
    for (int64_t at = 0; at < size; at += kWriteBackChunk) {
        const int64_t wanted = std::min(kWriteBackChunk, size - at);
        if (writeBackReadFully(fd, buffer.data(), size_t(wanted), off_t(at)) != wanted)
            return {};
        hash.addData(QByteArrayView(buffer.data(), qsizetype(wanted)));
    }
    return hash.result();
}

// The checksums a record keeps, with the sizes they were cut for.
WriteBackFormerContent writeBackFormerContentOf(const VLWriteBackRecord &record)
{
    return {record.film.size, record.copy.size, record.checksums};
}

// The optimiser's folder of a write-back about to begin, opened without
// following a link: only a folder of this user's that no one else may write
// (made so, 0700): a folder another user put at its name (a shared folder
// lets them rename ours away) would let them change the copy before it is
// written into the file. `held`, where given, is the folder as its maker
// holds it open, whatever has its name now. -1 with errno.
int writeBackOpenOwnFolder(const QString &path, int held)
{
    const int fd = held >= 0 ? ::fcntl(held, F_DUPFD_CLOEXEC, 0)
                             : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info = {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Reserves the room the copy needs in `to`: a full disk stops the
// write-back before a byte changed. Without reservations only a copy no
// larger than the file is known to fit in the blocks the file has.
int writeBackReserve(int to, int64_t copySize, int64_t fileSize)
{
    if (copySize <= 0 || ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, copySize) == 0)
        return 0;
    if ((errno != EOPNOTSUPP && errno != ENOSYS) || copySize > fileSize)
        return errno == EDQUOT ? ENOSPC : errno;
    return 0;
}


using TornPiece = VLTemporaryFileJournal::TornPiece;

// What tells another program's write into the file: which file it is, its
// size, and its modification and status times (a writer may put the first
// back, never the second).
struct WriteBackFileStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const WriteBackFileStatus &other) const = default;
};

std::optional<WriteBackFileStatus> writeBackStatusOf(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return WriteBackFileStatus{uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
                               int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                               int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// What each piece of a file being written back may hold: the copy's bytes,
// its former content (told by its checksum), or, in the piece where a failed
// write stopped, the copy's before that point and the former content after.
// Past the former content's end only the copy's bytes, as far as they go.
class WriteBackPieces {
public:
    WriteBackPieces(const WriteBackFormerContent &former, const TornPiece &torn) : m_former(former), m_torn(torn) {}

    int64_t originalSize() const { return m_former.originalSize; }
    int64_t copySize() const { return m_former.copySize; }
    int64_t end(int64_t start) const { return writeBackPieceEnd(start, originalSize(), copySize()); }

    // Whether the piece [start, end) holds `theirs` (`available` bytes of
    // it are in the file) as it may: `ours` the copy's bytes there (none
    // where the copy is not looked at), `copyAllowed` and `formerAllowed`
    // which of the two it may be.
    bool fits(int64_t start, int64_t end, const char *theirs, int64_t available, const char *ours, bool copyAllowed,
              bool formerAllowed) const
    {
        const int64_t length = end - start;
        if (start >= originalSize()) {
            const int64_t present = std::min(available, length);
            return present <= 0 || (copyAllowed && ours && std::memcmp(theirs, ours, size_t(present)) == 0);
        }
        if (available < length)
            return false;
        const bool copyThere = ours && end <= copySize();
        if (copyAllowed && copyThere && std::memcmp(theirs, ours, size_t(length)) == 0)
            return true;
        if (formerAllowed && isFormer(start, end, theirs))
            return true;
        // The torn piece: the copy's up to where the write stopped, its own after.
        return copyAllowed && formerAllowed && copyThere && m_torn.isKnown() && start < m_torn.at && m_torn.at < end
               && std::memcmp(theirs, ours, size_t(m_torn.at - start)) == 0
               && writeBackChecksum(theirs + (m_torn.at - start), end - m_torn.at) == m_torn.formerChecksum;
    }

    bool isFormer(int64_t start, int64_t end, const char *theirs) const
    {
        const size_t index = formerIndex(start);
        return end <= originalSize() && index < m_former.checksums.size()
               && writeBackChecksum(theirs, end - start) == m_former.checksums[index];
    }

private:
    // The place among the former content's pieces of the one at `start`:
    // pieces are 4 KiB, one of them cut in two where the copy ends.
    size_t formerIndex(int64_t start) const
    {
        int64_t index = start / kWriteBackPiece;
        if (copySize() < originalSize() && copySize() % kWriteBackPiece != 0 && start >= copySize())
            ++index;
        return size_t(index);
    }

    const WriteBackFormerContent &m_former;
    const TornPiece m_torn;
};

// Lets a write into the file go ahead only while the file is as the
// write-back last left it: its status that of its last write, and the
// region about to be written holding what it may (WriteBackPieces).
class WriteBackGuard {
public:
    WriteBackGuard(int fd, const WriteBackPieces &pieces)
        : m_fd(fd)
        , m_pieces(pieces)
        , m_before(static_cast<size_t>(kWriteBackChunk))
    {
    }

    int64_t originalSize() const { return m_pieces.originalSize(); }

    // Takes the file's status as this write-back left it.
    bool retake()
    {
        m_expected = writeBackStatusOf(m_fd);
        return m_expected.has_value();
    }

    bool statusHolds(QString *reason) const
    {
        if (m_expected && writeBackStatusOf(m_fd) == m_expected)
            return true;
        *reason = QStringLiteral("another program wrote into it while its optimized copy was written back");
        return false;
    }

    // Before `length` bytes of the copy (`ours`; none where the region is
    // cut away) are written at `at`, at most a chunk.
    bool allows(int64_t at, int64_t length, const char *ours, QString *reason)
    {
        if (!statusHolds(reason))
            return false;
        m_at = at;
        m_got = writeBackReadFully(m_fd, m_before.data(), size_t(length), off_t(at));
        if (m_got < 0) {
            *reason = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        for (int64_t start = at; start < at + length;) {
            const int64_t end = m_pieces.end(start);
            if (!m_pieces.fits(start, end, m_before.data() + (start - at), m_got - (start - at),
                               ours ? ours + (start - at) : nullptr, true, true)) {
                *reason = QStringLiteral("another program wrote into it at %1 while its optimized copy was written back").arg(start);
                return false;
            }
            start = end;
        }
        return true;
    }

    // After the write of `ours` at `at` that allows() let go failed: where
    // it stopped inside a piece of the former content, told from the bytes
    // there now; none when it stopped between pieces, or the bytes cannot
    // be read or do not tell.
    std::optional<TornPiece> tornPiece(int64_t length, const char *ours) const
    {
        std::vector<char> now(static_cast<size_t>(length));
        const int64_t got = writeBackReadFully(m_fd, now.data(), size_t(length), off_t(m_at));
        if (got != length || m_got != length)
            return std::nullopt;
        std::optional<TornPiece> torn;
        bool written = true;
        for (int64_t start = m_at; start < m_at + length && start < m_pieces.originalSize();) {
            const int64_t end = m_pieces.end(start);
            const size_t offset = size_t(start - m_at);
            const size_t size = size_t(end - start);
            const bool copy = std::memcmp(now.data() + offset, ours + offset, size) == 0;
            const bool before = std::memcmp(now.data() + offset, m_before.data() + offset, size) == 0;
            if (written && copy) {
                start = end;
                continue;
            }
            if (!before) {
                if (!written)
                    return std::nullopt;
                size_t stop = 0;
                while (stop < size && now[offset + stop] == ours[offset + stop])
                    ++stop;
                if (std::memcmp(now.data() + offset + stop, m_before.data() + offset + stop, size - stop) != 0)
                    return std::nullopt;
                torn = TornPiece{start + int64_t(stop), writeBackChecksum(now.data() + offset + stop, int64_t(size - stop))};
            }
            written = false;
            start = end;
        }
        return torn;
    }

private:
    const int m_fd;
    const WriteBackPieces &m_pieces;
    std::optional<WriteBackFileStatus> m_expected;
    std::vector<char> m_before;
    int64_t m_at = 0;
    int64_t m_got = 0;
};

// Writes `copy` (its first `copySize` bytes) over `to` from `start` (a
// multiple of the step) to its end, then cuts `to` to that size and syncs
// it, each write let go by `guard`. At every step `to` is synced and
// `progress` told the offset reached; `stop` is asked before each write; a
// write that fails part-way through a piece tells `torn` where. 0, EINTR
// when stopped, ESTALE with `reason` when the file was written by another
// program, EIO when `progress` failed, or the errno of the failure.
int writeBackCopy(int copy, int to, int64_t start, int64_t copySize, WriteBackGuard &guard,
                  const std::function<bool(int64_t)> &progress, const std::function<void(const TornPiece &)> &torn,
                  const std::function<bool()> &stop, bool *touched, QString *reason)
{
    // Page-aligned: a drive that hands writes straight to its FUSE daemon
    // (direct_io) cuts a write into requests at the pages of the buffer, so
    // a write cut short by a kill ends at a page of the file only where the
    // buffer's pages are the file's.
    const std::unique_ptr<char, decltype(&std::free)> aligned(
        static_cast<char *>(std::aligned_alloc(size_t(kWriteBackPiece), size_t(kWriteBackChunk))), &std::free);
    if (!aligned)
        return ENOMEM;
    char *const buffer = aligned.get();
    if (!guard.retake())
        return errno;
    for (int64_t at = start; at < copySize; at += kWriteBackChunk) {
        if (at != start && at % kWriteBackStep == 0) {
            if (::fdatasync(to) != 0)
                return errno;
            if (!progress(at))
                return EIO;
        }
        if (stop && stop())
            return EINTR;
        const int64_t wanted = std::min(kWriteBackChunk, copySize - at);
        const ssize_t got = writeBackReadFully(copy, buffer, size_t(wanted), off_t(at));
        if (got != wanted)
            return got < 0 ? errno : EIO;
        if (!guard.allows(at, wanted, buffer, reason))
            return ESTALE;
        if (touched)
            *touched = true;
        size_t written = 0;
        if (!writeBackWriteFully(to, buffer, size_t(wanted), off_t(at), &written)) {
            const int code = errno;
            if (const std::optional<TornPiece> piece = guard.tornPiece(wanted, buffer))
                torn(*piece);
            return code;
        }
        if (!guard.retake())
            return errno;
    }
    // Recorded whole before the file is cut to the copy's size.
    if (::fdatasync(to) != 0)
        return errno;
    if (!progress(copySize))
        return EIO;
    // What the cut takes away must still be the former content too (unless
    // an earlier run cut it already).
    struct stat info = {};
    if (::fstat(to, &info) != 0)
        return errno;
    for (int64_t at = copySize; info.st_size > copySize && at < guard.originalSize(); at += kWriteBackChunk) {
        if (!guard.allows(at, std::min(kWriteBackChunk, guard.originalSize() - at), nullptr, reason))
            return ESTALE;
    }
    if (!guard.statusHolds(reason))
        return ESTALE;
    if (::ftruncate(to, copySize) != 0 || ::fsync(to) != 0)
        return errno;
    return 0;
}

// Whether the file open at `target` is as a write-back left it that had
// recorded `progress`: the copy's before it, and from there the copy's or
// the former content in each piece (or the torn piece of a failed write; or,
// once cut to the copy's size, the copy's whole). The progress a record
// gives may be behind the file's (its last lines cut, or the entry made
// again from the hidden folder): past it every piece is told by its own
// bytes, never by where the record says the writing was. False with
// `reason`.
bool writeBackLeftAsItWas(int target, int copy, const WriteBackPieces &pieces, int64_t progress, QString *reason)
{
    struct stat info = {};
    if (::fstat(target, &info) != 0) {
        *reason = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int64_t size = info.st_size;
    const int64_t originalSize = pieces.originalSize();
    const int64_t copySize = pieces.copySize();
    if (size > std::max(originalSize, copySize)) {
        *reason = QStringLiteral("it grew");
        return false;
    }
    // Cut to the copy's size: nothing of the former content is left past it.
    const bool cut = progress == copySize && size == copySize;
    const int64_t end = cut ? copySize : std::max(originalSize, copySize);

    std::vector<char> ours(static_cast<size_t>(kWriteBackChunk));
    std::vector<char> theirs(static_cast<size_t>(kWriteBackChunk));
    for (int64_t window = 0; window < end; window += kWriteBackChunk) {
        const int64_t length = std::min(kWriteBackChunk, end - window);
        const ssize_t got = writeBackReadFully(target, theirs.data(), size_t(length), off_t(window));
        if (got < 0) {
            *reason = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        const int64_t copyLength = window < copySize ? std::min(length, copySize - window) : 0;
        if (copyLength > 0 && writeBackReadFully(copy, ours.data(), size_t(copyLength), off_t(window)) != copyLength) {
            *reason = QStringLiteral("the optimized copy cannot be read");
            return false;
        }
        for (int64_t start = window; start < window + length;) {
            const int64_t pieceEnd = pieces.end(start);
            const int64_t offset = start - window;
            const char *copyBytes = start < window + copyLength ? ours.data() + offset : nullptr;
            const bool fits = pieces.fits(start, pieceEnd, theirs.data() + offset, got - offset, copyBytes, true,
                                          pieceEnd > progress);
            if (!fits) {
                *reason = QStringLiteral("its bytes at %1 are neither the optimized copy's nor its own from before").arg(start);
                return false;
            }
            start = pieceEnd;
        }
    }
    return true;
}

// Whether the file open at `target` holds its former content whole.
bool writeBackHoldsFormerContent(int target, const WriteBackFormerContent &former)
{
    struct stat info = {};
    if (::fstat(target, &info) != 0 || info.st_size != former.originalSize)
        return false;
    const WriteBackPieces pieces(former, {});
    std::vector<char> theirs(static_cast<size_t>(kWriteBackChunk));
    for (int64_t window = 0; window < former.originalSize; window += kWriteBackChunk) {
        const int64_t length = std::min(kWriteBackChunk, former.originalSize - window);
        if (writeBackReadFully(target, theirs.data(), size_t(length), off_t(window)) != length)
            return false;
        for (int64_t start = window; start < window + length;) {
            const int64_t end = pieces.end(start);
            if (!pieces.isFormer(start, end, theirs.data() + (start - window)))
                return false;
            start = end;
        }
    }
    return true;
}

bool writeBackSameContents(int first, int second)
{
    struct stat a = {};
    struct stat b = {};
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0 || a.st_size != b.st_size)
        return false;
    std::vector<char> one(static_cast<size_t>(kWriteBackChunk));
    std::vector<char> other(static_cast<size_t>(kWriteBackChunk));
    for (int64_t at = 0; at < a.st_size; at += kWriteBackChunk) {
        const int64_t wanted = std::min(kWriteBackChunk, int64_t(a.st_size) - at);
        if (writeBackReadFully(first, one.data(), size_t(wanted), off_t(at)) != wanted
            || writeBackReadFully(second, other.data(), size_t(wanted), off_t(at)) != wanted
            || std::memcmp(one.data(), other.data(), size_t(wanted)) != 0)
            return false;
    }
    return true;
}

QString writeBackChangedWhileOptimized(const QString &file)
{
    return vlFormat("%@ changed while it was optimized; it is left as it is", file);
}

} // namespace

QString VLWriteBack::formerContentName()
{
    return QStringLiteral(".vidlore-writeback-original");
}

int VLWriteBack::run(const QString &copy, const QString &file, const VLFileState &identified, bool *touched,
                     QString *reason, int copyFolder)
{
    *touched = false;
    const std::shared_ptr<VLTemporaryFileJournal> journal = VLTemporaryFileJournal::shared();
    // Recorded, a write-back must be one a later launch can prove its own.
    if (QString why; journal && (!journal->trust() || !journal->trust()->canSeal(&why))) {
        *reason = vlFormat("%@ is left as it is: this user's key for Vidlore's write-backs cannot be used (%@)", file,
                           why.isEmpty() ? QStringLiteral("there is none") : why);
        return EIO;
    }
    const QString folderPath = QFileInfo(copy).absolutePath();
    const int folder = writeBackOpenOwnFolder(folderPath, copyFolder);
    if (folder < 0) {
        const int code = errno;
        if (code == EPERM)
            *reason = vlFormat("%@ is left as it is: the folder of its optimized copy, %@, is not this user's own",
                               file, folderPath);
        return code;
    }
    const QByteArray copyName = QFile::encodeName(QFileInfo(copy).fileName());
    const int from = ::openat(folder, copyName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        const int code = errno;
        ::close(folder);
        return code;
    }
    // O_NONBLOCK: whatever took the name, opening it never waits.
    const int to = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (to < 0) {
        const int code = errno;
        ::close(from);
        ::close(folder);
        return code == ELOOP ? ESTALE : code;
    }
    const auto finish = [folder, from, to](int code) {
        ::close(from);
        ::close(to);
        ::close(folder);
        return code;
    };
    struct stat copyInfo = {};
    struct stat fileInfo = {};
    if (::fstat(from, &copyInfo) != 0 || ::fstat(to, &fileInfo) != 0)
        return finish(errno);
    // The copy is this process's own, with no other name, and no one else's
    // to write from now on.
    if (!S_ISREG(copyInfo.st_mode) || copyInfo.st_uid != ::geteuid() || copyInfo.st_nlink != 1
        || ::fchmod(from, 0600) != 0) {
        *reason = vlFormat("%@ is left as it is: its optimized copy %@ is not this process's own file", file, copy);
        return finish(EPERM);
    }
    // The file that was looked up and optimised, as it was then.
    const WriteBackFileStatus wasIdentified{identified.device, identified.inode, identified.size, identified.modifiedNs,
                                            identified.statusChangedNs};
    if (!S_ISREG(fileInfo.st_mode) || !identified.exists || writeBackStatusOf(to) != wasIdentified) {
        *reason = writeBackChangedWhileOptimized(file);
        return finish(ESTALE);
    }
    // Synced before the record: a write-back finished after a kill must
    // find the whole copy.
    if (::fsync(from) != 0)
        return finish(errno);
    WriteBackFormerContent former;
    former.originalSize = fileInfo.st_size;
    former.copySize = copyInfo.st_size;
    // Checked again after the reading: a write meanwhile (its time put back
    // or not) changes the status time. From here on each region is checked
    // against what was read before it is written.
    if (!writeBackMeasureFormerContent(to, former) || writeBackStatusOf(to) != wasIdentified) {
        if (errno == ESTALE || writeBackStatusOf(to) != wasIdentified) {
            *reason = writeBackChangedWhileOptimized(file);
            return finish(ESTALE);
        }
        return finish(errno);
    }
    const QByteArray digest = writeBackDigest(from, copyInfo.st_size);
    if (digest.isEmpty())
        return finish(errno ? errno : EIO);
    if (const int code = writeBackReserve(to, copyInfo.st_size, fileInfo.st_size); code != 0)
        return finish(code);
    // The reservation changes the file's times (on ext4 its modification
    // time too): the status the guard starts from is taken after it.
    const std::optional<WriteBackFileStatus> opened = writeBackStatusOf(to);
    if (!opened || opened->size != identified.size) {
        *reason = writeBackChangedWhileOptimized(file);
        return finish(ESTALE);
    }

    // Known by what survives the drive being attached again: its file
    // system's identity and its inode, and its place within its file system.
    const VLTemporaryFileJournal::WriteBackTarget target{
        opened->device,
        opened->inode,
        opened->size,
        VLFileSystemIdentity::of(file),
        VLFileSystemIdentity::mediumOf(file),
        VLFileSystemIdentity::pathInFileSystem(file)};
    // The record, sealed: what it is for, the copy it writes, who writes it.
    VLWriteBackRecord record;
    record.film = {file,           target.pathInFileSystem, target.fileSystem, target.medium,
                   target.device, target.inode,            target.originalSize};
    record.copy = {copy, copyInfo.st_size, digest};
    record.owner = VLWriteBackRecord::currentOwner();
    record.checksums = former.checksums;
    // Without a journal nothing is recorded, and nothing seals the record:
    // a write-back cut short then is never finished by another process.
    VLWriteBackTrust none({}, {});
    const QByteArray sealed = record.sealed(journal ? *journal->trust() : none);
    const QByteArray recordName = QFile::encodeName(formerContentName());
    const int side = ::openat(folder, recordName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (side < 0)
        return finish(errno);
    size_t done = 0;
    const bool stored = writeBackWriteFully(side, sealed.constData(), size_t(sealed.size()), 0, &done) && ::fsync(side) == 0;
    const int storeCode = errno;
    ::close(side);
    if (!stored || ::fsync(folder) != 0) {
        ::unlinkat(folder, recordName.constData(), 0);
        return finish(stored ? errno : storeCode);
    }
    // A name of the file's own in the hidden folder: a write-back cut short
    // finds the file by it even once its name was deleted.
    const QByteArray linkName = QFile::encodeName(VLTemporaryOutput::writeBackLinkName());
    if (::linkat(AT_FDCWD, QFile::encodeName(QStringLiteral("/proc/self/fd/%1").arg(to)).constData(), folder,
                 linkName.constData(), AT_SYMLINK_FOLLOW)
            != 0
        && ::linkat(AT_FDCWD, QFile::encodeName(file).constData(), folder, linkName.constData(), 0) != 0)
        VLMEDIA_LOG_VERBOSE("No second name for %@ while it is written back: %@", file, QString::fromLocal8Bit(strerror(errno)));

    const auto dropSideFiles = [folder, &recordName, &linkName] {
        ::unlinkat(folder, linkName.constData(), 0);
        ::unlinkat(folder, recordName.constData(), 0);
        ::fsync(folder);
    };
    // The copy's digest kept in the state folder too, before anything is
    // written: a film whose hidden folder is gone can still be proven whole.
    const VLIncompleteFilms::Film begun{file,   target.fileSystem, target.device, target.inode, true, copy,
                                        copyInfo.st_size, digest, {}, {}, VLIncompleteFilms::Reason::WriteBackBegun};
    if (journal)
        VLIncompleteFilms(*journal).noteWriteBack(begun);
    if (!VLTemporaryFileJournal::recordSharedWriteBack(copy, file, copyInfo.st_size, target, reason)) {
        dropSideFiles();
        if (journal)
            VLIncompleteFilms(*journal).endWriteBack(file, target.inode);
        return finish(EIO);
    }
    const WriteBackPieces pieces(former, {});
    WriteBackGuard guard(to, pieces);
    int code = writeBackCopy(
        from, to, 0, copyInfo.st_size, guard,
        [&copy, reason](int64_t progress) { return VLTemporaryFileJournal::recordSharedProgress(copy, progress, reason); },
        [&copy](const TornPiece &torn) { VLTemporaryFileJournal::recordSharedTornPiece(copy, torn); }, {}, touched,
        reason);
    if (code == ESTALE && *touched) {
        // Another program's write is in the file now: the write-back cannot
        // be finished, ever. The copy goes where the user sees it, and the
        // film is told incomplete at every launch until it is settled.
        QString kept;
        VLIncompleteFilms::Film incomplete{file, target.fileSystem, target.device, target.inode, true, copy,
                                           copyInfo.st_size, digest, {}, {},
                                           VLIncompleteFilms::Reason::WrittenByAnother};
        if (const int keeping = VLTemporaryOutput::keepCopyBeside(folder, QFile::decodeName(copyName), copy, file, &kept);
            keeping == 0) {
            *reason = vlFormat("%@ is incomplete: %@, and it was not written further. The whole optimized copy is "
                               "kept as %@",
                               file, *reason, kept);
            *touched = false;
            incomplete.copy = kept;
        } else {
            *reason = vlFormat("%@ is incomplete: %@, and it was not written further. The whole optimized copy is "
                               "at %@ (%@)",
                               file, *reason, copy, QString::fromLocal8Bit(strerror(keeping)));
        }
        incomplete.message = *reason + QLatin1Char('.');
        // Told now by the job's failure.
        if (journal)
            VLIncompleteFilms(*journal).open(incomplete, {});
    } else if (code == ESTALE) {
        *reason = vlFormat("%@ changed while it was optimized (%@); it is left as it is", file, *reason);
    }
    // Once the file is whole, or nothing is left to finish: the side files
    // go before the record ends, so that a folder holding them always tells
    // of a write-back not known to be finished.
    if (code == 0 || !*touched)
        dropSideFiles();
    if (code == 0 || !*touched)
        VLTemporaryFileJournal::forgetShared(copy);
    if (!*touched && code != 0 && journal)
        VLIncompleteFilms(*journal).endWriteBack(file, target.inode);
    // Whole: no longer told incomplete, whatever an earlier write-back left.
    if (code == 0 && journal)
        VLIncompleteFilms(*journal).close(file, target.inode);
    return finish(code);
}

VLWriteBack::Holds VLWriteBack::assess(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence,
                                       int target, QString *reason)
{
    const int copy = evidence.copy();
    if (evidence.standing() != VLWriteBackEvidence::Standing::Proven || copy < 0) {
        *reason = evidence.reason().isEmpty() ? QStringLiteral("the record of what the file was before is missing or damaged")
                                              : evidence.reason();
        return Holds::Unknown;
    }
    const VLWriteBackRecord &record = evidence.record();
    const WriteBackFormerContent former = writeBackFormerContentOf(record);
    const bool known = entry.checked && former.originalSize == entry.targetFile.originalSize
                       && former.copySize == entry.size && entry.progress >= 0 && entry.progress <= entry.size
                       && (entry.progress % kWriteBackStep == 0 || entry.progress == entry.size);
    if (known) {
        if (writeBackHoldsFormerContent(target, former))
            return Holds::Former;
        const WriteBackPieces pieces(former, entry.torn);
        QString detail;
        if (writeBackLeftAsItWas(target, copy, pieces, entry.progress, &detail))
            return Holds::AsLeft;
        // Finished just before the end, say, and cut short only in the record.
        if (writeBackSameContents(target, copy))
            return Holds::Copy;
        // As the write-back left it at an earlier moment than the record
        // says it reached: not the file it went on writing.
        if (QString earlier; entry.progress > 0 && writeBackLeftAsItWas(target, copy, pieces, 0, &earlier))
            return Holds::Earlier;
        VLMEDIA_LOG_INFO("%@ is not as the write-back of %@ left it: %@", entry.target, entry.path, detail);
        *reason = QStringLiteral("the file was changed after the program stopped");
        return Holds::Other;
    }
    if (writeBackSameContents(target, copy))
        return Holds::Copy;
    if (!entry.checked)
        *reason = QStringLiteral("an older version of the program recorded it, without checksums");
    else
        *reason = QStringLiteral("the record of what the file was before is missing or damaged");
    return Holds::Unknown;
}

bool VLWriteBack::holdsTheStartOf(int film, int copy)
{
    struct stat filmInfo = {};
    struct stat copyInfo = {};
    if (::fstat(film, &filmInfo) != 0 || ::fstat(copy, &copyInfo) != 0)
        return false;
    const int64_t length = std::min({kWriteBackChunk, int64_t(filmInfo.st_size), int64_t(copyInfo.st_size)});
    std::vector<char> filmStart(static_cast<size_t>(std::max<int64_t>(length, 1)));
    std::vector<char> copyStart(filmStart.size());
    return length > 0 && writeBackReadFully(film, filmStart.data(), size_t(length), 0) == length
           && writeBackReadFully(copy, copyStart.data(), size_t(length), 0) == length
           && std::memcmp(filmStart.data(), copyStart.data(), size_t(length)) == 0 && !writeBackSameContents(film, copy);
}

bool VLWriteBack::sameContents(int first, int second)
{
    return writeBackSameContents(first, second);
}

VLWriteBack::Outcome VLWriteBack::finish(const VLTemporaryFileJournal::Entry &entry, const VLWriteBackEvidence &evidence,
                                         int target, VLTemporaryFileJournal *journal, const std::function<bool()> &stop,
                                         int *error, QString *reason)
{
    *error = 0;
    const int copy = evidence.copy();
    if (evidence.standing() != VLWriteBackEvidence::Standing::Proven || copy < 0
        || evidence.record().copy.size != entry.size || evidence.record().film.size != entry.targetFile.originalSize) {
        *reason = QStringLiteral("the record of what the file was before is missing or damaged");
        return Outcome::Changed;
    }
    // Only the copy the record sealed is ever written into the file.
    if (!evidence.copyIsAsSealed()) {
        *reason = QStringLiteral("its optimized copy is not the one the write-back began with");
        return Outcome::Changed;
    }
    const WriteBackFormerContent former = writeBackFormerContentOf(evidence.record());
    const WriteBackPieces pieces(former, entry.torn);
    struct stat info = {};
    if (::fstat(target, &info) != 0) {
        *error = errno;
        return Outcome::Failed;
    }
    if (const int code = writeBackReserve(target, entry.size, info.st_size); code == ENOSPC) {
        *error = code;
        return Outcome::Failed;
    }
    WriteBackGuard guard(target, pieces);
    QString stale;
    const int code = writeBackCopy(
        copy, target, entry.progress, entry.size, guard,
        [&](int64_t progress) { return !journal || journal->recordProgress(entry.owner, entry.path, progress, reason); },
        [&](const TornPiece &torn) {
            if (journal)
                journal->recordTornPiece(entry.owner, entry.path, torn);
        },
        stop, nullptr, &stale);
    if (code == EINTR)
        return Outcome::Stopped;
    if (code == ESTALE) {
        *reason = stale;
        return Outcome::Changed;
    }
    *error = code;
    if (code != 0)
        return Outcome::Failed;
    evidence.dropSideFiles();
    return Outcome::Finished;
}
