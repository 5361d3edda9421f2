#include "services/operations/VLRecordArtworks.h"

#include <VLMedia/VLMetaData.h>

#include <QVariant>

Q_DECLARE_METATYPE(VLAsyncImageList)

namespace {
// A dynamic property: not one of the record's keys, so it is neither copied,
// archived nor written to files.
constexpr const char *PropertyName = "_vlAsyncArtworks";
} // namespace

namespace VLRecordArtworks {

std::optional<VLAsyncImageList> artworks(const VLMetaData &record)
{
    const QVariant value = record.property(PropertyName);
    if (!value.isValid())
        return std::nullopt;
    return value.value<VLAsyncImageList>();
}

void setArtworks(VLMetaData &record, const VLAsyncImageList &images)
{
    record.setProperty(PropertyName, QVariant::fromValue(images));
}

void syncPictures(VLMetaData &record)
{
    const std::optional<VLAsyncImageList> images = artworks(record);
    if (!images)
        return;
    VLArtworkList pictures;
    for (const auto &image : *images) {
        if (image->isValid())
            pictures.append(image->image());
    }
    record.setArtworks(pictures);
}

} // namespace VLRecordArtworks
