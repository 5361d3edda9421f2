// vidlore-tool scale-artwork, its output read back by exiftool.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Runs the artwork scaler as a separate process on files made in a temporary directory and judges
// it by what it prints, how it exits and what it leaves on disk. The JSON it prints and its exit
// code are merged into one object, so a test can check both from a single run. For a scaled image,
// exiftool then reads the written file itself, so the size and density do not rest on the tool's
// own report.
QJsonObject runScaleArtwork(const QStringList &arguments)
{
    const vltest::ProcessResult result = vltest::run(QStringLiteral(VIDLORE_TOOL_PATH), QStringList{QStringLiteral("scale-artwork")} + arguments);
    // Output that does not parse as a JSON object gives an empty one, whose missing numbers read
    // as 0 and missing strings as empty.
    QJsonObject object = QJsonDocument::fromJson(result.out).object();
    object.insert(QStringLiteral("exitCode"), result.exitCode);
    return object;
}

QJsonObject exiftool(const QString &path)
{
    // With -n the values come as numbers, so the resolution unit can be compared with 1 instead of
    // a word. The JFIF prefix picks the density of the JPEG header, though the JSON keys come back
    // without it.
    const vltest::ProcessResult result =
        vltest::run(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-FileType"),
                                                 QStringLiteral("-ImageWidth"), QStringLiteral("-ImageHeight"),
                                                 QStringLiteral("-JFIF:XResolution"), QStringLiteral("-JFIF:YResolution"),
                                                 QStringLiteral("-JFIF:ResolutionUnit"), path});
    // With -j exiftool prints an array with one object per file, here one at most; an empty array
    // gives an empty object.
    return QJsonDocument::fromJson(result.out).array().at(0).toObject();
}

QString makeImage(const vltest::TempDir &dir, const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    const QString path = dir.path(name);
    // An ASSERT cannot stand here, as it needs a function returning void.
    EXPECT_TRUE(image.save(path, "png"));
    return path;
}

TEST(VidloreToolTest, ScaleArtworkShrinksToAJpegAtTheDensityAndNeverEnlarges)
{
    if (!vltest::haveProgram(QStringLiteral("exiftool")))
        GTEST_SKIP() << "exiftool is not installed";
    vltest::TempDir dir;

    const QString tall = makeImage(dir, QStringLiteral("tall.png"), 600, 900);
    const QString scaledPath = dir.path(QStringLiteral("tall.jpg"));
    const QJsonObject scaled =
        runScaleArtwork({QStringLiteral("--size"), QStringLiteral("300"), QStringLiteral("--dpi"), QStringLiteral("72"), tall, scaledPath});
    EXPECT_EQ(scaled.value(QStringLiteral("exitCode")).toInt(), 0);
    // The longer side is brought to 300: 900 / 3 = 300, so 600 / 3 = 200.
    EXPECT_EQ(scaled.value(QStringLiteral("width")).toInt(), 200);
    EXPECT_EQ(scaled.value(QStringLiteral("height")).toInt(), 300);
    EXPECT_EQ(scaled.value(QStringLiteral("dpi")).toInt(), 72);
    const QJsonObject read = exiftool(scaledPath);
    EXPECT_EQ(read.value(QStringLiteral("FileType")).toString(), QStringLiteral("JPEG"));
    EXPECT_EQ(read.value(QStringLiteral("ImageWidth")).toInt(), 200);
    EXPECT_EQ(read.value(QStringLiteral("ImageHeight")).toInt(), 300);
    EXPECT_EQ(read.value(QStringLiteral("XResolution")).toInt(), 72);
    EXPECT_EQ(read.value(QStringLiteral("YResolution")).toInt(), 72);
    EXPECT_EQ(read.value(QStringLiteral("ResolutionUnit")).toInt(), 1) << "dots per inch";

    const QString small = makeImage(dir, QStringLiteral("small.png"), 200, 200);
    const QString keptPath = dir.path(QStringLiteral("small.out"));
    const QJsonObject kept =
        runScaleArtwork({QStringLiteral("--size"), QStringLiteral("300"), QStringLiteral("--dpi"), QStringLiteral("72"), small, keptPath});
    EXPECT_EQ(kept.value(QStringLiteral("width")).toInt(), 200);
    EXPECT_EQ(kept.value(QStringLiteral("height")).toInt(), 200);
    EXPECT_FALSE(kept.value(QStringLiteral("scaled")).toBool());
    // 200 is already within 300, so the file must arrive byte for byte, still a PNG whatever
    // density was asked for.
    EXPECT_EQ(vltest::fileHash(keptPath), vltest::fileHash(small));
}

TEST(VidloreToolTest, ScaleArtworkRejectsBadInput)
{
    vltest::TempDir dir;
    QFile text(dir.path(QStringLiteral("not-an-image.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    // Closing flushes the text to disk before the tool, another process, reads it.
    text.close();
    const QString out = dir.path(QStringLiteral("out.jpg"));
    const QList<QStringList> cases = {
        {QStringLiteral("--size"), QStringLiteral("0"), QStringLiteral("--dpi"), QStringLiteral("72"), text.fileName(), out},
        {QStringLiteral("--size"), QStringLiteral("300"), text.fileName(), out},
        {QStringLiteral("--size"), QStringLiteral("300"), QStringLiteral("--dpi"), QStringLiteral("72"), text.fileName(), out},
        {QStringLiteral("--size"), QStringLiteral("300"), QStringLiteral("--dpi"), QStringLiteral("72"), dir.path(QStringLiteral("missing.png")), out},
    };
    for (const QStringList &arguments : cases) {
        const QJsonObject result = runScaleArtwork(arguments);
        EXPECT_NE(result.value(QStringLiteral("exitCode")).toInt(), 0) << qPrintable(arguments.join(QLatin1Char(' ')));
        // A failed run too must print a JSON object, one that holds the error.
        EXPECT_TRUE(result.contains(QStringLiteral("error")));
    }
    // The cases share one output path, so this single check covers them all.
    EXPECT_FALSE(QFile::exists(out));
}

} // namespace
