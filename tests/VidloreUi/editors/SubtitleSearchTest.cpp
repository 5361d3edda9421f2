/*
 * Runs the subtitle search of the tracks editor against a fake subtitle service, from the text
 * first offered to the track attached to the job. Opening the popover sends a search; choosing a
 * row and confirming sends a download, which on success adds a text track and closes the popover,
 * and on failure leaves it open for another choice. The calls recorded by the service show what
 * was really sent.
 */
#include "../../Vidlore/services/opensubtitles/OpenSubtitlesTestSupport.h"
#include "../mainwindow/UiTestSupport.h"

#include "ui/editors/search/VLSubtitleSearchViewController.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLPopUpButton.h"
#include "TestSupport.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using vltest::FakeSubtitleService;
using vltest::xmlrpc::Call;

TEST(SubtitleSearchText, SeriesAndEpisodeOrName)
{
    struct Case {
        const char *name;
        qint64 kind;
        const char *show;
        quint64 season;
        quint64 episode;
        const char *expected;
    };
    // Season and episode are padded to two digits but not cut, so 2 and 5 give S02E05 while 12 and
    // 104 give S12E104. If either is 0 only the show is left. An episode without a show gives an
    // empty text even though it has a name, and a movie uses its name and ignores the other
    // fields.
    const Case cases[] = {
        {"Pilot", VLVideoKindTVShow, "Show", 2, 5, "Show S02E05"},
        {"Pilot", VLVideoKindTVShow, "Show", 0, 5, "Show"},
        {"Pilot", VLVideoKindTVShow, "Show", 2, 0, "Show"},
        {"Pilot", VLVideoKindTVShow, "", 2, 5, ""},
        {"Alpha Movie", VLVideoKindMovie, "Show", 2, 5, "Alpha Movie"},
        {"Clip", VLVideoKindTVShow, "Long Show", 12, 104, "Long Show S12E104"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VLSubtitleSearchViewController::initialText(QString::fromUtf8(c.name), c.kind,
                                                              QString::fromUtf8(c.show), c.season, c.episode),
                  QString::fromUtf8(c.expected))
            << c.expected;
    }
}

// Each test starts with one selected video, an episode of "Show" with season 2 and episode 5, in a
// visible tracks editor. The service finds one subtitle for any search; a test adds its own answer
// for the download.
class SubtitleSearchTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        hub = std::make_unique<VLSelectionHub>(controller.get());
        addVideo(QStringLiteral("episode.mp4"));
        const auto record = videos.first()->metaData();
        record->setVideoKind(VLVideoKindTVShow);
        record->setShow(QStringLiteral("Show"));
        record->setSeasonNumber(2);
        record->setEpisodeNumber(5);
        select({0});
        editor = std::make_unique<VLTracksViewController>(hub.get());
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get(), vltest::remainingMs()));
        service.on(QStringLiteral("SearchSubtitles"), [](const Call &) {
            return FakeSubtitleService::searchReply(QVariantList{vltest::subtitleEntry(QStringLiteral("7"))});
        });
    }
    void TearDown() override
    {
        // Reverse order of creation: the editor holds the hub's raw pointer and the hub the
        // controller's.
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }

    // Goes through the editor's own button. A missing popover is only recorded here, because
    // ASSERT cannot be used in a function that returns a value; callers assert the pointer.
    VLSubtitleSearchViewController *open()
    {
        editor->searchButton()->click();
        auto *popover = editor->findChild<VLSubtitleSearchViewController *>();
        EXPECT_TRUE(popover);
        return popover;
    }

    // Counts by the codec of each track's destination, not its source; every comparison adds 0 or
    // 1.
    int textTracks() const
    {
        int count = 0;
        for (const auto &track : videos.first()->job()->tracks())
            count += track->destination()->codec_id() == VLTracksViewController::CodecTimedText;
        return count;
    }

    // The settings are built from the service's server, so the service has to be declared first.
    FakeSubtitleService service;
    vltest::OpenSubtitlesSettings settings{service.server};
    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLTracksViewController> editor;
};

TEST_F(SubtitleSearchTest, AChosenSubtitleIsDownloadedAndAttached)
{
    service.on(QStringLiteral("DownloadSubtitles"),
               [](const Call &) { return FakeSubtitleService::downloadReply(vltest::sampleSubtitle()); });
    VLSubtitleSearchViewController *popover = open();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->searchTerm()->text(), QStringLiteral("Show S02E05"));
    EXPECT_EQ(popover->searchLanguage()->selectedObject().toString(), QStringLiteral("en"));
    EXPECT_EQ(popover->tableView()->accessibleName(), QStringLiteral("Results"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    const QList<Call> searches = service.calls(QStringLiteral("SearchSubtitles"));
    ASSERT_EQ(searches.size(), 1);
    // The search criteria are the first entry of the list in the call's second parameter. The
    // menu's "en" goes out as the three-letter "eng".
    EXPECT_EQ(searches.first().parameters.value(1).toList().value(0).toMap(),
              (QVariantMap{{"sublanguageid", "eng"}, {"query", "Show S02E05"}}));
    ASSERT_EQ(popover->tableView()->rowCount(), 1);

    EXPECT_FALSE(popover->okButton()->isEnabled());
    // The disabled button would swallow a click, so ok() is called directly to show that it also
    // does nothing by itself without a chosen row.
    popover->ok();
    EXPECT_TRUE(service.calls(QStringLiteral("DownloadSubtitles")).isEmpty()) << "nothing chosen";

    ASSERT_EQ(textTracks(), 0);
    QPointer<VLSubtitleSearchViewController> closing(popover);
    popover->tableView()->selectRow(0);
    popover->okButton()->click();
    // A download counts as fetching just as a search does.
    EXPECT_TRUE(popover->isFetchingResults());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("closing.isNull()"), [&] { return closing.isNull(); }));
    // No wait is needed: the track has to be attached by the time the popover is gone.
    EXPECT_EQ(textTracks(), 1);
    // The editor sees the new track through the job's track list.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem( int(videos.first()->job()->tracks().size()) - 1, (\"encoding\"))) != nullptr"), [&] {
        // The new track is the last one, so its index is the number of tracks less one. The view
        // stays null until the outline has a row for that track.
        return editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem(
                   int(videos.first()->job()->tracks().size()) - 1, QStringLiteral("encoding")))
               != nullptr;
    }));
}

TEST_F(SubtitleSearchTest, AFailedDownloadKeepsThePopoverOpenAndIdle)
{
    // The reply carries only a failing status and no subtitle data.
    service.on(QStringLiteral("DownloadSubtitles"), [](const Call &) {
        return FakeSubtitleService::reply(QVariantMap{{QStringLiteral("status"), QStringLiteral("407 Download limit reached")}});
    });
    VLSubtitleSearchViewController *popover = open();
    ASSERT_TRUE(popover);
    // Waiting for the row as well as for the idle state ensures there is something to select.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("popover->tableView()->rowCount() == 1 && !popover->isFetchingResults()"), [&] { return popover->tableView()->rowCount() == 1 && !popover->isFetchingResults(); }));
    popover->tableView()->selectRow(0);
    popover->ok();
    // Confirms that the download began; otherwise the wait below would pass at once and the checks
    // after it would prove nothing.
    ASSERT_TRUE(popover->isFetchingResults());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->okButton()->isEnabled()) << "the user may choose again";
    EXPECT_EQ(textTracks(), 0);

    // Without a language the search still goes out, with none.
    popover->searchLanguage()->setCurrentIndex(-1);
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    const QList<Call> searches = service.calls(QStringLiteral("SearchSubtitles"));
    // One search came from opening the popover and one from updateFilter; the text is the same,
    // but the changed language makes it a new search.
    ASSERT_EQ(searches.size(), 2);
    EXPECT_EQ(searches.last().parameters.value(1).toList().value(0).toMap(), (QVariantMap{{"query", "Show S02E05"}}));
}
