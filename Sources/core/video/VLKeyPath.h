#pragma once

#include <QString>
#include <QVariant>

class VLVideo;

// Key paths into a video, as the scripting surface and the rules use them:
// a property of the video ("fileName", "optimize"), "preset.identifier",
// "job.status", "job.movie.isUpdateable", or "metaData.", "movieMetadata." or
// "trackMetadata." followed by a key of the tag record ("metaData.name").
//
// Values come back as texts, integers, booleans, doubles, lists of texts, and
// dates as ISO 8601 text; paths and folders as absolute paths. An absent value
// answers its type's empty value ("", 0, false, an empty list; "" for dates).
// Setting "" or an empty list makes a tag absent. "movieMetadata." and
// "trackMetadata." are read-only: they hold what the file and the media
// library track hold.
namespace VLKeyPath {
// found=false for an unknown path (the value is then invalid).
QVariant value(const VLVideo &video, const QString &keyPath, bool *found = nullptr);
// false with a message for an unknown or read-only path, a value of the
// wrong form or a number out of the key's range (a negative number for an
// unsigned key). With `exactType` (values from outside) a key takes only
// its own type: a boolean only a boolean, a number only a number, a text or
// date only a text.
bool setValue(VLVideo &video, const QString &keyPath, const QVariant &value, QString *error = nullptr,
              bool exactType = false);
}
