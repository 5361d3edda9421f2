#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The helper's own settings domain and folders; it shares none of them with
// the application.
// - Settings: $XDG_CONFIG_HOME/Vidlore/VidloreWatchFolderHelper.conf, the
//   file VLSettings::helperSettings names.
// - Logs: $XDG_STATE_HOME/vidlore-watchfolder-helper/logs.
// - Snapshots: $XDG_DATA_HOME/vidlore-watchfolder-helper.
// Any thread.
class VLHelperSettings {
public:
    static constexpr const char *OrganizationName = "Vidlore";
    static constexpr const char *Domain = "VidloreWatchFolderHelper";
    static constexpr const char *ModificationDelayKey = "VLModificationDelay";
    static constexpr double DefaultModificationDelay = 10.0;

    static std::unique_ptr<QSettings> settings();

    // |VLModificationDelay| in seconds, read now.
    static double modificationDelay();

    // The rescan timer: first firing, then the period (milliseconds). Builds
    // with test hooks take both from VIDLORE_TEST_RESCAN_INTERVAL.
    static int firstRescanInterval();
    static int rescanInterval();

    static QString logDirectory();
    // The application's record of its writes where no mark can be stored
    // ($XDG_STATE_HOME/vidlore/written-files.record), read only.
    static QString applicationWrittenFileRecord();
    // The folder named like the helper's executable in the user's data
    // folder; "" when there is none.
    static QString dataDirectory();
};
