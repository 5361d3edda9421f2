/*
 * Looks up the settings of the online services by service and key, falling back to a table of
 * built-in defaults. value() is the base on which url() and secret() rest; setValue() writes under
 * the same key names, so what it stores takes the place of the default. The transfer timeout
 * belongs to no service and has its own key and fallback.
 */
#include "services/VLServiceSettings.h"

#include "services/VLServiceKeys.h"
#include "services/json/VLNumberRange.h"

#include <VLMedia/platform/VLSettings.h>

#include <QFile>

#include <cstring>

namespace {

// Holds bare pointers, so the texts must outlive the table, as string literals do.
struct Default {
    const char *service;
    const char *key;
    const char *value;
};

// Service and key together identify an entry, and the first match wins. Whether an address ends in
// "/" matters here, because url() takes that as the mark of a folder.
const Default Defaults[] = {
    {VLServiceSettings::TheMovieDB, "BaseURL", "https://api.themoviedb.org/3/"},
    {VLServiceSettings::TheMovieDB, "ImagesBaseURL", "https://image.tmdb.org/t/p/"},
    {VLServiceSettings::TheMovieDB, "ApiKey", VIDLORE_TMDB_API_KEY},
    {VLServiceSettings::TheMovieDB, "WebDomain", "www.themoviedb.org"},
    {VLServiceSettings::TheTVDB, "BaseURL", "https://api.thetvdb.com/"},
    {VLServiceSettings::TheTVDB, "ImagesBaseURL", "https://artworks.thetvdb.com/banners/"},
    {VLServiceSettings::TheTVDB, "ApiKey", VIDLORE_TVDB_API_KEY},
    {VLServiceSettings::TheTVDB, "WebAddress", "https://thetvdb.com"},
    {VLServiceSettings::OpenSubtitles, "BaseURL", "https://api.opensubtitles.org/xml-rpc"},
    {VLServiceSettings::ChapterDb, "BaseURL", "https://www.chapterdb.org/chapters/"},
    {VLServiceSettings::ChapterDb, "ApiKey", VIDLORE_CHAPTERDB_API_KEY},
    {VLServiceSettings::IMVDb, "BaseURL", "https://imvdb.com/api/v1/"},
    {VLServiceSettings::ITunesStore, "BaseURL", "https://itunes.apple.com/"},
    {VLServiceSettings::AppleTV, "BaseURL", "https://uts-api.itunes.apple.com/"},
    {VLServiceSettings::CloudDatabase, "BaseURL", "https://api.apple-cloudkit.com/"},
    {VLServiceSettings::CloudDatabase, "Container", ""},
    {VLServiceSettings::CloudDatabase, "Environment", "production"},
    {VLServiceSettings::CloudDatabase, "ApiToken", VIDLORE_CLOUD_API_TOKEN},
};

// For TheTVDB and BaseURL this gives "Services/TheTVDB/BaseURL".
QString settingsKey(const char *service, const char *key)
{
    return QStringLiteral("Services/%1/%2").arg(QLatin1String(service), QLatin1String(key));
}

// Compares the characters, since equal literals need not share an address. An unknown pair gives a
// null string.
QString defaultValue(const char *service, const char *key)
{
    for (const Default &d : Defaults) {
        if (std::strcmp(d.service, service) == 0 && std::strcmp(d.key, key) == 0)
            return QString::fromUtf8(d.value);
    }
    return {};
}

// setValue() restricts the settings file for these two names only. A secret under a new key name
// has to be added here.
bool isSecretKey(const char *key)
{
    return std::strcmp(key, "ApiKey") == 0 || std::strcmp(key, "ApiToken") == 0;
}

} // namespace

namespace VLServiceSettings {

QString value(const char *service, const char *key)
{
    // From the copy renewed when the file changes: every lookup reads a few
    // of these, and a settings object per read parsed the file each time.
    const QVariant stored = VLSettings::applicationValue(settingsKey(service, key));
    // Any stored value wins, even an empty one; the default applies only when nothing is stored.
    return stored.isValid() ? stored.toString() : defaultValue(service, key);
}

QUrl url(const char *service, const char *key)
{
    // OpenSubtitles' default does not end in "/", so its address is left alone. The path is read
    // encoded and set in tolerant mode, so "a%20b" becomes "a%20b/" and not "a%2520b/".
    QUrl url(value(service, key));
    // An address whose default names a folder names one when set too:
    // "http://host/tvdb" is taken as "http://host/tvdb/", so the requests'
    // paths go under it, not beside it.
    if (!url.isEmpty() && defaultValue(service, key).endsWith(QLatin1Char('/'))
        && !url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/'), QUrl::TolerantMode);
    return url;
}

VLSecret secret(const char *service, const char *key)
{
    return VLSecret(value(service, key));
}

void setValue(const char *service, const char *key, const QString &text)
{
    const auto settings = VLSettings::applicationSettings();
    settings->setValue(settingsKey(service, key), text);
    // Writes the file out now, because the permissions below can only be set on a file that
    // exists.
    settings->sync();
    if (isSecretKey(key) && !settings->fileName().isEmpty())
        QFile::setPermissions(settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

// A stored 2.5 gives 2500. Text that is no number, zero, a negative value or a result integer()
// does not accept gives 60000.
int transferTimeoutMs()
{
    bool ok = false;
    const double seconds = VLSettings::applicationValue(QStringLiteral("Services/TransferTimeout")).toDouble(&ok);
    const std::optional<int> milliseconds = ok && seconds > 0 ? VLNumberRange::integer<int>(seconds * 1000) : std::nullopt;
    return milliseconds.value_or(60000);
}

} // namespace VLServiceSettings
