/*
 * Checks the rules that enable menu commands as pure functions, with no window or controller.
 * Small helpers build the facts of a video and the state of the window, a table pairs a command
 * and a state with the expected answer, and the remaining tests cover the pause title and the
 * files to reveal. Fields a helper does not set keep the defaults of State and VideoFacts, so each
 * case shows just what matters to it.
 */
#include "ui/mainwindow/VLCommandValidation.h"

#include <gtest/gtest.h>



using namespace VLCommandValidation;

namespace {

// The status is part of both paths: 5 gives source5.mkv and output5.m4v. Two calls with the same
// status therefore yield equal URLs, which the reveal test relies on to name its expected results.
VideoFacts video(int64_t status, bool editable = true, bool hasTrack = false)
{
    VideoFacts facts;
    facts.status = status;
    facts.editable = editable;
    facts.hasTrack = hasTrack;
    facts.fileURL = QUrl::fromLocalFile(QStringLiteral("/videos/source%1.mkv").arg(status));
    facts.outputURL = QUrl::fromLocalFile(QStringLiteral("/videos/output%1.m4v").arg(status));
    return facts;
}

// One row of the table; the name is printed when the row fails.
struct Case {
    const char *name;
    Command command;
    State state;
    bool enabled;
};

State selecting(QList<VideoFacts> selected, bool queueVisible = false)
{
    State state;
    state.selected = std::move(selected);
    // Counts one video more than is selected, so the list is not empty even for an empty
    // selection. The case "next video in a list" needs that. The count is taken from the state
    // because the parameter has been moved from.
    state.arrangedCount = int(state.selected.size()) + 1;
    state.queueVisible = queueVisible;
    return state;
}

// Still has the status of a new video, yet Stop applies to it even with the pending list visible.
VideoFacts waitingToStart()
{
    VideoFacts facts = video(0);
    facts.startWaits = true;
    return facts;
}

// Fills the pending list and leaves the selection empty, for Start with the queue hidden.
State pending(QList<VideoFacts> videos)
{
    State state;
    state.pending = std::move(videos);
    return state;
}

} // namespace

TEST(CommandValidation, FollowsTheTable)
{
    State noVideos;
    State processing;
    processing.processingCount = 1;
    State sheet;
    sheet.sheetOpen = true;

    // The status runs from 0 for new and 1 for queued through 2, 3 and 4 for running to 5
    // finished, 6 failed and 7 stopped. Mixed selections show which commands need one fitting
    // video and which need all of them: refresh is enabled with one of two editable, while find,
    // and Start on the pending list, are disabled as soon as one video is loading. With the queue
    // visible, Start looks at the selected videos instead.
    const Case cases[] = {
        {"add without a sheet", Command::Add, noVideos, true},
        {"add while the open panel shows", Command::Add, sheet, false},
        {"start with no pending videos", Command::Start, noVideos, false},
        {"start with editable new videos", Command::Start, pending({video(0), video(0)}), true},
        {"start while one lookup runs", Command::Start, pending({video(0), video(0, false)}), false},
        {"start a failed video", Command::Start, selecting({video(6)}, true), true},
        {"start a stopped video", Command::Start, selecting({video(7)}, true), true},
        {"start a finished video", Command::Start, selecting({video(5)}, true), false},
        {"start a failed video being read again", Command::Start, selecting({video(6, false)}, true), false},
        {"pause with nothing processing", Command::Pause, noVideos, false},
        {"pause while processing", Command::Pause, processing, true},
        {"stop with the pending list visible", Command::Stop, selecting({video(2)}, false), false},
        {"stop in the queue on a running video", Command::Stop, selecting({video(2)}, true), true},
        {"stop on a Start that waits for its drive", Command::Stop, selecting({waitingToStart()}, false), true},
        {"stop in the queue on finished videos", Command::Stop, selecting({video(5), video(6)}, true), false},
        {"stop in the queue on a queued and a finished one", Command::Stop, selecting({video(5), video(1)}, true), true},
        {"refresh on an editable new video", Command::RefreshMetadata, selecting({video(0)}), true},
        {"refresh while loading", Command::RefreshMetadata, selecting({video(0, false)}), false},
        {"refresh on a queued video", Command::RefreshMetadata, selecting({video(1)}), false},
        {"refresh with one of two editable", Command::RefreshMetadata, selecting({video(0, false), video(0)}), true},
        {"refresh with nothing selected", Command::RefreshMetadata, selecting({}), false},
        {"stop loading while loading", Command::StopLoadingMetadata, selecting({video(0, false)}), true},
        {"stop loading when editable", Command::StopLoadingMetadata, selecting({video(0)}), false},
        {"stop loading on a finished video", Command::StopLoadingMetadata, selecting({video(5, false)}), false},
        {"show file of a finished and a pending video", Command::ShowFile, selecting({video(5), video(0)}), true},
        {"show file of running videos only", Command::ShowFile, selecting({video(2), video(3), video(4)}), false},
        {"show file of a running and a failed video", Command::ShowFile, selecting({video(3), video(6)}), true},
        {"show file of a queued video", Command::ShowFile, selecting({video(1)}), true},
        {"show track without a library track", Command::ShowTrack, selecting({video(0)}), false},
        {"show track with one", Command::ShowTrack, selecting({video(0), video(5, true, true)}), true},
        {"previous video in an empty list", Command::PreviousVideo, noVideos, false},
        {"next video in a list", Command::NextVideo, selecting({}), true},
        {"select all videos in an empty list", Command::SelectAllVideos, noVideos, false},
        {"remove with nothing selected", Command::Remove, selecting({}), false},
        {"remove a running video", Command::Remove, selecting({video(2)}), true},
        {"find on editable new videos", Command::PerformFindPanelAction, selecting({video(0), video(0)}), true},
        {"find with one loading", Command::PerformFindPanelAction, selecting({video(0), video(0, false)}), false},
        {"find on a finished video", Command::PerformFindPanelAction, selecting({video(5)}), false},
        {"find with nothing selected", Command::PerformFindPanelAction, selecting({}), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isEnabled(c.command, c.state), c.enabled) << c.name;

    // The rest is always enabled, even with no video at all.
    for (Command command : {Command::SelectAll, Command::ToggleQueue, Command::ToggleSidebar, Command::SwitchSidebar,
                            Command::ShowDetails, Command::ShowMetaData, Command::ShowChapters, Command::ShowTracks,
                            Command::ZoomIn, Command::ZoomOut})
        EXPECT_TRUE(isEnabled(command, noVideos)) << int(command);
}

TEST(CommandValidation, PauseTitleFollowsThePauseStateOnly)
{
    // The title names what the command does next, so it reads Resume while paused.
    EXPECT_EQ(pauseTitle(true), QStringLiteral("Resume"));
    EXPECT_EQ(pauseTitle(false), QStringLiteral("Pause"));
}

TEST(CommandValidation, ShowFileRevealsOutputsOfFinishedAndSourcesOfTheOthers)
{
    VideoFacts noFile = video(0);
    // A video with an empty URL is left out of the result, not passed on as an empty entry.
    noFile.fileURL = QUrl();
    // Nine videos give five locations in the order of the input: the output for status 5, the
    // source for 0, 1, 6 and 7, and nothing for the running 2, 3 and 4 or the one without a file.
    const QList<QUrl> urls = locationsToReveal({video(5), video(0), video(2), video(3), video(4), video(1), video(6),
                                                video(7), noFile});
    EXPECT_EQ(urls, (QList<QUrl>{video(5).outputURL, video(0).fileURL, video(1).fileURL, video(6).fileURL,
                                 video(7).fileURL}));
}
