#pragma once

#include <functional>

class VLLogger;
class VLPresetsController;
class VLSandboxHelper;
class VLUserDefaults;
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

    // The same with the shared objects filled in.
    VLPreferencesContext resolved() const;
};
