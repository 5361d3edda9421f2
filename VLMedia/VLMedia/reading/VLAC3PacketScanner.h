#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct AVFormatContext;

// Feeds the first decodable packets of AC-3 and E-AC-3 streams to their
// handlers, for the header fields the MP4 sample entries need. One pass from
// the start of the file serves every stream added: a file with many such
// streams (a transport stream of many programs) is read once, not once per
// stream.
//
// Each stream's decoder is opened under the codec-open lock; a stream whose
// decoder cannot be set up is left out with a warning. Packets of other
// streams are skipped. A packet that does not decode, or is shorter than 7
// bytes, is logged and reported with `decoded` false. The pass ends when
// every handler has answered Stop, at the end of the file or a read error,
// or at the first bound: 2000 packets read, 64 MiB read, or 5 seconds, so a
// stream without packets near the start never makes it read a whole file.
// Leaves the context wherever reading stopped.
class VLAC3PacketScanner {
public:
    enum class Verdict { Continue, Stop };
    using Handler = std::function<Verdict(const uint8_t *data, size_t size, bool decoded)>;

    VLAC3PacketScanner();
    ~VLAC3PacketScanner();
    VLAC3PacketScanner(const VLAC3PacketScanner &) = delete;
    VLAC3PacketScanner &operator=(const VLAC3PacketScanner &) = delete;

    // `codecName` goes into the short-packet warning ("AC3", "E-AC3").
    void addStream(int streamIndex, const char *codecName, Handler handler);
    // The one pass over `context` for every stream added.
    void run(AVFormatContext *context);
    // Whether the stream's decoder was set up, so that its handler saw
    // what the stream had to give.
    bool wasScanned(int streamIndex) const;

    // One stream alone; false, with a warning, when its decoder cannot be
    // set up.
    static bool scan(AVFormatContext *context, int streamIndex, const char *codecName, const Handler &handler);

    static constexpr int maximumPacketsRead = 2000;
    static constexpr int64_t maximumBytesRead = int64_t(64) << 20;
    static constexpr double maximumSeconds = 5.0;

private:
    struct Stream;
    std::vector<Stream> m_streams;
};
