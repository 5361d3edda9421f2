/*
 * Searches the chapter database by title, or runs the chapter source on a movie file, and reports
 * the chapters as JSON. As with the artwork sources, work checks its input and returns a function
 * to be run later, which fills the caller's output through a reference; an empty function means
 * the error was set. The search waits on a semaphore for its callback, while the chapter source is
 * started directly and its result read from the video.
 */
#include "ChapterCommands.h"

#include "ProbeRecord.h"
#include "core/video/VLChapterSourceOperation.h"
#include "core/video/VLVideo.h"
#include "services/chapterdb/VLChapterDbClient.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/platform/VLSmpteTime.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

QJsonArray chaptersJson(const VLChapterList &chapters)
{
    QJsonArray list;
    for (const auto &chapter : chapters)
        list.append(QJsonObject{{QStringLiteral("time"), chapter->smpte()}, {QStringLiteral("title"), chapter->title()}});
    return list;
}

QJsonObject setJson(const VLChapterInfo &set)
{
    QJsonObject object{
        {QStringLiteral("title"), set.title},
        {QStringLiteral("confirmations"), double(set.confirmations)},
        {QStringLiteral("lang"), set.lang},
        {QStringLiteral("sourceName"), set.sourceName},
        {QStringLiteral("sourceType"), set.sourceType},
        {QStringLiteral("chapters"), chaptersJson(set.chapters)},
    };
    // The identifier is optional and its key is left out when unset. JSON numbers made from a
    // double keep whole numbers exactly up to 2^53.
    if (set.chapterSetId)
        object.insert(QStringLiteral("chapterSetId"), double(*set.chapterSetId));
    // An invalid, indefinite or infinite time is not numeric and has no timecode to print, so the
    // key is omitted.
    if (set.sourceDuration.isNumeric())
        object.insert(QStringLiteral("sourceDuration"), CMTimeCopySmpteDescription(set.sourceDuration));
    return object;
}

} // namespace

bool ChapterCommands::handles(const QString &command)
{
    return command == QStringLiteral("chapter-search") || command == QStringLiteral("chapters");
}

std::function<void()> ChapterCommands::work(const QString &command, const QStringList &arguments, QJsonObject &output,
                                            QString *error)
{
    if (command == QStringLiteral("chapter-search")) {
        if (arguments.size() != 1) {
            *error = QStringLiteral("chapter-search takes one title");
            return {};
        }
        const QString title = arguments[0];
        return [&output, title] {
            // The callbacks write to these locals by reference, which holds only because wait
            // keeps this frame alive until one of them has signalled. Each callback must therefore
            // signal last, after its writes.
            VLSemaphore done;
            QJsonArray sets;
            QString failure;
            VLChapterDbClient::sharedClient()->search(
                title,
                [&](const QList<VLChapterInfo> &found) {
                    for (const VLChapterInfo &set : found)
                        sets.append(setJson(set));
                    done.signal();
                },
                [&](const VLServiceError &serviceError) {
                    failure = serviceError.description();
                    done.signal();
                });
            done.wait();
            // Written on failure too, then as an empty array beside "error".
            output.insert(QStringLiteral("sets"), sets);
            if (!failure.isEmpty())
                output.insert(QStringLiteral("error"), failure);
        };
    }

    // Any command other than chapter-search lands here, so callers ask handles first.
    if (arguments.size() != 2) {
        *error = QStringLiteral("chapters takes a record file and a movie file");
        return {};
    }
    // Record and movie are opened before the function is returned, so their failures reach the
    // caller through the error pointer and not the output.
    std::shared_ptr<VLMetaData> record = ProbeRecord::fromFile(arguments[0], error);
    if (!record)
        return {};
    VLError openError;
    std::shared_ptr<VLVideo> video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(arguments[1]), &openError);
    if (!video) {
        *error = QStringLiteral("cannot open %1: %2").arg(arguments[1], openError.localizedDescription());
        return {};
    }
    // Must come before the operation is created from the video, so that it sees the merged
    // metadata.
    video->metaData()->mergeMetaData(*record); // the keys the record file gives
    return [&output, video] {
        auto operation = VLChapterSourceOperation::initWithVideo(video);
        operation->start();
        output.insert(QStringLiteral("chaptersFound"), operation->chaptersFound());
        // Read from the video after start(), not from the operation.
        output.insert(QStringLiteral("chapters"), chaptersJson(video->chapters()->chapters()));
    };
}
