#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>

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

    // The application's domain from a copy read again only when its file
    // has changed (a settings object of this process writes when it goes).
    // Cheap enough for every new record.
    static QVariantMap applicationValues();
    static QVariant applicationValue(const QString &key, const QVariant &defaultValue = {});

    // Keeps every domain in `directory` (INI files) from now on; an empty path
    // returns to the user's configuration folder.
    static void setDirectory(const QString &directory);

private:
    static std::unique_ptr<QSettings> settingsForDomain(const char *domain);
};
