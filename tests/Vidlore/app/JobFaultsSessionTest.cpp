// The real program under faults of its files: special files given to open,
// destinations it cannot write, a full filesystem, outputs or sources that
// change while a video with "move to the Trash" converts, a record of
// temporaries that cannot be written, and a write-back cut short by a kill.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QThread>


#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

using vltest::errorName;
using vltest::VidloreSession;

namespace {

// Every file and folder below `root`, as paths relative to it.
QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    return entries;
}

// A filesystem mounted for one test; lazily unmounted when it goes.
class Mount {
public:
    ~Mount()
    {
        if (!m_path.isEmpty())
            vltest::run(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    }
    bool tmpfs(const QString &path, const QString &size)
    {
        return mount(path, {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            QStringLiteral("size=") + size, QStringLiteral("tmpfs"), path});
    }
    bool readOnlyBind(const QString &source, const QString &path)
    {
        if (!mount(path, {QStringLiteral("--bind"), source, path}))
            return false;
        return vltest::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), path})
                   .exitCode == 0;
    }

private:
    bool mount(const QString &path, const QStringList &arguments)
    {
        if (::geteuid() != 0 || !vltest::haveProgram(QStringLiteral("mount")))
            return false;
        if (vltest::run(QStringLiteral("mount"), arguments).exitCode != 0)
            return false;
        m_path = path;
        return true;
    }

    QString m_path;
};

class JobFaultsSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(session.isReady());
    }

    QString movie(const QString &relativePath, int seconds = 2)
    {
        const QString path = session.makeMovie(relativePath, false, seconds);
        EXPECT_FALSE(path.isEmpty());
        return path.isEmpty() ? session.path(relativePath) : path;
    }

    QString folder(const QString &relativePath) { return session.makeFolder(relativePath); }

    // A movie long enough to pause its conversion half-way.
    QString longMovie(const QString &relativePath)
    {
        const QString path = session.makeLongMovie(relativePath);
        EXPECT_FALSE(path.isEmpty());
        return path;
    }

    // Once the video's output is being written into `out`, pauses the queue;
    // false when the conversion ended first.
    bool pauseWhileWriting(const QString &video, const QString &out)
    {
        vltest::waitFor(QStringLiteral("the conversion to write its output (or end)"), [&] {
            const qint64 status = session.property(video, QStringLiteral("Status")).toLongLong();
            return status >= 5 || (status >= 2 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
        });
        session.callApp(QStringLiteral("TogglePause"));
        return session.property(video, QStringLiteral("Status")).toLongLong() < 5;
    }

    void recordErrors()
    {
        ASSERT_TRUE(session.bus().connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
    }

    QDBusMessage start(const QString &video)
    {
        return session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"));
    }

    QString trashFiles() const { return session.dataHome() + QStringLiteral("/Trash/files"); }

    VidloreSession session;
    SignalRecorder recorder;
};

// A named pipe, a socket or a device never reaches the framework: each is
// refused at once, and the program keeps answering. Without the check the
// first call never returns (opening a pipe waits for a writer).
TEST_F(JobFaultsSessionTest, SpecialFilesAreRefusedAtOnceAndTheProgramKeepsAnswering)
{
    const QString pipe = session.path(QStringLiteral("x.mkv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QLocalServer socket;
    ASSERT_TRUE(socket.listen(session.path(QStringLiteral("s.mkv"))));
    const QString inFolder = folder(QStringLiteral("with-pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(inFolder + QStringLiteral("/y.mkv")).constData(), 0600), 0);
    ASSERT_TRUE(session.start());
    recordErrors();

    for (const QString &path : {pipe, socket.fullServerName(), QStringLiteral("/dev/zero")}) {
        const QDBusMessage reply = session.callApp(QStringLiteral("OpenVideo"), {path});
        EXPECT_EQ(errorName(reply), QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed")) << path.toStdString();
        EXPECT_TRUE(reply.errorMessage().contains(path)) << reply.errorMessage().toStdString();
        const QDBusMessage list = session.call(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                               QStringLiteral("ListVideos"));
        EXPECT_EQ(list.type(), QDBusMessage::ReplyMessage) << path.toStdString();
    }
    // A pipe among the files or inside a folder of a request is left out too.
    EXPECT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {QStringList{pipe}})),
              QStringLiteral("org.vidlore.Vidlore.Error.OpenFailed"));
    EXPECT_EQ(errorName(session.callApp(QStringLiteral("OpenVideos"), {QStringList{inFolder}})), QString());
    const QString real = movie(QStringLiteral("in/Movie.mkv"));
    EXPECT_FALSE(session.openVideo(real).isEmpty()) << "opening works after the refusals";
    EXPECT_EQ(session.listVideos().size(), 1);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("four errors reported over D-Bus"), [&] { return recorder.errors.size() >= 4; })) << recorder.errors.size();
    ASSERT_TRUE(session.quit());
}

// Headless, nobody can choose another folder: Start answers with an error
// naming the destination and the reason, the video's error text holds it,
// the log has it at error level, and the video stays pending.
TEST_F(JobFaultsSessionTest, StartWithADestinationThatCannotBeWrittenAnswersWhy)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"));
    QFile plain(session.path(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    Mount readOnly;
    const QString readOnlyFolder = folder(QStringLiteral("read-only"));
    const bool haveReadOnly = readOnly.readOnlyBind(folder(QStringLiteral("bound")), readOnlyFolder);
    ASSERT_TRUE(session.start());
    // Errors only: what reaches the log was logged at error level.
    ASSERT_EQ(errorName(session.callApp(QStringLiteral("SetLogLevel"), {QVariant::fromValue<qulonglong>(1)})), QString());

    struct Case {
        const char *what;
        QString destination;
        const char *reason;
    };
    QList<Case> cases{{"under a regular file", plain.fileName() + QStringLiteral("/Out"), "Not a directory"}};
    if (haveReadOnly)
        cases.append({"read-only filesystem", readOnlyFolder, "Read-only file system"});
    else
        std::fprintf(stderr, "no read-only mount could be made: that case is left out\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString video = session.openVideo(source);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Destination"), c.destination)), QString());
        const QDBusMessage reply = start(video);
        EXPECT_EQ(errorName(reply), QStringLiteral("org.vidlore.Vidlore.Error.DestinationNotWritable"));
        EXPECT_TRUE(reply.errorMessage().contains(c.destination)) << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.errorMessage().contains(QString::fromLatin1(c.reason))) << reply.errorMessage().toStdString();
        EXPECT_EQ(session.property(video, QStringLiteral("ErrorText")).toString(), reply.errorMessage());
        const QDBusMessage value = session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("GetValue"),
                                                {QStringLiteral("errorText")});
        EXPECT_EQ(value.arguments().value(0).value<QDBusVariant>().variant().toString(), reply.errorMessage());
        EXPECT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 0);
        const QString log = session.log();
        EXPECT_TRUE(log.contains(QStringLiteral("prepareForProcessing failed: ")) && log.contains(c.destination))
            << log.toStdString();
    }
    EXPECT_EQ(entriesBelow(readOnlyFolder), QStringList());
    EXPECT_TRUE(QFile::exists(source));
    ASSERT_TRUE(session.quit());
}

// A conversion that fills its filesystem fails the video, and its partial
// output is deleted there, not moved into that filesystem's Trash.
TEST_F(JobFaultsSessionTest, ConversionOntoAFullFilesystemFailsAndLeavesNothingThere)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"), 30);
    Mount small;
    const QString out = folder(QStringLiteral("small"));
    if (!small.tmpfs(out, QStringLiteral("64k")))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_GT(QFileInfo(source).size(), 4 * 65536) << "the output must not fit";
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    session.setProperty(video, QStringLiteral("MoveToTrash"), true);
    ASSERT_EQ(errorName(start(video)), QString());
    ASSERT_EQ(session.waitForStatus(video, 5), 6) << session.log().toStdString();
    EXPECT_FALSE(session.property(video, QStringLiteral("ErrorText")).toString().isEmpty());
    // The failure is told as the job ends; its temporary output goes after.
    QStringList left;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the failed conversion's temporary output to be removed"), [&] {
        left = entriesBelow(out);
        return left.isEmpty();
    })) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFile::exists(source)) << "a failed video keeps its source";
    EXPECT_EQ(session.listVideos().size(), 1) << "the program keeps running";
    ASSERT_TRUE(session.quit());
}

// With "move to the Trash" on, the source goes only after the output was
// read back whole. A destination removed during the conversion, its hidden
// output removed, or a source cut short during it, fails the video and
// leaves the source where it was; the video's error names the source, never
// the hidden output.
TEST_F(JobFaultsSessionTest, SourcesGoToTheTrashOnlyAfterTheOutputReadsBackWhole)
{
    const QString original = movie(QStringLiteral("long/Long.mkv"), 600);
    ASSERT_TRUE(session.start());

    enum class Fault { None, DestinationRemoved, OutputRemoved, SourceTruncated };
    const struct {
        const char *what;
        Fault fault;
    } cases[] = {
        {"destination removed", Fault::DestinationRemoved},
        {"output removed", Fault::OutputRemoved},
        {"source truncated", Fault::SourceTruncated},
        {"no fault", Fault::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString source = session.path(QStringLiteral("in/%1.mkv").arg(name));
        QDir().mkpath(QFileInfo(source).absolutePath());
        ASSERT_TRUE(QFile::copy(original, source));
        const qint64 size = QFileInfo(source).size();
        const QString out = folder(QStringLiteral("out-") + name);
        const QString video = session.openVideo(source);
        ASSERT_FALSE(video.isEmpty());
        session.setProperty(video, QStringLiteral("Destination"), out);
        session.setProperty(video, QStringLiteral("MoveToTrash"), true);
        ASSERT_EQ(errorName(start(video)), QString());

        if (c.fault != Fault::None) {
            // Paused once the output is being written, the fault is made,
            // then the conversion goes on.
            qint64 status = 0;
            vltest::waitFor(QStringLiteral("the conversion to write its output (or end)"), [&] {
                status = session.property(video, QStringLiteral("Status")).toLongLong();
                return status >= 5 || (status >= 2 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
            });
            session.callApp(QStringLiteral("TogglePause"));
            if (session.property(video, QStringLiteral("Status")).toLongLong() >= 5)
                GTEST_SKIP() << "the conversion ended before it could be paused";
            if (c.fault == Fault::DestinationRemoved) {
                ASSERT_TRUE(QDir(out).removeRecursively());
            } else if (c.fault == Fault::OutputRemoved) {
                for (const QString &hidden : QDir(out).entryList(QDir::Files | QDir::Hidden))
                    ASSERT_TRUE(QFile::remove(out + QLatin1Char('/') + hidden));
            } else {
                ASSERT_TRUE(QFile::resize(source, size * 3 / 10));
            }
            session.callApp(QStringLiteral("TogglePause"));
        }

        const qint64 status = session.waitForStatus(video, 5);
        const QString trashed = trashFiles() + QLatin1Char('/') + QFileInfo(source).fileName();
        if (c.fault == Fault::None) {
            EXPECT_EQ(status, 5) << session.log().toStdString();
            EXPECT_TRUE(QFile::exists(trashed));
            EXPECT_FALSE(QFile::exists(source));
            EXPECT_TRUE(QFile::exists(out + QLatin1Char('/') + name + QStringLiteral(".m4v")));
            continue;
        }
        EXPECT_EQ(status, 6) << session.log().toStdString();
        // The failure's reason may be told a moment after its status.
        QString errorText;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the failure's reason"), [&] {
            errorText = session.property(video, QStringLiteral("ErrorText")).toString();
            return !errorText.isEmpty();
        }));
        EXPECT_FALSE(errorText.contains(QLatin1String(".vidlore-tmp"))) << errorText.toStdString();
        if (c.fault == Fault::OutputRemoved) {
            EXPECT_TRUE(errorText.contains(source)) << errorText.toStdString();
        }
        EXPECT_TRUE(QFile::exists(source)) << "the source stays where it was";
        EXPECT_FALSE(QFile::exists(trashed));
        EXPECT_FALSE(QFile::exists(out + QLatin1Char('/') + name + QStringLiteral(".m4v")));
    }
    ASSERT_TRUE(session.quit());
}

// The processor time `pid` has used so far, in seconds.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // After the name in parentheses: state is field 3, utime 14, stime 15.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Pause holds the whole conversion, not only its reading: a second after
// Pause the temporary output no longer grows and the program works no more
// (the decoder and encoder used to work through everything read ahead, some
// seconds of encoding). A Quit while paused ends it without writing more.
TEST_F(JobFaultsSessionTest, PauseHoldsTheWholeConversionAndAQuitThenWritesNoMore)
{
    // Re-encoded: 40 s of MPEG-4 Part 2 into the 720p preset, enough that
    // what is read ahead takes seconds to encode. Four seconds made and
    // copied ten times over.
    const QString part = session.path(QStringLiteral("in/Part.mkv"));
    QDir().mkpath(QFileInfo(part).absolutePath());
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=1280x720:rate=25:duration=4"), QStringLiteral("-c:v"),
                                QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("8"), part}));
    const QString source = session.path(QStringLiteral("in/Encoded.mkv"));
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("9"), QStringLiteral("-i"), part,
                                QStringLiteral("-c"), QStringLiteral("copy"), source}));
    const QString out = folder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetApple720p"))),
              QString());
    ASSERT_EQ(errorName(start(video)), QString());
    // Paused once the conversion is under way, with what it reads ahead
    // waiting in its stages.
    QString temporary;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the temporary output to pass 256 KiB (or the conversion to end)"), [&] {
        const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
        if (written.size() == 1)
            temporary = out + QLatin1Char('/') + written.first();
        return session.property(video, QStringLiteral("Status")).toLongLong() >= 5
               || (!temporary.isEmpty() && QFileInfo(temporary).size() > 256 * 1024);
    }));
    session.callApp(QStringLiteral("TogglePause"));
    if (session.property(video, QStringLiteral("Status")).toLongLong() >= 5)
        GTEST_SKIP() << "the conversion ended before it could be paused";
    EXPECT_TRUE(session.property(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("IsPaused"),
                                 QStringLiteral("org.vidlore.Vidlore1"))
                    .toBool());

    // What was on its way into the file when Pause came is written at once;
    // after that nothing.
    QThread::msleep(1000);
    const qint64 paused = QFileInfo(temporary).size();
    const double processor = processorSeconds(session.pid());
    QThread::msleep(1500);
    EXPECT_EQ(QFileInfo(temporary).size(), paused) << "the output grew while paused";
    EXPECT_LT(processorSeconds(session.pid()) - processor, 0.4) << "the program worked while paused";
    EXPECT_EQ(session.property(video, QStringLiteral("Status")).toLongLong(), 2);

    // Quit while paused: the conversion stops without writing what it held,
    // and its temporary output goes.
    qint64 largest = paused;
    ASSERT_NE(session.callApp(QStringLiteral("Quit"), {true}).type(), QDBusMessage::ErrorMessage);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the program to end"), [&] {
        largest = std::max(largest, QFileInfo(temporary).size());
        return !session.isRunning();
    }));
    ASSERT_TRUE(session.waitForExit());
    // The file's index, written as it closes, is all that may come.
    EXPECT_LT(largest - paused, 64 * 1024) << "the output grew after the Quit";
    if (QFile::exists(temporary)) {
        // A conversion that does not stop within the quit's patience (a
        // machine too busy to end it in time) is left to the next launch,
        // and the program says so; the next launch removes its temporary
        // output.
        QString log;
        for (const QString &name : session.logFiles()) {
            QFile file(session.stateHome() + QStringLiteral("/vidlore/logs/") + name);
            if (file.open(QIODevice::ReadOnly))
                log += QString::fromUtf8(file.readAll());
        }
        static const QRegularExpression toldEnd(
            QStringLiteral("did not stop in time|did not end in time after the quit|Work still runs at the end"));
        EXPECT_TRUE(log.contains(toldEnd)) << qPrintable(log);
        ASSERT_TRUE(session.start());
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the next launch to remove the temporary output"),
                                    [&] { return !QFile::exists(temporary); }));
    }
}

// A file the user saves under the output's name while the video converts
// stays whole; the output takes the next free name, which the video then
// shows as its output and file name.
TEST_F(JobFaultsSessionTest, AFileSavedAtTheOutputsNameDuringTheConversionStays)
{
    const QString source = longMovie(QStringLiteral("in/Film.mkv"));
    const QString out = folder(QStringLiteral("out"));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    ASSERT_EQ(errorName(start(video)), QString());
    if (!pauseWhileWriting(video, out))
        GTEST_SKIP() << "the conversion ended before it could be paused";
    const QString users = out + QStringLiteral("/Film.m4v");
    {
        QFile file(users);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("saved by the user while the video converted");
    }
    session.callApp(QStringLiteral("TogglePause"));

    ASSERT_EQ(session.waitForStatus(video, 5), 5) << session.log().toStdString();
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("saved by the user while the video converted"));
    EXPECT_EQ(session.property(video, QStringLiteral("OutputURL")).toString(), out + QStringLiteral("/Film-1.m4v"));
    EXPECT_EQ(session.property(video, QStringLiteral("FileName")).toString(), QStringLiteral("Film-1.m4v"));
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/Film-1.m4v")));
    ASSERT_TRUE(session.quit());
}

// Killed while converting, the program removes at its next launch the
// temporary output its job left, and nothing of the user's that merely has a
// name like the program's temporaries, beside the video or its output.
TEST_F(JobFaultsSessionTest, AfterAKillOnlyTheKilledJobsTemporariesAreRemoved)
{
    const QString source = longMovie(QStringLiteral("in/Long.mkv"));
    const QString out = folder(QStringLiteral("out"));
    QStringList users;
    for (const QString &place : {session.path(QStringLiteral("in")), out}) {
        users << place + QStringLiteral("/.vidlore-optimize-my-backup/notes.txt") << place + QStringLiteral("/.vidlore-tmp-notes.txt");
        QDir().mkpath(place + QStringLiteral("/.vidlore-optimize-my-backup"));
    }
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    ASSERT_EQ(errorName(start(video)), QString());
    if (!pauseWhileWriting(video, out))
        GTEST_SKIP() << "the conversion ended before it could be paused";
    const QStringList temporaries = QDir(out).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(temporaries.size(), 1);
    // The user's files come while the job writes, after its journal entry.
    for (const QString &path : std::as_const(users)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own");
    }
    ::kill(static_cast<pid_t>(session.pid()), SIGKILL);
    ASSERT_TRUE(session.waitForExit());
    ASSERT_TRUE(QFile::exists(out + QLatin1Char('/') + temporaries.first()));

    ASSERT_TRUE(session.start());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the temporary output to be removed"), [&] { return !QFile::exists(out + QLatin1Char('/') + temporaries.first()); }))
        << session.log().toStdString();
    for (const QString &path : std::as_const(users))
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    // Logged once the file is gone.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the removed temporary output"), [&] {
        return session.log().contains(QStringLiteral("Removed the leftover temporary file ") + out + QLatin1Char('/')
                                      + temporaries.first());
    }));
    ASSERT_TRUE(session.quit());
}

// A record of temporaries that cannot be written (here a folder stands at
// its name): a conversion does not start, as a crash would leave its
// temporary output unknown for good, and the video says why.
TEST_F(JobFaultsSessionTest, AConversionWhoseTemporaryCannotBeRecordedDoesNotStart)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"));
    const QString out = folder(QStringLiteral("out"));
    const QString journal = session.stateHome() + QStringLiteral("/vidlore/temporaries.journal");
    ASSERT_TRUE(QDir().mkpath(journal));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    session.setProperty(video, QStringLiteral("Destination"), out);
    ASSERT_EQ(errorName(start(video)), QString());
    EXPECT_EQ(session.waitForStatus(video, 5), 6);
    const QString why = session.property(video, QStringLiteral("ErrorText")).toString();
    EXPECT_TRUE(why.contains(QStringLiteral("did not start")) && why.contains(journal)) << why.toStdString();
    EXPECT_EQ(entriesBelow(out), QStringList());
    ASSERT_TRUE(session.quit());
}

// Killed while an optimised file with a second name was written back into
// it, and the file then edited by another program: the next launch writes
// nothing into it, keeps the optimised copy beside it under a free name and
// says where.
TEST_F(JobFaultsSessionTest, AWriteBackCutShortNeverGoesIntoAFileEditedAfterTheKill)
{
    // Noise that does not compress: a file large enough to stop the
    // write-back on its way.
    const QString film = session.path(QStringLiteral("films/Film.mp4"));
    QDir().mkpath(QFileInfo(film).absolutePath());
    ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc2=size=640x360:rate=25:duration=8,noise=alls=100:allf=t"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0"), film}));
    const QString second = session.path(QStringLiteral("films/Film (second name).mp4"));
    ASSERT_EQ(::link(QFile::encodeName(film).constData(), QFile::encodeName(second).constData()), 0);
    const QString journal = session.stateHome() + QStringLiteral("/vidlore/temporaries.journal");
    // Read without the journal's lock, which a stopped program may hold: a
    // write-back line ("+ w owner path ...") not ended by "- owner path".
    const auto writingBack = [&] {
        QFile file(journal);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray open;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 3 && fields[0] == "+" && fields[1] == "w")
                open = fields[2] + ' ' + fields[3];
            else if (fields.size() == 3 && fields[0] == "-" && fields[1] + ' ' + fields[2] == open)
                open.clear();
        }
        return !open.isEmpty();
    };

    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(film);
    ASSERT_FALSE(video.isEmpty());
    ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))), QString());
    ASSERT_EQ(errorName(session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
    ASSERT_EQ(errorName(start(video)), QString());
    // Stopped once the write-back is recorded, then edited and killed.
    bool stopped = false;
    for (int waited = 0; waited < 120000 && !stopped && session.isRunning(); ++waited) {
        if (writingBack())
            stopped = ::kill(static_cast<pid_t>(session.pid()), SIGSTOP) == 0;
        else
            QThread::msleep(1);
    }
    ASSERT_TRUE(stopped);
    // kill() returns before every thread has stopped: a write-back still
    // running would put its mark back over the edit below.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(session.pid());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("every thread of the program to be stopped"), [&] {
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return !threads.isEmpty() && std::all_of(threads.cbegin(), threads.cend(), [&](const QString &thread) {
            QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return true; // ended
            const QByteArray line = stat.readAll();
            // "pid (name) S ...": the state follows the name's closing bracket.
            const qsizetype state = line.lastIndexOf(')') + 2;
            return state > 1 && state < line.size() && line.at(state) == 'T';
        });
    }));
    if (!writingBack()) {
        ::kill(static_cast<pid_t>(session.pid()), SIGKILL);
        GTEST_SKIP() << "the write-back ended before the program could be stopped";
    }
    {
        QFile file(film);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(64);
        file.write("edited by another program after the kill");
    }
    const QByteArray edited = vltest::fileHash(film);
    ::kill(static_cast<pid_t>(session.pid()), SIGKILL);
    ASSERT_TRUE(session.waitForExit());

    // Any sender: the launch tells before its name could be told apart.
    ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                      QStringLiteral("Error"), &recorder, SLOT(error(QString))));
    ASSERT_TRUE(session.start());
    const QString kept = session.path(QStringLiteral("films/Film-1.mp4"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("std::any_of(recorder.errors.cbegin(), recorder.errors.cend(), [&](const QString &error) { return error.contains((\"kept as \") + kept)"), [&] {
        return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                           [&](const QString &error) { return error.contains(QStringLiteral("kept as ") + kept); });
    })) << recorder.errors.join(QLatin1Char('\n')).toStdString() << session.log().toStdString();
    EXPECT_EQ(vltest::fileHash(film), edited);
    EXPECT_TRUE(QFileInfo(kept).isFile());
    EXPECT_EQ(vltest::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), kept}).exitCode, 0);
    EXPECT_EQ(QDir(session.path(QStringLiteral("films"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Film (second name).mp4"), QStringLiteral("Film-1.mp4"), QStringLiteral("Film.mp4")}));
    EXPECT_FALSE(writingBack());
    ASSERT_TRUE(session.quit());
}

} // namespace
