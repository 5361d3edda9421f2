#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>
#include <VLMedia/platform/VLTime.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Checks the cues of a text subtitle file against the movie they are shown
// with, where their times enter the framework: a cue that ends before the
// movie starts or starts after `limit` is dropped, one that reaches over
// either end is cut there, each with a warning naming the file and the
// cue's line. Without a valid limit only the start of the movie bounds the
// cues. A time from the file can be anything; one that is kept lies between
// 0 and the limit, so no later step sizes anything by an absurd time.
class VLOpenedFile;

class VLSubtitleCueCheck {
public:
    // `path` is the file the positions are counted in, `name` the one the
    // warnings name (a UTF-8 copy is read in place of a UTF-16 file).
    // `positionsAfterCues`: the demuxer gives the position just past each
    // cue's block (FFmpeg's WebVTT reader) instead of its timing line.
    // With `file`, the file the cues are read from, its lines are counted
    // there and the path is never opened.
    VLSubtitleCueCheck(QString path, QString name, VLTime limit, bool positionsAfterCues = false,
                       std::shared_ptr<VLOpenedFile> file = {});

    // Whether the cue stays; its timing is cut to the bounds when it reaches
    // over them. `filePosition` is the cue's byte position in the file, -1
    // when unknown.
    bool check(VLSampleTimingInfo &timing, int64_t filePosition);

    // Files beyond this size are not read for line numbers: the warnings
    // then name the byte position.
    static constexpr int64_t LineCountingLimit = 64ll << 20;

private:
    // "line N of NAME", or "byte N of NAME", or "NAME".
    QString place(int64_t filePosition);

    // The position of the timing line of the cue whose block ends at `end`.
    int64_t timingLineBefore(int64_t end) const;

    QString m_path;
    QString m_name;
    VLTime m_limit;
    bool m_positionsAfterCues = false;
    std::shared_ptr<VLOpenedFile> m_file;
    // The file and the offsets just past each of its line ends, read on the
    // first warning.
    std::optional<QByteArray> m_bytes;
    std::vector<int64_t> m_lineEnds;
};
