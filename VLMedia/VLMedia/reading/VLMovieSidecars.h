#pragma once

#include <QString>

#include <memory>

class VLChapterTrack;
class VLMetaData;

// The sidecar files a movie takes tags and chapters from when it opens: the
// information files of a DVD-Video title set beside its "VTS_nn_m.VOB", or
// the programme and recording files of an EyeTV recording's ".mpg".
class VLMovieSidecars {
public:
    // Applies the DVD-Video rule when the file name matches, else the EyeTV
    // rule; other files are left alone.
    static void apply(const QString &firstPath, VLMetaData &metadata, std::shared_ptr<VLChapterTrack> &chapters);

    // The title set's disc numbers, name, short description, episode number
    // and chapters; false when the file name is no title-set VOB.
    static bool applyDVDTitleSet(const QString &path, VLMetaData &metadata, std::shared_ptr<VLChapterTrack> &chapters);
    // Merges the ".eyetvp" files of the folder and the ".eyetvr" of the
    // recording; false when the file is no ".mpg" in an ".eyetv" folder.
    static bool applyEyeTVRecording(const QString &path, VLMetaData &metadata);

    // The provider identifier as a name: cut at its first NUL, trailing
    // blanks removed (disc authoring pads it with either).
    static QString providerName(const QString &providerId);
};
