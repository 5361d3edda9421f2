#pragma once

#include <VLMedia/platform/VLSanitizerBuild.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct VLAllocationLedger;

namespace vl::mp4 {

// What opening, checking, reading the tags of and updating one file may
// cost: a fixed multiple of the bytes really in the file plus a fixed
// allowance, in memory held at once, and processor time in proportion. Once
// the file's headers declare its streams, the allowance grows with what
// FFmpeg's demuxers and decoders take for such streams (allowDeclared): a
// track for each stream, and the largest picture the streams declare.
//
// The memory is held where it is spent: in the programs, every allocation
// made while a thread works on the file (in a CostScope of this budget), by
// FFmpeg, Qt or the framework, is charged to the budget's allocation ledger
// until it is freed, and one that would take it past the ledger's limit
// fails; so does every allocation after it, and the file is refused with
// refusal(). Of limit(), the ledger takes all but the file's own bytes, which
// whoever reads the file may hold besides (a reply's body, a picture's
// bytes): three bytes per byte of the file and the allowance. The processor
// time the scopes take is counted the same way.
// Where the programs' allocator is not linked (sanitizer and fuzzing
// builds, test binaries) ledger() is null and memory is not counted.
//
// The readers of the file's own structure also charge what they do as they
// work (boxes visited, bytes copied out of the file, damage entries with
// their log lines, XML nodes and text), so that damage is refused cheaply
// before anything else reads it; a file that is read whole never costs
// these more than its budget. Once the budget is spent every charge fails.
//
// Shared by everything that reads one opened file; charges may come from
// any thread.
class CostBudget {
public:
    enum class Item {
        Box,         // a box parsed or visited
        DamageEntry, // a damage entry and the line it logs
        Bytes,       // bytes copied out of the file or allocated for what it declares
        Pixel,       // a pixel a picture decodes to
        XmlNode,     // an element of an XML document
        XmlText,     // a character of XML text, with the copies reading it takes
    };

    // The budget of a file of `fileBytes` bytes.
    static constexpr int64_t costPerFileByte = 4;
    static constexpr int64_t allowance = int64_t(64) << 20;

    // What a declared stream adds. Per stream, what FFmpeg 5.1 holds for one
    // while it opens and probes a file: measured with `ffprobe` on files of
    // 1 and 41 sound streams, the AAC decoder takes the most, about 600 KiB
    // a stream (its context and tables); AC-3, E-AC-3, DTS, TrueHD, Opus
    // and Vorbis 170-260 KiB, FLAC, MP3 and PCM under 100 KiB. The rest
    // covers the demuxer's and the track model's share of a stream.
    static constexpr int64_t allowancePerStream = int64_t(1) << 20;
    // The most streams that earn an allowance: as many as FFmpeg is let open
    // in one file (VLFormatInput::MaximumStreams). A header declaring more
    // buys nothing more; with the largest picture, what a file can be granted
    // is bounded (mostDeclaredAllowance).
    static constexpr int64_t mostAllowedStreams = 256;
    // Per pixel of the largest picture a video stream declares: what the
    // decoders hold while the probe decodes its first picture (the frame,
    // the reference it keeps and the tables beside them), measured at 4K
    // with `ffprobe`: 2.3 bytes a pixel for 8-bit 4:2:0 H.264, 7.4 to 7.7
    // for 10-bit 4:4:4 ProRes and 16-bit PNG, 13 for H.264 High 4:4:4 at 10
    // bits, the most. The same covers turning one such picture into a
    // chapter picture (its frame, an RGB copy and the JPEG).
    static constexpr int64_t allowancePerPixel = 13;
    // The largest picture that earns an allowance: the most H.264 and HEVC
    // levels allow (level 6.2: 139,264 macroblocks, 35,651,584 pixels, an 8K
    // picture). A stream declaring more is no video any player decodes; it
    // earns nothing, and what decoding it takes comes out of the file's own
    // budget.
    static constexpr int64_t largestAllowedPicture = int64_t(139264) * 256;
    // The most that what a file declares can add to its budget (about 700 MiB).
    static constexpr int64_t mostDeclaredAllowance =
        mostAllowedStreams * allowancePerStream + largestAllowedPicture * allowancePerPixel;

    // Processor time: a fixed allowance and a second per 16 MiB.
    static constexpr int64_t cpuAllowanceNs = int64_t(10) * 1000000000;
    static constexpr int64_t fileBytesPerCpuSecond = int64_t(16) << 20;
    // How many times that a sanitizer build allows (cpuLimitNs()). The time
    // counted is the reading threads' own, but there they spend it many
    // times over: AddressSanitizer checks every access and intercepts every
    // allocation, and its allocator maps large blocks anew and holds freed
    // ones in quarantine, so FFmpeg's buffers are faulted in, cleared and
    // unmapped again instead of reused (page faults and TLB shootdowns,
    // which cost more the busier the machine). Opening and reading a 5 MiB
    // transport stream took 0.55 s there unoptimised and 8 to 10 s in the
    // sanitizer build on a busy machine, past the plain allowance under
    // more load. Fuzzing builds keep the plain allowance: libFuzzer bounds
    // each input's time itself, and more than it allows would be reported.
#if (defined(VL_ADDRESS_SANITIZER) || defined(VL_THREAD_SANITIZER)) && !defined(VL_FUZZING_BUILD)
    static constexpr int64_t cpuTimeScale = 4;
#else
    static constexpr int64_t cpuTimeScale = 1;
#endif

    explicit CostBudget(int64_t fileBytes);
    ~CostBudget();
    CostBudget(const CostBudget &) = delete;
    CostBudget &operator=(const CostBudget &) = delete;
    static std::shared_ptr<CostBudget> forFile(int64_t fileBytes) { return std::make_shared<CostBudget>(fileBytes); }

    // What `streams` streams whose largest picture has `pixels` pixels add
    // to the budget (see allowancePerStream, allowancePerPixel).
    static int64_t declaredAllowance(int64_t streams, int64_t pixels);
    // Grows the limit to the file's budget and the allowance of what its
    // headers declare; never lowers it, so that declaring again (the second
    // opening of a reading) adds nothing.
    void allowDeclared(int64_t streams, int64_t pixels);

    // The cost of one item, in bytes of memory or work.
    static int64_t costOf(Item item);

    // Charges `count` items; false, from then on for every charge, once the
    // budget is spent.
    bool charge(Item item, int64_t count = 1);
    // Whether the budget is spent: by a charge, the memory the scopes
    // allocated, or their processor time.
    bool isSpent() const;
    // Why the file is refused; empty while the budget holds.
    QString refusal() const;
    int64_t limit() const { return m_limit.load(std::memory_order_relaxed); }
    // "the N MiB a file of B bytes may cost", naming the streams declared
    // once they count.
    QString memoryLimitText() const;
    int64_t fileBytes() const { return m_fileBytes; }
    int64_t used() const { return m_used.load(std::memory_order_relaxed); }

    // The ledger the programs' allocator charges the scopes' allocations
    // to; null where allocations are not counted.
    VLAllocationLedger *ledger() const { return m_ledger; }
    // The most memory the scopes' allocations held at once, and what they
    // hold now; -1 where allocations are not counted.
    int64_t peakBytes() const;
    int64_t heldBytes() const;

    int64_t cpuLimitNs() const { return m_cpuLimitNs; }
    int64_t cpuUsedNs() const { return m_cpuUsedNs.load(std::memory_order_relaxed); }
    // Counts processor time a scope took.
    void addCpuNs(int64_t ns) { m_cpuUsedNs.fetch_add(ns, std::memory_order_relaxed); }
    // Spends the budget because a scope ran out of processor time.
    void refuseForTime();

private:
    void spend(const QString &refusal);

    const int64_t m_fileBytes;
    const int64_t m_fileLimit; // the budget before anything is declared
    std::atomic<int64_t> m_limit;
    std::atomic<int64_t> m_declaredStreams{0};
    const int64_t m_cpuLimitNs;
    VLAllocationLedger *const m_ledger;
    std::atomic<int64_t> m_used{0};
    std::atomic<int64_t> m_cpuUsedNs{0};
    std::atomic<bool> m_spent{false};
    mutable std::mutex m_mutex;
    QString m_refusal;
};

} // namespace vl::mp4
