#pragma once

#include <VLMedia/platform/VLError.h>

#include <QString>

class VLChapterTrack;

// Readers of the three chapter-file forms a user can import. Each appends the
// chapters it reads to `into` through VLChapterTrack::addChapterWithTimestamp
// and answers whether it added at least one. A chapter whose time does not
// parse or lies before the movie is skipped with a warning naming the file
// and line. Errors are set only when the file cannot be read or parsed; the
// XML forms are read as a stream, and one nested deeper than 64 levels does
// not parse.
class VLChapterFileReader {
public:
    // XML <chapterInfo><chapters><chapter name="..." time="hh:mm:ss.mmm"/>.
    static bool readChapterInfo(const QString &path, VLChapterTrack &into, VLError *error);
    // Matroska chapter XML: every /Chapters/EditionEntry/ChapterAtom in
    // document order, its ChapterTimeStart and first ChapterString; nested
    // atoms are not read.
    static bool readMatroska(const QString &path, VLChapterTrack &into, VLError *error);
    // Text in any encoding uchardet recognises: OGM pairs
    // "CHAPTERnn=time" / "CHAPTERnnNAME=title", or lines "hh:mm:ss.mmm title".
    static bool readText(const QString &path, VLChapterTrack &into, VLError *error);
};
