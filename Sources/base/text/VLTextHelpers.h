#pragma once

#include <QString>
#include <QStringList>

// Small text operations of titles and naming patterns. None keeps state; all
// may be called from any thread.

// Trims spaces and tabs (not line breaks) from both ends and splits at every
// space or tab, dropping empty pieces.
QStringList componentsBySplittingOnWhitespace(const QString &text);

// Each word (delimited by white space or line breaks) with an upper-case first
// letter and the rest in lower case; the delimiters are kept.
QString capitalizedString(const QString &text);

// The words of componentsBySplittingOnWhitespace, joined:
QString camelCaseString(const QString &text); // each capitalised, no separator: "MyMovieTitle"
QString llamaCaseString(const QString &text); // first lower case, the rest capitalised: "myMovieTitle"
QString snakeCaseString(const QString &text); // unchanged, "_"
QString trainCaseString(const QString &text); // unchanged, "-"
QString dotCaseString(const QString &text);   // unchanged, "."

// A title cleaned of file-name noise: split at white space, line breaks and
// . _ " ( ) [ ], joined with single blanks, trimmed of white space, "-" and ":".
QString stringByStandardizingTitle(const QString &text);

// A short description cut from a plot: the longest prefix made of whole
// sentences (ending in . ! ? or ;) that stays within 253 UTF-16 units, the
// last terminator included (so at most 254). Empty when the first sentence is
// longer.
QString taglineFromPlot(const QString &plot);

// "HH:MM:SS" of the whole seconds of `seconds` (truncated).
QString stringForTimeInterval(double seconds);
