#pragma once

#include <QString>
#include <QStringList>

// The folders the application writes its outputs into, as its own settings
// name them: the destination of new videos ("VLVideoDestination" in
// $XDG_CONFIG_HOME/Vidlore/Vidlore.conf; unset, the Movies folder's "Vidlore"
// folder) and that "Vidlore" folder itself, where the outputs of videos a
// watched folder starts go when they would go beside their sources. Read from
// the application's settings at each call; the helper writes nothing there.
// Any thread.
//
// Where a file system keeps no extended attributes, the application's
// outputs carry no mark; a file there is taken for one by where it lies.
class VLApplicationDestinations {
public:
    // Canonical paths of the existing folders, without repeats.
    static QStringList folders();
    // Whether `path` is named like an output (".m4v" or ".mp4", any case) and
    // lies directly in one of the folders (read only for such a name).
    static bool holdsOutput(const QString &path);
};
