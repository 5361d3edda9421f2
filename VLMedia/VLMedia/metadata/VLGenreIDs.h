#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The store's genre identifiers for music videos (kind 6), TV shows (10) and
// movies (9): the numbers of the record's `genreID` key and the MP4 "geID"
// tag. The table is constant; every operation may run on any thread.
class VLGenreIDs {
public:
    using GenreTable = QMap<uint64_t, QString>;

    // {video kind -> {identifier -> name}}.
    static const QMap<int64_t, GenreTable> &genreIDs();
    // The kind's table, or nullopt for a kind without one.
    static std::optional<GenreTable> genreIDsForVideoKind(int64_t videoKind);
    // The identifier whose name equals `name` exactly; 0 when there is none.
    static uint64_t genreIDForString(const QString &name, int64_t videoKind);
};
