#include "VLLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The mask is held by the class, not by a logger: one value per process.
std::atomic<int> g_levelMask{VLLoggerFlagError | VLLoggerFlagWarning};

const QString kFileNameTimeFormat = QStringLiteral("yyyy-MM-dd--HH-mm-ss-zzz");
const QString kLineTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz");

QByteArray lineFor(const QString &message)
{
    // QDateTime::toString with a format uses the C locale.
    return (QDateTime::currentDateTimeUtc().toString(kLineTimeFormat) + QStringLiteral("  ") + message
            + QLatin1Char('\n'))
        .toUtf8();
}

void writeToStandardError(const QByteArray &text)
{
    fwrite(text.constData(), 1, size_t(text.size()), stderr);
    fflush(stderr);
}

} // namespace

VLLogger *VLLogger::sharedLogger()
{
    // Never destroyed, so that threads still running at exit can log; the
    // lines queued by then are written before the process ends.
    static VLLogger *logger = [] {
        auto *created = new VLLogger();
        // A second at most: the log's drive may not answer, and the end
        // of the process must not wait on it.
        std::atexit([] { sharedLogger()->flush(std::chrono::seconds(1)); });
        return created;
    }();
    return logger;
}

VLLogger::VLLogger() = default;

VLLogger::~VLLogger()
{
    stopWriter();
}

void VLLogger::configure(const QString &logDirectory, const QString &fileNamePrefix, SettingsDomain settingsDomain)
{
    stopWriter();

    if (settingsDomain) {
        const std::unique_ptr<QSettings> settings = settingsDomain();
        int mask = 0;
        if (settings->contains(QLatin1String(LogLevelKey))
            && maskFromSetting(settings->value(QLatin1String(LogLevelKey)), &mask))
            g_levelMask = mask;
    }

    {
        std::lock_guard lock(m_mutex);
        m_recentDirectory = logDirectory;
    }
    {
        std::lock_guard fileLock(m_fileMutex);
        m_settingsDomain = std::move(settingsDomain);
        m_directory = logDirectory;
        m_prefix = fileNamePrefix;
        m_file.reset();
        m_currentFile.clear();
        if (m_directory.isEmpty()) {
            m_alsoStandardError = true;
            return;
        }
        // The folder and the first file are made by the writer: the log's
        // drive may not answer, and the caller (the launch) must not wait.
    }
    m_alsoStandardError = isDebuggerAttached();

    std::unique_lock lock(m_mutex);
    m_stopping = false;
    m_writing = true;
    m_writerHoldsFile = false;
    m_writer = std::thread([this] { writerLoop(); });
    // Until the writer holds the file's lock: the file of this configure is
    // then there for every reader of the log, while this caller does not
    // wait for its drive.
    m_written.wait(lock, [&] { return m_writerHoldsFile; });
}

int VLLogger::logLevel() const
{
    return g_levelMask;
}

void VLLogger::setLogLevel(int mask)
{
    g_levelMask = mask;
    SettingsDomain domain;
    {
        std::lock_guard fileLock(m_fileMutex);
        domain = m_settingsDomain;
    }
    if (!domain)
        return;
    const std::unique_ptr<QSettings> settings = domain();
    settings->setValue(QLatin1String(LogLevelKey), qulonglong(uint32_t(mask)));
    settings->sync();
}

bool VLLogger::isLogging(int flag)
{
    return (g_levelMask.load(std::memory_order_relaxed) & flag) != 0;
}

bool VLLogger::maskFromSetting(const QVariant &value, int *mask)
{
    bool ok = false;
    qulonglong number = value.toULongLong(&ok);
    if (!ok) {
        const qlonglong signedNumber = value.toLongLong(&ok);
        number = qulonglong(signedNumber);
    }
    if (!ok)
        return false;
    // Only the low 32 bits count: the stored number is read as int32.
    *mask = int(int32_t(uint32_t(number & 0xffffffffu)));
    return true;
}

void VLLogger::log(int flag, const QString &message)
{
    if (!isLogging(flag))
        return;
    const QByteArray text = lineFor(message);
    if (m_alsoStandardError)
        writeToStandardError(text);

    std::unique_lock lock(m_mutex);
    m_recent.push_back(text);
    m_recentSize += text.size();
    while (m_recentSize > RecentLimit && m_recent.size() > 1) {
        m_recentSize -= m_recent.front().size();
        m_recent.pop_front();
    }
    if (!m_writing)
        return;
    const uint64_t sequence = m_nextSequence++;
    m_queue.push_back({text, sequence});
    m_queueChanged.notify_one();
    // An error is on the disk when the call returns, unless the log's drive
    // does not answer: the caller (the main thread, the quit) must not wait
    // on it for long.
    if ((flag & VLLoggerFlagError) && !m_writerBehind) {
        constexpr auto ErrorWriteLimit = std::chrono::milliseconds(500);
        if (!m_written.wait_for(lock, ErrorWriteLimit, [&] { return m_writtenSequence >= sequence || !m_writing; }))
            m_writerBehind = true;
    }
}

void VLLogger::flush()
{
    std::unique_lock lock(m_mutex);
    const uint64_t last = m_nextSequence - 1;
    m_written.wait(lock, [&] { return m_writtenSequence >= last || !m_writing; });
}

bool VLLogger::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    const uint64_t last = m_nextSequence - 1;
    return m_written.wait_for(lock, limit, [&] { return m_writtenSequence >= last || !m_writing; });
}

void VLLogger::writerLoop()
{
    {
        std::lock_guard fileLock(m_fileMutex);
        {
            std::lock_guard lock(m_mutex);
            m_writerHoldsFile = true;
            m_written.notify_all();
        }
        if (!m_directory.isEmpty()) {
            QDir().mkpath(m_directory);
            if (!m_file)
                openNewFile();
        }
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queueChanged.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty() && m_stopping)
            return;
        std::deque<Line> batch;
        batch.swap(m_queue);
        lock.unlock();
        {
            std::lock_guard fileLock(m_fileMutex);
            for (const Line &line : batch)
                writeLine(line.text);
            if (m_file)
                m_file->flush();
        }
        lock.lock();
        m_writtenSequence = batch.back().sequence;
        if (m_queue.empty())
            m_writerBehind = false;
        m_written.notify_all();
    }
}

void VLLogger::stopWriter()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_writer.joinable())
            return;
        m_stopping = true;
        m_queueChanged.notify_one();
    }
    m_writer.join();
    std::lock_guard lock(m_mutex);
    m_writing = false;
    m_written.notify_all();
}

void VLLogger::writeLine(const QByteArray &text)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!m_file || (m_currentSize > 0 && m_currentSize + text.size() > MaximumFileSize)
        || now - m_currentCreated >= RollingInterval)
        openNewFile();
    if (!m_file)
        return;
    if (m_file->write(text) == text.size())
        m_currentSize += text.size();
    if (m_olderFilesSize + m_currentSize > MaximumTotalSize)
        removeOldFiles();
}

void VLLogger::openNewFile()
{
    m_file.reset();
    QDir directory(m_directory);
    QDateTime created = QDateTime::currentDateTimeUtc();
    QString path;
    // Two files made within the same millisecond: the later one takes the
    // next free millisecond, so names stay in the one format and in order.
    for (;;) {
        path = directory.filePath(m_prefix + QLatin1Char(' ') + created.toString(kFileNameTimeFormat)
                                  + QStringLiteral(".log"));
        if (!QFileInfo::exists(path))
            break;
        created = created.addMSecs(1);
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        writeToStandardError(lineFor(QStringLiteral("Could not create the log file %1: %2")
                                         .arg(path, file->errorString())));
        m_currentFile.clear();
        return;
    }
    m_file = std::move(file);
    m_currentFile = path;
    m_currentSize = 0;
    m_currentCreated = created.toSecsSinceEpoch();
    removeOldFiles();
}

QStringList VLLogger::keptFiles(bool newestFirst) const
{
    if (m_directory.isEmpty())
        return {};
    const QDir directory(m_directory);
    const QString start = m_prefix + QLatin1Char(' ');
    QStringList names;
    for (const QString &name : directory.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (name.startsWith(start) && name.endsWith(QLatin1String(".log")))
            names.append(name);
    }
    // The time in the name is fixed-width, so name order is age order.
    if (newestFirst)
        std::reverse(names.begin(), names.end());
    QStringList paths;
    for (const QString &name : names)
        paths.append(directory.filePath(name));
    return paths;
}

void VLLogger::removeOldFiles()
{
    // The file being written always stays; older ones stay while the newest
    // of them fit beside it into the limits.
    qint64 total = m_currentSize;
    int count = m_currentFile.isEmpty() ? 0 : 1;
    m_olderFilesSize = 0;
    for (const QString &path : keptFiles(true)) {
        if (path == m_currentFile)
            continue;
        const qint64 size = QFileInfo(path).size();
        if (count < MaximumNumberOfFiles && total + size <= MaximumTotalSize) {
            ++count;
            total += size;
            m_olderFilesSize += size;
        } else {
            QFile::remove(path);
        }
    }
}

QStringList VLLogger::logFiles() const
{
    std::lock_guard fileLock(m_fileMutex);
    return keptFiles(false);
}

QString VLLogger::currentLogFile() const
{
    std::lock_guard fileLock(m_fileMutex);
    return m_currentFile;
}

QString VLLogger::applicationLog() const
{
    const QString rule(50, QLatin1Char('#'));
    QString text;
    for (const QString &path : logFiles()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += rule + QLatin1Char('\n') + QStringLiteral("# ") + QFileInfo(path).fileName() + QLatin1Char('\n')
                + rule + QLatin1Char('\n');
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (!bytes.isEmpty())
                text += QString::fromUtf8(bytes);
        }
    }
    return text;
}

QString VLLogger::applicationLog(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct Reading {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QString text;
    };
    const auto reading = std::make_shared<Reading>();
    if (flush(limit)) {
        // The files' reading may wait on their drive too (and on the
        // writer, should it be held there meanwhile).
        std::thread([this, reading] {
            QString text = applicationLog();
            std::lock_guard lock(reading->mutex);
            reading->text = std::move(text);
            reading->finished = true;
            reading->done.notify_all();
        }).detach();
        std::unique_lock lock(reading->mutex);
        if (reading->done.wait_until(lock, deadline, [&] { return reading->finished; }))
            return reading->text;
    }
    const QString rule(50, QLatin1Char('#'));
    std::lock_guard lock(m_mutex);
    QString text = rule + QLatin1Char('\n')
                   + QStringLiteral("# The log's drive does not answer (%1): its files cannot be read now. The latest "
                                    "lines of this launch follow, as kept in memory.\n")
                         .arg(m_recentDirectory)
                   + rule + QLatin1Char('\n');
    for (const QByteArray &line : m_recent)
        text += QString::fromUtf8(line);
    return text;
}

QString VLLogger::defaultLogDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vidlore/logs");
}

bool VLLogger::isTracedInStatus(const QByteArray &procStatus)
{
    for (const QByteArray &line : procStatus.split('\n')) {
        if (!line.startsWith("TracerPid:"))
            continue;
        bool ok = false;
        const int pid = line.mid(int(qstrlen("TracerPid:"))).trimmed().toInt(&ok);
        return ok && pid != 0;
    }
    return false;
}

bool VLLogger::isDebuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    return isTracedInStatus(status.readAll());
}

void VLLogError(const QString &message) { VLLogger::sharedLogger()->log(VLLoggerFlagError, message); }
void VLLogWarning(const QString &message) { VLLogger::sharedLogger()->log(VLLoggerFlagWarning, message); }
void VLLogInfo(const QString &message) { VLLogger::sharedLogger()->log(VLLoggerFlagInfo, message); }
void VLLogDebug(const QString &message) { VLLogger::sharedLogger()->log(VLLoggerFlagDebug, message); }
void VLLogVerbose(const QString &message) { VLLogger::sharedLogger()->log(VLLoggerFlagVerbose, message); }
