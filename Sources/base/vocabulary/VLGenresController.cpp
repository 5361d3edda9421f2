/*
 * Hands out the store's genre tables by kind of video, lists their names for menus and finds the
 * id that fits a free genre text. The tables are copied from the framework by tableOfKind,
 * genresForVideoKind picks one, and the name list and the id search both start from that choice.
 */
#include "base/vocabulary/VLGenresController.h"

#include "base/text/VLTitleSimilarity.h"

#include <VLMedia/metadata/VLGenreIDs.h>

#include <QCoreApplication>

#include <algorithm>

namespace {

// The store's tables are the framework's; the menus and the genre matching
// read them by kind (9 movies, 10 TV shows, 6 music videos).
VLGenresController::GenreTable tableOfKind(int64_t videoKind)
{
    VLGenresController::GenreTable table;
    // The kind must be one the framework has a table for, because the optional is read directly;
    // the callers here pass 9, 10 and 6.
    const std::optional<VLGenreIDs::GenreTable> genres = VLGenreIDs::genreIDsForVideoKind(videoKind);
    for (auto it = genres->cbegin(); it != genres->cend(); ++it)
        table.insert(qint64(it.key()), it.value());
    return table;
}

} // namespace

VLGenresController::GenreTable VLGenresController::movieGenres()
{
    return tableOfKind(9);
}

VLGenresController::GenreTable VLGenresController::tvShowGenres()
{
    return tableOfKind(10);
}

VLGenresController::GenreTable VLGenresController::musicVideoGenres()
{
    return tableOfKind(6);
}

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
    for (const QString &name : genresForVideoKind(videoKind))
        names.append(QCoreApplication::translate("Localizable", name.toUtf8().constData()));
    // Sorting follows translation, so the order is that of the translated names.
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t VLGenresController::genreIDForGenre(const QString &genre, qint64 videoKind)
{
    const GenreTable table = genresForVideoKind(videoKind);
    double best = 0;
    QString bestName;
    for (const QString &name : table) {
        const double score = similarityToString(genre, name);
        // A strict comparison keeps the first of equal scores, which is the lowest id since the
        // map runs in key order.
        if (score > best) {
            best = score;
            bestName = name;
        }
    }
    // The threshold is a single-precision constant.
    if (best < double(0.95f) || bestName.isNull())
        return 0;
    // Finds the id back from the name; if two ids shared a name, the lowest would be returned.
    return uint64_t(table.key(bestName));
}
