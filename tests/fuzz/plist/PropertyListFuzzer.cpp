// libFuzzer target for the property lists inside MP4 tags (XML or binary):
// the reader, the movie-info item read into a tag record and written back,
// and the extended content rating text beside it.
#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLITunesExtendedContentRating.h>
#include <VLMedia/metadata/VLITunesMovieInfo.h>
#include <VLMedia/metadata/VLMetaDataPropertyList.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QVariant> value = VLMetaDataPropertyList::parse(bytes))
        (void)VLMetaDataPropertyList::toXML(*value);
    for (const bool checkKinds : {true, false}) {
        if (const std::optional<VLITunesMovieInfo> info = VLITunesMovieInfo::fromXML(bytes, checkKinds)) {
            VLMetaData record;
            info->applyTo(record);
            (void)VLITunesMovieInfo::fromMetaData(record).toXML(true);
        }
    }
    (void)VLITunesExtendedContentRating::parse(QString::fromUtf8(bytes));
    return 0;
}
