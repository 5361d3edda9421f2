#pragma once

#include <QCborMap>

#include <memory>

class VLMetaData;

// The user's edits of a video's tags: where the working record differs from
// the record read from the video's file, key by key and by content (the
// record's archived form), lookups and rules included. When the file is read
// again (another program wrote it, or it was replaced), the edits are laid
// over the tags read anew: what the user changed stays changed, and what the
// other program changed where the user did not comes as the file has it now.
// Any thread; the records are read, never changed.
class VLMetaDataEdits {
public:
    // The edits as a map of archived values (an extra key the user removed is
    // listed under RemovedTagsKey).
    static QCborMap between(const VLMetaData &working, const VLMetaData &read);
    // The same, against the archived form of the record read.
    static QCborMap between(const QCborMap &working, const QCborMap &read);
    // A new record: `read` with `edits` laid over it.
    static std::shared_ptr<VLMetaData> appliedTo(const QCborMap &edits, const VLMetaData &read);
    // The keys the edits change, for messages and logs.
    static QStringList keys(const QCborMap &edits);

    static constexpr const char *RemovedTagsKey = "removedTags";
};
