/*
 * Maps genre names to numeric IDs for films, TV shows and music videos. A video kind picks one
 * fixed table; from it come either the translated names in sorted order or the ID whose name best
 * resembles a given text. Nothing is kept between calls: each one builds its table anew from the
 * constant arrays below.
 */
#include "core/vocabulary/VLGenresController.h"

#include "core/text/VLTitleSimilarity.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace {

using Entry = std::pair<qint64, const char *>;

const Entry kMovieGenres[] = {
    {4401, "Action & Adventure"}, {4402, "Anime"}, {4403, "Classics"}, {4404, "Comedy"},
    {4405, "Documentary"}, {4406, "Drama"}, {4407, "Foreign"}, {4408, "Horror"},
    {4409, "Independent"}, {4410, "Kids & Family"}, {4411, "Musicals"}, {4412, "Romance"},
    {4413, "Sci-Fi & Fantasy"}, {4414, "Short Films"}, {4415, "Special Interest"}, {4416, "Thriller"},
    {4417, "Sports"}, {4418, "Western"}, {4419, "Urban"}, {4420, "Holiday"},
    {4421, "Made for TV"}, {4422, "Concert Films"}, {4423, "Music Documentaries"}, {4424, "Music Feature Films"},
    {4425, "Japanese Cinema"}, {4426, "Jidaigeki"}, {4427, "Tokusatsu"}, {4428, "Korean Cinema"},
};

const Entry kTVShowGenres[] = {
    {4000, "Comedy"}, {4001, "Drama"}, {4002, "Animation"}, {4003, "Action & Adventure"},
    {4004, "Classic"}, {4005, "Kids"}, {4006, "Nonfiction"}, {4007, "Reality TV"},
    {4008, "Sci-Fi & Fantasy"}, {4009, "Sports"}, {4010, "Teens"}, {4011, "Latino TV"},
};

const Entry kMusicVideoGenres[] = {
    {1602, "Blues"}, {1603, "Comedy"}, {1604, "Children\u2019s Music"}, {1605, "Classical"},
    {1606, "Country"}, {1607, "Electronic"}, {1608, "Holiday"}, {1609, "Opera"},
    {1610, "Singer/Songwriter"}, {1611, "Jazz"}, {1612, "Latino"}, {1613, "New Age"},
    {1614, "Pop"}, {1615, "R&B/Soul"}, {1616, "Soundtrack"}, {1617, "Dance"},
    {1618, "Hip-Hop/Rap"}, {1619, "World"}, {1620, "Alternative"}, {1621, "Rock"},
    {1622, "Christian & Gospel"}, {1623, "Vocal"}, {1624, "Reggae"}, {1625, "Easy Listening"},
    {1626, "Podcasts"}, {1627, "J-Pop"}, {1628, "Enka"}, {1629, "Anime"},
    {1630, "Kayokyoku"}, {1631, "Disney"}, {1632, "French Pop"}, {1633, "German Pop"},
    {1634, "German Folk"},
};

// A row added or dropped by accident stops the build here; change the count together with its
// array.
static_assert(std::size(kMovieGenres) == 28);
static_assert(std::size(kTVShowGenres) == 12);
static_assert(std::size(kMusicVideoGenres) == 33);

template <size_t N>
VLGenresController::GenreTable tableOf(const Entry (&entries)[N])
{
    VLGenresController::GenreTable table;
    for (const auto &[identifier, name] : entries)
        table.insert(identifier, QString::fromUtf8(name));
    return table;
}

} // namespace

VLGenresController::GenreTable VLGenresController::movieGenres()
{
    return tableOf(kMovieGenres);
}

VLGenresController::GenreTable VLGenresController::tvShowGenres()
{
    return tableOf(kTVShowGenres);
}

VLGenresController::GenreTable VLGenresController::musicVideoGenres()
{
    return tableOf(kMusicVideoGenres);
}

// Kind 10 selects TV shows and 6 music videos; any other value, 0 included, falls through to
// films.
VLGenresController::GenreTable VLGenresController::genresForVideoKind(qint64 videoKind)
{
    if (videoKind == 10)
        return tvShowGenres();
    if (videoKind == 6)
        return musicVideoGenres();
    return movieGenres();
}

QStringList VLGenresController::genreNamesForVideoKind(qint64 videoKind)
{
    QStringList names;
    // translate() returns the source text when there is no translation, so such a name stays in
    // English.
    for (const QString &name : genresForVideoKind(videoKind))
        names.append(QCoreApplication::translate("Localizable", name.toUtf8().constData()));
    // Sorted after translation, so the order follows the translated text; QString compares code
    // units here, not by locale rules.
    std::sort(names.begin(), names.end());
    return names;
}

// The kind matters even for an exact name: "Comedy" gives 4404 for films, 4000 for kind 10 and
// 1603 for kind 6. Returns 0 when nothing is close enough; no table uses 0 as an ID.
uint64_t VLGenresController::genreIDForGenre(const QString &genre, qint64 videoKind)
{
    const GenreTable table = genresForVideoKind(videoKind);
    double best = 0;
    QString bestName;
    for (const QString &name : table) {
        const double score = similarityToString(genre, name);
        // Strictly greater: of two equal scores the name met first stays.
        if (score > best) {
            best = score;
            bestName = name;
        }
    }
    // The threshold is a single-precision constant.
    if (best < double(0.95f) || bestName.isNull())
        return 0;
    // Looking the ID up by name is unambiguous because no name occurs twice within one table.
    return uint64_t(table.key(bestName));
}
