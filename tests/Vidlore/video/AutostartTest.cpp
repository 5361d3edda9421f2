// The rule action "Automatically start processing": a pending video whose
// metadata work has ended is processed as if started, without a print request.
#include "../controller/ControllerTestSupport.h"

#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"
#include "rules/store/VLRulesController.h"
#include "TestSupport.h"

#include <VLMedia/VLJob.h>

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Each test stores its rule with addRule() before it calls open(), so the rule is in place when
// the video's metadata work runs. The controller is made anew for each test.
class AutostartTest : public testing::Test {
protected:
    void SetUp() override { m_controller = std::make_unique<VLVideoController>(QString()); }
    void TearDown() override
    {
        // Metadata work is drained while the controller and its videos still exist, and the
        // controller goes before the temporary folder and the isolated home.
        vltest::drainMetadataWork(m_controller->videos());
        m_controller.reset();
    }

    // A user rule of the state after the lookup: start, into the test's folder.
    void addRule(bool autostart)
    {
        QJsonArray rows{QJsonObject{{"type", "destination"}, {"value", m_dir.path(QStringLiteral("out"))}}};
        if (autostart)
            rows.append(QJsonObject{{"type", "autostart"}, {"value", "1"}});
        VLError error;
        // The predicate holds for any video, so the autostart row is the one difference between
        // the two tests.
        const auto rule = VLRule::ruleWithDictionary(QJsonObject{{"active", true}, {"description", "start"},
                                                                 {"predicate", "1 == 1"},
                                                                 {"state", "VideoMetadataDidChange"}, {"rows", rows}},
                                                     &error);
        ASSERT_TRUE(rule);
        VLRulesController store;
        ASSERT_TRUE(store.saveRules({rule}, &error)) << error.description().toStdString();
    }

    std::shared_ptr<VLVideo> open(const QString &name)
    {
        // Copying is checked without stopping the test. If nothing was opened, value(0) gives a
        // null pointer, which the callers assert on.
        EXPECT_TRUE(vltest::copySample(m_dir.path(name)));
        m_controller->openVideosWithURLs({QUrl::fromLocalFile(m_dir.path(name))});
        m_controller->waitUntilIdle();
        return m_controller->videos().value(0);
    }

    vltest::IsolatedHome m_home;
    vltest::TempDir m_dir;
    std::unique_ptr<VLVideoController> m_controller;
};

TEST_F(AutostartTest, PendingVideoStartsOnceItsMetadataWorkEnded)
{
    addRule(true);
    const auto video = open(QStringLiteral("Movie.mkv"));
    ASSERT_TRUE(video);
    // The wait ends at any status from Finished upward, so a different ending does not run into
    // the timeout, and the next check then demands Finished itself.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to be processed"), [&] { return video->status() >= VLJobStatusFinished; }))
        << "status " << video->status();
    EXPECT_EQ(video->status(), VLJobStatusFinished);
    EXPECT_TRUE(QFileInfo::exists(m_dir.path(QStringLiteral("out/Movie.m4v"))));
}

TEST_F(AutostartTest, WithoutTheActionTheVideoStaysPending)
{
    addRule(false);
    const auto video = open(QStringLiteral("Movie.mkv"));
    ASSERT_TRUE(video);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to become editable"), [&] { return video->isEditable(); }));
    // The destination set by the rule proves that the rule was applied. Without this, a rule that
    // did not match would also leave the video pending and the test would pass for the wrong
    // reason.
    ASSERT_EQ(video->destination(), QUrl::fromLocalFile(m_dir.path(QStringLiteral("out"))));
    // A start would be queued when the loading work ended.
    vltest::handlePostedEvents();
    EXPECT_EQ(video->status(), VLJobStatusNew);
}

} // namespace
