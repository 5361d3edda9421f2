#include "../mainwindow/UiTestSupport.h"

#include "core/video/VLSubtitleSourceOperation.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/mainwindow/VLFileChooser.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLPopUpButton.h"

#include "VLUserPrompt.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/VLVideoTrack.h>

#include <QApplication>
#include <QFile>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>


namespace {

// Keeps the completion instead of calling it, so the choice stays open until the test answers.
// Tests take it out with std::exchange, so a set `pending` means a new request.
class FakeChooser : public VLFileChooser {
public:
    // The editor is expected to ask through chooseFile(); a call here fails the test, and its
    // completion is dropped.
    void chooseFilesAndFolders(QWidget *, const QStringList &, Completion) override { ADD_FAILURE() << "one file"; }
    void chooseFile(QWidget *, const QString &, const QStringList &extensions, Completion done) override
    {
        offered = extensions;
        pending = std::move(done);
    }
    QStringList offered;
    Completion pending;
};

// A download that runs until it is let go, like one stuck in a request that
// a cancel has not ended yet, and finds nothing.
class StandInDownload : public VLSubtitleSourceOperation {
public:
    using VLSubtitleSourceOperation::VLSubtitleSourceOperation;
    void main() override
    {
        // Neither condition looks at isCancelled(), so a cancelled operation keeps running until
        // `finish` is set. The 20 second limit ends the loop even if a failed assertion leaves the
        // test before it sets the flag.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!finish && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Atomic because the test sets it while main() is polling on another thread.
    std::atomic<bool> finish = false;
};

} // namespace

class TracksEditorTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        // The hub is given the controller's raw pointer, so the base set-up has to run first.
        hub = std::make_unique<VLSelectionHub>(controller.get());
    }
    void TearDown() override
    {
        // The test body has returned by now, and with it a FakeChooser on its stack; the shared
        // pointer must not outlast it.
        VLFileChooser::setShared(nullptr);
        // The factory a test installs captures a local list by reference, so it has to go as well.
        VLVideo::setSubtitleOperationFactory(nullptr);
        // Taken down in reverse order of construction: the editor points at the hub, and the hub
        // at the controller that the base class looks after.
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }

    // H.264 with two AAC tracks.
    void addTwoAudioVideo()
    {
        // One -map for each input fixes the order: track 0 is the picture, tracks 1 and 2 are the
        // sine tones. Tests rely on these indexes.
        const QString path = dir.path(QStringLiteral("two-audio.mp4"));
        vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                        "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=500:duration=1", "-map", "0", "-map",
                        "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                        "aac", "-shortest", path});
        openVideo(path);
    }

    // H.264, AAC (English), AC-3 (English), AAC (German) and English
    // timed-text subtitles.
    void addMixedVideo()
    {
        const QString srt = writeSubtitles(QStringLiteral("mixed.srt"));
        const QString path = dir.path(QStringLiteral("mixed.mp4"));
        // Input 1 is mapped twice. The first audio stream is input 1 as English AAC, the second is
        // input 2 as English AC-3, and the third is input 1 again as German AAC; input 3 is the
        // subtitle file. Tests look these tracks up by codec, not by index.
        vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                        "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=500:duration=1", "-i", srt, "-map",
                        "0", "-map", "1", "-map", "2", "-map", "1", "-map", "3", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0", "aac", "-c:a:1", "ac3", "-c:a:2", "aac", "-c:s",
                        "mov_text", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=eng",
                        "-metadata:s:a:2", "language=ger", "-metadata:s:s:0", "language=eng", "-shortest", path});
        openVideo(path);
    }

    // Writes a single cue that ends at 0.8 s, inside the one-second clips. The file is closed when
    // `file` goes out of scope on return. EXPECT is used because ASSERT needs a function that
    // returns void.
    QString writeSubtitles(const QString &name) const
    {
        const QString path = dir.path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
        return path;
    }

    // Adds the video only once it reports itself editable, so tests begin with tracks that take
    // edits. It goes to the end of both the controller and `videos`, which keeps list rows and
    // `videos` indexes the same.
    void openVideo(const QString &path)
    {
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        ASSERT_TRUE(video);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
        controller->addVideo(video, VLVideoController::EndIndex);
        videos.append(video);
    }

    // Reads from the first video only. The index is the one trackItem() uses for the editor's
    // rows, so a row and its output track can be compared directly.
    std::shared_ptr<VLTrack> destination(int index) const
    {
        return videos.first()->job()->tracks().at(index)->destination();
    }

    // The index of the first track job whose output has the codec.
    int trackWithCodec(qint32 codec, int from = 0) const
    {
        // Returns -1 when no track is left with the codec, which callers check before using the
        // index. To find the next match, pass the last hit plus one as `from`.
        const auto tracks = videos.first()->job()->tracks();
        for (int index = from; index < int(tracks.size()); ++index) {
            if (tracks.at(index)->destination()->codec_id() == codec)
                return index;
        }
        return -1;
    }

    // Null both when the row is missing and when its view is not a pop-up. Tests look the button
    // up again after an edit rather than keep the pointer, as a reload may replace the view.
    VLPopUpButton *popUp(int track, const QString &key) const
    {
        return qobject_cast<VLPopUpButton *>(
            editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem(track, key)));
    }

    void showEditor()
    {
        editor = std::make_unique<VLTracksViewController>(hub.get());
        editor->show();
    }

    // Handlers run in one pass can post further work, so a few passes are made. This does not wait
    // for other threads; use waitFor() for anything read or run in the background.
    void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    // Declared before the editor so that, by member order too, the editor is destroyed first.
    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLTracksViewController> editor;
};

TEST_F(TracksEditorTest, OneGroupPerTrackAndOneEnabledAudioTrack)
{
    addTwoAudioVideo();
    select({0});
    editor = std::make_unique<VLTracksViewController>(hub.get());
    editor->show();
    VLOutlineView *outline = editor->outlineView();
    const auto tracks = videos.first()->job()->tracks();
    ASSERT_EQ(tracks.size(), 3);
    // Only the start is compared, which leaves the header free to say more after the codec.
    EXPECT_TRUE(outline->headerForGroup(QStringLiteral("T_0"))->accessibleName().startsWith(QLatin1String("H.264")));
    EXPECT_TRUE(outline->headerForGroup(QStringLiteral("T_1"))->accessibleName().startsWith(QLatin1String("AAC")));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("T_1_name"))->accessibleName(), QStringLiteral("Track Name"));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("optimize"))->accessibleName(), QStringLiteral("Optimize"));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("use64BitData"))->accessibleName(), QStringLiteral("64-bit Data"));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("T_0_enabled")), nullptr) << "video has no enabled row";
    qobject_cast<QToolButton *>(outline->headerForGroup(QStringLiteral("T_1")))->click();
    EXPECT_TRUE(outline->isItemExpanded(QStringLiteral("T_1"))) << "track groups never close";

    // `first` and `second` are the expected enabled states of tracks 1 and 2 after the step.
    struct Step {
        int track;
        bool on;
        bool first;
        bool second;
    };
    // On turns the other off; off hands the part to the first audio track.
    const QList<Step> steps = {{2, true, false, true}, {1, true, true, false}, {1, false, true, false},
                               {2, true, false, true}, {2, false, true, false}};
    // The steps build on each other. Turning 2 on turns 1 off, and turning 1 on reverses that.
    // Turning 1 off changes nothing, since track 1 is itself the first audio track and takes the
    // part back. Then 2 goes on again, and turning it off returns the part to 1.
    for (const Step &step : steps) {
        editor->setTrackValue(step.track, QStringLiteral("enabled"), step.on);
        EXPECT_EQ(destination(1)->enabled(), step.first) << step.track << step.on;
        EXPECT_EQ(destination(2)->enabled(), step.second) << step.track << step.on;
    }

    QCoreApplication::processEvents();
    auto *name = qobject_cast<VLTextField *>(outline->valueViewForItem(QStringLiteral("T_1_name")));
    ASSERT_TRUE(name);
    // Focus takes effect only in an active window, so the editor is made active before the typing.
    // Tab then moves the focus on, which ends the edit and writes the name to the destination.
    name->setFocus();
    QApplication::setActiveWindow(editor.get());
    QTest::keyClicks(name, QStringLiteral(" Commentary"));
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_TRUE(destination(1)->name().endsWith(QLatin1String(" Commentary")));

    // A busy video takes no edit.
    videos.first()->enterMetadataGroup();
    // The editor learns that the video is busy through the event loop, so the refusal can be
    // tested only after editable() has changed.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!editor->editable()"), [&] { return !editor->editable(); }));
    // The last step left track 2 off, so its staying off shows that the edit was refused.
    editor->setTrackValue(2, QStringLiteral("enabled"), true);
    EXPECT_FALSE(destination(2)->enabled());
    // Its tracks' descriptions are still read in the text colour.
    for (const char *key : {"input", "output"}) {
        QWidget *description = outline->valueViewForItem(VLTracksViewController::trackItem(1, QString::fromLatin1(key)));
        ASSERT_TRUE(description) << key;
        EXPECT_TRUE(description->isEnabled()) << key;
    }
    // Balances enterMetadataGroup(), so the video is not left busy for the tear-down.
    videos.first()->leaveMetadataGroup();
}

TEST_F(TracksEditorTest, SeveralVideosShowOnlyTheGeneralGroup)
{
    addVideos(2);
    // Only the second video is optimized, so the two values differ and the shared box has to show
    // the mixed state.
    videos.at(1)->setOptimize(true);
    select({0, 1});
    editor = std::make_unique<VLTracksViewController>(hub.get());
    EXPECT_EQ(editor->video(), nullptr);
    EXPECT_EQ(editor->outlineView()->headerForGroup(QStringLiteral("T_0")), nullptr);
    auto *optimize = qobject_cast<VLCheckBox *>(editor->outlineView()->valueViewForItem(QStringLiteral("optimize")));
    ASSERT_TRUE(optimize);
    EXPECT_EQ(optimize->checkState(), Qt::PartiallyChecked);
    // A click on the mixed box sets both videos to on. Flipping each one's own value would have
    // left the second video off.
    optimize->click();
    EXPECT_TRUE(videos.at(0)->optimize());
    EXPECT_TRUE(videos.at(1)->optimize());
}

TEST_F(TracksEditorTest, RowsFollowTheOutputCodec)
{
    addMixedVideo();
    select({0});
    showEditor();
    const int h264 = trackWithCodec(VLTracksViewController::CodecH264);
    const int aac = trackWithCodec(VLTracksViewController::CodecAAC);
    const int ac3 = trackWithCodec(VLTracksViewController::CodecAC3);
    const int text = trackWithCodec(VLTracksViewController::CodecTimedText);
    ASSERT_GE(h264, 0);
    ASSERT_GE(aac, 0);
    ASSERT_GE(ac3, 0);
    ASSERT_GE(text, 0);

    // `present` and `absent` hold row keys without the track prefix; trackItem() adds it.
    struct Case {
        int track;
        QStringList present;
        QStringList absent;
    };
    const QList<Case> cases = {
        {h264, {"input", "output", "profile", "level"}, {"enabled", "language"}},
        {aac, {"enabled", "language", "subtitle_track"}, {"fallback_track", "encoding"}},
        {ac3, {"enabled", "language", "fallback_track", "subtitle_track"}, {"encoding", "profile"}},
        {text, {"enabled", "language", "encoding", "forced_track", "forcedFlag"}, {"output", "fallback_track"}},
    };
    for (const Case &entry : cases) {
        for (const QString &key : entry.present) {
            QWidget *view = editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem(entry.track, key));
            ASSERT_TRUE(view) << entry.track << key.toStdString();
            // Rows that are not pop-ups, such as a check box, are tested for presence only.
            if (auto *button = qobject_cast<VLPopUpButton *>(view)) {
                EXPECT_EQ(button->accessibleDescription(), VLTracksViewController::displayValueForKey(key));
            }
        }
        for (const QString &key : entry.absent) {
            EXPECT_FALSE(editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem(entry.track, key)))
                << entry.track << key.toStdString();
        }
    }

    // Pop-ups show the destination's value and write the chosen item's tag.
    auto video = std::dynamic_pointer_cast<VLVideoTrack>(destination(h264));
    VLPopUpButton *profile = popUp(h264, QStringLiteral("profile"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->selectedTag(), video->profile());
    const int main = profile->menu()->rowForTag(77);
    profile->setCurrentIndex(main);
    // Emitted by hand to stand for the user's pick: Qt's combo boxes send activated() for a user's
    // choice, not for an index set in code.
    emit profile->activated(main);
    EXPECT_EQ(video->profile(), 77);

    auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination(text));
    VLPopUpButton *forced = popUp(text, QStringLiteral("forcedFlag"));
    ASSERT_TRUE(forced);
    const int all = forced->menu()->rowForTag(qint64(VLSubtitleTrack::AllSamplesForced));
    forced->setCurrentIndex(all);
    emit forced->activated(all);
    EXPECT_EQ(subtitle->forcedFlag(), VLSubtitleTrack::AllSamplesForced);

    VLPopUpButton *encoding = popUp(text, QStringLiteral("encoding"));
    ASSERT_TRUE(encoding);
    EXPECT_EQ(encoding->selectedTag(), qint64(subtitle->encoding()));
    const int latin1 = encoding->menu()->rowForTag(5);
    // rowForTag() has to find the item before its row is used as an index.
    ASSERT_GE(latin1, 0);
    encoding->setCurrentIndex(latin1);
    emit encoding->activated(latin1);
    EXPECT_EQ(subtitle->encoding(), 5u);
}

TEST_F(TracksEditorTest, EncodingsMenuIsSortedByNumberInFiveFamilies)
{
    // The caller owns the menu it gets, hence the unique_ptr.
    std::unique_ptr<VLMenu> menu(VLTracksViewController::encodingsMenu());
    QList<quint64> tags;
    int separators = 0;
    for (int row = 0; row < menu->rowCount(); ++row) {
        if (menu->isSeparator(row)) {
            ++separators;
            // Two separators in a row would mean an empty family.
            EXPECT_FALSE(menu->isSeparator(row + 1)) << row;
            continue;
        }
        tags.append(quint64(menu->tagAt(row)));
        EXPECT_FALSE(menu->item(row)->text().isEmpty()) << row;
    }
    EXPECT_EQ(separators, 5);
    // The tags were gathered across the separators, so the order must hold over the whole menu and
    // not just inside each family. Equal neighbours would pass.
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    EXPECT_TRUE(tags.contains(4)) << "UTF-8";
    EXPECT_TRUE(tags.contains(0x80000A02)) << "KOI8-R";
}

TEST_F(TracksEditorTest, ReferenceMenusAndTheFallbackRule)
{
    addMixedVideo();
    select({0});
    showEditor();
    QList<int> aac;
    // Each search starts one past the last hit and the loop ends on -1, which gathers the AAC
    // tracks in track order.
    for (int index = trackWithCodec(VLTracksViewController::CodecAAC); index >= 0;
         index = trackWithCodec(VLTracksViewController::CodecAAC, index + 1))
        aac.append(index);
    const int ac3 = trackWithCodec(VLTracksViewController::CodecAC3);
    // The first AAC track gets renamed and the last one gets a nameless language, so they must be
    // two different tracks.
    ASSERT_GE(aac.size(), 2);
    ASSERT_GE(ac3, 0);
    const int english = aac.first();
    // Set on the destinations directly, behind the editor's back; the rename through the editor
    // further down is what brings the menus up to date.
    for (int index : aac)
        destination(index)->setName(QStringLiteral("Audio %1").arg(index));
    destination(aac.last())->setLanguage(QStringLiteral("zz"));

    // Renaming reloads the list, so the menus show the new names; a track
    // whose language has no name is left out.
    editor->setTrackValue(english, QStringLiteral("name"), QStringLiteral("Main"));
    settle();
    VLPopUpButton *fallback = popUp(ac3, QStringLiteral("fallback_track"));
    ASSERT_TRUE(fallback);
    const QStringList titles = fallback->menu()->titles();
    // "None" adds one title and the "zz" track takes one away, so the count equals the number of
    // AAC tracks. With 3 of them: None plus 2 tracks makes 3.
    ASSERT_EQ(titles.size(), aac.size()) << titles.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(titles.at(0), QStringLiteral("None"));
    EXPECT_EQ(titles.at(1), QStringLiteral("Main (English)"));
    EXPECT_FALSE(titles.contains(QStringLiteral("Audio %1 (zz)").arg(aac.last())));
    auto surround = std::dynamic_pointer_cast<VLAudioTrack>(destination(ac3));
    // Whatever fallback the job planned is accepted, even none. The track is wrapped as a plain
    // QObject pointer to match the objects the menu is searched by.
    const QVariant planned = surround->fallback_track()
                                 ? QVariant::fromValue(static_cast<QObject *>(surround->fallback_track().get()))
                                 : QVariant();
    EXPECT_EQ(fallback->currentIndex(), fallback->menu()->rowForObject(planned));

    // "None" clears the reference and shows no item.
    editor->setTrackValue(ac3, QStringLiteral("fallback_track"), VLMenu::nullObject());
    settle();
    EXPECT_EQ(surround->fallback_track(), nullptr);
    EXPECT_EQ(popUp(ac3, QStringLiteral("fallback_track"))->currentIndex(), -1);

    // Giving the enabled AC-3 track an AAC fallback hands "enabled" over.
    editor->setTrackValue(ac3, QStringLiteral("enabled"), true);
    settle();
    ASSERT_TRUE(surround->enabled());
    // Without a fallback the AC-3 track may be enabled, so its box is usable here; the same box is
    // checked again once a fallback is set.
    EXPECT_TRUE(editor->outlineView()
                    ->valueViewForItem(VLTracksViewController::trackItem(ac3, QStringLiteral("enabled")))
                    ->isEnabled());
    // Row 0 is "None", so row 1 holds the renamed English AAC track.
    editor->setTrackValue(ac3, QStringLiteral("fallback_track"),
                          popUp(ac3, QStringLiteral("fallback_track"))->menu()->representedObjectAt(1));
    settle();
    EXPECT_EQ(surround->fallback_track(), destination(english));
    EXPECT_FALSE(surround->enabled());
    EXPECT_TRUE(destination(english)->enabled());
    QWidget *enabledBox =
        editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem(ac3, QStringLiteral("enabled")));
    ASSERT_TRUE(enabledBox);
    // While the track has a fallback its box is greyed out, so the user cannot turn it back on
    // from here.
    EXPECT_FALSE(enabledBox->isEnabled());
    EXPECT_EQ(popUp(ac3, QStringLiteral("fallback_track"))->currentIndex(), 1);
}

TEST_F(TracksEditorTest, TheLastAACTrackCannotBeRemoved)
{
    addTwoAudioVideo();
    select({0});
    showEditor();
    ASSERT_EQ(videos.first()->job()->tracks().size(), 3);
    EXPECT_TRUE(editor->canRemoveAACTrack());
    EXPECT_EQ(editor->removeButtonForTrack(0), nullptr) << "video tracks have no remove button";
    ASSERT_TRUE(editor->removeButtonForTrack(1));
    EXPECT_TRUE(editor->removeButtonForTrack(2)->isEnabled());

    editor->removeButtonForTrack(1)->click();
    // Waits for both the job and the editor, as the editor may catch up with the job's shorter
    // list a little later.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videos.first()->job()->tracks().size() == 2 && !editor->canRemoveAACTrack()"), [&] { return videos.first()->job()->tracks().size() == 2 && !editor->canRemoveAACTrack(); }));
    settle();
    // The old track 2 has moved up, so index 1 now means the other audio track, in the rows and in
    // destination() alike.
    QToolButton *remaining = editor->removeButtonForTrack(1);
    ASSERT_TRUE(remaining);
    EXPECT_FALSE(remaining->isEnabled());
    EXPECT_TRUE(destination(1)->enabled()) << "the remaining audio track becomes the enabled one";
    // Calls the method directly, since a click on the disabled button would not get as far as the
    // guard.
    editor->removeTrack(1);
    settle();
    EXPECT_EQ(videos.first()->job()->tracks().size(), 2) << "the guard holds in code too";
}

TEST_F(TracksEditorTest, AddingSubtitleFiles)
{
    FakeChooser chooser;
    VLFileChooser::setShared(&chooser);
    addVideos(2);
    const QString srt = writeSubtitles(QStringLiteral("extra.srt"));

    // Several videos: nothing is shown, nothing is asked.
    select({0, 1});
    showEditor();
    EXPECT_FALSE(editor->addButton()->isEnabled());
    editor->add();
    // An empty `pending` shows that add() returned before it asked for a file.
    EXPECT_FALSE(chooser.pending);

    select({0});
    settle();
    ASSERT_EQ(editor->video(), videos.first());
    const auto before = videos.first()->job()->tracks().size();
    editor->addButton()->click();
    ASSERT_TRUE(chooser.pending);
    EXPECT_TRUE(chooser.offered.contains(QStringLiteral("srt")));
    // Swaps the completion out before calling it, so a later check of `pending` can only see a new
    // request. An empty list stands for a cancelled dialog.
    std::exchange(chooser.pending, nullptr)({});
    EXPECT_EQ(videos.first()->job()->tracks().size(), before) << "cancelled";

    // Read in the background; a file that cannot be read (a named pipe,
    // which must hold nothing) is told.
    QSignalSpy errors(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
    const QString pipe = dir.path(QStringLiteral("pipe.srt"));
    // Nothing writes to the pipe, so a plain blocking open for reading would wait without end. It
    // is first in the list, so the .srt behind it being attached shows that it held nothing up.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    editor->add();
    ASSERT_TRUE(chooser.pending);
    std::exchange(chooser.pending, nullptr)({QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(srt)});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the subtitle file attached"),
                                [&] { return videos.first()->job()->tracks().size() == before + 1; }));
    // Waited for separately, because the error and the attached track may come in either order.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the named pipe told"), [&] { return errors.count() == 1; }));
    EXPECT_TRUE(errors.first().first().toString().contains(pipe)) << errors.first().first().toString().toStdString();
    settle();
    // The new track is added at the end, so its index is the old count: with 2 tracks before, it
    // is track 2.
    const int text = int(before);
    EXPECT_EQ(destination(text)->codec_id(), VLTracksViewController::CodecTimedText);
    EXPECT_TRUE(editor->outlineView()->valueViewForItem(VLTracksViewController::trackItem(text, QStringLiteral("encoding"))));
    EXPECT_TRUE(editor->removeButtonForTrack(text)->isEnabled());

    // The dialog lists files of any case: one in capitals is attached, one
    // that is no subtitle file is told.
    errors.clear();
    // The extra dot checks that only the last suffix counts, and the capitals that its case does
    // not.
    const QString upper = writeSubtitles(QStringLiteral("UPPER.CASE.SRT"));
    const QString notes = dir.path(QStringLiteral("notes.doc"));
    {
        // The inner scope closes the empty file before its path is handed over.
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    editor->add();
    ASSERT_TRUE(chooser.pending);
    std::exchange(chooser.pending, nullptr)({QUrl::fromLocalFile(upper), QUrl::fromLocalFile(notes)});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the upper-case subtitle file attached"),
                                [&] { return videos.first()->job()->tracks().size() == before + 2; }));
    // Not waited for, unlike the pipe's error: a file refused for its kind must have been told by
    // the time the other one is attached.
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.first().first().toString().contains(QStringLiteral("not a subtitle file")))
        << errors.first().first().toString().toStdString();
}

TEST_F(TracksEditorTest, RunningDownloadsHaveGroupsAndCanBeStopped)
{
    QList<std::shared_ptr<StandInDownload>> started;
    // `started` shares ownership of each operation, so the test can still read and finish one
    // after the editor has dropped it.
    VLVideo::setSubtitleOperationFactory([&started](const std::shared_ptr<VLVideo> &video, const QString &language) {
        auto operation = std::make_shared<StandInDownload>(video, language);
        started.append(operation);
        return operation;
    });
    addVideos(1);
    select({0});
    showEditor();
    const std::shared_ptr<VLVideo> video = videos.first();
    video->downloadSubtitlesForLanguage(QStringLiteral("de"));
    video->downloadSubtitlesForLanguage(QStringLiteral("fr"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("editor->downloads().size() == 2"), [&] { return editor->downloads().size() == 2; }));
    settle();

    // After the track groups: a "Subtitle Track" header, a running indicator
    // and the download's language, neither of them editable.
    VLOutlineView *outline = editor->outlineView();
    const int lastTrack = int(video->job()->tracks().size()) - 1;
    ASSERT_GE(lastTrack, 0);
    for (int index = 0; index < 2; ++index) {
        // An empty key names the group itself; "progress" and "language" name its rows.
        const QString group = VLTracksViewController::downloadItem(index, QString());
        ASSERT_TRUE(outline->headerForGroup(group)) << index;
        EXPECT_EQ(outline->headerForGroup(group)->accessibleName(), QStringLiteral("Subtitle Track"));
        EXPECT_GT(outline->rowForItem(group), outline->rowForItem(VLTracksViewController::trackItem(lastTrack, {})));
        auto *indicator = qobject_cast<QProgressBar *>(
            outline->valueViewForItem(VLTracksViewController::downloadItem(index, QStringLiteral("progress"))));
        ASSERT_TRUE(indicator) << index;
        // Qt shows a progress bar whose minimum and maximum are both 0 as busy, without a
        // percentage.
        EXPECT_EQ(indicator->maximum(), 0) << "indeterminate";
        EXPECT_FALSE(indicator->isEnabled());
        auto *language = qobject_cast<VLPopUpButton *>(
            outline->valueViewForItem(VLTracksViewController::downloadItem(index, QStringLiteral("language"))));
        ASSERT_TRUE(language) << index;
        EXPECT_EQ(language->objectValue(), index == 0 ? QStringLiteral("de") : QStringLiteral("fr"));
        EXPECT_EQ(language->accessibleDescription(), QStringLiteral("Language"));
        EXPECT_FALSE(language->isEnabled());
        ASSERT_TRUE(editor->removeButtonForDownload(index));
        EXPECT_TRUE(editor->removeButtonForDownload(index)->isEnabled()) << "the busy video can still stop it";
    }

    // Removing cancels the download and drops its group at once, before the
    // operation has ended and the video has let go of it.
    editor->removeButtonForDownload(0)->click();
    settle();
    // Checked after settle() alone, with no wait for the operation, which is still running because
    // it ignores the cancel.
    EXPECT_TRUE(started.at(0)->isCancelled());
    EXPECT_FALSE(started.at(1)->isCancelled());
    ASSERT_EQ(editor->downloads().size(), 1);
    EXPECT_EQ(editor->downloads().first(), started.at(1));
    // The remaining download moves down from index 1 to 0, so group 1 is gone and group 0 now
    // shows "fr".
    EXPECT_EQ(outline->headerForGroup(VLTracksViewController::downloadItem(1, QString())), nullptr);
    EXPECT_EQ(qobject_cast<VLPopUpButton *>(outline->valueViewForItem(VLTracksViewController::downloadItem(
                                                0, QStringLiteral("language"))))
                  ->objectValue(),
              QStringLiteral("fr"));
    // The video still holds both operations although the editor lists one; it lets go of the
    // cancelled one only after `finish` ends it.
    EXPECT_EQ(video->subtitleOperations().size(), 2);
    started.at(0)->finish = true;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->subtitleOperations().size() == 1"), [&] { return video->subtitleOperations().size() == 1; }));
    settle();
    // The late end of the cancelled download must not take the other one's group with it.
    EXPECT_EQ(editor->downloads().size(), 1);

    // A download that ends takes its group with it; the video is editable again.
    started.at(1)->finish = true;
    // The video stays busy until its last download has ended, so both conditions are waited for
    // together.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("editor->downloads().isEmpty() && editor->editable()"), [&] { return editor->downloads().isEmpty() && editor->editable(); }));
    EXPECT_EQ(outline->headerForGroup(VLTracksViewController::downloadItem(0, QString())), nullptr);
    EXPECT_TRUE(outline->headerForGroup(VLTracksViewController::trackItem(0, QString())));
}
