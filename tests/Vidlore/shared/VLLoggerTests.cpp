/*
 * Tests the file logger in a temporary directory: the names and lines of its files, the level mask
 * and its setting, writing from several threads, the limits on number and size of files, and the
 * joined log. Most tests configure a logger with a directory, a file prefix and a function that
 * opens the settings, log some lines and read the files back from disk. Errors can be read as soon
 * as log returns, while tests that look for other levels flush first. The level mask outlives a
 * single logger, so the fixture saves and restores it.
 */
#include "VLLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kPrefix = QStringLiteral("org.vidlore.Vidlore");

// The log files and the settings file both live in this test's own temporary directory, so tests
// share neither files nor stored levels.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a usable directory.
        ASSERT_TRUE(m_directory.isValid());
        m_previousMask = VLLogger::sharedLogger()->logLevel();
    }
    // Set through a temporary logger because the mask is common to loggers: a level left behind by
    // one test would otherwise carry over into the next.
    void TearDown() override { VLLogger().setLogLevel(m_previousMask); }

    QString logDirectory() const { return m_directory.filePath(QStringLiteral("logs")); }
    QString settingsPath() const { return m_directory.filePath(QStringLiteral("Vidlore.conf")); }
    VLLogger::SettingsDomain settingsDomain() const
    {
        // The path is copied into the function, which therefore stays usable on its own. Each call
        // opens a new QSettings object on the same file.
        return [path = settingsPath()] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
    }
    // An invalid value removes the key, which stands for a setting that was never stored. The
    // local QSettings object writes its changes when it is destroyed, so a logger configured
    // afterwards finds them.
    void storeLevel(const QVariant &value) const
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        if (value.isValid())
            settings.setValue(QStringLiteral("VLLogLevel"), value);
        else
            settings.remove(QStringLiteral("VLLogLevel"));
    }
    // One launch of the program: a logger configured like the application's,
    // logging `lines`; answers its file.
    QString launch(const QStringList &lines = {QStringLiteral("launched")}) const
    {
        // The logger ends with this function, just as a program's would at exit, and only the path
        // of its file is returned. Logging at error level gets the lines through the usual mask of
        // 3.
        VLLogger logger;
        logger.configure(logDirectory(), kPrefix, settingsDomain());
        for (const QString &line : lines)
            logger.log(VLLoggerFlagError, line);
        return logger.currentLogFile();
    }
    static QString contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_directory;
    // TearDown runs even if SetUp stops before reading the mask, and then this value is what it
    // sets.
    int m_previousMask = 3;
};

TEST_F(LoggerTest, NamesFilesByUTCTimeAndWritesTimedLinesWithMessagesAsGiven)
{
    // All levels are on, as the second line is information and a mask of 3 would drop it.
    storeLevel(31);
    VLLogger logger;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    logger.configure(logDirectory(), kPrefix, settingsDomain());
    // Outside text is never a format.
    logger.log(VLLoggerFlagWarning, QStringLiteral("Open: /tmp/100% %s %@ %1.mkv"));
    logger.log(VLLoggerFlagInfo, QStringLiteral("second"));
    // Neither line is an error, so they are only sure to be in the file after a flush.
    logger.flush();

    const QStringList files = QDir(logDirectory()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QRegularExpression name(QStringLiteral(
        R"(^org\.vidlore\.Vidlore (\d{4}-\d{2}-\d{2}--\d{2}-\d{2}-\d{2}-\d{3})\.log$)"));
    const QRegularExpressionMatch match = name.match(files.first());
    ASSERT_TRUE(match.hasMatch()) << files.first().toStdString();
    QDateTime created = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd--HH-mm-ss-zzz"));
    // Relabels the parsed time as UTC without shifting it. Had the name carried local time, any
    // zone an hour or more from UTC would miss the 5000 ms allowed below by far.
    created.setTimeSpec(Qt::UTC);
    EXPECT_LE(qAbs(created.msecsTo(before)), 5000) << "the name carries the UTC time";

    const QStringList lines = contents(logger.currentLogFile()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // The time stamp is followed by two spaces and then the message. A line that doesn't match
    // captures nothing, so the comparison fails.
    const QRegularExpression line(QStringLiteral(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3}  (.*)$)"));
    EXPECT_EQ(line.match(lines[0]).captured(1), QStringLiteral("Open: /tmp/100% %s %@ %1.mkv"));
    EXPECT_EQ(line.match(lines[1]).captured(1), QStringLiteral("second"));
}

// The stored number is cut to 32 bits and read as signed. 4294967295 has all 32 bits set and
// becomes -1, and 4294967300 is 4294967296 + 4 and becomes 4.
TEST_F(LoggerTest, LevelMaskComesFromTheSettingReadAsInt32)
{
    struct Case {
        QVariant stored;
        int expectedMask;
    };
    const Case cases[] = {
        {QVariant(), 3},                            // absent: errors and warnings
        {31, 31},                                   // everything
        {0, 0},                                     // nothing, not even errors
        {QStringLiteral("4294967295"), -1},         // all bits
        {QStringLiteral("4294967300"), 4},          // cut to the low 32 bits: info only
        {QStringLiteral("-1"), -1},
        {QStringLiteral("plenty"), 3},              // no number: the mask stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // The mask survives from case to case. Without this reset, the text "plenty", which leaves
        // the mask alone, would show the -1 of the case before it.
        VLLogger().setLogLevel(3);
        storeLevel(c.stored);
        {
            VLLogger logger;
            logger.configure(logDirectory(), kPrefix, settingsDomain());
            EXPECT_EQ(logger.logLevel(), c.expectedMask);
            logger.log(VLLoggerFlagError, QStringLiteral("an error"));
            logger.log(VLLoggerFlagWarning, QStringLiteral("a warning"));
            logger.log(VLLoggerFlagInfo, QStringLiteral("an info"));
            logger.log(VLLoggerFlagVerbose, QStringLiteral("a verbose line"));
            logger.flush();
            const QString text = contents(logger.currentLogFile());
            // Each level has its own bit: 1 for errors, 2 for warnings, 4 for information and 16
            // for verbose lines. A mask of 4 therefore lets only the information line through, and
            // 0 lets nothing through.
            EXPECT_EQ(text.contains(QStringLiteral("an error")), (c.expectedMask & 1) != 0);
            EXPECT_EQ(text.contains(QStringLiteral("a warning")), (c.expectedMask & 2) != 0);
            EXPECT_EQ(text.contains(QStringLiteral("an info")), (c.expectedMask & 4) != 0);
            EXPECT_EQ(text.contains(QStringLiteral("a verbose line")), (c.expectedMask & 16) != 0);
        }
    }
}

TEST_F(LoggerTest, SetLogLevelStoresTheMaskForTheNextLaunch)
{
    VLLogger logger;
    logger.configure(logDirectory(), kPrefix, settingsDomain());
    logger.setLogLevel(-1);
    // The mask is stored as an unsigned number, so -1 is written as 4294967295.
    EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("VLLogLevel")).toULongLong(),
              4294967295ull);
    // Puts the mask in memory back to 3, which also stores 3, so the next line has to store the
    // large value again. The -1 found by the second logger can then come only from the settings
    // file.
    logger.setLogLevel(3);
    storeLevel(QStringLiteral("4294967295"));
    VLLogger next;
    next.configure(logDirectory(), kPrefix, settingsDomain());
    EXPECT_EQ(next.logLevel(), -1);
}

// There is no flush before reading: an error must already be on disk when log returns, so that it
// isn't lost if the program ends right after.
TEST_F(LoggerTest, ErrorsAreInTheFileWhenLogReturns)
{
    VLLogger logger;
    logger.configure(logDirectory(), kPrefix, settingsDomain());
    logger.log(VLLoggerFlagError, QStringLiteral("written at once"));
    EXPECT_TRUE(contents(logger.currentLogFile()).contains(QStringLiteral("written at once")));
}

// Lines of different threads may mix in any way, but no line may be torn or lost, and each
// thread's own lines must keep their order.
TEST_F(LoggerTest, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder)
{
    storeLevel(31);
    VLLogger logger;
    logger.configure(logDirectory(), kPrefix, settingsDomain());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i)
                logger.log(i % 50 == 0 ? VLLoggerFlagError : VLLoggerFlagInfo,
                           QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    logger.flush();

    const QStringList lines = contents(logger.currentLogFile()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8 * 200);
    const QRegularExpression line(QStringLiteral(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3}  thread (\d) line (\d+)$)"));
    int next[8] = {};
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int thread = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[thread]++);
    }
}

// The launches follow each other closely, so this also checks that two of them don't end up with
// the same name, although names carry only milliseconds.
TEST_F(LoggerTest, EveryLaunchStartsAFileAndTheEleventhRemovesTheOldest)
{
    QStringList files;
    for (int i = 0; i < 11; ++i)
        files.append(launch({QStringLiteral("launch %1").arg(i)}));
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 11) << "a launch never reuses a file";
    // The names hold the time from year down to millisecond, so sorting by name also sorts by age.
    QStringList kept = QDir(logDirectory()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), 10);
    EXPECT_FALSE(QFileInfo::exists(files.first()));
    EXPECT_EQ(QDir(logDirectory()).filePath(kept.last()), files.last());
}

TEST_F(LoggerTest, RollsAtFiveMiBAndKeepsAtMostTwentyMiB)
{
    // The 40 characters left out make room for the time stamp of 23, two spaces and the line
    // break. A line then takes 1048562 bytes, so five of them, 5242810 bytes, just fit into 5 MiB
    // (5242880), and the sixth needs a second file.
    const QString mebibyte(1024 * 1024 - 40, QLatin1Char('x'));
    VLLogger logger;
    logger.configure(logDirectory(), kPrefix, settingsDomain());
    for (int i = 0; i < 6; ++i)
        logger.log(VLLoggerFlagError, mebibyte);
    QFileInfoList files = QDir(logDirectory()).entryInfoList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    EXPECT_LE(files[0].size(), VLLogger::MaximumFileSize);
    // The first file must be more than 4 MiB long, which shows that it was not closed before it
    // was nearly full.
    EXPECT_GT(files[0].size(), VLLogger::MaximumFileSize - 1024 * 1024);

    // Now 26 lines of nearly 1 MiB have been logged, more than the 20 MiB allowed, so the oldest
    // files have to go.
    for (int i = 0; i < 20; ++i)
        logger.log(VLLoggerFlagError, mebibyte);
    files = QDir(logDirectory()).entryInfoList(QDir::Files, QDir::Name);
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    EXPECT_LE(total, VLLogger::MaximumTotalSize);
    // Guards against removing too much: old files may go only as far as the limit requires, and
    // the newest is still the one being written.
    EXPECT_GE(files.size(), 4);
    EXPECT_EQ(files.last().filePath(), logger.currentLogFile());
}

// Each file in the joined log starts with a header of two rules around its name, and an empty line
// separates it from the file before. A logger that was not configured returns an empty log.
TEST_F(LoggerTest, WholeLogIsOldestFirstWithOneEmptyLineBetweenFiles)
{
    EXPECT_EQ(VLLogger().applicationLog(), QString());
    const QString first = launch({QStringLiteral("one"), QStringLiteral("two")});
    const QString second = launch({QStringLiteral("three")});
    launch({QStringLiteral("four")});

    VLLogger reader;
    // Configuring the reader starts a file of its own, which becomes the last one in the joined
    // log.
    reader.configure(logDirectory(), kPrefix);
    const QString text = reader.applicationLog();
    const QString rule(50, QLatin1Char('#'));
    EXPECT_TRUE(text.startsWith(rule + QStringLiteral("\n# ") + QFileInfo(first).fileName() + QLatin1Char('\n')
                                + rule + QLatin1Char('\n')))
        << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("  two\n\n") + rule + QStringLiteral("\n# ")
                              + QFileInfo(second).fileName()));
    // Three launches and the reader's own file make four files, and so three gaps between them.
    EXPECT_EQ(text.count(QStringLiteral("\n\n")), 3) << "one empty line before each later file's header";
    EXPECT_LT(text.indexOf(QStringLiteral("  three")), text.indexOf(QStringLiteral("  four")));
}

// Any process number other than 0 means that a debugger is attached. Status text without a
// TracerPid line counts as not being traced.
TEST(LoggerDebugger, TracerPidTellsWhetherADebuggerIsAttached)
{
    EXPECT_FALSE(VLLogger::isTracedInStatus("Name:\tvidlore\nTracerPid:\t0\nUid:\t0\n"));
    EXPECT_TRUE(VLLogger::isTracedInStatus("Name:\tvidlore\nTracerPid:\t4242\nUid:\t0\n"));
    EXPECT_FALSE(VLLogger::isTracedInStatus("Name:\tvidlore\n"));
}

} // namespace
