#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

class VLVideo;

// What one grid item shows of its video, read on the main thread when the
// item is painted.
struct VLGridItemState {
    bool hasVideo = false;
    int64_t status = 0;        // the job's status, -1 without a job
    bool jobHasError = false;
    bool movieHasError = false;
    bool startFailed = false;  // the video's error text says why it did not start
    bool startWaits = false;   // its Start waits for the destination's drive (the subtitle names it)
    bool editable = true;
    bool paused = false;       // a running job the queue's pause holds
    int64_t videoKind = 0;
    double fraction = 0;       // fraction completed of the job's progress
    double timeLeft = 978307200.0;
    QImage artwork;            // the artwork, or the placeholder of the kind
    QString title;
    QString subtitle;

    static VLGridItemState fromVideo(const std::shared_ptr<VLVideo> &video);

    // The grid's title: the show of a TV show that has one, else the name.
    static QString imageTitle(const VLVideo &video);
    // What the item shows and a screen reader says: the title, or the file's
    // name while there is none.
    static QString displayTitle(const VLVideo &video);
    // "Season 2, Episode 5" for a TV show with numbers, else the release year.
    static QString imageSubtitle(const VLVideo &video);
    // The record's artwork, else the placeholder image of the video kind.
    static QImage imageRepresentation(const VLVideo &video);
    // "Movie", "TVShow" (kind 10) or "Music" (kind 6), drawn once.
    static QImage placeholderImage(int64_t videoKind);
    // What a screen reader hears after the title: subtitle and status (a
    // Start or a run that waits names the drive's folder, after "Paused"
    // while the queue's pause holds it).
    static QString accessibleDescription(const VLVideo &video);
    // Whether the video's job runs (processing, optimizing or adding to the
    // library) and is paused, whether or not a drive holds it too: what the
    // item and a screen reader say of the pause, on every route to it.
    static bool isPaused(const VLVideo &video);
    // "Paused" for a running job that is paused.
    static QString statusText(int64_t status, bool editable, bool paused = false);
    // Why the video failed or did not start: its error text, a finished
    // job's error, or for a pending video the error met opening the file;
    // "" when there is none.
    static QString errorText(const VLVideo &video);
    // The item's tool tip: the source file, and below it the error text.
    static QString toolTip(const VLVideo &video);
};
