#pragma once

#include "services/http/VLSecret.h"

#include <QString>
#include <QUrl>

// The online services' settings, one group "Services/<Name>/" per service in
// the application's settings domain. Addresses default to the services'
// public ones, keys to what the build was given (empty otherwise). Read at
// every call, so tests and the probe may change them. Any thread.
namespace VLServiceSettings {
// Names of the groups.
inline constexpr const char *TheMovieDB = "TheMovieDB";
inline constexpr const char *TheTVDB = "TheTVDB";
inline constexpr const char *OpenSubtitles = "OpenSubtitles";
inline constexpr const char *ChapterDb = "ChapterDb";
inline constexpr const char *IMVDb = "IMVDb";
inline constexpr const char *ITunesStore = "ITunesStore";
inline constexpr const char *AppleTV = "AppleTV";
inline constexpr const char *CloudDatabase = "CloudDatabase";

QString value(const char *service, const char *key);
// An address; one whose default is a folder (".../3/") always ends with "/".
QUrl url(const char *service, const char *key);
VLSecret secret(const char *service, const char *key);
// Stores a value; a group that holds a key or token is kept in a file only
// its owner can read (mode 0600).
void setValue(const char *service, const char *key, const QString &value);
// "Services/TransferTimeout" in seconds (default 60), as milliseconds.
int transferTimeoutMs();
} // namespace VLServiceSettings
