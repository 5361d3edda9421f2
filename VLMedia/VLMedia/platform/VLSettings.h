#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The settings domains. The framework shares the application's domain
// ("countryCode", "languageCode", "includeAdultContent"); the watch-folder
// helper has its own. Tests point both at a folder of their own.
class VLSettings {
public:
    static constexpr const char *OrganizationName = "Vidlore";
    static constexpr const char *ApplicationDomain = "Vidlore";
    static constexpr const char *HelperDomain = "VidloreWatchFolderHelper";

    static std::unique_ptr<QSettings> applicationSettings();
    static std::unique_ptr<QSettings> helperSettings();

    // One value of the application's domain, from a cache that is read anew
    // whenever the settings file has been replaced on disk (every write of
    // QSettings replaces it). For paths that read a setting per object, such
    // as every tag record, where a QSettings per call costs more than the work.
    static QVariant applicationValue(const QString &key, const QVariant &defaultValue = {});

    // Keeps every domain in `directory` (INI files) from now on; an empty path
    // returns to the user's configuration folder.
    static void setDirectory(const QString &directory);

private:
    static std::unique_ptr<QSettings> settingsForDomain(const char *domain);
};
