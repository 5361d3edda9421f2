/*
 * Derives chapter lengths from the video samples that pass through on their way to the base. Each
 * sample's time is sorted into m_waiting, presentUntil releases the times that are settled, and
 * present closes a chapter when a released frame reaches the next boundary; a null sample releases
 * the rest and closes what is open. writeChapter then queues the title and picture for the muxer.
 * The video track must exist before the start, which takes its ID and time scale, and a zero
 * m_chapterTrack switches all the bookkeeping off.
 */
#include "VLMuxerChapterInput.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLVisualTrack.h>
#include <VLMedia/conversion/VLChapterPictures.h>
#include <VLMedia/mp4/File.h>

#include <algorithm>

VLMuxerChapterInput::VLMuxerChapterInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerInput(std::move(source), std::move(destination), MediaType::Video)
{
    if (const auto *visual = qobject_cast<const VLVisualTrack *>(this->destination().get())) {
        m_width = visual->width();
        m_height = visual->height();
    }
}

VLMuxerChapterInput::~VLMuxerChapterInput() = default;

bool VLMuxerChapterInput::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    // Having no chapters is a success: m_chapterTrack stays 0 and processSample hands samples
    // straight to the base.
    if (!m_chapters || m_chapters->chapterCount() == 0 || !file)
        return true;
    const uint32_t videoTrack = destinationTrackID();
    const uint32_t timeScale = file->trackTimeScale(videoTrack);
    m_videoTimeScale = int32_t(timeScale);
    m_chapterTrack = file->addChapterTextTrack(videoTrack, timeScale);
    if (!m_chapterTrack) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorAddTrackFailed));
        return false;
    }
    file->setTrackName(m_chapterTrack, "Chapter Titles");

    const bool withPictures = m_pictures || !m_picturesSet;
    m_chapterImageTrack =
        withPictures ? file->addJpegVideoTrack(timeScale, vl::mp4::invalidDuration, uint16_t(m_width), uint16_t(m_height))
                     : 0;
    if (m_chapterImageTrack) {
        file->setTrackName(m_chapterImageTrack, "Chapter Images");
        // Layer 1 lies behind a track at layer 0, and flags 2 means in the movie but not enabled,
        // so the pictures are not played as a second video.
        file->setTrackIntegerProperty(m_chapterImageTrack, QStringLiteral("tkhd.layer"), 1);
        file->setTrackIntegerProperty(m_chapterImageTrack, QStringLiteral("tkhd.flags"), 2);
        file->addTrackReference(QStringLiteral("tref.chap"), m_chapterImageTrack, videoTrack);
    }

    const VLChapterList list = m_chapters->chapters();
    m_chapter = list.first();
    // The second chapter is taken by position, even when it has the first one's time; the first
    // frame then closes the first chapter with length 0.
    m_nextChapter = list.size() > 1 ? list.at(1) : nullptr;
    m_nextChapterTimestamp = m_nextChapter ? m_nextChapter->timestamp() : VLTime::invalid();
    return true;
}

void VLMuxerChapterInput::processSample(const VLSampleBufferRef &sample)
{
    if (!m_chapterTrack) {
        VLMuxerInput::processSample(sample);
        return;
    }
    if (sample)
        queuePresentation(sample);
    else
        finishChapters();
    VLMuxerInput::processSample(sample);
}

// Example with presentation times 0, 3, 1, 2 and decode times -1, 0, 1, 2: the first sample
// settles nothing, the second settles 0, the third 1 and the fourth 2, while 3 waits for a later
// sample or the end.
void VLMuxerChapterInput::queuePresentation(const VLSampleBufferRef &sample)
{
    const VLTime pts = sample->presentationTimeStamp();
    if (pts.isNumeric()) {
        const PresentedFrame frame{pts, sample->duration()};
        const auto at = std::upper_bound(m_waiting.begin(), m_waiting.end(), pts,
                                         [](const VLTime &time, const PresentedFrame &f) { return time < f.time; });
        m_waiting.insert(at, frame);
    }
    // Every later sample is decoded, and so presented, at or after this one's
    // decode time: the frames up to it are settled.
    const VLTime dts = sample->decodeTimeStamp();
    // Without a decode time the frame's own presentation time has to do, which gives the right
    // order only if samples arrive in presentation order.
    const VLTime settled = dts.isNumeric() ? dts : pts;
    if (settled.isNumeric())
        presentUntil(settled);
}

void VLMuxerChapterInput::presentUntil(const VLTime &time)
{
    auto end = m_waiting.begin();
    // An invalid time means no limit and releases every waiting frame, as the end of the stream
    // needs.
    while (end != m_waiting.end() && (!time.isValid() || end->time <= time))
        present(*end++);
    m_waiting.erase(m_waiting.begin(), end);
}

void VLMuxerChapterInput::present(const PresentedFrame &frame)
{
    // A stream presenting a frame before one already shown (decode time past
    // its presentation time) keeps the order it has.
    if (m_lastPresented.isValid() && frame.time < m_lastPresented)
        return;
    if (!m_firstPresented.isValid()) {
        m_firstPresented = frame.time;
        m_chapterStart = frame.time;
    }
    // A frame without a duration is given the gap from the frame before it, so this must run
    // before m_lastPresented is overwritten. finishChapters uses the value to find the end of the
    // video.
    if (m_lastPresented.isValid() && !frame.duration.isNumeric())
        m_lastPresentedDuration = frame.time - m_lastPresented;
    else if (frame.duration.isNumeric())
        m_lastPresentedDuration = frame.duration;
    m_lastPresented = frame.time;
    // Chapter times count from the first frame: with that frame at 2 s, a chapter at 10 s begins
    // on the first frame at or after 12 s. One frame closes at most one chapter, so of two
    // boundaries between the same two frames the second closes a frame later.
    if (m_nextChapter && m_nextChapterTimestamp <= frame.time - m_firstPresented) {
        writeChapter(m_chapter, frame.time - m_chapterStart);
        m_chapterStart = frame.time;
        advanceChapter();
    }
}

void VLMuxerChapterInput::advanceChapter()
{
    m_chapter = m_nextChapter;
    std::shared_ptr<VLChapter> following;
    // The first later timestamp in list order wins, which is the nearest one only in an ascending
    // list. Chapters sharing the time of the one just begun are passed over.
    for (const std::shared_ptr<VLChapter> &candidate : m_chapters->chapters()) {
        if (candidate->timestamp() > m_nextChapterTimestamp) {
            following = candidate;
            break;
        }
    }
    m_nextChapter = following;
    m_nextChapterTimestamp = following ? following->timestamp() : VLTime::invalid();
}

void VLMuxerChapterInput::finishChapters()
{
    // The frames still waiting may reach another boundary, so they are presented before the end is
    // worked out.
    presentUntil(VLTime::invalid());
    if (!m_firstPresented.isValid())
        return;
    // The last frame lasts its own duration, else as long as the one before.
    const VLTime end = m_lastPresentedDuration.isNumeric() && m_lastPresentedDuration > VLTime::zero()
                           ? m_lastPresented + m_lastPresentedDuration
                           : m_lastPresented;
    const VLTime remaining = end - m_chapterStart;
    // A boundary the video never reached closes at its end, and the chapters
    // after it are left out.
    if (m_nextChapter) {
        writeChapter(m_chapter, remaining);
        m_chapter = nullptr;
        m_nextChapter = nullptr;
    } else if (remaining.seconds() > MinimumLastChapterSeconds) {
        writeChapter(m_chapter, remaining);
    }
    m_chapterStart = end;
    // Every picture is made: the decoder and its file go.
    m_pictures.reset();
}

void VLMuxerChapterInput::writeChapter(const std::shared_ptr<VLChapter> &chapter, const VLTime &duration)
{
    if (!chapter)
        return;
    // Both chapter tracks were created with the video track's time scale, so one converted value
    // serves both: 10 s at 24000 is 240000.
    const int64_t converted = duration.convertScale(m_videoTimeScale).value;
    const QString title = chapter->title();
    const uint32_t textTrack = m_chapterTrack;
    const uint32_t imageTrack = m_chapterImageTrack;
    // Made here, on the process queue, so that the writes wait for no decoding.
    QByteArray image;
    if (imageTrack) {
        image = m_pictures ? m_pictures->jpegAtTime(chapter->timestamp(), QSize(int(m_width), int(m_height)))
                           : chapter->imageDataWithSize(double(m_width), double(m_height));
    }
    // The block runs later on another queue, when m_chapter may have moved on, so title, picture
    // and track IDs are captured by value.
    performOutputBlock([this, converted, title, textTrack, imageTrack, image] {
        vl::mp4::File *handle = file();
        if (!handle)
            return;
        handle->addChapter(textTrack, uint64_t(std::max<int64_t>(converted, 0)), title);
        if (!imageTrack)
            return;
        // The picture lasts as long as the title, so both tracks change at the same times.
        handle->writeSample(imageTrack, reinterpret_cast<const uint8_t *>(image.constData()), uint32_t(image.size()),
                            uint64_t(std::max<int64_t>(converted, 0)), 0, true);
    });
}
