// vidlore-tool: helpers of the application seen from the command line, for
// tests and checks by hand. JSON out; failures print {"error": ...} and exit
// non-zero.
//
//   vidlore-tool scale-artwork --size N --dpi D IN OUT
//       Runs the artwork scaling (fit into N x N, JPEG at D dots per inch,
//       only ever shrinking) and prints the output's width, height and DPI.
//       An image that needs no shrinking is written unchanged.
//
//   vidlore-tool open FILE
//       Opens FILE as the application opens a video (its movie, the files
//       beside it, its tags) and prints its title and track count, or the
//       error.
//
//   vidlore-tool import MOVIE FILE...
//       Opens MOVIE as a video and reads FILE... onto it as files dropped on
//       it are read (subtitle and chapter files, pictures for its artwork);
//       prints what was refused and why.
//
//   vidlore-tool saved-list show FILE
//       Prints what a saved list records about itself (generation, machine,
//       process, whether its session saw the state folder) and the title of
//       each video in it.
//   vidlore-tool saved-list restamp --machine ID --generation N [--title T] IN OUT
//       Writes IN as a list saved by another machine: stamped with the
//       machine ID and generation N, descending from IN, every video's title
//       T when given. Stands for a list saved on another machine sharing the
//       home.
#include "base/images/VLImageScaling.h"
#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/video/VLDroppedFiles.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/platform/VLArchive.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QCborArray>
#include <QDateTime>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QThread>

#include <cmath>
#include <cstdio>

namespace {

int printJson(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return 0;
}

int fail(const QString &message)
{
    printJson(QJsonObject{{QStringLiteral("error"), message}});
    return 1;
}

// A positive whole number given as `name VALUE`, removed from `arguments`.
bool takeNumber(QStringList &arguments, const QString &name, int *value)
{
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return false;
    bool ok = false;
    *value = arguments.at(index + 1).toInt(&ok);
    arguments.remove(index, 2);
    return ok && *value > 0;
}

int scaleArtwork(QStringList arguments)
{
    int size = 0;
    int dpi = 0;
    if (!takeNumber(arguments, QStringLiteral("--size"), &size) || !takeNumber(arguments, QStringLiteral("--dpi"), &dpi) ||
        arguments.size() != 2)
        return fail(QStringLiteral("usage: vidlore-tool scale-artwork --size N --dpi D IN OUT"));
    const QString input = arguments.at(0);
    const QString output = arguments.at(1);

    QFile inputFile(input);
    if (!inputFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read %1: %2").arg(input, inputFile.errorString()));
    const QByteArray inputData = inputFile.readAll();
    QImage image;
    if (!image.loadFromData(inputData))
        return fail(QStringLiteral("Not an image: %1").arg(input));

    QByteArray data = VLImageScaling::jpegDataByScalingToSize(image, size, size, dpi);
    const bool scaled = !data.isEmpty();
    if (!scaled)
        data = inputData;
    QSaveFile outputFile(output);
    if (!outputFile.open(QIODevice::WriteOnly) || outputFile.write(data) != data.size() || !outputFile.commit())
        return fail(QStringLiteral("Cannot write %1: %2").arg(output, outputFile.errorString()));

    QImage written;
    if (!written.loadFromData(data))
        return fail(QStringLiteral("Cannot read back %1").arg(output));
    return printJson({
        {QStringLiteral("width"), written.width()},
        {QStringLiteral("height"), written.height()},
        {QStringLiteral("dpi"), qint64(std::lround(written.dotsPerMeterX() * 0.0254))},
        {QStringLiteral("scaled"), scaled},
    });
}

std::shared_ptr<VLVideo> openedVideo(const QString &path, QString *problem)
{
    VLError error;
    std::shared_ptr<VLVideo> video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
    if (!video)
        *problem = error.localizedDescription();
    return video;
}

int openVideo(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return fail(QStringLiteral("usage: vidlore-tool open FILE"));
    QString problem;
    const std::shared_ptr<VLVideo> video = openedVideo(arguments.first(), &problem);
    if (!video)
        return fail(problem);
    const std::shared_ptr<VLJob> job = video->job();
    const std::shared_ptr<VLMovie> movie = job ? job->movie() : nullptr;
    return printJson({{QStringLiteral("title"), video->title()},
                      {QStringLiteral("tracks"), movie ? qint64(movie->tracks().size()) : 0}});
}

int importFiles(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return fail(QStringLiteral("usage: vidlore-tool import MOVIE FILE..."));
    QString problem;
    const std::shared_ptr<VLVideo> video = openedVideo(arguments.first(), &problem);
    if (!video)
        return fail(problem);
    QList<QUrl> urls;
    for (const QString &path : arguments.mid(1))
        urls.append(QUrl::fromLocalFile(path));
    // The files are applied once the video has loaded, as a drop waits.
    QDeadlineTimer loading(10000);
    while (!video->changeRefusal().isEmpty() && !loading.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    VLDroppedFiles files(urls);
    files.read();
    QJsonArray refused;
    for (const VLDroppedFiles::Refused &file : files.applyTo(video.get()))
        refused.append(QJsonObject{{QStringLiteral("file"), file.url.toLocalFile()}, {QStringLiteral("reason"), file.reason}});
    return printJson({{QStringLiteral("refused"), refused}});
}

// The value given as `name VALUE`, removed from `arguments`; "" when absent.
QString takeValue(QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return {};
    const QString value = arguments.at(index + 1);
    arguments.remove(index, 2);
    return value;
}

int savedList(QStringList arguments)
{
    const QString usage = QStringLiteral("usage: vidlore-tool saved-list show FILE | saved-list restamp --machine ID "
                                         "--generation N [--title T] IN OUT");
    if (arguments.isEmpty())
        return fail(usage);
    const QString command = arguments.takeFirst();
    const QString machine = takeValue(arguments, QStringLiteral("--machine"));
    const QString generation = takeValue(arguments, QStringLiteral("--generation"));
    const QString title = takeValue(arguments, QStringLiteral("--title"));
    if (arguments.isEmpty())
        return fail(usage);
    QFile input(arguments.first());
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read %1: %2").arg(input.fileName(), input.errorString()));
    const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(input.readAll());
    if (command == QLatin1String("show") && arguments.size() == 1) {
        QJsonArray titles;
        for (const QCborValue &entry : reading.state.value(QStringLiteral("videos")).toArray())
            titles.append(VLArchive::fromMap(entry.toMap()).objectValue(QStringLiteral("metaData")).stringValue(QStringLiteral("name")));
        return printJson({{QStringLiteral("generation"), reading.stamp.generation},
                          {QStringLiteral("machine"), reading.stamp.machine},
                          {QStringLiteral("pid"), reading.stamp.pid},
                          {QStringLiteral("blind"), reading.stamp.blind},
                          {QStringLiteral("damaged"), reading.damaged},
                          {QStringLiteral("titles"), titles}});
    }
    bool numbered = false;
    const qint64 number = generation.toLongLong(&numbered);
    if (command != QLatin1String("restamp") || arguments.size() != 2 || machine.isEmpty() || !numbered)
        return fail(usage);
    VLSavedListStamp stamp;
    stamp.machine = machine;
    stamp.pid = 1;
    stamp.started = QDateTime::currentMSecsSinceEpoch();
    stamp.written = stamp.started;
    stamp.generation = number;
    stamp.takeInBasisOf(reading.stamp);
    QCborMap state = reading.state;
    if (!title.isEmpty()) {
        // Retitled there and then, as that machine's program marks an edit.
        QCborArray entries;
        for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray()) {
            VLArchive video = VLArchive::fromMap(entry.toMap());
            VLArchive metaData = video.objectValue(QStringLiteral("metaData"));
            metaData.setString(QStringLiteral("name"), title);
            video.setObject(QStringLiteral("metaData"), metaData);
            QCborMap retitled = video.map();
            retitled.insert(VLSavedListEdits::key(), QCborMap{{QStringLiteral("at"), stamp.written},
                                                              {QStringLiteral("by"), stamp.session()}});
            entries.append(retitled);
        }
        state.insert(QStringLiteral("videos"), entries);
    }
    const QByteArray bytes = VLSavedListRecords::encode(state, stamp);
    QSaveFile output(arguments.at(1));
    if (!output.open(QIODevice::WriteOnly) || output.write(bytes) != bytes.size() || !output.commit())
        return fail(QStringLiteral("Cannot write %1: %2").arg(arguments.at(1), output.errorString()));
    return printJson({{QStringLiteral("generation"), number}, {QStringLiteral("machine"), machine}});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return fail(QStringLiteral("usage: vidlore-tool scale-artwork --size N --dpi D IN OUT"));
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("scale-artwork"))
        return scaleArtwork(arguments);
    if (command == QLatin1String("open"))
        return openVideo(arguments);
    if (command == QLatin1String("import"))
        return importFiles(arguments);
    if (command == QLatin1String("saved-list"))
        return savedList(arguments);
    return fail(QStringLiteral("Unknown command: %1").arg(command));
}
