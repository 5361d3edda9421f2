#pragma once

#include <QCborArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class VLJob;

// What the user changed in a video's track list, as the saved list keeps it:
// each track of the plan with its name, language, whether it is the one
// played, its subtitle and video settings and its references, the subtitle
// files attached to it, and by their absence the tracks removed. A restored
// video plans its job afresh; the edits are then laid over that plan.
//
// A track is known by its source file, its id there, its kind and its
// codec. Tracks are removed again only when every saved track was found in
// the new plan (the file and the preset make the same plan); otherwise what
// was found keeps its edits and the rest of the plan stays as planned.
//
// Used where the job's track list may be changed: before the video is
// listed, or on the main thread.
class VLVideoTrackEdits {
public:
    static QCborArray encodeTracks(const VLJob &job);
    // The subtitle files attached to the job.
    static QList<QUrl> attachedSubtitleFiles(const VLJob &job);
    // Lays the saved tracks over the job's plan (its files attached first);
    // the saved tracks the plan no longer has, named for the user.
    static QStringList apply(const QCborArray &tracks, VLJob &job);
    // Calls `changed` whenever a track the saved list keeps is edited; the
    // connections end with `context` or when disconnected.
    static QList<QMetaObject::Connection> observe(const VLJob &job, QObject *context, const std::function<void()> &changed);
};
