/*
 * Fits a subtitle cue's times between zero and the movie's end, answers false when the cue is to
 * be dropped, and logs each cut or drop with the cue's place in its file. check() edits the timing
 * in place. For its messages, place() turns a byte position into a line number, reading the file
 * when first needed and keeping its line ends for later calls. Where positions lie behind the
 * cues, timingLineBefore() first walks back to the cue's timing line.
 */
#include "VLSubtitleCueCheck.h"
#include "VLOpenedFile.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLSideFileReader.h>
#include <VLMedia/platform/VLSmpteTime.h>

#include <algorithm>

VLSubtitleCueCheck::VLSubtitleCueCheck(QString path, QString name, VLTime limit, bool positionsAfterCues,
                                       std::shared_ptr<VLOpenedFile> file)
    : m_path(std::move(path)), m_name(std::move(name)), m_limit(limit), m_positionsAfterCues(positionsAfterCues),
      m_file(std::move(file))
{
}

bool VLSubtitleCueCheck::check(VLSampleTimingInfo &timing, int64_t filePosition)
{
    const VLTime start = timing.presentationTimeStamp;
    if (!start.isNumeric())
        return true;
    const bool hasDuration = timing.duration.isNumeric() && VLTime::compare(timing.duration, VLTime::zero()) > 0;
    const VLTime end = hasDuration ? start + timing.duration : start;
    const bool hasLimit = m_limit.isNumeric();

    if (VLTime::compare(start, VLTime::zero()) < 0) {
        // A cue ending exactly at zero goes too: from -2 s, lasting 2 s, nothing is left to show.
        if (!hasDuration || !end.isNumeric() || VLTime::compare(end, VLTime::zero()) <= 0) {
            VLMEDIA_LOG_WARN("Dropping the subtitle at %@: it starts before the movie (%@)", place(filePosition),
                             CMTimeCopySmpteDescription(start));
            return false;
        }
        VLMEDIA_LOG_WARN("Cutting the subtitle at %@ to start with the movie: it starts before it (%@)",
                         place(filePosition), CMTimeCopySmpteDescription(start));
        const VLTime zero = VLTime::make(0, start.timescale);
        timing.presentationTimeStamp = zero;
        if (timing.decodeTimeStamp.isValid())
            timing.decodeTimeStamp = zero;
        // The end stays put while the start moves: -1 s lasting 3 s becomes 0 s lasting 2 s.
        timing.duration = end - zero;
        // The moved cue may still last past the limit; its start is now zero, so this goes only
        // one call deep.
        return check(timing, filePosition);
    }
    if (!hasLimit)
        return true;
    if (VLTime::compare(start, m_limit) > 0) {
        VLMEDIA_LOG_WARN("Dropping the subtitle at %@: it starts at %@, after the movie's end", place(filePosition),
                         CMTimeCopySmpteDescription(start));
        return false;
    }
    if (hasDuration && (!end.isNumeric() || VLTime::compare(end, m_limit) > 0)) {
        VLMEDIA_LOG_WARN("Cutting the subtitle at %@ at %@: it lasts past the movie's end", place(filePosition),
                         CMTimeCopySmpteDescription(m_limit));
        // `start` 8 s, lasting 5 s, with the limit at 10 s leaves 2 s.
        timing.duration = m_limit.convertScale(start.timescale) - start;
    }
    return true;
}

QString VLSubtitleCueCheck::place(int64_t filePosition)
{
    if (filePosition < 0)
        return m_name;
    if (!m_bytes) {
        // A failed read is kept as an empty array, so it is not tried again for the next cue.
        m_bytes = (m_file ? m_file->readAll(LineCountingLimit) : VLSideFileReader::read(m_path, LineCountingLimit))
                      .value_or(QByteArray());
        const QByteArray &bytes = *m_bytes;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            // Stores where the next line begins; "\r\n" counts once, at its '\n', and a lone '\r'
            // counts too.
            if (c == '\n' || (c == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
                m_lineEnds.push_back(int64_t(i) + 1);
        }
    }
    if (m_bytes->isEmpty() || filePosition > m_bytes->size())
        return vlFormat(QStringLiteral("byte %lld of %@"), static_cast<long long>(filePosition), m_name);
    const int64_t position = m_positionsAfterCues ? timingLineBefore(filePosition) : filePosition;
    const auto line = std::upper_bound(m_lineEnds.begin(), m_lineEnds.end(), position) - m_lineEnds.begin() + 1;
    return vlFormat(QStringLiteral("line %lld of %@"), static_cast<long long>(line), m_name);
}

int64_t VLSubtitleCueCheck::timingLineBefore(int64_t end) const
{
    const QByteArray &bytes = *m_bytes;
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    // Back over the blank lines after the block, then to the blank line (or
    // the start of the file) before it.
    qsizetype last = qsizetype(std::min<int64_t>(end, bytes.size())) - 1;
    while (last >= 0 && isLineEnd(bytes[last]))
        --last;
    qsizetype start = last;
    while (start > 0) {
        if (bytes[start - 1] == '\n' && start >= 2
            && (bytes[start - 2] == '\n' || (bytes[start - 2] == '\r' && start >= 3 && bytes[start - 3] == '\n')))
            break;
        --start;
    }
    // `last` is -1 when only line ends, or nothing, came before.
    start = std::max<qsizetype>(start, 0);
    // The block may start with the cue's name; its timing line holds "-->".
    const qsizetype arrow = bytes.indexOf("-->", start);
    // An arrow past `last` belongs to a later cue, so the block's own start is the answer.
    if (arrow < 0 || arrow > last)
        return start;
    qsizetype lineStart = arrow;
    while (lineStart > start && !isLineEnd(bytes[lineStart - 1]))
        --lineStart;
    return lineStart;
}
