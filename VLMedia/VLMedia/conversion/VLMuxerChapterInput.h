#pragma once

#include <VLMedia/conversion/VLMuxerInput.h>

#include <vector>

class VLChapter;
class VLChapterPictures;
class VLChapterTrack;

// The base of the video inputs: besides its video track it writes the job's
// chapters as a QuickTime chapter text track ("Chapter Titles") and a JPEG
// image track ("Chapter Images"), both referenced from the video track by
// tref/chap.
//
// Chapter boundaries follow presentation time: a chapter ends on the first
// frame presented at or after the next chapter's time (counted from the first
// frame presented), and lasts the presentation time since the previous
// boundary; the last chapter is written at the end of the stream when it
// lasts more than 0.5 s. Samples arrive in decode order, so frames wait in a
// small queue, as long as the reorder delay, until no later sample can be
// presented before them.
//
// Queues: the chapter tracks are created in initWritingToFileHandle on the
// starting thread; the bookkeeping runs in processSample on the process
// queue; the writes run on the muxer's serialization queue through
// performOutputBlock, in order.
//
// Each chapter's picture is made as the chapter is written (on the process
// queue), at the image track's size, by the job's VLChapterPictures; a job
// with too many chapters for pictures sets none, and no image track is
// made. Left unset, each chapter's own picture is written (black without).
//
// Failure: a chapter text track that cannot be added fails the start with
// -13010; an image track that cannot be added leaves text chapters only.
class VLMuxerChapterInput : public VLMuxerInput {
public:
    static constexpr double MinimumLastChapterSeconds = 0.5;

    VLMuxerChapterInput(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination);
    ~VLMuxerChapterInput() override;

    // Set by the job before the muxer starts; null or empty means no chapters.
    void setChapters(const std::shared_ptr<VLChapterTrack> &chapters) { m_chapters = chapters; }
    std::shared_ptr<VLChapterTrack> chapters() const { return m_chapters; }
    // Set with the chapters; null means chapters without pictures.
    void setChapterPictures(const std::shared_ptr<VLChapterPictures> &pictures)
    {
        m_pictures = pictures;
        m_picturesSet = true;
    }
    uint32_t chapterTrack() const { return m_chapterTrack; }
    uint32_t chapterImageTrack() const { return m_chapterImageTrack; }
    uint64_t width() const { return m_width; }
    uint64_t height() const { return m_height; }

    // The chapter part of the start, called by the video subclasses once
    // the video track exists (destinationTrackID set).
    bool initWritingToFileHandle(vl::mp4::File *file, VLError *error) override;
    void processSample(const VLSampleBufferRef &sample) override;

protected:
    void writeChapter(const std::shared_ptr<VLChapter> &chapter, const VLTime &duration);

private:
    struct PresentedFrame {
        VLTime time;
        VLTime duration;
    };

    void queuePresentation(const VLSampleBufferRef &sample);
    void presentUntil(const VLTime &time);
    void present(const PresentedFrame &frame);
    void advanceChapter();
    void finishChapters();

    std::shared_ptr<VLChapterTrack> m_chapters;
    std::shared_ptr<VLChapterPictures> m_pictures;
    bool m_picturesSet = false;
    uint32_t m_chapterTrack = 0;
    uint32_t m_chapterImageTrack = 0;
    uint64_t m_width = 0;
    uint64_t m_height = 0;
    int32_t m_videoTimeScale = 0;
    std::shared_ptr<VLChapter> m_chapter;
    std::shared_ptr<VLChapter> m_nextChapter;
    VLTime m_nextChapterTimestamp;
    // Frames not yet presented, in presentation order.
    std::vector<PresentedFrame> m_waiting;
    VLTime m_firstPresented;
    VLTime m_chapterStart;
    VLTime m_lastPresented;
    VLTime m_lastPresentedDuration;
};
