#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct AVFormatContext;

// Feeds the first decodable packets of an AC-3 or E-AC-3 stream to a
// handler, for the header fields the MP4 sample entries need. Opens the
// stream's decoder (under the codec-open lock), seeks the context to the
// start and reads packets; packets of other streams are skipped. A packet
// that does not decode, or is shorter than 7 bytes, is logged and reported
// with `decoded` false. The scan reads at most 2000 packets in all, so a
// stream without packets near the start never makes it read a whole file.
// Leaves the context wherever reading stopped.
class VLAC3PacketScanner {
public:
    enum class Verdict { Continue, Stop };
    using Handler = std::function<Verdict(const uint8_t *data, size_t size, bool decoded)>;

    // `codecName` goes into the short-packet warning ("AC3", "E-AC3").
    // False, with a warning, when the decoder cannot be set up.
    static bool scan(AVFormatContext *context, int streamIndex, const char *codecName, const Handler &handler);

    static constexpr int maximumPacketsRead = 2000;
};
