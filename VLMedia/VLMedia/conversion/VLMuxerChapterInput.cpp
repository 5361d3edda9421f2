#include "VLMuxerChapterInput.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLVisualTrack.h>
#include <VLMedia/mp4/File.h>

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

    m_chapterImageTrack = file->addJpegVideoTrack(timeScale, vl::mp4::invalidDuration, uint16_t(m_width), uint16_t(m_height));
    if (m_chapterImageTrack) {
        file->setTrackName(m_chapterImageTrack, "Chapter Images");
        file->setTrackIntegerProperty(m_chapterImageTrack, QStringLiteral("tkhd.layer"), 1);
        file->setTrackIntegerProperty(m_chapterImageTrack, QStringLiteral("tkhd.flags"), 2);
        file->addTrackReference(QStringLiteral("tref.chap"), m_chapterImageTrack, videoTrack);
    }

    const VLChapterList list = m_chapters->chapters();
    m_chapter = list.first();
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
    // The end of the stream orders after every sample, so a pending boundary
    // is always closed there.
    const bool boundary = m_nextChapter
        && (!sample || !sample->presentationTimeStamp().isValid()
            || m_nextChapterTimestamp <= sample->presentationTimeStamp());
    if (boundary) {
        const VLTime duration = m_sumDuration - m_chapterDuration;
        writeChapter(m_chapter, duration);
        m_chapterDuration = m_chapterDuration + duration;
        m_chapter = m_nextChapter;
        std::shared_ptr<VLChapter> following;
        for (const std::shared_ptr<VLChapter> &candidate : m_chapters->chapters()) {
            if (candidate->timestamp() > m_nextChapterTimestamp) {
                following = candidate;
                break;
            }
        }
        m_nextChapter = following;
        m_nextChapterTimestamp = following ? following->timestamp() : VLTime::invalid();
    }
    if (sample) {
        if (sample->duration().isNumeric())
            m_sumDuration = m_sumDuration + sample->duration();
    } else if (m_sumDuration > m_chapterDuration
               && (m_sumDuration - m_chapterDuration).seconds() > MinimumLastChapterSeconds) {
        writeChapter(m_chapter, m_sumDuration - m_chapterDuration);
    }
    VLMuxerInput::processSample(sample);
}

void VLMuxerChapterInput::writeChapter(const std::shared_ptr<VLChapter> &chapter, const VLTime &duration)
{
    if (!chapter)
        return;
    const int64_t converted = duration.convertScale(m_videoTimeScale).value;
    const QString title = chapter->title();
    const uint32_t textTrack = m_chapterTrack;
    const uint32_t imageTrack = m_chapterImageTrack;
    const uint64_t width = m_width;
    const uint64_t height = m_height;
    performOutputBlock([this, chapter, converted, title, textTrack, imageTrack, width, height] {
        vl::mp4::File *handle = file();
        if (!handle)
            return;
        handle->addChapter(textTrack, uint64_t(std::max<int64_t>(converted, 0)), title);
        if (!imageTrack)
            return;
        const QByteArray image = chapter->imageDataWithSize(double(width), double(height));
        handle->writeSample(imageTrack, reinterpret_cast<const uint8_t *>(image.constData()), uint32_t(image.size()),
                            uint64_t(std::max<int64_t>(converted, 0)), 0, true);
    });
}
