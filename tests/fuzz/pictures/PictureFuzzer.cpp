// libFuzzer target for pictures from outside: the PNG and JPEG structure
// checks, the header read of the other formats and the bounded decoder behind
// them, as covers, saved artwork, downloads and drops reach them.
#include <VLMedia/metadata/VLArtworkValue.h>
#include <VLMedia/platform/VLPictureDecoder.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<VLPictureDecoder::Header> header = VLPictureDecoder::inspect(bytes);
    if (!header)
        return 0;
    // Large pictures decode within bounds too, but slowly under the
    // sanitizers; the fuzzer spends its time on the small ones.
    if (qint64(header->size.width()) * header->size.height() > 1024 * 1024)
        return 0;
    const VLArtworkValue artwork = VLArtworkValue::fromEncodedData(bytes);
    const QImage image = artwork.image();
    // What decodes has the size its header gave.
    if (!image.isNull() && image.size() != header->size)
        std::abort();
    return 0;
}
