#pragma once

#include <VLMedia/platform/VLLogRecord.h>

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <mutex>
#include <vector>

namespace vltest {

// Every wait of a test waits for the condition it needs until one deadline
// for the whole test, never a few seconds per step: ctest's time-out for the
// test (VL_TEST_TIMEOUT, set beside TIMEOUT by vl_add_gtests) less a margin
// to clean up and report, counted from the test's start (TestMain starts it).
// A busy machine then makes a test slower, not failing.
void startTestDeadline();
QDeadlineTimer testDeadline();
// Milliseconds left until the deadline, at least 1: the time-out to give
// waits of Qt and of the code under test (QSignalSpy::wait, a semaphore).
int remainingMs();
// Waits until `condition` holds, turning the event loop when called on the
// main thread. False once the test's deadline has passed, with a test
// failure saying what it waited for.
bool waitFor(const QString &what, const std::function<bool()> &condition);
// Turns the main thread's event loop until everything posted to it so far
// has been handled: for checks that something queued did not happen (a
// second alert), which then would have.
void handlePostedEvents();
// Turns the event loop for `ms`: only for checks that something stands still
// for a while (a pause holds, nothing is written without a change), where no
// event tells that it would have moved. Never to wait for something.
void letRun(int ms);
// Whether a file system is mounted at `path` (as /proc/self/mounts names it).
bool isMountPoint(const QString &path);

// Collects the framework's log records while alive; restores "no callback" after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<VLLogRecord> records() const;
    QStringList messages(int flag = 0) const;
    bool contains(const QString &text, int flag = 0) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<VLLogRecord> m_records;
};

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end, until the test's deadline; one still running
// then is killed (exit code -1), with a test failure naming it. strace runs
// with tracedProgramEnvironment().
ProcessResult run(const QString &program, const QStringList &arguments);
// The environment for a program run under strace: LeakSanitizer cannot stop
// the threads of a traced process at its end and fails it, so its check is
// off there (a sanitizer build; elsewhere this is the test's environment).
QProcessEnvironment tracedProgramEnvironment();
// Runs vlmedia-tool.
ProcessResult runTool(const QStringList &arguments);
// Runs vlmedia-tool with at most `memoryBytes` of address space (under
// AddressSanitizer, which reserves terabytes of it, as much resident memory
// instead; ThreadSanitizer gets no memory bound) and `cpuSeconds` of
// processor time, so that a run that sizes its memory or its work by a
// number from a hostile file fails instead of taking the machine. exitCode
// is -1 when the tool ended by a signal.
ProcessResult runToolBounded(const QStringList &arguments, qint64 memoryBytes = 900ll << 20, int cpuSeconds = 120);
// Runs ffmpeg with "-v error -y" in front; fails the test when it fails.
bool ffmpeg(const QStringList &arguments);
// A copy, at `path`, of what ffmpeg makes of `arguments` (output file left
// out) into a file of type `extension`. The file is made once into the
// build's fixture folder and shared by the tests of every process: for
// large inputs whose making takes longer than the test. False when ffmpeg
// fails.
bool ffmpegShared(const QStringList &arguments, const QString &extension, const QString &path);
bool haveProgram(const QString &program);
// A small fragmented MP4 (about 2 KB) at `path` whose first box is
// `firstBox` (empty: ftyp), with `fragment` after its movie box; without
// one, a fragment whose track run claims 2^26 samples without a byte for
// any of them. FFmpeg reads it as MP4 whatever box comes first.
bool makeHostileFragmentedMovie(const QString &path, const QByteArray &firstBox = {}, const QByteArray &fragment = {});
// A box of `type` around `payload`, with a 32-bit size.
QByteArray mp4Box(const char *type, const QByteArray &payload);
// SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray fileHash(const QString &path);

// Points HOME and every XDG folder (config, data, cache, state, runtime) into
// `root`, for this process and every program it starts, so that no test
// reaches the account's Trash, settings, caches, logs or media library.
// TestMain calls it before any test runs; tests/support/run-in-temporary-home.sh
// does the same for the programs ctest starts directly.
void useTemporaryHome(const QString &root);

// A temporary folder per test.
class TempDir {
public:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace vltest
