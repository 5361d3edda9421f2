// Files read from outside beside a video or with it: the programme files of
// an EyeTV recording, the information files of a DVD title set, chapter
// files. A link to /dev/zero, a FIFO, a file past the size its kind may have
// and a list declaring entities are left out with a warning naming the file
// (a chapter file the user gave is refused with the reason) within bounded
// memory and time, as an ordinary user meets them; the other files count.
#include "PropertyListFixtures.h"
#include "TestSupport.h"
#include "WithoutPermissionOverride.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

enum class SideFile { LinkToDevZero, FIFO, PastItsSize, DeclaringEntities };

struct HostileSideFile {
    const char *name;
    SideFile kind;
    const char *reason;
};

const HostileSideFile kHostileSideFiles[] = {
    {"a link to /dev/zero", SideFile::LinkToDevZero, "it is not a regular file"},
    {"a FIFO", SideFile::FIFO, "it is not a regular file"},
    {"a file past its size", SideFile::PastItsSize, "it is larger than"},
    {"a document declaring entities", SideFile::DeclaringEntities, "declares entities"},
};

// Makes the hostile file at `path`: past `size` bytes (a sparse file), or
// holding `document`.
bool makeSideFile(SideFile kind, const QString &path, qint64 size, const QByteArray &document)
{
    QFile file(path);
    switch (kind) {
    case SideFile::LinkToDevZero: return QFile::link(QStringLiteral("/dev/zero"), path);
    case SideFile::FIFO: return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    case SideFile::PastItsSize: return file.open(QIODevice::WriteOnly) && file.resize(size + 1);
    case SideFile::DeclaringEntities: return file.open(QIODevice::WriteOnly) && file.write(document) == document.size();
    }
    return false;
}

bool writeSideFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The tool, as an ordinary user, within 1 GiB and 20 s of processor time.
vltest::ProcessResult runToolAsUser(const QStringList &arguments)
{
    vltest::ProcessResult result;
    EXPECT_TRUE(vltest::runWithoutPermissionOverride([&] { result = vltest::runToolBounded(arguments, 1ll << 30, 20); }));
    return result;
}

bool makeMPEGVideo(const QString &path)
{
    return vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "0.4", "-c:v", "mpeg2video", "-f", "mpeg", path});
}

TEST(UntrustedSideFilesTest, EyeTVProgrammeFilesAreLeftOutWithAWarning)
{
    // A UTF-16 programme file whose title uses an entity 150,000 times.
    const QByteArray entities = vltest::encodedXMLDocument(
        vltest::entityXMLDocument("plist", "<plist version=\"1.0\"><dict><key>epg info</key><dict><key>TITLE</key><string>",
                                  "</string></dict></dict></plist>", 150000),
        QStringConverter::Utf16LE, true);
    for (const HostileSideFile &c : kHostileSideFiles) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("Rec.eyetv"))));
        const QString video = dir.path(QStringLiteral("Rec.eyetv/x.mpg"));
        ASSERT_TRUE(makeMPEGVideo(video));
        ASSERT_TRUE(writeSideFile(dir.path(QStringLiteral("Rec.eyetv/p.eyetvp")),
                                  "<plist version=\"1.0\"><dict><key>epg info</key><dict><key>SEASONID</key><integer>2</integer>"
                                  "<key>EPISODENUM</key><string>07</string></dict></dict></plist>"));
        ASSERT_TRUE(writeSideFile(dir.path(QStringLiteral("Rec.eyetv/x.eyetvr")),
                                  "<plist><dict><key>info</key><dict><key>recording title</key><string>Rec</string></dict></dict></plist>"));
        const QString hostile = dir.path(QStringLiteral("Rec.eyetv/q.eyetvp"));
        ASSERT_TRUE(makeSideFile(c.kind, hostile, 8 << 20, entities));

        const vltest::ProcessResult result = runToolAsUser({QStringLiteral("tags"), video});
        ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
        ASSERT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
        EXPECT_TRUE(result.err.contains("W The EyeTV file " + hostile.toUtf8() + " is left out: ")
                    && result.err.contains(c.reason))
            << result.err.right(2000).toStdString();
        const QJsonObject tags = QJsonDocument::fromJson(result.out).object();
        EXPECT_EQ(tags.value(QStringLiteral("episodeNumber")).toInt(), 7);
        EXPECT_EQ(tags.value(QStringLiteral("name")).toString(), QStringLiteral("Rec"));
    }
}

TEST(UntrustedSideFilesTest, DVDInformationFilesAreLeftOutWithAWarning)
{
    for (const HostileSideFile &c : kHostileSideFiles) {
        if (c.kind == SideFile::DeclaringEntities)
            continue; // information files are binary
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.path(QStringLiteral("VIDEO_TS"))));
        const QString video = dir.path(QStringLiteral("VIDEO_TS/VTS_01_1.VOB"));
        ASSERT_TRUE(makeMPEGVideo(video));
        const QStringList informationFiles{dir.path(QStringLiteral("VIDEO_TS/VIDEO_TS.IFO")),
                                           dir.path(QStringLiteral("VIDEO_TS/VTS_01_0.IFO"))};
        for (const QString &file : informationFiles)
            ASSERT_TRUE(makeSideFile(c.kind, file, 16 << 20, {}));

        const vltest::ProcessResult result = runToolAsUser({QStringLiteral("tags"), video});
        ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
        ASSERT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
        for (const QString &file : informationFiles) {
            EXPECT_TRUE(result.err.contains("W The DVD information file " + file.toUtf8() + " is left out: " + c.reason))
                << result.err.right(2000).toStdString();
        }
    }
}

// Both XML forms, and a FIFO or device given as a chapter file, read by the
// conversion that would take the chapters.
TEST(UntrustedSideFilesTest, ChapterFilesAreRefusedWithTheReason)
{
    const QByteArray chapterInfo = vltest::entityXMLDocument(
        "chapterInfo", "<chapterInfo><chapters><chapter time=\"00:00:00.000\" name=\"", "\"/></chapters></chapterInfo>", 150000);
    const QByteArray matroska = vltest::entityXMLDocument(
        "Chapters", "<Chapters><EditionEntry><ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterDisplay><ChapterString>",
        "</ChapterString></ChapterDisplay></ChapterAtom></EditionEntry></Chapters>", 150000);
    vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("movie.mp4"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", "-preset",
                                "ultrafast", movie}));
    for (const HostileSideFile &c : kHostileSideFiles) {
        for (const char *form : {"chapters", "xml"}) {
            SCOPED_TRACE(std::string(c.name) + ", ." + form);
            const QString chapters = dir.path(QStringLiteral("hostile.") + QString::fromLatin1(form));
            QFile::remove(chapters);
            ASSERT_TRUE(makeSideFile(c.kind, chapters, 16 << 20, QByteArray(form) == "xml" ? matroska : chapterInfo));
            const QString output = dir.path(QStringLiteral("out.m4v"));
            const vltest::ProcessResult result = runToolAsUser(
                {QStringLiteral("convert"), QStringLiteral("--preset"), QStringLiteral("VLPresetPassthrough"),
                 QStringLiteral("--chapters"), chapters, movie, output});
            ASSERT_NE(result.exitCode, -1) << "ended by a signal: " << result.err.right(2000).toStdString();
            EXPECT_GT(result.exitCode, 0);
            EXPECT_TRUE(result.err.contains("cannot read chapters from " + chapters.toUtf8() + ": ") && result.err.contains(c.reason))
                << result.err.right(2000).toStdString();
            EXPECT_FALSE(QFile::exists(output));
        }
    }
}

} // namespace
