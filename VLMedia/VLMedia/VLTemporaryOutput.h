#pragma once

#include <QString>
#include <QStringList>

// The names of the files and folders a job writes beside its destination
// before they take their final place: the optimising copy's folder and the
// hidden output written under a temporary name. Left behind only when the
// program was killed; the application removes them at the next launch.
class VLTemporaryOutput {
public:
    // The name prefixes of the program's own temporary outputs.
    static QStringList namePrefixes();
    // Whether `fileName` (a name, not a path) is one of them.
    static bool isTemporaryOutputName(const QString &fileName);
};
