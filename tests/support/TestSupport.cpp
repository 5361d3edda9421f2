/*
 * Gives the tests their shared tools: bounded waits, captured log records, child programs with
 * collected output, a private home folder and media files made with ffmpeg. One deadline object is
 * behind the waits and the child-program time-outs; startTestDeadline renews it and each step
 * takes what is left, so a slow step shortens those after it. The media helpers build on each
 * other: ffmpegShared and makeHostileFragmentedMovie go through ffmpeg, which goes through run.
 * useTemporaryHome changes this process's environment, so it has to come before programs start.
 */
#include "TestSupport.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLSanitizerBuild.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <sys/resource.h>

namespace vltest {

namespace {

// The margin is a tenth of the time-out but at least 15 s, and the result is at least 10 s. The
// default of 240000 ms loses 24000 and leaves 216000; 60 s loses 15000 and leaves 45000; 20 s
// would leave 5000 and is raised to 10000. Text that is no number counts as 0 and gives 10 s too.
QDeadlineTimer startedDeadline()
{
    // ctest ends a test at its TIMEOUT; the test gives up a little before,
    // so that it can say what it waited for and end its programs.
    const qint64 timeoutMs = qEnvironmentVariableIsSet("VL_TEST_TIMEOUT")
                                 ? qEnvironmentVariable("VL_TEST_TIMEOUT").toLongLong() * 1000
                                 : 240000;
    return QDeadlineTimer(std::max<qint64>(timeoutMs - std::max<qint64>(timeoutMs / 10, 15000), 10000));
}

// The static starts at its first use, so a wait made before startTestDeadline is bounded too.
QDeadlineTimer &currentTestDeadline()
{
    static QDeadlineTimer deadline = startedDeadline();
    return deadline;
}

} // namespace

void startTestDeadline()
{
    currentTestDeadline() = startedDeadline();
}

QDeadlineTimer testDeadline()
{
    return currentTestDeadline();
}

int remainingMs()
{
    return int(std::clamp<qint64>(currentTestDeadline().remainingTime(), 1, std::numeric_limits<int>::max()));
}

// The condition is checked before the deadline, so one that already holds succeeds even with no
// time left. It runs on the calling thread, possibly many times.
bool waitFor(const QString &what, const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline = currentTestDeadline();
    const QCoreApplication *application = QCoreApplication::instance();
    const bool onMainThread = application && QThread::currentThread() == application->thread();
    while (!condition()) {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "Gave up waiting for " << what.toStdString() << ": the test's deadline has passed";
            return false;
        }
        // Events queued for the main thread are handled here during the wait; without this, a
        // condition that depends on them could not come true.
        if (onMainThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void handlePostedEvents()
{
    // Posted events are handled in the order they were posted.
    auto reached = std::make_shared<bool>(false);
    // The flag is shared with the queued call because waitFor may give up first, and the call
    // could then still run after this function has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    waitFor(QStringLiteral("the events posted so far to be handled"), [reached] { return *reached; });
}

bool isMountPoint(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        if (line.split(' ').value(1) == QFile::encodeName(path))
            return true;
    }
    return false;
}

void letRun(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Records are appended under the mutex, so one thread can log while another reads. The callback
// holds this object's address, so the destructor has to take it away.
LogCapture::LogCapture()
{
    VLMedia::sharedMedia()->setLogCallback([this](const VLLogRecord &record) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    });
}

LogCapture::~LogCapture()
{
    VLMedia::sharedMedia()->setLogCallback({});
}

std::vector<VLLogRecord> LogCapture::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

// A flag of 0 takes every record; another value must equal the record's flag, not just share bits
// with it.
QStringList LogCapture::messages(int flag) const
{
    std::lock_guard lock(m_mutex);
    QStringList list;
    for (const VLLogRecord &r : m_records) {
        if (!flag || r.flag == flag)
            list << r.message;
    }
    return list;
}

// Takes no lock itself: messages locks the mutex, which is not recursive, and returns a copy to
// search.
bool LogCapture::contains(const QString &text, int flag) const
{
    for (const QString &m : messages(flag)) {
        if (m.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

void useTemporaryHome(const QString &root)
{
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &entry : folders) {
        const QString path = QDir(root).filePath(QString::fromLatin1(entry.folder));
        QDir().mkpath(path);
        qputenv(entry.variable, QFile::encodeName(path));
    }
    // Qt ignores a runtime folder that others may enter.
    QFile::setPermissions(QDir(root).filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment tracedProgramEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#if defined(VL_ADDRESS_SANITIZER)
    // Options already set are kept and the new one goes last, where it overrides an earlier
    // setting of the same name.
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (options.isEmpty() ? QString() : options + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
#endif
    return environment;
}

// A program that does not start gives the default result, exit code -1 without output, and adds no
// test failure.
ProcessResult run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    if (QFileInfo(program).fileName() == QLatin1String("strace"))
        process.setProcessEnvironment(tracedProgramEnvironment());
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(remainingMs()))
        return result;
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(remainingMs());
    if (!finished) {
        ADD_FAILURE() << "Gave up waiting for " << program.toStdString() << " to end: the test's deadline has passed";
        process.kill();
        process.waitForFinished(-1);
    }
    // An end by signal counts as -1 too, since exitCode means something only after a normal exit.
    result.exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ProcessResult runTool(const QStringList &arguments)
{
    return run(QStringLiteral(VLMEDIA_TOOL_PATH), arguments);
}

ProcessResult runToolBounded(const QStringList &arguments, qint64 memoryBytes, int cpuSeconds)
{
    QProcess process;
#if defined(VL_ADDRESS_SANITIZER)
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (options.isEmpty() ? QString() : options + QLatin1Char(':'))
                           + QStringLiteral("hard_rss_limit_mb=%1").arg(memoryBytes >> 20));
    process.setProcessEnvironment(environment);
#endif
    // This runs in the child between fork and exec, so the limits bind the tool and not the test.
    // Keep it to plain system calls: taking memory or locks there can hang when the parent has
    // several threads.
    process.setChildProcessModifier([memoryBytes, cpuSeconds] {
#if !defined(VL_ADDRESS_SANITIZER) && !defined(VL_THREAD_SANITIZER)
        const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
        setrlimit(RLIMIT_AS, &memory);
#else
        (void)memoryBytes;
#endif
        const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds)};
        setrlimit(RLIMIT_CPU, &cpu);
    });
    process.start(QStringLiteral(VLMEDIA_TOOL_PATH), arguments);
    ProcessResult result;
    if (!process.waitForStarted(remainingMs()))
        return result;
    process.closeWriteChannel();
    // The processor-time limit ends a runaway; this only catches a hang.
    const bool finished = process.waitForFinished(remainingMs());
    if (!finished) {
        // Unlike run, this adds no test failure: a tool killed at the deadline gives exit code -1,
        // as does one ended by a limit's signal.
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool ffmpeg(const QStringList &arguments)
{
    const ProcessResult r = run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    if (r.exitCode != 0)
        qWarning("ffmpeg failed: %s", r.err.constData());
    return r.exitCode == 0;
}

bool ffmpegShared(const QStringList &arguments, const QString &extension, const QString &path)
{
    // The null character between the arguments keeps "ab", "c" apart from "a", "bc". Equal
    // arguments give the same key, so a later run finds the file already made.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(arguments.join(QChar(0)).toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const QDir folder(QStringLiteral(VL_TEST_FIXTURE_DIR));
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    const QString shared = folder.filePath(key + QLatin1Char('.') + extension);
    {
        // Whoever comes first makes it; the others wait. Making it can take
        // long on a busy machine, so only a dead maker frees the lock.
        QLockFile lock(shared + QLatin1String(".lock"));
        lock.setStaleLockTime(0);
        if (!lock.lock())
            return false;
        // Checked under the lock, so those who waited find the file that the first one made.
        if (!QFileInfo::exists(shared)) {
            // The extension stays last because ffmpeg chooses the format by it. The rename gives
            // the shared name only to a complete file, even if the maker dies halfway.
            const QString partial = folder.filePath(key + QLatin1String(".partial.") + extension);
            if (!ffmpeg(arguments + QStringList{partial}) || !QFile::rename(partial, shared)) {
                QFile::remove(partial);
                return false;
            }
        }
    }
    // QFile::copy does not overwrite, so an old file at the path has to go first.
    QFile::remove(path);
    return QFile::copy(shared, path);
}

bool haveProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The size counts the 8 bytes of size and type, most significant byte first: a payload of 4 bytes
// gives 12, written 00 00 00 0c.
QByteArray mp4Box(const char *type, const QByteArray &payload)
{
    QByteArray out;
    const uint32_t size = uint32_t(payload.size() + 8);
    out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return out.append(type, 4).append(payload);
}

bool makeHostileFragmentedMovie(const QString &path, const QByteArray &firstBox, const QByteArray &fragment)
{
    const QString source = path + QStringLiteral(".source.mp4");
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-movflags"),
                 QStringLiteral("frag_keyframe+empty_moov"), source}))
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    in.close();
    QFile::remove(source);
    // ftyp and moov come first in what ffmpeg writes with an empty moov.
    const qsizetype firstFragment = bytes.indexOf("moof") - 4;
    // A box's size stands 4 bytes before its type, hence the subtraction above. Without a moof the
    // search gives -1 and the result is -5, caught here.
    if (firstFragment <= 0)
        return false;
    const auto be32 = [](uint32_t value) {
        return QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
    };
    // Track 1, base offset at the fragment, default duration and size.
    const QByteArray tfhd = mp4Box("tfhd", be32(0x020018) + be32(1) + be32(512) + be32(100));
    // The run claims 0x04000000 = 67108864 samples; at the default size of 100 bytes that is about
    // 6.7 GB, while the mdat holds 1024 bytes.
    const QByteArray hostile = mp4Box("moof", mp4Box("mfhd", be32(0) + be32(1))
                                                  + mp4Box("traf", tfhd + mp4Box("trun", be32(0x1) + be32(0x04000000) + be32(0))))
        + mp4Box("mdat", QByteArray(1024, '\0'));
    QFile out(path);
    const QByteArray written = firstBox + bytes.left(firstFragment) + (fragment.isEmpty() ? hostile : fragment);
    return out.open(QIODevice::WriteOnly) && out.write(written) == written.size();
}

} // namespace vltest

