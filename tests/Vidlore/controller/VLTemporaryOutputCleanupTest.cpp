#include "ControllerTestSupport.h"

#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLTemporaryOutputCleanup.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLTemporaryOutput.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(TemporaryOutputCleanupTest, OnlyTheProgramsOwnLeftoversAreRemoved)
{
    vltest::TempDir dir;
    const QString folder = dir.path("out");
    const QString elsewhere = dir.path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(folder + "/.vidlore-optimize-a1B2c3"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    for (const char *name : {".vidlore-optimize-a1B2c3/Movie.m4v", ".vidlore-tmp-Movie.m4v", "Movie.m4v",
                             ".vidlore-tmp-", ".vidlore-other", "vidlore-tmp-visible.m4v", "sub/.vidlore-tmp-deeper.m4v"})
        ASSERT_TRUE(vltest::touch(folder + QLatin1Char('/') + QString::fromLatin1(name)));
    ASSERT_TRUE(vltest::touch(elsewhere + "/precious.m4v"));
    // A link with the program's name is removed, never what it points to.
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/.vidlore-tmp-link"));

    EXPECT_EQ(VLTemporaryOutputCleanup::removeTemporaryOutputs({folder, folder + "/", dir.path("missing")}), 3);
    EXPECT_EQ(entries(folder), (QStringList{".vidlore-other", ".vidlore-tmp-", "Movie.m4v", "sub", "vidlore-tmp-visible.m4v"}));
    EXPECT_EQ(entries(folder + "/sub"), QStringList{".vidlore-tmp-deeper.m4v"});
    EXPECT_EQ(entries(elsewhere), QStringList{"precious.m4v"});

    EXPECT_TRUE(VLTemporaryOutput::isTemporaryOutputName(".vidlore-optimize-XyZ123"));
    EXPECT_FALSE(VLTemporaryOutput::isTemporaryOutputName("Movie.vidlore-tmp-1.m4v"));
}

// After an abnormal end the launch cleans the saved videos' folders and
// destinations, and only then.
TEST(TemporaryOutputCleanupTest, TheLaunchCleansTheSavedVideosFoldersAfterAnAbnormalEnd)
{
    vltest::IsolatedHome home;
    vltest::TempDir dir;
    ASSERT_TRUE(vltest::copySample(dir.path("in/Movie.mkv")));
    const QString saved = dir.path("state/videos.cbor");
    {
        VLVideoController controller(saved);
        controller.openVideosWithURLs({QUrl::fromLocalFile(dir.path("in/Movie.mkv"))});
        controller.waitUntilIdle();
        ASSERT_EQ(controller.videos().size(), 1);
        controller.videos().first()->setDestination(QUrl::fromLocalFile(dir.path("out")));
        ASSERT_TRUE(controller.saveVideos());
        vltest::drainMetadataWork(controller.videos());
    }
    for (const char *name : {"in/.vidlore-tmp-1.m4v", "out/.vidlore-tmp-2.m4v", "out/.vidlore-optimize-3/Movie.m4v",
                             "unrelated/.vidlore-tmp-4.m4v"})
        ASSERT_TRUE(vltest::touch(dir.path(QString::fromLatin1(name))));

    for (const bool abnormalEnd : {false, true}) {
        VLVideoController controller(saved);
        controller.restoreSavedVideos(abnormalEnd);
        controller.waitUntilIdle();
        ASSERT_EQ(controller.videos().size(), 1);
        EXPECT_EQ(entries(dir.path("in")).size(), abnormalEnd ? 1 : 2);
        EXPECT_EQ(entries(dir.path("out")).size(), abnormalEnd ? 0 : 2);
        EXPECT_EQ(entries(dir.path("unrelated")).size(), 1);
        vltest::drainMetadataWork(controller.videos());
    }
}

} // namespace
