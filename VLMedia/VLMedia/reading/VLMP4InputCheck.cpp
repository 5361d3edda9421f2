/*
 * Decides whether a movie's files may be read as MP4 and up to which byte. check() takes the
 * format from FFmpeg's probe, has a single file's structure walked, and turns the damage report
 * into an Outcome: a length to cut at, or a refusal with its message. If the file parsed and came
 * already opened, probedPictureBytes() sums decodedPictureBytes() over its picture tracks, and the
 * sum is held against the budget both steps share.
 */
#include "VLMP4InputCheck.h"

#include "VLFormatInput.h"
#include "VLOpenedFile.h"
#include <VLMedia/mp4/File.h>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The caller makes sure that `at + width` lies within `bytes`; a width over 4 would shift the
// first bytes out.
uint32_t bigEndian(const QByteArray &bytes, qsizetype at, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | uchar(bytes.at(at + i));
    return value;
}

// What FFmpeg's decoder holds for the picture in `bytes` (PNG or JPEG) once
// it has decoded it: its frame as the header gives it (pixels and sample
// depth), the PNG decoder's rows, a progressive JPEG's coefficients; 0 when
// the header cannot be read (the decoder then gives up before it
// allocates).
int64_t decodedPictureBytes(const QByteArray &bytes)
{
    // 26 bytes reach just past the colour type at offset 25, the last header byte read below.
    if (bytes.startsWith("\x89PNG\r\n\x1a\n") && bytes.size() >= 26 && bytes.mid(12, 4) == "IHDR") {
        const int64_t width = bigEndian(bytes, 16, 4);
        const int64_t height = bigEndian(bytes, 20, 4);
        // Samples of fewer than 8 bits are counted as a whole byte each.
        const int depth = uchar(bytes.at(24)) == 16 ? 2 : 1;
        int64_t channels = 1; // grey, or indices into a palette
        switch (uchar(bytes.at(25))) {
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: break;
        }
        const int64_t row = width * channels * depth;
        // The picture plus two rows: 1000 x 500 RGBA at 8 bits has rows of 4000 bytes, so
        // 2,000,000 + 8,000.
        return row * height + 2 * row;
    }
    if (!bytes.startsWith("\xff\xd8"))
        return 0;
    // Walks the segments up to the frame header; `at + 4` keeps the marker and its length field in
    // range.
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        if (uchar(bytes.at(at)) != 0xFF) {
            ++at;
            continue;
        }
        const uchar marker = uchar(bytes.at(at + 1));
        // A repeated 0xFF is fill, so one byte is skipped and the next may start the marker; the
        // others stand alone, with no length field to read.
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        // The length counts its own two bytes but not the marker, hence the step of 2 + length;
        // even a length of 0 moves forward, so the loop ends.
        const qsizetype length = bigEndian(bytes, at + 2, 2);
        // C4, C8 and CC lie in the range of frame markers but carry no frame header.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) {
            if (marker == 0xDA || marker == 0xD9)
                return 0;
            at += 2 + length;
            continue;
        }
        if (at + 10 > bytes.size())
            return 0;
        const int precision = uchar(bytes.at(at + 4)) > 8 ? 2 : 1;
        const int64_t height = bigEndian(bytes, at + 5, 2);
        const int64_t width = bigEndian(bytes, at + 7, 2);
        const int components = uchar(bytes.at(at + 9));
        int horizontal = 1;
        int vertical = 1;
        // Each component takes three bytes, its sampling factors in the second; the bound stops at
        // a header cut short. The maxima must be known before any plane can be sized.
        for (int c = 0; c < components && at + 12 + 3 * c <= bytes.size(); ++c) {
            horizontal = std::max(horizontal, uchar(bytes.at(at + 11 + 3 * c)) >> 4);
            vertical = std::max(vertical, uchar(bytes.at(at + 11 + 3 * c)) & 15);
        }
        int64_t planes = 0;
        for (int c = 0; c < components && at + 12 + 3 * c <= bytes.size(); ++c) {
            const int h = std::max(uchar(bytes.at(at + 11 + 3 * c)) >> 4, 1);
            const int v = std::max(uchar(bytes.at(at + 11 + 3 * c)) & 15, 1);
            // Rounded up per plane: 1920 x 1080 with factors 2x2, 1x1, 1x1 gives 2,073,600 + 2 *
            // 518,400 = 3,110,400 samples.
            planes += (width * h + horizontal - 1) / horizontal * ((height * v + vertical - 1) / vertical);
        }
        const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        // Coefficients add two bytes per sample whatever the precision, so the example above takes
        // 9,331,200 bytes when progressive.
        return planes * precision + (progressive ? planes * 2 : 0);
    }
    return 0;
}

} // namespace

int64_t VLMP4InputCheck::probedPictureBytes(const vl::mp4::File &file)
{
    // A movie has at most a few hundred tracks (more are refused): one
    // sample's header each.
    int64_t total = 0;
    for (uint32_t index = 0; index < file.trackCount(); ++index) {
        const vl::mp4::TrackId id = file.findTrackId(uint16_t(index));
        const QByteArray entry = file.trackMediaDataName(id);
        if (file.trackType(id) != "vide" || (entry != "png " && entry != "jpeg" && entry != "mjpa"))
            continue;
        QByteArray sample;
        vl::mp4::SampleInfo info;
        // The size is asked for first, so a sample over 64 MiB is never loaded; it adds nothing to
        // the sum, like one that fails to read.
        if (file.readSample(id, 1, nullptr, &info) && info.size <= (64u << 20) && file.readSample(id, 1, &sample, nullptr))
            total += decodedPictureBytes(sample);
    }
    return total;
}

VLMP4InputCheck::Outcome VLMP4InputCheck::check(const QStringList &paths,
                                                const QList<std::shared_ptr<VLOpenedFile>> &opened)
{
    Outcome outcome;
    const AVInputFormat *format = VLFormatInput::probeFormat(paths, opened);
    // FFmpeg has one demuxer object per format, so comparing pointers is enough.
    outcome.isMP4 = format && format == av_find_input_format("mov");
    if (!outcome.isMP4)
        return outcome;
    if (paths.size() != 1) {
        outcome.refused = true;
        outcome.refusal = QStringLiteral("its %1 parts read together as one MP4 file, whose structure cannot be checked")
                              .arg(paths.size());
        return outcome;
    }
    vl::mp4::FileSource source;
    if (const std::shared_ptr<VLOpenedFile> file = opened.value(0)) {
        source.descriptor = file->descriptor();
        source.budget = file->budget();
    }
    std::unique_ptr<vl::mp4::File> readable;
    outcome.damage = vl::mp4::File::checkDamage(paths.first(), source, &readable);
    outcome.file = std::move(readable);
    outcome.readableLength = outcome.damage->intactLength();
    // A length of 0 or more means a cut; without an intact sample before it there is nothing to
    // play.
    outcome.refused = outcome.readableLength >= 0 && outcome.damage->intactSampleCount() == 0;
    // Tested before plain damage, so that the refusal gives the cost as its reason even when both
    // apply.
    if (outcome.damage->has(vl::mp4::DamageReport::OverBudget)) {
        // A check that would cost more than the file may is not skipped:
        // the file is refused.
        outcome.refused = true;
        outcome.overBudget = true;
        for (const vl::mp4::DamageReport::Entry &entry : outcome.damage->entries()) {
            if (entry.kind == vl::mp4::DamageReport::OverBudget)
                outcome.refusal = entry.message;
        }
    } else if (outcome.refused) {
        outcome.refusal = QStringLiteral("its sample counts cannot be read safely");
    } else if (const std::shared_ptr<VLOpenedFile> file = opened.value(0); outcome.file && file) {
        // FFmpeg's probe decodes the first picture of each track of pictures:
        // pictures that cannot fit the file's budget together are refused
        // here, as decoding them would be.
        const vl::mp4::CostBudget &budget = *file->budget();
        // The file's own size is set aside first: with a limit of 200 MiB and a file of 20 MiB,
        // pictures may take up to 180 MiB.
        if (const int64_t pictures = probedPictureBytes(*outcome.file); pictures > budget.limit() - budget.fileBytes()) {
            outcome.refused = true;
            outcome.overBudget = true;
            outcome.refusal = QStringLiteral("decoding its pictures would take more than the %1 MiB a file of %2 bytes may cost")
                                  .arg(budget.limit() >> 20)
                                  .arg(budget.fileBytes());
        }
    }
    return outcome;
}
