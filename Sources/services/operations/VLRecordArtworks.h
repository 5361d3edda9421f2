#pragma once

#include "services/operations/VLAsyncImage.h"

#include <QList>

#include <memory>

class VLMetaData;

using VLAsyncImageList = QList<std::shared_ptr<VLAsyncImage>>;

// The background images the online sources found for a record. The tag
// record's own artwork list holds pictures that are there; these are kept
// beside it on the same object until they load, and syncPictures() copies the
// loaded ones into the record's list. Any thread; the record must outlive the
// call.
namespace VLRecordArtworks {
// nullopt when no source has set a list.
std::optional<VLAsyncImageList> artworks(const VLMetaData &record);
void setArtworks(VLMetaData &record, const VLAsyncImageList &images);
// Sets the record's artworks to the pictures of the loaded images, in order;
// the record's list is left alone when no source has set one.
void syncPictures(VLMetaData &record);
} // namespace VLRecordArtworks
