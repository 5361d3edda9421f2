#pragma once

#include <QStringList>

// Removes what jobs killed half-way left beside their destinations: the
// program's own temporary outputs and optimising copies (the names
// VLTemporaryOutput knows), never anything else.
class VLTemporaryOutputCleanup {
public:
    // Looks directly inside each folder (not below); answers how many
    // leftovers were removed. Each removal is logged.
    static int removeTemporaryOutputs(const QStringList &folders);
};
