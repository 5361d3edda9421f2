#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The element categories of a release-style file name, numbered as rules
// store them by name.
enum class VLReleaseNameCategory {
    AnimeSeason = 0,
    AnimeSeasonPrefix,
    AnimeTitle,
    AnimeType,
    AnimeYear,
    AudioTerm,
    DeviceCompatibility,
    EpisodeNumber,
    EpisodeNumberAlt,
    EpisodePrefix,
    EpisodeTitle,
    FileChecksum,
    FileExtension,
    FileName,
    Language,
    Other,
    ReleaseGroup,
    ReleaseInformation,
    ReleaseVersion,
    Source,
    Subtitles,
    VideoResolution,
    VideoTerm,
    VolumeNumber,
    VolumePrefix,
};
inline constexpr int VLReleaseNameCategoryCount = 25;

struct VLReleaseNameElement {
    VLReleaseNameCategory category;
    QString value;
    bool operator==(const VLReleaseNameElement &other) const = default;
};

struct VLReleaseNameOptions {
    QString allowedDelimiters = QStringLiteral(" _.&+,|");
    QStringList ignoredStrings;
    bool parseEpisodeNumber = true;
    bool parseEpisodeTitle = true;
    bool parseFileExtension = true;
    bool parseReleaseGroup = true;
};

// Splits a release-style file name ("[Group] Title - 01 [720p][ABCD1234].mkv",
// "Show.Name.S01E02.720p.WEB-DL.x264-GRP.mkv") into categorised elements. Works
// on whole code points, so text outside the basic plane survives. Stateless;
// any thread.
class VLReleaseNameParser {
public:
    static QList<VLReleaseNameElement> parse(const QString &name, const VLReleaseNameOptions &options = {});

    // "anime_season" ... "volume_prefix", as rules spell them
    // ("device_compatiblity" included).
    static QString categoryName(VLReleaseNameCategory category);
    static std::optional<VLReleaseNameCategory> categoryForName(const QString &name);

    // The values of one category in parser order.
    static QStringList values(const QList<VLReleaseNameElement> &elements, VLReleaseNameCategory category);
};
