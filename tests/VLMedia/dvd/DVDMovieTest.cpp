// A VIDEO_TS folder opened through vlmedia-tool: the disc numbers, provider
// and title go into the tags, the title set's programs become chapters.
#include "IFOFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace vltest::dvd;

// Each test gets a fresh VIDEO_TS folder that holds only a one-second title. The information files
// are left to writeInformation(), so that a test can also run without them.
class DVDMovie : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.path(QStringLiteral("VIDEO_TS"))));
        m_vob = m_dir.path(QStringLiteral("VIDEO_TS/VTS_01_1.VOB"));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t", "1", "-c:v",
                                    "mpeg2video", "-f", "dvd", m_vob}));
    }

    // Writes the two information files beside the title; it has to run before tool(), which reads
    // the folder in a separate process.
    void writeInformation(const MainMenu &menu)
    {
        ASSERT_TRUE(writeFile(m_dir.path(QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")), mainMenuInformation(menu)));
        ASSERT_TRUE(writeFile(m_dir.path(QStringLiteral("VIDEO_TS/VTS_01_0.IFO")),
                              titleSetInformation({programChain({10, 20, 30, 40}, {1, 2, 3, 4})})));
    }

    // Runs one command on the title's VOB, not on the folder. The exit code is checked with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    vltest::ProcessResult tool(const char *command)
    {
        const vltest::ProcessResult r = vltest::runTool({QString::fromLatin1(command), m_vob});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r;
    }

    vltest::TempDir m_dir;
    QString m_vob;
};

// Volume 3 of 2 is corrected before it becomes a tag, so the disc number is 2. The provider's null
// padding must not reach the name. The warning arrives on the error stream, which keeps the JSON
// on standard output parseable.
TEST_F(DVDMovie, TagsComeFromTheVideoManager)
{
    MainMenu menu;
    menu.numberOfVolumes = 2;
    menu.volumeNumber = 3;
    writeInformation(menu);
    const vltest::ProcessResult r = tool("tags");
    const QJsonObject tags = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(tags.value(QStringLiteral("discNumber")).toInt(), 2);
    EXPECT_EQ(tags.value(QStringLiteral("discCount")).toInt(), 2);
    EXPECT_EQ(tags.value(QStringLiteral("name")).toString(), QStringLiteral("VLTESTDISC"));
    EXPECT_EQ(tags.value(QStringLiteral("shortDescription")).toString(), QStringLiteral("VLTESTDISC - Title 1"));
    EXPECT_EQ(tags.value(QStringLiteral("episodeNumber")).toInt(), 1);
    EXPECT_TRUE(r.err.contains("W The volume number cannot be greater than the number of volumes.\n"));
}

// The starts are sums of the cell lengths 10, 20, 30 and 40. They run far past the one-second
// video, which shows that they come from the information file.
TEST_F(DVDMovie, ProbeListsTheProgramsAsChapters)
{
    writeInformation({});
    const QJsonObject movie = QJsonDocument::fromJson(tool("probe").out).object();
    const QJsonArray chapters = movie.value(QStringLiteral("chapters")).toArray();
    ASSERT_EQ(chapters.size(), 4);
    const double starts[] = {0, 10, 30, 60};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chapters[i].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Chapter %1").arg(i + 1));
        EXPECT_DOUBLE_EQ(chapters[i].toObject().value(QStringLiteral("time")).toDouble(), starts[i]);
    }
}

// The 7 letters and 25 blanks fill the 32-byte field. The blanks have to go before the title is
// appended, or they would end up in the middle of the description.
TEST_F(DVDMovie, ProviderPaddedWithBlanksIsTrimmed)
{
    MainMenu menu;
    menu.providerId = QByteArray("MY DISC") + QByteArray(25, ' ');
    writeInformation(menu);
    const QJsonObject tags = QJsonDocument::fromJson(tool("tags").out).object();
    EXPECT_EQ(tags.value(QStringLiteral("name")).toString(), QStringLiteral("MY DISC"));
    EXPECT_EQ(tags.value(QStringLiteral("shortDescription")).toString(), QStringLiteral("MY DISC - Title 1"));
}

// Nothing is written beside the VOB here. The probe must still exit with 0, which tool() checks,
// and give an empty chapter list.
TEST_F(DVDMovie, MissingInformationFilesLeaveNoChapters)
{
    const vltest::ProcessResult r = tool("probe");
    const QJsonObject movie = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(movie.value(QStringLiteral("chapters")).toArray().size(), 0);
    EXPECT_FALSE(r.err.contains("\nE ")) << r.err.toStdString();
}

} // namespace
