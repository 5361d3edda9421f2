#pragma once

#include <VLMedia/VLMediaLibraryStore.h>

#include <QString>

// How tags travel between files, tag records and the file tracks of the
// three media library applications.
class VLMediaManagerTrackTagMapping {
public:
    // What a library application takes from the file at `path` when it adds
    // or refreshes a track: its name (the file's base name when it has no
    // title) and its media kind.
    static VLMediaLibraryStore::Update updateFromFile(const QString &identifier, const QString &path);
};
