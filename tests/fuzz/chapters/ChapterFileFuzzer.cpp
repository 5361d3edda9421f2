// libFuzzer target for the chapter files --chapters and the chapter editor
// take: the first byte picks the form (".chapters" XML, Matroska XML, text),
// the rest is the file. Whatever the file, the list holds no chapter before
// the movie or without a time, and a file that fails leaves it as it was.
#include "../FuzzInput.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FuzzInputFile input(data + 1, size - 1);
    if (!input.isOpen())
        return 0;
    VLChapterTrack track;
    track.addChapterWithTimestamp(QStringLiteral("Mine"), VLTime::zero());
    const VLChapterList before = track.chapters();
    VLError error;
    bool read = false;
    switch (data[0] % 3) {
    case 0: read = track.importChaptersFromChapters(input.path(), &error); break;
    case 1: read = track.importChaptersFromXML(input.path(), &error); break;
    default: read = track.importChaptersFromTXT(input.path(), &error); break;
    }
    if (!read && track.chapters() != before)
        std::abort();
    for (const std::shared_ptr<VLChapter> &chapter : track.chapters()) {
        if (!chapter->timestamp().isNumeric() || VLTime::compare(chapter->timestamp(), VLTime::zero()) < 0)
            std::abort();
        (void)chapter->smpte();
    }
    return 0;
}
