#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

// The online store's genre ids with their English names, per kind of video:
// movies (4401-4428), TV shows (4000-4011) and music videos (1602-1634).
// Class operations only; every table is made anew on each call. Any thread.
class VLGenresController {
public:
    using GenreTable = QMap<qint64, QString>;

    static GenreTable movieGenres();
    static GenreTable tvShowGenres();
    static GenreTable musicVideoGenres();
    // 10 the TV-show genres, 6 the music-video genres, any other kind the
    // movie genres.
    static GenreTable genresForVideoKind(qint64 videoKind);
    // The kind's names, translated, in plain (character code) order.
    static QStringList genreNamesForVideoKind(qint64 videoKind);
    // The id of the table name most similar to the text (title similarity),
    // when that similarity is at least 0.95; 0 otherwise.
    static uint64_t genreIDForGenre(const QString &genre, qint64 videoKind);
};
