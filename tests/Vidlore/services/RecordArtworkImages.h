#pragma once

#include "services/operations/VLAsyncImage.h"

#include <VLMedia/VLMetaData.h>

#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using VLAsyncImageList = QList<std::shared_ptr<VLAsyncImage>>;

namespace vltest {

// The online images of a record's artworks, in order (nullopt when the record
// has no artwork list); an artwork of another kind fails the test.
inline std::optional<VLAsyncImageList> asyncArtworks(const VLMetaData &record)
{
    const std::optional<VLArtworkList> artworks = record.artworks();
    if (!artworks)
        return std::nullopt;
    VLAsyncImageList images;
    for (const VLArtworkValue &artwork : *artworks) {
        const std::shared_ptr<VLAsyncImage> image = VLAsyncImage::ofArtwork(artwork);
        EXPECT_NE(image, nullptr) << "an artwork that is no online image";
        if (image)
            images.append(image);
    }
    return images;
}

inline void setAsyncArtworks(VLMetaData &record, const VLAsyncImageList &images)
{
    VLArtworkList artworks;
    for (const auto &image : images)
        artworks.append(VLArtworkValue(image));
    record.setArtworks(artworks);
}

} // namespace vltest
