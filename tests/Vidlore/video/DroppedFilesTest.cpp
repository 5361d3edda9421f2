/*
 * This test drops six files on a video and checks that each one ends in exactly one outcome,
 * applied or refused with a reason. The files are read first, then the video is moved into one of
 * four situations, and only then are they applied, so the change falls between reading and
 * applying. Three files are usable and three are not, which separates refusals due to the video
 * from refusals due to the file.
 */
#include "VideoTestSupport.h"

#include "core/video/VLDroppedFiles.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QImage>

// Files dropped on a video, at every moment the video may have reached by
// the time they are read: each file is applied or refused with a reason,
// never both and never neither; nothing is applied to a video that no longer
// takes changes.
TEST_F(VideoFixture, EveryDroppedFileIsAppliedOrToldWhateverTheVideoDidMeanwhile)
{
    const QString movie = makeMovie(QStringLiteral("Movie.mkv"));
    ASSERT_FALSE(movie.isEmpty());
    QImage cover(8, 8, QImage::Format_RGB32);
    cover.fill(Qt::cyan);
    // The format is passed explicitly. The names in capitals check that a file's kind is
    // recognised whatever the case of its extension.
    ASSERT_TRUE(cover.save(path(QStringLiteral("COVER.PNG")), "PNG"));
    const QUrl subtitle = QUrl::fromLocalFile(writeFile(QStringLiteral("Other.SRT"), "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n"));
    const QUrl chapters = QUrl::fromLocalFile(writeFile(QStringLiteral("Chapters.TXT"), "00:00:00.000 Opening\n00:00:00.500 Middle\n"));
    const QUrl picture = QUrl::fromLocalFile(path(QStringLiteral("COVER.PNG")));
    const QUrl broken = QUrl::fromLocalFile(writeFile(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\nnot really"));
    const QUrl webp = QUrl::fromLocalFile(writeFile(QStringLiteral("poster.webp"), "RIFFxxxxWEBPVP8 "));
    // Dropped by mistake: told as a broken subtitle file, not in FFmpeg's words.
    const QUrl brokenSubtitle = QUrl::fromLocalFile(writeFile(QStringLiteral("Broken.srt"), "%PDF-1.4\n\x01\x02 no cue"));
    const QList<QUrl> dropped = {subtitle, chapters, picture, broken, webp, brokenSubtitle};

    enum class Instant { StillPending, LookupBegan, Queued, Removed };
    const struct {
        const char *name;
        Instant instant;
        const char *reason; // of every file read, when it is not applied
    } instants[] = {
        {"still pending", Instant::StillPending, ""},
        {"a lookup began", Instant::LookupBegan, "being loaded or looked up"},
        {"queued", Instant::Queued, "too late"},
        {"removed", Instant::Removed, "removed"},
    };
    for (const auto &c : instants) {
        SCOPED_TRACE(c.name);
        // Every round opens the movie afresh, so tracks, chapters and artwork from an earlier
        // round cannot count as applied.
        std::shared_ptr<VLVideo> video = openVideo(movie);
        ASSERT_TRUE(video);
        const qsizetype tracksBefore = video->job()->tracks().size();
        VLDroppedFiles files(dropped);
        files.read();
        if (c.instant == Instant::LookupBegan)
            video->enterMetadataGroup();
        if (c.instant == Instant::Queued) {
            VLError error;
            ASSERT_TRUE(video->job()->queue(&error)) << error.localizedDescription().toStdString();
        }
        // The second reference keeps the video alive after the first is dropped, so the removed
        // case can pass null to applyTo and still inspect the video for changes.
        const std::shared_ptr<VLVideo> kept = video;
        if (c.instant == Instant::Removed)
            video.reset();
        const QList<VLDroppedFiles::Refused> refused = files.applyTo(video.get());
        if (c.instant == Instant::LookupBegan)
            kept->leaveMetadataGroup();

        // All reasons for a file are collected, not just the first, so a file that is told twice
        // is noticed.
        const auto reasonOf = [&refused](const QUrl &url) {
            QStringList reasons;
            for (const VLDroppedFiles::Refused &file : refused) {
                if (file.url == url)
                    reasons.append(file.reason);
            }
            return reasons;
        };
        const bool applies = c.instant == Instant::StillPending;
        // Only the usable files are listed; one that is absent counts as not applied. The subtitle
        // shows as one more track, the chapter file as its two chapters.
        const std::map<QUrl, bool> applied = {
            {subtitle, kept->job()->tracks().size() == tracksBefore + 1},
            {chapters, kept->chapters()->chapterCount() == 2u},
            {picture, !kept->metaData()->artwork().isNull()},
        };
        // This holds in all four rounds: the file's own fault is told even when the video could
        // not have taken it.
        EXPECT_TRUE(reasonOf(brokenSubtitle).value(0).contains(QLatin1String("is broken or holds no subtitles")))
            << reasonOf(brokenSubtitle).join(u'|').toStdString();
        for (const QUrl &url : dropped) {
            const QStringList reasons = reasonOf(url);
            const auto found = applied.find(url);
            const bool wasApplied = found != applied.end() && found->second;
            // The sum is 1 for a file applied silently (0 + 1) or refused once (1 + 0). Both at
            // once gives 2, and a file that was forgotten gives 0.
            EXPECT_EQ(reasons.size() + (wasApplied ? 1 : 0), 1) << url.fileName().toStdString() << ": applied "
                                                                << wasApplied << ", told " << reasons.join(u'|').toStdString();
            if (found != applied.end()) {
                EXPECT_EQ(wasApplied, applies) << url.fileName().toStdString();
                if (!applies && !reasons.isEmpty()) {
                    EXPECT_TRUE(reasons.first().contains(QString::fromLatin1(c.reason))) << reasons.first().toStdString();
                }
            }
        }
    }
}
