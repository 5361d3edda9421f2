// vidlore-tool: helpers of the application seen from the command line, for
// tests and checks by hand. JSON out; failures print {"error": ...} and exit
// non-zero.
//
//   vidlore-tool scale-artwork --size N --dpi D IN OUT
//       Runs the artwork scaling (fit into N x N, JPEG at D dots per inch,
//       only ever shrinking) and prints the output's width, height and DPI.
//       An image that needs no shrinking is written unchanged.
#include "base/images/VLImageScaling.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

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
    return fail(QStringLiteral("Unknown command: %1").arg(command));
}
