#pragma once

#include <functional>
#include <memory>

#include <QList>

class VLLogger;
class VLPresetsController;
class VLSandboxHelper;
class VLUserDefaults;
class VLVideo;
class VLWatchFolderLink;

// What the preference panes work on. Null members mean the program's shared
// objects; without a watch-folder link the helper is taken as not running.
struct VLPreferencesContext {
    VLUserDefaults *defaults = nullptr;
    VLPresetsController *presets = nullptr;
    VLLogger *logger = nullptr;
    VLSandboxHelper *sandbox = nullptr;
    VLWatchFolderLink *watchFolderLink = nullptr;
    // Empties every cache of the program's online clients (by default the
    // movie database's reply cache).
    std::function<void()> clearCaches;
    // The videos in the window's list (by default the shared video
    // controller's), whose preset may have to change with the presets.
    std::function<QList<std::shared_ptr<VLVideo>>()> videos;

    // The same with the shared objects filled in.
    VLPreferencesContext resolved() const;
};
