#include "../mainwindow/UiTestSupport.h"

#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QApplication>
#include <QTest>

using uitest::pumpUntil;

class TracksEditorTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        hub = std::make_unique<VLSelectionHub>(controller.get());
    }
    void TearDown() override
    {
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }

    // H.264 with two AAC tracks.
    void addTwoAudioVideo()
    {
        const QString path = dir.path(QStringLiteral("two-audio.mp4"));
        vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                        "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=500:duration=1", "-map", "0", "-map",
                        "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                        "aac", "-shortest", path});
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        ASSERT_TRUE(video);
        ASSERT_TRUE(pumpUntil([&] { return video->isEditable(); }));
        controller->addVideo(video, VLVideoController::EndIndex);
        videos.append(video);
    }

    std::shared_ptr<VLTrack> destination(int index) const
    {
        return videos.first()->job()->tracks().at(index)->destination();
    }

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
    EXPECT_TRUE(outline->headerForGroup(QStringLiteral("T_0"))->accessibleName().startsWith(QLatin1String("H.264")));
    EXPECT_TRUE(outline->headerForGroup(QStringLiteral("T_1"))->accessibleName().startsWith(QLatin1String("AAC")));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("T_1_name"))->accessibleName(), QStringLiteral("Track Name"));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("optimize"))->accessibleName(), QStringLiteral("Optimize"));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("use64BitData"))->accessibleName(), QStringLiteral("64-bit Data"));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("T_0_enabled")), nullptr) << "video has no enabled row";

    struct Step {
        int track;
        bool on;
        bool first;
        bool second;
    };
    // On turns the other off; off hands the part to the first audio track.
    const QList<Step> steps = {{2, true, false, true}, {1, true, true, false}, {1, false, true, false},
                               {2, true, false, true}, {2, false, true, false}};
    for (const Step &step : steps) {
        editor->setTrackValue(step.track, QStringLiteral("enabled"), step.on);
        EXPECT_EQ(destination(1)->enabled(), step.first) << step.track << step.on;
        EXPECT_EQ(destination(2)->enabled(), step.second) << step.track << step.on;
    }

    QCoreApplication::processEvents();
    auto *name = qobject_cast<VLTextField *>(outline->valueViewForItem(QStringLiteral("T_1_name")));
    ASSERT_TRUE(name);
    name->setFocus();
    QApplication::setActiveWindow(editor.get());
    QTest::keyClicks(name, QStringLiteral(" Commentary"));
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_TRUE(destination(1)->name().endsWith(QLatin1String(" Commentary")));

    // A busy video takes no edit.
    videos.first()->enterMetadataGroup();
    ASSERT_TRUE(pumpUntil([&] { return !editor->editable(); }));
    editor->setTrackValue(2, QStringLiteral("enabled"), true);
    EXPECT_FALSE(destination(2)->enabled());
    videos.first()->leaveMetadataGroup();
}

TEST_F(TracksEditorTest, SeveralVideosShowOnlyTheGeneralGroup)
{
    addVideos(2);
    videos.at(1)->setOptimize(true);
    select({0, 1});
    editor = std::make_unique<VLTracksViewController>(hub.get());
    EXPECT_EQ(editor->video(), nullptr);
    EXPECT_EQ(editor->outlineView()->headerForGroup(QStringLiteral("T_0")), nullptr);
    auto *optimize = qobject_cast<VLCheckBox *>(editor->outlineView()->valueViewForItem(QStringLiteral("optimize")));
    ASSERT_TRUE(optimize);
    EXPECT_EQ(optimize->checkState(), Qt::PartiallyChecked);
    optimize->click();
    EXPECT_TRUE(videos.at(0)->optimize());
    EXPECT_TRUE(videos.at(1)->optimize());
}
