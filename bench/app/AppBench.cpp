// Application bench: drives a running `vidlore --headless --no-helper` over
// the session bus. Opens one folder with OpenVideos and reports, in one run:
// the time until the last VideoLoaded and the processor time the program
// used meanwhile, the resident memory the program grew by per listed video, how many times the saved list was written meanwhile
// (inotify on its folder), and the latency of ListVideos calls made every
// 20 ms while the folder opens (median and worst).
// Usage: app-bench VIDLORE FOLDER COUNT STATE_FOLDER
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// User and system time of the process so far, in seconds.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

class Loaded : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void videoLoaded(const QDBusObjectPath &) { ++count; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: app-bench VIDLORE FOLDER COUNT STATE_FOLDER\n");
        return 2;
    }
    const QString vidlore = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    const QString stateFolder = QString::fromLocal8Bit(argv[4]) + QStringLiteral("/vidlore");

    QDBusConnection bus = QDBusConnection::sessionBus();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(vidlore, {QStringLiteral("--headless"), QStringLiteral("--no-helper")});
    QDeadlineTimer started(30000);
    while (!bus.interface()->isServiceRegistered(QStringLiteral("org.vidlore.Vidlore")).value()) {
        if (started.hasExpired() || program.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "vidlore did not start\n");
            return 1;
        }
        QThread::msleep(50);
    }
    QThread::msleep(500);
    const qint64 pid = program.processId();
    const qint64 rssBefore = residentKiB(pid);

    // Saved-list writes: each is an atomic rename onto videos.cbor.
    QDir().mkpath(stateFolder);
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(inotify, stateFolder.toLocal8Bit().constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    int writes = 0;
    QSocketNotifier notifier(inotify, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(inotify, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->len && QByteArray(event->name) == "videos.cbor")
                    ++writes;
                p += sizeof(inotify_event) + event->len;
            }
        }
    });

    qRegisterMetaType<QDBusObjectPath>();
    Loaded loaded;
    if (!bus.connect(QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
                     QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("VideoLoaded"), &loaded,
                     SLOT(videoLoaded(QDBusObjectPath)))) {
        std::fprintf(stderr, "cannot subscribe to VideoLoaded\n");
        program.kill();
        return 1;
    }

    std::vector<double> latencies;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *timer = new QElapsedTimer;
        timer->start();
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.vidlore.Vidlore"), QStringLiteral("/org/vidlore/Vidlore"),
            QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("ListVideos"));
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &app);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&latencies, timer, watcher] {
            latencies.push_back(timer->nsecsElapsed() / 1e6);
            delete timer;
            watcher->deleteLater();
        });
    });

    const double cpuBefore = processorSeconds(pid);
    QElapsedTimer elapsed;
    elapsed.start();
    QDBusMessage open = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"),
                                                       QStringLiteral("/org/vidlore/Vidlore"),
                                                       QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("OpenVideos"));
    open << QStringList{folder};
    bus.call(open);
    poll.start();
    // Gives up when a minute passes without a video loading.
    QDeadlineTimer stalled(60000);
    int seen = 0;
    // Sleeps until an event comes (a signal, a reply, the poll timer every
    // 20 ms): a loop that spun here took a core from the program measured.
    while (loaded.count < count && !stalled.hasExpired()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (loaded.count != seen) {
            seen = loaded.count;
            stalled.setRemainingTime(60000);
        }
    }
    const double openSeconds = elapsed.nsecsElapsed() / 1e9;
    const double openProcessorSeconds = processorSeconds(pid) - cpuBefore;
    poll.stop();
    // Let the debounced write after the last change land, then count.
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    app.exec();
    const qint64 rssAfter = residentKiB(pid);

    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double worst = latencies.empty() ? 0 : latencies.back();
    std::printf("loaded %d of %d videos in %.2f s\n", loaded.count, count, openSeconds);
    std::printf("resident memory: %lld KiB before, %lld KiB after, %.1f KiB per video\n", rssBefore, rssAfter,
                double(rssAfter - rssBefore) / std::max(1, loaded.count));
    std::printf("saved-list writes while opening and after: %d\n", writes);
    std::printf("ListVideos while opening: %zu calls, median %.2f ms, worst %.2f ms\n", latencies.size(), median, worst);
    std::printf("processor time of vidlore while opening: %.2f s\n", openProcessorSeconds);
    std::printf("open-seconds %.3f\n", openSeconds);
    std::printf("open-processor-seconds %.3f\n", openProcessorSeconds);

    QDBusMessage quit = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"),
                                                       QStringLiteral("/org/vidlore/Vidlore"),
                                                       QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Quit"));
    quit << true;
    bus.call(quit);
    if (!program.waitForFinished(60000))
        program.kill();
    close(inotify);
    return loaded.count == count ? 0 : 1;
}

#include "AppBench.moc"
