// libFuzzer target for the MP4 file library's parser: the bytes become a
// file, which goes through the check a movie's opening runs before
// FFmpeg (FFmpeg's probe deciding whether it is MP4, whatever box comes
// first, then the damage check), and is read and walked the way the
// framework walks it (tracks, properties, samples, tags, chapters, optimise
// measurement is not reached: it writes files).
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/Log.h>
#include <VLMedia/mp4/Tags.h>
#include <VLMedia/reading/VLMP4InputCheck.h>
#include <VLMedia/reading/VLOpenedFile.h>

extern "C" {
#include <libavutil/log.h>
}

#include "../FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vl::mp4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Log::setLevel(Log::None);
    av_log_set_level(AV_LOG_QUIET);
    const FuzzInputFile input(data, size);
    if (!input.isOpen())
        return 0;
    const QString path = input.path();
    // Opened once, as a movie opens its file: the check and the reading
    // after it share the descriptor and the budget.
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    const VLMP4InputCheck::Outcome outcome =
        VLMP4InputCheck::check({path}, opened ? QList<std::shared_ptr<VLOpenedFile>>{opened} : QList<std::shared_ptr<VLOpenedFile>>());
    if (outcome.damage && outcome.damage->intactLength() > int64_t(size))
        __builtin_trap(); // an intact part longer than the file
    FileSource source;
    if (opened) {
        source.descriptor = opened->descriptor();
        source.budget = opened->budget();
    }
    if (std::unique_ptr<File> file = File::read(path, nullptr, source)) {
        for (uint32_t i = 0; i < file->trackCount() && i < 8; ++i) {
            const TrackId id = file->findTrackId(uint16_t(i));
            (void)file->trackType(id);
            (void)file->trackMediaDataName(id);
            (void)file->trackLanguage(id);
            (void)file->trackName(id);
            int64_t value = 0;
            QByteArray bytes;
            (void)file->getTrackIntegerProperty(id, QStringLiteral("tkhd.flags"), &value);
            (void)file->getTrackBytesProperty(id, QStringLiteral("tkhd.matrix"), &bytes);
            (void)file->getTrackIntegerProperty(id, QStringLiteral("mdia.minf.stbl.stsd.*[0].avcC.AVCProfileIndication"), &value);
            (void)file->getTrackIntegerProperty(id, QStringLiteral("tref.chap.entries[1].trackId"), &value);
            const uint32_t samples = file->trackSampleCount(id);
            for (uint32_t n = 1; n <= samples && n <= 4; ++n) {
                SampleInfo info;
                (void)file->readSample(id, n, &bytes, &info);
            }
        }
        (void)Tags::fetch(*file);
        std::vector<Chapter> chapters;
        (void)file->chapters(&chapters);
    }
    return 0;
}
