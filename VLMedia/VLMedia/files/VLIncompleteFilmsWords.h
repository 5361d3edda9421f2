#pragma once

#include "VLIncompleteFilms.h"

#include <QString>

// The fixed words in which a film told incomplete is told (VLIncompleteFilms),
// made from its record's facts alone. Any thread.
class VLIncompleteFilmsWords {
public:
    // Why `film` is told, in plain words, naming it.
    static QString why(const VLIncompleteFilms::Film &film);
    // Why a film on a drive that numbers its files anew at each mount stays
    // told.
    static QString numbersChange();
};
