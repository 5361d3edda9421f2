// EyeTV recordings: the programme and recording sidecars, in XML and binary
// property lists (written by python's plistlib), read alone and merged into
// the movie's tags by vlmedia-tool.
#include "PropertyListFixtures.h"
#include "TestSupport.h"

#include <VLMedia/VLMetaData.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Writes a property list of the python literal `value` to `path`.
void writePlist(const QString &path, const char *value, bool binary)
{
    // The path is passed as sys.argv[1], so it needs no quoting inside the script. The value is
    // pasted in as Python source and must be a valid literal.
    const QString script = QStringLiteral("import plistlib, sys\n"
                                          "with open(sys.argv[1], 'wb') as f:\n"
                                          "    plistlib.dump(%1, f, fmt=plistlib.%2)\n")
                               .arg(QString::fromUtf8(value), binary ? QStringLiteral("FMT_BINARY") : QStringLiteral("FMT_XML"));
    const vltest::ProcessResult r = vltest::run(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    // A failed ASSERT leaves only this helper; the caller runs on with the failure recorded.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Each call overwrites the same p.eyetvp, so one folder serves a whole table of cases. `epg` is
// the Python literal of the inner dictionary.
std::shared_ptr<VLMetaData> programme(const vltest::TempDir &dir, const char *epg)
{
    const QString path = dir.path(QStringLiteral("p.eyetvp"));
    writePlist(path, (QByteArray("{'epg info': ") + epg + "}").constData(), false);
    return VLMetaData::initWithFromURLEyeTVp(QUrl::fromLocalFile(path));
}

TEST(EyeTVProgramme, EpisodeAndDescriptionRules)
{
    vltest::TempDir dir;
    struct Case {
        const char *epg;
        quint64 season, episode;
        // nullptr stands for no description. It is compared as QString(), which Qt treats as equal
        // to an empty string.
        const char *longDescription;
        const char *shortDescription;
    };
    // The episode counts only if a SEASONID is present: without one, EPISODENUM 5 gives 0, while
    // the unreadable season 'x' gives season 0 and still episode 5. '07' reads as 7 and ' 12 of
    // 13' as 12. An EPISODENUM that is a list is passed over for EPISODECOUNT. The long
    // description is ABSTRACT, or DESCRIPTION when ABSTRACT is empty; a TITLE that is not a string
    // is ignored.
    const Case cases[] = {
        {"{'SEASONID': 2, 'EPISODENUM': '07', 'ABSTRACT': '', 'DESCRIPTION': 'Desc', 'TITLE': 'Ep'}", 2, 7, "Desc", "Ep"},
        {"{'EPISODENUM': 5}", 0, 0, nullptr, nullptr},
        {"{'SEASONID': 'x', 'EPISODENUM': 5}", 0, 5, nullptr, nullptr},
        {"{'SEASONID': 1, 'EPISODECOUNT': ' 12 of 13'}", 1, 12, nullptr, nullptr},
        {"{'SEASONID': 1, 'EPISODENUM': [3], 'EPISODECOUNT': 4}", 1, 4, nullptr, nullptr},
        {"{'ABSTRACT': 'Abs', 'DESCRIPTION': 'Desc'}", 0, 0, "Abs", nullptr},
        {"{'ABSTRACT': ''}", 0, 0, nullptr, nullptr},
        {"{'TITLE': 3}", 0, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.epg);
        const auto record = programme(dir, c.epg);
        EXPECT_EQ(record->seasonNumber(), c.season);
        EXPECT_EQ(record->episodeNumber(), c.episode);
        EXPECT_EQ(record->longDescription(), c.longDescription ? QString::fromUtf8(c.longDescription) : QString());
        EXPECT_EQ(record->shortDescription(), c.shortDescription ? QString::fromUtf8(c.shortDescription) : QString());
    }
}

TEST(EyeTVRecording, MissingOrForeignFilesGiveAFreshRecord)
{
    vltest::TempDir dir;
    // This list parses, but its top level is an array and not a dictionary. It must end like the
    // missing file, as a usable record with nothing set.
    const QString list = dir.path(QStringLiteral("list.eyetvr"));
    writePlist(list, "['info']", true);
    for (const QString &path : {list, dir.path(QStringLiteral("missing.eyetvr"))}) {
        const auto record = VLMetaData::initWithFromURLEyeTVr(QUrl::fromLocalFile(path));
        EXPECT_TRUE(record->changedMetadata().isEmpty());
    }
}

// Sets up a Rec.eyetv folder with a short video, x.mpg, and a programme file, p.eyetvp; the
// parameter chooses binary (true) or XML (false). The recording file x.eyetvr is left to the
// tests, which write it, omit it or nest it too deep.
class EyeTVFolder : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_dir.path(QStringLiteral("Rec.eyetv"))));
        m_video = m_dir.path(QStringLiteral("Rec.eyetv/x.mpg"));
        ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "0.4", "-c:v",
                                    "mpeg2video", "-f", "mpeg", m_video}));
        // If this helper fails, the fatal failure is still recorded during SetUp, and GoogleTest
        // then skips the test body.
        writePlist(m_dir.path(QStringLiteral("Rec.eyetv/p.eyetvp")),
                   "{'epg info': {'SEASONID': 2, 'EPISODENUM': '07', 'ABSTRACT': '', 'DESCRIPTION': 'Desc', 'TITLE': 'Ep'}}",
                   GetParam());
    }

    vltest::TempDir m_dir;
    QString m_video;
};

TEST_P(EyeTVFolder, SidecarsMergeIntoTheTags)
{
    // The recording file shares the video's base name. Its title becomes the movie's name, while
    // the programme's TITLE goes to the short description, so the two do not compete.
    writePlist(m_dir.path(QStringLiteral("Rec.eyetv/x.eyetvr")), "{'info': {'recording title': 'RecTitle'}}", GetParam());
    const vltest::ProcessResult r = vltest::runTool({QStringLiteral("tags"), m_video});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject tags = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(tags.value(QStringLiteral("name")).toString(), QStringLiteral("RecTitle"));
    EXPECT_EQ(tags.value(QStringLiteral("seasonNumber")).toInt(), 2);
    EXPECT_EQ(tags.value(QStringLiteral("episodeNumber")).toInt(), 7);
    EXPECT_EQ(tags.value(QStringLiteral("longDescription")).toString(), QStringLiteral("Desc"));
    EXPECT_EQ(tags.value(QStringLiteral("shortDescription")).toString(), QStringLiteral("Ep"));
    EXPECT_FALSE(r.err.contains("Error opening"));
}

TEST_P(EyeTVFolder, MissingRecordingFileIsLogged)
{
    // SetUp wrote no x.eyetvr. That costs a warning, not the run: the tool succeeds and the
    // episode still comes from the programme file.
    const vltest::ProcessResult r = vltest::runTool({QStringLiteral("tags"), m_video});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("W Error opening file://" + m_dir.path(QStringLiteral("Rec.eyetv/x.eyetvr")).toUtf8() + "\n"))
        << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("episodeNumber")).toInt(), 7);
}

// A recording file nested 40,000 deep overflowed the property list reader's
// stack: it is left out with a warning, and the programme file still counts.
TEST_P(EyeTVFolder, SidecarNestedPastTheBoundsIsLeftOut)
{
    const QString recording = m_dir.path(QStringLiteral("Rec.eyetv/x.eyetvr"));
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam() ? vltest::nestedBinaryPropertyList("info", 40000, 1) : vltest::nestedXMLPropertyList("info", 40000));
    // The tool is another process and this QFile stays in scope, so without the close some
    // buffered bytes might not be in the file yet.
    file.close();

    const vltest::ProcessResult r = vltest::runToolBounded({QStringLiteral("tags"), m_video}, 1ll << 30, 20);
    ASSERT_EQ(r.exitCode, 0) << r.err.right(2000).toStdString();
    EXPECT_TRUE(r.err.contains("W The EyeTV file " + recording.toUtf8() + " is left out: it is nested deeper than 64 levels"))
        << r.err.right(2000).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("episodeNumber")).toInt(), 7);
}

// Runs each test of the class twice, and the lambda ends the test names in "XML" or "Binary"
// instead of an index.
INSTANTIATE_TEST_SUITE_P(PropertyListForms, EyeTVFolder, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &form) { return form.param ? "Binary" : "XML"; });

} // namespace
