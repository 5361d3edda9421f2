#pragma once

#include <QString>
#include <QUrl>

class VLJob;

// The check a finished job's output passes before its sources may go to the
// Trash: the file is there, it is a whole MP4 file whose tracks open, and
// each video and audio track ends where its source track does within a
// second. Reads the file's structure only, never its samples. Any thread.
class VLOutputReadBack {
public:
    // "" when the output is whole; else what is wrong with it: the missing
    // output by its name, any other fault by the source it was made of.
    static QString problem(const QUrl &output, const VLJob &job);
};
