// The real program, headless, converting sources whose timing jumps (a
// damaged or spliced recording): a 2 s movie whose sound jumps by a day
// once, twenty times, or past what 32 bits of its time scale hold. Each
// finishes with an output ffprobe reads as 2 s long, and the user is told,
// with the finished video, which track was joined (the D-Bus Error signal,
// as every message the program puts to the user headless). A movie whose
// content runs far past what its headers declare fails with the reason.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>

#include <algorithm>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

// Asks for the duration of the container as a whole, not of one stream, so a track that runs too
// long shows in the result even when the other tracks are right.
double probedSeconds(const QString &file)
{
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
         QStringLiteral("-of"), QStringLiteral("json"), file});
    return QJsonDocument::fromJson(r.out).object().value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
}

// The picture frames ffprobe decodes of `file`.
int probedPictures(const QString &file)
{
    // With -count_frames ffprobe decodes the first video stream to its end, so the number comes
    // from the pictures really there and not from a count in the headers.
    const vltest::ProcessResult r = vltest::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                    QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                    file});
    // The csv output is the bare number and a line break. Anything else, such as nothing at all
    // after a failed probe, becomes 0 and matches no expected count.
    return r.out.trimmed().toInt();
}

// Each test gets a fixture of its own, so a session and its recorded messages never carry over to
// the next test. The tests keep one order: make the sources, start the session, connect the
// recorder, convert, quit.
class TimingJumpsSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can
        // rely on a ready session.
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());
    }

    // `name` in the session: a 2 s movie (of `seconds` s) without edit
    // lists, its sound's timing made to jump by make-hostile-files.py
    // timing-jumps with `jumps`.
    QString jumpingMovie(const QString &name, const QStringList &jumps, int seconds = 2)
    {
        // The length is part of the name because the file is made once per session and length: the
        // three 2 s cases of the first test all derive from one plain-2.mp4, while the 180 s movie
        // gets its own.
        const QString plain = session.path(QStringLiteral("plain-%1.mp4").arg(seconds));
        const QString length = QString::number(seconds);
        if (!QFileInfo::exists(plain)
            && !vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=160x120:rate=10:duration=") + length, QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=") + length,
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                QStringLiteral("-shortest"), QStringLiteral("-use_editlist"), QStringLiteral("0"), plain}))
            return {};
        const QString path = session.path(QStringLiteral("in/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The script reads the plain movie and writes the altered one to another path, so the
        // plain one stays usable for the next case.
        const vltest::ProcessResult made = vltest::run(
            QStringLiteral("python3"), QStringList{QStringLiteral(VL_TEST_SOURCE_DIR "/support/make-hostile-files.py"),
                                                   QStringLiteral("timing-jumps"), plain, path}
                                           + jumps);
        // An empty string stands for any failure here, of ffmpeg above or of the script; callers
        // must check it before they open the result.
        return made.exitCode == 0 ? path : QString();
    }

    // Opens `source`, converts it into the folder "out" and answers its
    // final status.
    qint64 convert(const QString &source, QString *video)
    {
        *video = session.openVideo(source);
        // -1 marks a conversion that never began, so it cannot be taken for the statuses 5 and 6
        // that the tests expect.
        if (video->isEmpty())
            return -1;
        // The destination has to be set before Start, since the tests look for the output, or for
        // its absence, in this folder.
        session.setProperty(*video, QStringLiteral("Destination"), session.makeFolder(QStringLiteral("out")));
        if (!errorName(session.call(*video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))).isEmpty())
            return -1;
        // The status reached is handed back even when it is not the 5 waited for, which lets the
        // test of a failing conversion compare it with 6.
        return session.waitForStatus(*video, 5);
    }

    VidloreSession session;
    // Collects the messages of all conversions in a test without being cleared between them, so a
    // check has to look for the source's own path.
    SignalRecorder recorder;
};

TEST_F(TimingJumpsSessionTest, JumpsAreJoinedAndTold)
{
    const struct {
        const char *name;
        QStringList jumps;
        double seconds; // what the output lasts at most (at least 1.7 s)
    } cases[] = {
        {"one-jump.mp4", {QStringLiteral("86000"), QStringLiteral("1")}, 2.3},
        {"twenty-jumps.mp4", {QStringLiteral("86000"), QStringLiteral("20")}, 2.3},
        // 2 x 90,000 s at 44.1 kHz, past 32 bits, declared by the headers.
        {"past-32-bits.mp4", {QStringLiteral("90000"), QStringLiteral("2"), QStringLiteral("soun"), QStringLiteral("declared")}, 2.3},
        // Made below: 10 s whose every packet of sound comes 22 s after the
        // last (431 gaps), no duration declared: the silence filled is held
        // to the bound, an hour in all.
        {"sound-22s-apart.mkv", {}, 3600 + 11},
    };
    // Runs parallel to `cases`: the loop below adds exactly one source per case or ends the test,
    // so index i means the same case in both.
    QStringList sources;
    for (const auto &c : cases) {
        // An empty list of jumps marks the case that ffmpeg makes directly, without the script.
        if (c.jumps.isEmpty()) {
            sources.append(session.path(QStringLiteral("in/") + QString::fromLatin1(c.name)));
            QDir().mkpath(QFileInfo(sources.last()).absolutePath());
            // The muxer's live mode is what leaves the duration out of the Matroska headers.
            ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("testsrc=size=160x120:rate=10:duration=10"), QStringLiteral("-f"),
                                        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=10"),
                                        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                        QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                        QStringLiteral("-bsf:a"), QStringLiteral("setts=ts=PTS+N*0.5/TB"),
                                        QStringLiteral("-live"), QStringLiteral("1"), QStringLiteral("-f"),
                                        QStringLiteral("matroska"), sources.last()}));
            continue;
        }
        sources.append(jumpingMovie(QString::fromLatin1(c.name), c.jumps));
        ASSERT_FALSE(sources.last().isEmpty()) << c.name;
    }
    ASSERT_TRUE(session.start());
    // Connected before the first conversion, because a D-Bus signal sent while nobody listens is
    // not delivered later.
    ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                      QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                      SLOT(error(QString))));
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString &source = sources[i];
        SCOPED_TRACE(source.toStdString());
        QString video;
        ASSERT_EQ(convert(source, &video), 5) << session.log().toStdString();
        const QString output = session.property(video, QStringLiteral("OutputURL")).toString();
        ASSERT_TRUE(QFileInfo(output).isFile()) << output.toStdString();
        EXPECT_GT(probedSeconds(output), 1.7);
        EXPECT_LT(probedSeconds(output), cases[i].seconds);
        // The size is bounded apart from the duration: 200 KiB for the 2 s movies (2.3 < 10), 16
        // MiB (16 << 20 bytes) for the long one.
        EXPECT_LT(QFileInfo(output).size(), cases[i].seconds < 10 ? 200 * 1024 : 16 << 20);
        // The signal may arrive after the status has changed, so it is waited for. The match
        // begins with the source's path, so the message of an earlier case cannot satisfy it, and
        // stops at "jump", which fits both "jump" and "jumps".
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the joined timing told for ") + source, [&] {
            return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &told) {
                return told.startsWith(source + QStringLiteral(": Timing corrected: Audio Track"))
                    && told.contains(QStringLiteral("it was joined across the jump"));
            });
        })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    }
    ASSERT_TRUE(session.quit());
}

TEST_F(TimingJumpsSessionTest, AnOutputFarLongerThanTheSourceDeclaresFailsWithTheReason)
{
    // Three minutes whose headers all declare 2 s.
    const QString source = jumpingMovie(QStringLiteral("lying.mp4"),
                                        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("soun"),
                                         QStringLiteral("declared=2")},
                                        180);
    // The script is given zeros for the jump, so only the declared length differs from the
    // content: 180 s against 2 s.
    ASSERT_FALSE(source.isEmpty());
    ASSERT_TRUE(session.start());
    QString video;
    // Status 6 is the failed end, where ErrorText holds the reason; 5 is the finished one, where
    // OutputURL names a file.
    ASSERT_EQ(convert(source, &video), 6) << session.log().toStdString();
    EXPECT_TRUE(session.property(video, QStringLiteral("ErrorText"))
                    .toString()
                    .startsWith(QStringLiteral("The conversion was stopped: its output would run to 63 s and more, much "
                                               "longer than the 2.0 s its source declares")))
        << session.property(video, QStringLiteral("ErrorText")).toString().toStdString();
    // convert() made this folder, so finding it empty means that the stopped conversion left no
    // partial output under a visible name.
    EXPECT_TRUE(QDir(session.path(QStringLiteral("out"))).isEmpty());
    ASSERT_TRUE(session.quit());
}

TEST_F(TimingJumpsSessionTest, TransportStreamSegmentsAndASingleFrameKeepEveryFrame)
{
    // Six segments of 1.5 s end to end, the sound of every other one on a
    // clock 3000 s ahead; and a movie of one frame.
    QDir().mkpath(session.path(QStringLiteral("in")));
    const QString segments = session.path(QStringLiteral("in/sound-jumps-back-and-forth.ts"));
    // A transport stream is a run of self-contained packets, so segments can be joined by
    // appending their bytes, without muxing again.
    QFile joined(segments);
    ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
    for (int i = 0; i < 6; ++i) {
        const QString segment = session.path(QStringLiteral("segment%1.ts").arg(i));
        // The offsets place the segments at 1.4, 2.9, 4.4 s and so on to 8.9 s, so the picture
        // runs on evenly. i % 2 * 3000 gives 0, 3000, 0, 3000, 0, 3000, so the sound's clock
        // changes at each of the five joins, forwards and backwards in turn.
        ASSERT_TRUE(vltest::ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=160x120:rate=30:duration=1.5"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"), QStringLiteral("sine=duration=1.5"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
             QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
             QStringLiteral("-output_ts_offset"), QString::number(1.4 + i * 1.5), QStringLiteral("-bsf:a"),
             QStringLiteral("setts=ts=PTS+%1/TB").arg(i % 2 * 3000), QStringLiteral("-f"), QStringLiteral("mpegts"),
             segment}));
        QFile part(segment);
        ASSERT_TRUE(part.open(QIODevice::ReadOnly));
        joined.write(part.readAll());
    }
    joined.close();
    const QString single = session.path(QStringLiteral("in/one-frame.mp4"));
    // testsrc has no duration here and would run forever; -frames:v 1 ends it after one picture.
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=160x120:rate=30"), QStringLiteral("-frames:v"),
                                QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"), single}));
    // Six segments of 1.5 s at 30 pictures a second make 6 x 45 = 270 pictures and 9 s; the single
    // picture lasts 1/30 s.
    const struct {
        QString source;
        int pictures;
        double seconds;
        const char *told; // the track the warning names; null: none
    } cases[] = {
        {segments, 270, 9.0, "Audio Track"},
        {single, 1, 1.0 / 30, nullptr},
    };
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                      QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                      SLOT(error(QString))));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        QString video;
        ASSERT_EQ(convert(c.source, &video), 5) << session.log().toStdString();
        const QString output = session.property(video, QStringLiteral("OutputURL")).toString();
        ASSERT_TRUE(QFileInfo(output).isFile()) << output.toStdString();
        // The count must match exactly: a picture dropped or doubled at a join would hardly show
        // in the duration.
        EXPECT_EQ(probedPictures(output), c.pictures);
        // The tolerance follows the length: 0.3 s around 9 s, but 0.002 s around 0.033 s, so that
        // neither an empty output nor one of two pictures (0.067 s) passes.
        EXPECT_NEAR(probedSeconds(output), c.seconds, c.seconds < 1 ? 0.002 : 0.3);
        // The movie of one picture has no sound to join, so no message is waited for.
        if (c.told) {
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("the joined timing told for ") + c.source, [&] {
                return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &told) {
                    return told.startsWith(c.source + QStringLiteral(": Timing corrected: ") + QLatin1String(c.told))
                        && told.contains(QStringLiteral("it was joined across the jumps"));
                });
            })) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        }
    }
    ASSERT_TRUE(session.quit());
}

} // namespace
