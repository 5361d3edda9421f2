// DVD-Video information files on arbitrary bytes: the video manager, the
// title set and its chapter list.
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/dvd/VLMainMenuInformation.h>
#include <VLMedia/dvd/VLTitleSetInformation.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    VLMainMenuInformation::initWithData(bytes);
    VLTitleSetInformation::initWithData(bytes)->chapters();
    return 0;
}
