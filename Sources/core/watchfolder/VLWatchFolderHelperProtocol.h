#pragma once

#include <QByteArray>
#include <QList>
#include <QVariantMap>

// The link between the application and the watch-folder helper, compiled
// into both programs: the helper's bus name, object and interface, the keys
// of a folder dictionary and the build number both sides compare.
//
// Interface org.vidlore.WatchFolderHelper1:
//   VersionCheck(x required) -> b     false, then the helper quits
//   SetLogLevel(t mask)               no reply
//   GetLogString() -> s               the helper's whole log
//   GetWatchFolders() -> aa{sv}       the folders in list order
//   RemoveWatchFolder(s uuid)
//   AddWatchFolder() -> a{sv}         the new folder, {} for none
//   SetAutostart(b flag, s uuid)
//   Quit()
// A folder dictionary: "uuid" s (upper-case UUID), "bookmark" ay (the
// folder's absolute path), "autostart" b.
namespace VLWatchFolderHelperProtocol {

inline constexpr const char *ServiceName = "org.vidlore.VidloreWatchFolderHelper";
inline constexpr const char *ObjectPath = "/org/vidlore/VidloreWatchFolderHelper";
inline constexpr const char *InterfaceName = "org.vidlore.WatchFolderHelper1";
inline constexpr const char *AutostartFileName = "org.vidlore.VidloreWatchFolderHelper.desktop";
inline constexpr const char *HelperExecutableName = "vidlore-watchfolder-helper";

// Where the helper hands files over.
inline constexpr const char *ApplicationServiceName = "org.vidlore.Vidlore";
inline constexpr const char *ApplicationObjectPath = "/org/vidlore/Vidlore";
inline constexpr const char *PrintKey = "vidlore-print";
// True on every hand-over of a watched file: the application lists a file
// only once per version however often it comes (VLHandOverFilter).
inline constexpr const char *HandOverKey = "vidlore-hand-over";

inline constexpr const char *UUIDKey = "uuid";
inline constexpr const char *BookmarkKey = "bookmark";
inline constexpr const char *AutostartKey = "autostart";

using FolderList = QList<QVariantMap>;

// The build number of this build (CMake's VIDLORE_BUILD_NUMBER).
inline qint64 buildNumber()
{
#ifdef VIDLORE_BUILD_NUMBER
    return QByteArray(VIDLORE_BUILD_NUMBER).toLongLong();
#else
    return 1;
#endif
}

} // namespace VLWatchFolderHelperProtocol
