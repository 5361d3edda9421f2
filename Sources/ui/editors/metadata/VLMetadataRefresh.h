#pragma once

#include <QList>

#include <memory>

class VLVideo;

// Refresh Metadata of the main window and of the metadata editor: every
// video looks itself up anew, and when lookups could not reach their
// service the user is told once for the whole command, in plain words
// (a lookup that simply found nothing is not an error). Main thread.
namespace VLMetadataRefresh {
void refresh(const QList<std::shared_ptr<VLVideo>> &videos);
} // namespace VLMetadataRefresh
