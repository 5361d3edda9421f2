#pragma once

#include "VLIncompleteFilms.h"

#include <QByteArray>

#include <optional>

// One line of the record of incomplete films (VLIncompleteFilms): a film's
// facts, never words, in CBOR as base64 with its CRC-32, so that a damaged
// line spoils no other. Any thread.
class VLIncompleteFilmsLine {
public:
    // Records beyond this many are not read: the file is no list of films.
    static constexpr qsizetype MostFilms = 10000;
    static constexpr qint64 LargestFile = qint64(16) << 20;

    // The line of `film`, its newline with it.
    static QByteArray encode(const VLIncompleteFilms::Film &film);
    // The film of `line` (without its newline); none where its checksum
    // fails or its paths are not absolute.
    static std::optional<VLIncompleteFilms::Film> decode(const QByteArray &line);
};
