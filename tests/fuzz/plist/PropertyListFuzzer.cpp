// libFuzzer target for the property lists inside MP4 tags (XML or binary):
// the reader, the movie-info item read into a tag record and written back,
// and the extended content rating text beside it.
#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLITunesExtendedContentRating.h>
#include <VLMedia/metadata/VLITunesMovieInfo.h>
#include <VLMedia/metadata/VLMetaDataPropertyList.h>

#include <cstddef>
#include <cstdint>

namespace {

// The values in `value`, counted up to `limit`.
qsizetype countedValues(const QVariant &value, qsizetype limit)
{
    qsizetype count = 1;
    const auto add = [&](const auto &children) {
        for (const QVariant &child : children) {
            if (count >= limit)
                return;
            count += countedValues(child, limit - count);
        }
    };
    if (value.typeId() == QMetaType::QVariantList)
        add(value.toList());
    else if (value.typeId() == QMetaType::QVariantMap)
        add(value.toMap());
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // libplist's writer grows its text by reallocating it, which
    // AddressSanitizer always does by copying: a list of the million values
    // the readers allow takes minutes to write here (under half a second
    // without the sanitizer). The writer gets the lists up to 65,536 values.
    constexpr qsizetype WrittenValues = 65536;
    if (const std::optional<QVariant> value = VLMetaDataPropertyList::parse(bytes);
        value && countedValues(*value, WrittenValues + 1) <= WrittenValues)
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
