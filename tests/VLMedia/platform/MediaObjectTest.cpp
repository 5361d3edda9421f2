/*
 * Checks how errors get their readable text, how errors and FFmpeg output reach the log callback,
 * and how an MP4 file is probed for damage. The error tests build an error from a domain, a code
 * and optional user info, compare its description, and in part read back what a LogCapture
 * recorded meanwhile. The log callback is set on the shared media object, so it is state common to
 * these tests. Two tests also run the command-line tool as a separate process and judge it by exit
 * code and output.
 */
#include "TestSupport.h"

#include <VLMedia/VLMedia.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavutil/log.h>
}

TEST(MediaObjectTest, EveryErrorCodeHasItsDescriptionAndIsLoggedOnce)
{
    // Some codes appear with and without user info, because the track ID or format joins the
    // sentence only when its key is present: -13012 with ID 4 ends in ": 4", without it the
    // sentence stops before the colon. Codes -13009 to -13007 have no sentence of their own and
    // fall back to the numbered text.
    struct Case {
        int64_t code;
        QVariantMap userInfo;
        const char *description;
    } cases[] = {
        {-13013, {}, "Failed to edit track property"},
        {-13012, {{VLPersistentTrackIDKey, 4}}, "Unexpected persistent track ID: 4"},
        {-13012, {}, "Unexpected persistent track ID"},
        {-13011, {{VLPersistentTrackIDKey, 7}}, "Invalid persistent track ID: 7"},
        {-13011, {}, "Invalid persistent track ID"},
        {-13010, {}, "Failed to add Track"},
        {-13009, {}, "Error number -13009 occurred"},
        {-13008, {}, "Error number -13008 occurred"},
        {-13007, {}, "Error number -13007 occurred"},
        {-13006, {}, "iTunes did not accept this video file for unknown reasons"},
        {-13005, {}, "iTunes added the file but returned another item. The original file will not be deleted!"},
        {-13004, {}, "Failed to optimize Video for Web Streaming"},
        {-13003, {}, "Corrupted file structure detected. Editing file not possible."},
        {-13002, {}, "Failed to create File"},
        {-13001, {}, "Failed to open File"},
        {-11834, {{VLMediaSubTypeKey, "hvc1"}}, "The requested encoder for format hvc1 was not found"},
        {-11834, {}, "The requested encoder was not found"},
        {-11807, {}, "Writing failed because Disk is Full"},
        {-2, {}, "No such file or directory"},
    };
    // The capture is made anew for each case, so the count of one covers this error alone and
    // shows that creating it logs exactly once.
    for (const Case &c : cases) {
        vltest::LogCapture log;
        const VLError error = VLMedia::errorWithCode(c.code, c.userInfo);
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description)) << c.code;
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << c.code;
        EXPECT_EQ(records[0].flag, VLLogFlagError);
        EXPECT_FALSE(records[0].async);
        EXPECT_TRUE(records[0].message.contains(QString::fromUtf8(c.description)));
    }
}

TEST(MediaObjectTest, OtherDomainsAndGivenDescriptions)
{
    vltest::LogCapture log;
    // An OSStatus is also shown as its four characters: 1718449215 is 0x666D743F, whose bytes read
    // "fmt?".
    EXPECT_EQ(VLMedia::errorWithDomain(VLOSStatusErrorDomain, 1718449215).localizedDescription(),
              QStringLiteral("Error number 1718449215 (fmt?) occurred"));
    // An unknown domain gets no invented description in its user info, so code that looks for the
    // key can tell that none was given.
    const VLError other = VLMedia::errorWithDomain(QStringLiteral("SomeDomain"), 5);
    EXPECT_FALSE(other.userInfo().contains(VLLocalizedDescriptionKey));
    // A description supplied by the caller wins over the built-in sentence for -13003.
    const VLError given = VLMedia::errorWithCode(-13003, {{VLLocalizedDescriptionKey, QStringLiteral("Mine")}});
    EXPECT_EQ(given.localizedDescription(), QStringLiteral("Mine"));
    // Each of the three calls logs its error, including the one without a stored description.
    EXPECT_EQ(log.records().size(), 3u);
}

TEST(MediaObjectTest, PlatformErrorsWithoutADescriptionReadAsPlainSentences)
{
    // These errors are constructed directly, with no user info, so the text has to come from the
    // domain and code when it is asked for. Pairs without a sentence of their own, such as 99999
    // or SomeDomain 5, share one general sentence.
    const struct {
        const char *domain;
        int64_t code;
        const char *description;
    } cases[] = {
        {VLCocoaErrorDomain, VLUserCancelledError, "Cancelled."},
        {VLCocoaErrorDomain, 259, "The file is not in the expected format."},
        {VLCocoaErrorDomain, 260, "The file does not exist."},
        {VLCocoaErrorDomain, 257, "You do not have permission to read the file."},
        {VLCocoaErrorDomain, 513, "You do not have permission to write the file."},
        {VLCocoaErrorDomain, 256, "The file could not be read."},
        {VLCocoaErrorDomain, 512, "The file could not be written."},
        {VLCocoaErrorDomain, 640, "There is not enough space on the disk to write the file."},
        {VLPOSIXErrorDomain, ENOSPC, "There is not enough space on the disk to write the file."},
        {VLPOSIXErrorDomain, EACCES, "You do not have permission to access the file."},
        {VLCocoaErrorDomain, 99999, "The operation could not be completed."},
        {"SomeDomain", 5, "The operation could not be completed."},
    };
    for (const auto &c : cases) {
        const VLError error(QString::fromLatin1(c.domain), c.code);
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description)) << c.domain << " " << c.code;
        // The logged form keeps domain and code.
        EXPECT_TRUE(error.description().contains(QStringLiteral("Domain=%1 Code=%2").arg(c.domain).arg(c.code)));
    }
    // The exact wording for this code is left open; what matters is that neither the domain nor
    // the number leaks into text meant for users.
    const VLError posix(QString::fromLatin1(VLPOSIXErrorDomain), ENOTDIR);
    EXPECT_FALSE(posix.localizedDescription().contains(QLatin1String("Domain")));
    EXPECT_FALSE(posix.localizedDescription().contains(QString::number(ENOTDIR)));
}

TEST(MediaObjectTest, NothingIsLoggedWithoutACallback)
{
    VLMedia::sharedMedia()->setLogCallback({});
    EXPECT_FALSE(VLMedia::isLogging());
    VLMedia::errorWithCode(-13001); // must not crash or reach a sink
    // A separate process shows the same from outside: with no sink installed the tool still
    // succeeds and writes nothing to stderr.
    const vltest::ProcessResult r = vltest::runTool({"--no-sink", "error", "VLMediaErrorDomain", "-13003"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(MediaObjectTest, ToolPrintsTheDescriptionOfANegativeCode)
{
    // The negative code must be taken as an argument, not as an option, although it starts with a
    // dash.
    const vltest::ProcessResult r = vltest::runTool({"error", "VLMediaErrorDomain", "-13003"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value("description").toString(),
              QStringLiteral("Corrupted file structure detected. Editing file not possible."));
    // Counts the stderr lines that start with "E ". A first line has no newline before it, so it
    // is added separately: "E x\n" gives 0 + 1 = 1.
    EXPECT_EQ(r.err.count("\nE ") + (r.err.startsWith("E ") ? 1 : 0), 1);
}

TEST(MediaObjectTest, FFmpegPiecesAreJoinedIntoLines)
{
    VLMedia::sharedMedia();
    vltest::LogCapture log;
    // Pieces are held until a newline arrives, so "a", "b" and "\n" make the single record "ab".
    VLMedia::handleFFmpegLogPiece(AV_LOG_WARNING, "a");
    VLMedia::handleFFmpegLogPiece(AV_LOG_WARNING, "b");
    VLMedia::handleFFmpegLogPiece(AV_LOG_WARNING, "\n");
    // The level of the piece that completes the line decides: ended at AV_LOG_QUIET, the whole
    // line is discarded, including the part that came in as an error.
    VLMedia::handleFFmpegLogPiece(AV_LOG_ERROR, "dropped ");
    VLMedia::handleFFmpegLogPiece(AV_LOG_QUIET, "line\n");
    // The percent sign must survive unchanged, which shows that finished text is not run through a
    // format function again.
    VLMedia::handleFFmpegLogPiece(AV_LOG_ERROR, "100%d done\n");
    VLMedia::handleFFmpegLogPiece(AV_LOG_INFO, "info\n");
    VLMedia::handleFFmpegLogPiece(AV_LOG_DEBUG, "debug\n");
    VLMedia::handleFFmpegLogPiece(AV_LOG_TRACE, "trace\n");
    // 20 lies between AV_LOG_ERROR (16) and AV_LOG_WARNING (24); a level that matches no constant
    // is reported as info.
    VLMedia::handleFFmpegLogPiece(20, "odd level\n");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 6u);
    const std::pair<int, const char *> expected[] = {{VLLogFlagWarning, "ab"},     {VLLogFlagError, "100%d done"},
                                                     {VLLogFlagInfo, "info"},      {VLLogFlagDebug, "debug"},
                                                     {VLLogFlagVerbose, "trace"},  {VLLogFlagInfo, "odd level"}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].flag, expected[i].first) << i;
        EXPECT_EQ(records[i].message, QString::fromUtf8(expected[i].second)) << i;
    }
    // Errors are logged synchronously, while the warning may be delivered asynchronously.
    EXPECT_FALSE(records[1].async);
    EXPECT_TRUE(records[0].async);

    // Through FFmpeg itself: pieces above the set level never reach the sink.
    log.clear();
    // Here the level filter and the formatting of "%d" are exercised as well, which the direct
    // calls above bypass.
    av_log(nullptr, AV_LOG_DEBUG, "hidden\n");
    av_log(nullptr, AV_LOG_WARNING, "seen %d", 1);
    av_log(nullptr, AV_LOG_WARNING, "\n");
    EXPECT_EQ(log.messages(), QStringList{"seen 1"});
}

// The probe returns true for damage, and a file that does not exist counts as damaged.
TEST(MediaObjectTest, DamageProbeAnswersForMissingSoundAndBrokenFiles)
{
    vltest::TempDir dir;
    EXPECT_TRUE(VLMedia::checkMP4FileForCorruption(dir.path("missing.mp4")));
    const QString sound = dir.path("sound.mp4");
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=5", "-c:v", "mpeg4", sound}));
    EXPECT_FALSE(VLMedia::checkMP4FileForCorruption(sound));

    // Make the first box claim more bytes than the file has.
    QFile file(sound);
    // ReadWrite keeps the existing content. Reading moves the position to the end, so the seek
    // back to 0 is needed to overwrite the file instead of appending to it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // An MP4 box starts with its size as a big-endian 32-bit number. Setting the top byte to 0x7F
    // makes it at least 0x7F000000, over two billion bytes, far beyond this tiny clip.
    data[0] = char(0x7F);
    file.seek(0);
    file.write(data);
    file.close();
    EXPECT_TRUE(VLMedia::checkMP4FileForCorruption(sound));
}
