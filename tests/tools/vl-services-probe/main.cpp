// vl-services-probe: the online services seen from the command line, for
// tests and checks by hand. It reads the services' settings like the
// application, prints JSON on stdout and its log (level 31) on stderr and in
// the log folder. The work runs on a thread of its own while the main event
// loop turns; bad input exits 2, a run past --timeout seconds (default 120)
// exits 3.
#include "ArtworkSourceCommands.h"
#include "ChapterCommands.h"
#include "ProbeArguments.h"
#include "ProbeRecord.h"
#include "ReplyCommands.h"
#include "SubtitleCommands.h"
#include "TVAndMusicVideoSources.h"

#include "VLLogger.h"
#include "base/text/VLTitleSimilarity.h"
#include "core/video/VLVideo.h"
#include "services/http/VLNetworkThread.h"
#include "services/lookup/VLMetadataOperation.h"
#include "services/search/VLMetadataSearchSource.h"
#include "services/themoviedb/VLTheMovieDBMetadataSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

// Writes one compact object per line and flushes at once, so a program reading through a pipe gets
// each batch answer without waiting for the buffer to fill.
void print(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fflush(stdout);
}

// Errors go to standard output as JSON like the answers, so a caller parses one stream. The code
// is handed back to allow `return fail(...)`: 2 for bad input, 1 for a failed reply command, 3 for
// a timeout.
int fail(const QString &message, int code = 2)
{
    print(QJsonObject{{QStringLiteral("error"), message}});
    return code;
}

// Null means that neither this function nor the helper knows the name. The record may be null too,
// as the plain search passes it.
std::shared_ptr<VLMetadataSearchSource> makeSource(const QString &name, std::shared_ptr<VLMetaData> record)
{
    if (name == QStringLiteral("movie"))
        return std::make_shared<VLTheMovieDBMetadataSource>(std::move(record));
    if (auto source = makeTVOrMusicVideoSource(name, record))
        return source;
    return nullptr;
}

QJsonObject resultJson(const VLMetadataSearchResult &result)
{
    QJsonObject object = ProbeRecord::toJson(result);
    // Inserted after the record's own keys, so the result title replaces a value the record may
    // hold under "title".
    object.insert(QStringLiteral("title"), result.resultTitle());
    object.insert(QStringLiteral("isAlternativeTitle"), result.isAlternativeTitle());
    return object;
}

// Runs `work` off the main thread; false when it did not end in time.
bool runWithEventLoop(QCoreApplication &app, const std::function<void()> &work, int timeoutSeconds)
{
    // Needs no lock: the worker never writes it but posts a call that runs on the main thread,
    // where it is also read. Work that ends before exec() starts is not lost, as the posted call
    // waits for the loop.
    bool ended = false;
    std::thread thread([&] {
        work();
        QMetaObject::invokeMethod(&app, [&] {
            ended = true;
            app.quit();
        });
    });
    // Both this timer and the finished work quit the loop; `ended` tells afterwards which of them
    // it was.
    QTimer::singleShot(timeoutSeconds * 1000, &app, [&] { app.quit(); });
    app.exec();
    if (!ended) {
        // The worker goes on running and may still use the caller's objects, so after false the
        // caller has to end the process without destroying them.
        thread.detach();
        return false;
    }
    // Posting the call was the worker's last step, so this wait is short.
    thread.join();
    return true;
}

// Copies the log from byte `from` on, which skips the lines of earlier runs: with 5000 bytes at
// the start and 6200 now, the last 1200 are written. The flush comes first so that lines still
// held by the logger are in the file. An unreadable file is passed over silently.
void copyLogToStandardError(qint64 from)
{
    VLLogger::sharedLogger()->flush();
    QFile file(VLLogger::sharedLogger()->currentLogFile());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return;
    const QByteArray lines = file.readAll();
    fwrite(lines.constData(), 1, size_t(lines.size()), stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // Both names have to be set before settings or standard paths are used, since Qt derives their
    // default locations from them.
    QCoreApplication::setOrganizationName(QStringLiteral("Vidlore"));
    QCoreApplication::setApplicationName(QStringLiteral("Vidlore"));
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const QString timeoutText = takeOption(arguments, QStringLiteral("--timeout"));
    // toInt() gives 0 for text that is no number, so "--timeout abc" is caught by the check below
    // and shows the usage.
    const int timeoutSeconds = timeoutText.isEmpty() ? 120 : timeoutText.toInt();
    if (arguments.isEmpty() || timeoutSeconds <= 0)
        return fail(QStringLiteral("usage: vl-services-probe similarity A B | similarity-batch < PAIRS | terms PHRASE | search SOURCE TERM "
                                   "[--language L] [--year Y] | source SOURCE RECORD.json | lookup RECORD.json | "
                                   "chapter-search TITLE | chapters RECORD.json MOVIEFILE | read-reply KIND FILE | ")
                    + SubtitleCommands::usage()
                    + QStringLiteral("; SOURCE: movie, tv-tvdb, tv-tmdb, music-video, store, tv-app, square-art"));

    VLLogger::sharedLogger()->configure(VLLogger::defaultLogDirectory(), QStringLiteral("vl-services-probe"));
    VLLogger::sharedLogger()->setLogLevel(31);
    QFile current(VLLogger::sharedLogger()->currentLogFile());
    // Taken before any command runs, so the copy made at the end covers what the command logs. A
    // log file that does not exist yet starts at 0.
    const qint64 logStart = current.exists() ? current.size() : 0;
    // The destructor copies the log on every return from main() below this point, failures
    // included.
    struct LogCopy {
        qint64 from;
        ~LogCopy() { copyLogToStandardError(from); }
    } logCopy{logStart};

    const QString command = arguments.takeFirst();
    // Runs right here on the main thread, without the event loop or the timeout, and exits 1 on
    // any failure, a wrong number of arguments included.
    if (ReplyCommands::handles(command)) {
        QJsonObject output;
        QString error;
        if (!ReplyCommands::run(arguments, output, &error))
            return fail(error, 1);
        print(output);
        return 0;
    }
    if (command == QStringLiteral("similarity")) {
        if (arguments.size() != 2)
            return fail(QStringLiteral("similarity takes two titles"));
        print({{QStringLiteral("similarity"), similarityToString(arguments[0], arguments[1])},
               {QStringLiteral("matches"), matchesString(arguments[0], arguments[1])}});
        return 0;
    }
    if (command == QStringLiteral("similarity-batch")) {
        // One pair per line of standard input, the titles separated by a tab.
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read standard input"));
        while (!input.atEnd()) {
            // readLine() keeps the line break and chopped(1) takes it off, so each line of input,
            // the last one included, has to end in one.
            const QStringList pair = QString::fromUtf8(input.readLine()).chopped(1).split(QLatin1Char('\t'));
            // A bad line ends the run, but the answers to the lines before it have already been
            // printed.
            if (pair.size() != 2)
                return fail(QStringLiteral("a line holds no two titles"));
            print({{QStringLiteral("similarity"), similarityToString(pair[0], pair[1])},
                   {QStringLiteral("matches"), matchesString(pair[0], pair[1])}});
        }
        return 0;
    }
    if (command == QStringLiteral("terms")) {
        if (arguments.size() != 1)
            return fail(QStringLiteral("terms takes one phrase"));
        print({{QStringLiteral("terms"), QJsonArray::fromStringList(VLMetadataSearchSource::searchTermsForPhrase(arguments[0]))}});
        return 0;
    }

    // Filled by `work` on the other thread and read here only after that thread has been joined.
    // It is declared in main() because the functions below hold a reference to it.
    QJsonObject output;
    std::function<void()> work;
    // value(0) gives an empty string when no source follows the command, where an index would be
    // out of range. The artwork sources come first since they check their arguments themselves.
    if (command == QStringLiteral("search") && ArtworkSourceCommands::handles(arguments.value(0))) {
        QString error;
        work = ArtworkSourceCommands::searchWork(arguments, output, &error);
        if (!work)
            return fail(error);
    } else if (command == QStringLiteral("search")) {
        // Options are taken out before the count, so they may stand before, between or after the
        // source and the term.
        const QString language = takeOption(arguments, QStringLiteral("--language"));
        const QString yearText = takeOption(arguments, QStringLiteral("--year"));
        if (arguments.size() != 2)
            return fail(QStringLiteral("search takes a source and a term"));
        auto source = makeSource(arguments[0], nullptr);
        if (!source)
            return fail(QStringLiteral("unknown source %1").arg(arguments[0]));
        // Starts as true because an absent year is never parsed. Year 0 stands for none and gives
        // an invalid date, while 1999 becomes 1 January 1999.
        bool yearOk = true;
        const int year = yearText.isEmpty() ? 0 : yearText.toInt(&yearOk);
        if (!yearOk || year < 0)
            return fail(QStringLiteral("bad year %1").arg(yearText));
        const QDate date = year > 0 ? QDate(year, 1, 1) : QDate();
        const QString term = arguments[1];
        work = [&output, source, term, date, language] {
            QJsonArray results;
            for (const auto &result : source->search(term, language.isEmpty() ? QStringLiteral("en") : language, date, false))
                results.append(resultJson(*result));
            output.insert(QStringLiteral("results"), results);
        };
    } else if (command == QStringLiteral("source") || command == QStringLiteral("lookup")) {
        // "lookup" takes just the record file and "source" has a source name before it, so the
        // record is the last argument of both.
        const bool lookup = command == QStringLiteral("lookup");
        if (arguments.size() != (lookup ? 1 : 2))
            return fail(lookup ? QStringLiteral("lookup takes a record file") : QStringLiteral("source takes a source and a record file"));
        QString error;
        auto record = ProbeRecord::fromFile(arguments.last(), &error);
        if (!record)
            return fail(error);
        if (lookup) {
            auto operation = std::make_shared<VLMetadataOperation>(record);
            work = [&output, operation] {
                operation->start();
                output.insert(QStringLiteral("metadataFound"), operation->metadataFound());
                // Reports the operation's own metadata, whereas the source branch below prints the
                // record it was given.
                output.insert(QStringLiteral("record"), ProbeRecord::toJson(*operation->metadata()));
            };
        } else if (ArtworkSourceCommands::handles(arguments[0])) {
            work = ArtworkSourceCommands::sourceWork(arguments[0], record, output, &error);
            if (!work)
                return fail(error);
        } else {
            auto source = makeSource(arguments[0], record);
            if (!source)
                return fail(QStringLiteral("unknown source %1").arg(arguments[0]));
            // The function holds the record besides the source, as the output shows what that
            // record contains after start().
            work = [&output, source, record] {
                source->start();
                output.insert(QStringLiteral("metadataFound"), source->metadataFound());
                output.insert(QStringLiteral("record"), ProbeRecord::toJson(*record));
            };
        }
    } else if (SubtitleCommands::handles(command)) {
        QString error;
        work = SubtitleCommands::prepare(command, arguments, output, &error);
        if (!work)
            return fail(error);
    } else if (ChapterCommands::handles(command)) {
        QString error;
        work = ChapterCommands::work(command, arguments, output, &error);
        if (!work)
            return fail(error);
    } else {
        return fail(QStringLiteral("unknown command %1").arg(command));
    }

    if (!runWithEventLoop(app, work, timeoutSeconds)) {
        fail(QStringLiteral("no answer within %1 seconds").arg(timeoutSeconds), 3);
        // Called by hand because _Exit() runs no destructors and so skips the log copy above. It
        // need not flush stdio either, hence the explicit fflush().
        copyLogToStandardError(logStart);
        std::fflush(nullptr);
        // Leaves at once, since the detached worker may still write into `output` and returning
        // from main() would destroy it underneath.
        std::_Exit(3);
    }
    // An "error" that the work put into the output is part of the answer and still exits 0.
    print(output);
    // Videos opened by a command go on loading in the background; they end
    // before the program does.
    VLVideo::stopMetadataWork(10000);
    VLNetworkThread::sharedThread()->stop(10000);
    // The log is copied on this return, so lines logged while the background work was being
    // stopped are included.
    return 0;
}
