#pragma once

#include <QString>
#include <QVariant>

class VLMetaData;

// What a key of a video's tag record refuses beyond its type and range, the
// same for every way a value comes in (D-Bus, rule actions, the metadata
// editor): an advisory rating 3, which MP4 files do not know, and a content
// rating that the rating catalogue does not hold for the record's kind of
// video and country, which a file would name as another rating.
namespace VLRecordValueCheck {
// Empty when `record` may take `value` under `key` (an empty value, which
// makes the tag absent, always); else why not, naming `keyPath`.
QString refusal(const VLMetaData &record, const QString &key, const QVariant &value, const QString &keyPath);
}
