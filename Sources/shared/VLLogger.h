#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Log flags; the same values as the framework's VLLogFlag, so its records
// pass the same mask test.
enum VLLoggerFlag : int {
    VLLoggerFlagError = 1,
    VLLoggerFlagWarning = 2,
    VLLoggerFlagInfo = 4,
    VLLoggerFlagDebug = 8,
    VLLoggerFlagVerbose = 16,
};

// The log of one program (the application and the watch-folder helper each
// have one).
// - The level mask is process-wide: every message whose flag is not in the
//   mask is dropped. It starts at 3 (errors and warnings); configure() replaces
//   it with the "VLLogLevel" setting read as a 32-bit signed integer.
// - Once configured, lines go to rolling files "<prefix> yyyy-MM-dd--HH-mm-ss-SSS.log"
//   (UTC) in the log folder: a new file per configure (per launch), a new file
//   after 5 MiB or 24 hours, at most 10 files and 20 MiB kept. Each line is the
//   UTC time "yyyy/MM/dd HH:mm:ss:SSS", two blanks and the message. Errors are
//   written before log() returns, other lines by the logger's writer thread.
// - Until configured, and while a debugger is attached at configure time,
//   lines also go to the standard error stream.
// A message is plain text; it is never used as a format. Any thread.
class VLLogger {
public:
    using SettingsDomain = std::function<std::unique_ptr<QSettings>()>;

    static constexpr qint64 MaximumFileSize = 5 * 1024 * 1024;
    static constexpr qint64 MaximumTotalSize = 20 * 1024 * 1024;
    static constexpr int MaximumNumberOfFiles = 10;
    static constexpr qint64 RollingInterval = 24 * 60 * 60; // seconds
    static constexpr const char *LogLevelKey = "VLLogLevel";

    static VLLogger *sharedLogger();

    // The shared logger is the one a program uses; tests may make their own
    // loggers (the level mask is still the process's one).
    VLLogger();
    ~VLLogger();
    VLLogger(const VLLogger &) = delete;
    VLLogger &operator=(const VLLogger &) = delete;

    // Starts a new log file in `logDirectory` (created when missing) named by
    // `fileNamePrefix`; the application: $XDG_STATE_HOME/vidlore/logs and
    // "org.vidlore.Vidlore". `settingsDomain` is where "VLLogLevel" lives; when
    // given, the mask is read from it now and setLogLevel stores into it. An
    // empty folder stops the file logging.
    void configure(const QString &logDirectory, const QString &fileNamePrefix,
                   SettingsDomain settingsDomain = {});

    int logLevel() const;
    // Sets the process-wide mask and stores it under "VLLogLevel" at once.
    void setLogLevel(int mask);
    static bool isLogging(int flag);

    void log(int flag, const QString &message);
    // Waits until every line logged so far is in its file.
    void flush();
    // The same, at most `limit` (the log's drive may not answer); false
    // when lines were still waiting then.
    bool flush(std::chrono::milliseconds limit);

    // The text of all kept log files, oldest first, each behind a header of
    // its name between two lines of 50 "#", one line break between files.
    // Bytes that are not UTF-8 are decoded leniently.
    QString applicationLog() const;
    // The same where the lines logged so far reach their files and the
    // files are read within `limit` (the log's drive may not answer); else
    // the latest lines of this process, kept in memory, behind a header
    // saying the log's drive does not answer. A read left waiting on the
    // drive goes on on a thread of its own: the logger must outlive it (the
    // shared one does).
    QString applicationLog(std::chrono::milliseconds limit);
    // The kept log files, oldest first.
    QStringList logFiles() const;
    QString currentLogFile() const;

    // The folder the application's logs go to: $XDG_STATE_HOME/vidlore/logs
    // ($HOME/.local/state when XDG_STATE_HOME is unset or not absolute).
    static QString defaultLogDirectory();
    // True when the text of /proc/self/status names a tracer.
    static bool isTracedInStatus(const QByteArray &procStatus);
    static bool isDebuggerAttached();
    // Reads a stored "VLLogLevel" value as the 32-bit signed mask; false when
    // it is no number.
    static bool maskFromSetting(const QVariant &value, int *mask);

private:
    struct Line {
        QByteArray text;
        uint64_t sequence = 0;
    };

    void writerLoop();
    void stopWriter();
    void writeLine(const QByteArray &text);
    void openNewFile();
    void removeOldFiles();
    QStringList keptFiles(bool newestFirst) const;

    mutable std::mutex m_mutex; // the queue and the writer's state
    mutable std::mutex m_fileMutex; // the folder and the open file
    std::condition_variable m_queueChanged;
    std::condition_variable m_written;
    std::deque<Line> m_queue;
    // The latest lines logged, whatever became of their files, for a log
    // asked for while its drive does not answer; at most RecentLimit bytes.
    std::deque<QByteArray> m_recent;
    qint64 m_recentSize = 0;
    static constexpr qint64 RecentLimit = 1024 * 1024;
    // m_directory, read without waiting for the file's lock.
    QString m_recentDirectory;
    uint64_t m_nextSequence = 1;
    uint64_t m_writtenSequence = 0;
    bool m_stopping = false;
    // An error's line was not written within ErrorWriteLimit: the log's
    // drive does not answer, and errors no longer wait for their line until
    // the writer has caught up.
    bool m_writerBehind = false;
    // The writer has taken the file's lock to make the folder and the file.
    bool m_writerHoldsFile = false;
    std::thread m_writer;

    QString m_directory;
    QString m_prefix;
    SettingsDomain m_settingsDomain;
    std::atomic<bool> m_alsoStandardError = true;
    std::atomic<bool> m_writing = false; // a writer thread takes the lines
    QString m_currentFile;
    qint64 m_currentSize = 0;
    qint64 m_olderFilesSize = 0; // the kept files before the current one
    qint64 m_currentCreated = 0; // seconds since the epoch
    std::unique_ptr<class QFile> m_file;
};

// The shared logger's statements.
void VLLogError(const QString &message);
void VLLogWarning(const QString &message);
void VLLogInfo(const QString &message);
void VLLogDebug(const QString &message);
void VLLogVerbose(const QString &message);
