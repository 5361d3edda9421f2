#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>

// The main window's commands and when each is enabled. The facts are read
// from the videos once per update so the rules below stay plain functions of
// them.
namespace VLCommandValidation {

enum class Command {
    Add,
    Start,
    Pause,
    Stop,
    RefreshMetadata,
    StopLoadingMetadata,
    ShowFile,
    ShowTrack,
    PreviousVideo,
    NextVideo,
    SelectAllVideos,
    SelectAll,
    Remove,
    ToggleQueue,
    ToggleSidebar,
    SwitchSidebar,
    ShowDetails,
    ShowMetaData,
    ShowChapters,
    ShowTracks,
    ZoomIn,
    ZoomOut,
    PerformFindPanelAction,
};
constexpr int CommandCount = 23;

// What a rule needs to know of one video; status is its job's, -1 without a job.
struct VideoFacts {
    int64_t status = 0;
    bool editable = true;
    bool hasTrack = false;
    bool startWaits = false; // its Start waits for the destination's drive
    QUrl fileURL;
    QUrl outputURL;
};

struct State {
    QList<VideoFacts> selected;   // in selection order
    QList<VideoFacts> pending;    // every video with status 0
    int processingCount = 0;      // status 1 to 4
    int arrangedCount = 0;        // the visible list
    bool queueVisible = false;
    bool paused = false;
    bool sheetOpen = false;
};

bool isEnabled(Command command, const State &state);
// The Pause menu item's title, set whether or not it is enabled.
QString pauseTitle(bool paused);
// What showFile: reveals: the output of a finished video, the source of a
// new, queued, failed or cancelled one, nothing for a running one.
QList<QUrl> locationsToReveal(const QList<VideoFacts> &selected);

} // namespace VLCommandValidation
