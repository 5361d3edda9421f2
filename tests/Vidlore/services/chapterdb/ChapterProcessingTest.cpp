/*
 * Follows a chapter set from the online search to the finished file. A lookup operation fills the
 * video's chapters from the local server's reply, the video's own processing operation then writes
 * the file, and ffprobe reads the chapters back. The lookup must end before the processing is
 * prepared, as its chapters are what the file should carry.
 */
#include "../../video/VideoTestSupport.h"
#include "ChapterDbTestSupport.h"

#include "base/platform/VLOperation.h"
#include "core/video/VLChapterSourceOperation.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMetaData.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace {

using Reply = VLTestHTTPServer::Reply;
using Request = VLTestHTTPServer::Request;

class ChapterProcessingTest : public VideoFixture {
protected:
    VLTestHTTPServer server;
    // Declared after the server, because it takes the server's address when it is constructed.
    vltest::ChapterDbSettings settings{server};
};

// The whole path: the set found online becomes the chapters of the file the
// video writes, as an independent reader sees them.
TEST_F(ChapterProcessingTest, ProcessedFileCarriesTheSetsChapters)
{
    if (!vltest::haveProgram(QStringLiteral("ffprobe")))
        GTEST_SKIP() << "ffprobe is not installed";
    server.setHandler([](const Request &) {
        return Reply::withStatus(200, vltest::searchReply({{5,
                                                            QStringLiteral("Alien"),
                                                            {{QStringLiteral("00:00:00.000"), QStringLiteral("Opening")},
                                                             {QStringLiteral("00:00:01.000"), QStringLiteral("The Egg")}}}}));
    });
    const QString source = makeMovie(QStringLiteral("Alien.mkv"), 2);
    const auto video = openVideo(source);
    ASSERT_TRUE(video);
    // The lookup searches by this name and takes a set whose title matches it, so it has to agree
    // with the reply above.
    video->metaData()->setName(QStringLiteral("Alien"));
    auto lookup = VLChapterSourceOperation::initWithVideo(video);
    ASSERT_TRUE(vltest::runOffMainThread([lookup] { lookup->start(); }));
    ASSERT_TRUE(lookup->chaptersFound());

    // The file is written into this folder under the source's base name, so Alien.mkv becomes
    // Out/Alien.m4v.
    video->setDestination(QUrl::fromLocalFile(path(QStringLiteral("Out"))));
    ASSERT_TRUE(video->prepareForProcessing());
    const std::shared_ptr<VLOperation> processing = video->operation();
    ASSERT_TRUE(vltest::runOffMainThread([processing] { processing->main(); }));

    const vltest::ProcessResult probe = vltest::run(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_chapters", "-of", "json", path(QStringLiteral("Out/Alien.m4v"))});
    const QJsonArray chapters = QJsonDocument::fromJson(probe.out).object().value(QStringLiteral("chapters")).toArray();
    ASSERT_EQ(chapters.size(), 2) << probe.out.constData();
    QStringList found;
    // ffprobe gives the start as seconds with six decimals; the first four characters of 1.000000
    // are 1.00, so times are compared to the hundredth.
    for (const QJsonValue &chapter : chapters)
        found.append(chapter[QStringLiteral("start_time")].toString().left(4) + QLatin1Char(' ') +
                     chapter[QStringLiteral("tags")][QStringLiteral("title")].toString());
    EXPECT_EQ(found, (QStringList{QStringLiteral("0.00 Opening"), QStringLiteral("1.00 The Egg")}));
}

} // namespace
