/*
 * Offers the public functions around release name parsing: the parse itself, the translation
 * between categories and their rule names, and the selection of values by category. Parsing is
 * handed to a scanner created for that one call, so calls share no state.
 */
#include "rules/releasename/VLReleaseNameParser.h"

#include "rules/releasename/VLReleaseNameScanner.h"

namespace {

// Indexed by the enum value, so the order must follow VLReleaseNameCategory exactly. A new
// category needs its name at the same place and a higher VLReleaseNameCategoryCount.
const char *const kCategoryNames[VLReleaseNameCategoryCount] = {
    "anime_season",   "anime_season_prefix", "anime_title",         "anime_type",      "anime_year",
    "audio_term",     "device_compatiblity", "episode_number",      "episode_number_alt", "episode_prefix",
    "episode_title",  "file_checksum",       "file_extension",      "file_name",       "language",
    "other",          "release_group",       "release_information", "release_version", "source",
    "subtitles",      "video_resolution",    "video_term",          "volume_number",   "volume_prefix",
};

} // namespace

// The category must be one of the enumerators; the index is not checked.
QString VLReleaseNameParser::categoryName(VLReleaseNameCategory category)
{
    return QString::fromLatin1(kCategoryNames[int(category)]);
}

// The spelling and case must match exactly; other names give no category.
std::optional<VLReleaseNameCategory> VLReleaseNameParser::categoryForName(const QString &name)
{
    for (int i = 0; i < VLReleaseNameCategoryCount; ++i)
        if (name == QLatin1StringView(kCategoryNames[i]))
            return VLReleaseNameCategory(i);
    return std::nullopt;
}

QStringList VLReleaseNameParser::values(const QList<VLReleaseNameElement> &elements, VLReleaseNameCategory category)
{
    QStringList result;
    for (const VLReleaseNameElement &element : elements)
        if (element.category == category)
            result.append(element.value);
    return result;
}

QList<VLReleaseNameElement> VLReleaseNameParser::parse(const QString &name, const VLReleaseNameOptions &options)
{
    return VLReleaseNameScanner(options).parse(name);
}
