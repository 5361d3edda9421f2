#include "VLFileFingerprint.h"

#include <QCborArray>
#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kHashBlock = 65536;
constexpr int64_t kDigestChunk = int64_t(1) << 20;
// How often the bytes are compared again for a state that moved while they
// were read.
constexpr int kStillStateRounds = 8;
// The most states remembered to hold the opened bytes.
constexpr qsizetype kKnownStates = 8;

bool sameState(const VLFileState &a, const VLFileState &b)
{
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size
           && a.modifiedNs == b.modifiedNs && a.statusChangedNs == b.statusChangedNs;
}

bool sameFile(const VLFileState &a, const VLFileState &b)
{
    return a.device == b.device && a.inode == b.inode;
}

int64_t wallClockNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + int64_t(now.tv_nsec);
}

// Whether a state seen at `seenNs` proves by itself that its bytes are the
// ones read then. A write within the same tick of the file system's clock
// (a whole second, two on FAT; a scheduler tick where it keeps nanoseconds),
// with the modification time put back, leaves the state as it was: a state
// that recent is held to the bytes at every check, until a check made past
// that tick.
bool isSettled(const VLFileState &state, int64_t seenNs)
{
    constexpr int64_t kSecond = 1000000000;
    const bool wholeSeconds = state.modifiedNs % kSecond == 0 && state.statusChangedNs % kSecond == 0;
    const int64_t tick = wholeSeconds ? 2 * kSecond : kSecond / 50;
    return std::max(state.modifiedNs, state.statusChangedNs) + tick <= seenNs;
}

// The ranges sorted and merged, with the file hash's first and last 64 KiB,
// cut to the file and to the most bytes a digest covers (the ranges read
// first are kept: the headers).
QList<VLFileFingerprint::Range> digestedRanges(QList<VLFileFingerprint::Range> ranges, int64_t size)
{
    using Range = VLFileFingerprint::Range;
    QList<Range> wanted{{0, std::min(kHashBlock, size)}, {std::max<int64_t>(0, size - kHashBlock), std::min(kHashBlock, size)}};
    int64_t total = 0;
    for (const Range &range : std::as_const(wanted))
        total += range.length;
    for (const Range &range : std::as_const(ranges)) {
        const int64_t start = std::clamp<int64_t>(range.offset, 0, size);
        const int64_t end = std::clamp<int64_t>(range.offset + std::max<int64_t>(range.length, 0), start, size);
        if (end <= start)
            continue;
        const int64_t length = std::min(end - start, VLFileFingerprint::MaximumDigestedBytes - total);
        if (length <= 0)
            break;
        wanted.append({start, length});
        total += length;
    }
    std::sort(wanted.begin(), wanted.end(), [](const Range &a, const Range &b) { return a.offset < b.offset; });
    QList<Range> merged;
    for (const Range &range : std::as_const(wanted)) {
        if (range.length <= 0)
            continue;
        if (!merged.isEmpty() && range.offset <= merged.last().offset + merged.last().length) {
            Range &last = merged.last();
            last.length = std::max(last.offset + last.length, range.offset + range.length) - last.offset;
        } else {
            merged.append(range);
        }
    }
    return merged;
}

// Opened without waiting: a FIFO put at the name answers at once (and is
// then refused by type), never holding the caller.
int openWithoutWaiting(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

} // namespace

std::shared_ptr<VLFileFingerprint> VLFileFingerprint::take(int descriptor, const QString &path, const VLFileState &opened,
                                                           const QList<Range> &ranges, QString *problem)
{
    const auto fail = [problem](const QString &why) -> std::shared_ptr<VLFileFingerprint> {
        if (problem)
            *problem = why;
        return nullptr;
    };
    const VLFileState before = VLFileState::ofDescriptor(descriptor, path);
    if (!sameState(before, opened))
        return fail(QStringLiteral("it changed while it was being opened"));
    const int64_t seen = wallClockNs();
    std::shared_ptr<VLFileFingerprint> fingerprint(new VLFileFingerprint);
    fingerprint->m_path = path;
    fingerprint->m_opened = opened;
    fingerprint->m_ranges = digestedRanges(ranges, opened.size);
    fingerprint->m_digest = digestOf(descriptor, opened.size, fingerprint->m_ranges);
    if (fingerprint->m_digest.isEmpty())
        return fail(QStringLiteral("it could not be read again"));
    // Any write while the digest was taken moved the status-change time.
    if (!sameState(VLFileState::ofDescriptor(descriptor, path), opened))
        return fail(QStringLiteral("it changed while it was being opened"));
    if (isSettled(opened, seen))
        fingerprint->m_knownStates.append(opened);
    return fingerprint;
}

QByteArray VLFileFingerprint::digestOf(int descriptor, int64_t size, const QList<Range> &ranges)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    const auto addNumber = [&hash](int64_t value) {
        const quint64 number = quint64(value);
        char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = char((number >> (8 * i)) & 0xFF);
        hash.addData(QByteArrayView(bytes, 8));
    };
    addNumber(size);
    std::vector<char> buffer(size_t(std::min<int64_t>(kDigestChunk, std::max<int64_t>(size, 1))));
    for (const Range &range : ranges) {
        if (range.offset < 0 || range.length < 0 || range.offset + range.length > size)
            return {};
        addNumber(range.offset);
        addNumber(range.length);
        for (int64_t done = 0; done < range.length;) {
            const int64_t want = std::min<int64_t>(int64_t(buffer.size()), range.length - done);
            const ssize_t got = ::pread(descriptor, buffer.data(), size_t(want), off_t(range.offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return {};
            hash.addData(QByteArrayView(buffer.data(), got));
            done += got;
        }
    }
    return hash.result();
}

bool VLFileFingerprint::isKnownState(const VLFileState &state) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_knownStates.cbegin(), m_knownStates.cend(),
                       [&state](const VLFileState &known) { return sameState(known, state); });
}

VLFileFingerprint::Verdict VLFileFingerprint::check(int descriptor, Proof proof) const
{
    struct stat info = {};
    if (::fstat(descriptor, &info) != 0)
        return Verdict::Unreadable;
    if (!S_ISREG(info.st_mode))
        return Verdict::NotRegular;
    VLFileState now = VLFileState::ofDescriptor(descriptor, m_path);
    // The bytes held while they were read only if no write moved the state
    // meanwhile; a file being written is not the file that was opened. But
    // metadata alone moves it too (a move away and back, the mode, times
    // and attributes a backup tool sets one after another): the bytes are
    // compared again for the new state, until one holds still while they
    // are read. A state that never does is a file being written.
    for (int round = 0; round < kStillStateRounds; ++round) {
        if (proof == Proof::StateOrBytes && isKnownState(now))
            return Verdict::Unchanged;
        const Verdict changed = sameFile(now, m_opened) ? Verdict::Changed : Verdict::Replaced;
        if (now.size != m_opened.size)
            return changed;
        const int64_t seen = wallClockNs();
        const QByteArray digest = digestOf(descriptor, now.size, m_ranges);
        if (digest.isEmpty())
            return Verdict::Unreadable;
        if (digest != m_digest)
            return changed;
        const VLFileState after = VLFileState::ofDescriptor(descriptor, m_path);
        if (!after.exists)
            return Verdict::Unreadable;
        if (sameState(after, now)) {
            if (!isSettled(now, seen))
                return Verdict::Unchanged;
            std::lock_guard lock(m_mutex);
            // A few states are kept: a file read through two names, or put
            // back and forth, is not read again at every check.
            if (m_knownStates.size() >= kKnownStates)
                m_knownStates.removeAt(1);
            m_knownStates.append(now);
            return Verdict::Unchanged;
        }
        now = after;
    }
    return sameFile(now, m_opened) ? Verdict::Changed : Verdict::Replaced;
}

VLFileFingerprint::Verdict VLFileFingerprint::checkPath() const
{
    const int descriptor = openWithoutWaiting(m_path);
    if (descriptor < 0)
        return errno == ENOENT || errno == ENOTDIR ? Verdict::Removed : Verdict::Unreadable;
    const Verdict verdict = check(descriptor);
    ::close(descriptor);
    return verdict;
}

QString VLFileFingerprint::describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Unchanged: return {};
    case Verdict::Changed: return QStringLiteral("was modified after it was opened");
    case Verdict::Replaced: return QStringLiteral("was replaced by another file after it was opened");
    case Verdict::Removed: return QStringLiteral("was removed after it was opened");
    case Verdict::NotRegular: return QStringLiteral("was replaced by something that is no regular file after it was opened");
    case Verdict::Unreadable: return QStringLiteral("could no longer be read after it was opened");
    case Verdict::NotWritable: return QStringLiteral("can be read but not written (its permissions or its drive allow only reading)");
    }
    return {};
}

QCborMap VLFileFingerprint::toCbor() const
{
    QCborArray ranges;
    for (const Range &range : m_ranges)
        ranges.append(QCborArray{qint64(range.offset), qint64(range.length)});
    // Which states were proven to hold the digested bytes: the opened state
    // only once it was older than its clock's tick, as in the running
    // program. The next launch trusts these on sight, and compares the bytes
    // of any other.
    QCborArray knownStates;
    {
        std::lock_guard lock(m_mutex);
        for (const VLFileState &state : std::as_const(m_knownStates))
            knownStates.append(QCborArray{qint64(state.device), qint64(state.inode), qint64(state.size),
                                          qint64(state.modifiedNs), qint64(state.statusChangedNs)});
    }
    return QCborMap{{QStringLiteral("path"), m_path},
                    {QStringLiteral("device"), qint64(m_opened.device)},
                    {QStringLiteral("inode"), qint64(m_opened.inode)},
                    {QStringLiteral("size"), qint64(m_opened.size)},
                    {QStringLiteral("modified"), qint64(m_opened.modifiedNs)},
                    {QStringLiteral("statusChanged"), qint64(m_opened.statusChangedNs)},
                    {QStringLiteral("ranges"), ranges},
                    {QStringLiteral("digest"), m_digest},
                    {QStringLiteral("knownStates"), knownStates}};
}

std::shared_ptr<VLFileFingerprint> VLFileFingerprint::fromCbor(const QCborMap &map)
{
    const QString path = map.value(QStringLiteral("path")).toString();
    const QByteArray digest = map.value(QStringLiteral("digest")).toByteArray();
    const qint64 size = map.value(QStringLiteral("size")).toInteger(-1);
    const QCborArray ranges = map.value(QStringLiteral("ranges")).toArray();
    if (path.isEmpty() || digest.isEmpty() || size < 0 || ranges.size() > 1 << 20)
        return nullptr;
    int64_t total = 0;
    std::shared_ptr<VLFileFingerprint> fingerprint(new VLFileFingerprint);
    fingerprint->m_path = path;
    fingerprint->m_digest = digest;
    VLFileState &state = fingerprint->m_opened;
    state.path = path;
    state.exists = true;
    state.device = uint64_t(map.value(QStringLiteral("device")).toInteger());
    state.inode = uint64_t(map.value(QStringLiteral("inode")).toInteger());
    state.size = size;
    state.modifiedNs = map.value(QStringLiteral("modified")).toInteger();
    state.statusChangedNs = map.value(QStringLiteral("statusChanged")).toInteger();
    for (const QCborValue &value : ranges) {
        const QCborArray range = value.toArray();
        const qint64 offset = range.at(0).toInteger(-1);
        const qint64 length = range.at(1).toInteger(-1);
        if (range.size() != 2 || offset < 0 || length <= 0 || offset > size || length > size - offset)
            return nullptr;
        // Never more to read than a fingerprint of ours digests.
        total += length;
        if (total > MaximumDigestedBytes + 2 * kHashBlock)
            return nullptr;
        fingerprint->m_ranges.append({offset, length});
    }
    // A form saved without them (an older list) proves no state: the first
    // check compares the bytes.
    const QCborArray knownStates = map.value(QStringLiteral("knownStates")).toArray();
    for (const QCborValue &value : knownStates) {
        const QCborArray known = value.toArray();
        if (known.size() != 5 || fingerprint->m_knownStates.size() >= kKnownStates)
            continue;
        VLFileState proven = state;
        proven.device = uint64_t(known.at(0).toInteger());
        proven.inode = uint64_t(known.at(1).toInteger());
        proven.size = known.at(2).toInteger(-1);
        proven.modifiedNs = known.at(3).toInteger();
        proven.statusChangedNs = known.at(4).toInteger();
        // Another size is another content, whatever the form says.
        if (proven.size == size)
            fingerprint->m_knownStates.append(proven);
    }
    return fingerprint;
}
