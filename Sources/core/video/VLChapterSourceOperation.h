#pragma once

#include "services/operations/VLNetworkingOperation.h"

#ifndef Q_MOC_RUN
#include <VLMedia/VLChapter.h>
#endif

#include <atomic>
#include <memory>

class VLVideo;

// Gives a movie chapter names from the chapter database: searches by the
// record's name, takes the first set whose title matches the name (or else
// the video's display title) and that yields chapters, and replaces the
// video's chapter list with that set's chapters. A matching set that came
// without chapters is fetched whole by its id. The chapters are set on the
// main thread, and not once the operation is cancelled; cancelling also
// stops the request in flight. Holds the video weakly.
class VLChapterSourceOperation : public VLNetworkingOperation {
public:
    explicit VLChapterSourceOperation(const std::shared_ptr<VLVideo> &video);
    static std::shared_ptr<VLChapterSourceOperation> initWithVideo(const std::shared_ptr<VLVideo> &video);

    void main() override;

    std::shared_ptr<VLVideo> video() const { return m_video.lock(); }
    // Whether the video's chapters were replaced.
    bool chaptersFound() const { return m_chaptersFound; }

private:
    // Replaces the video's chapters on the main thread unless cancelled first;
    // true when they were replaced.
    bool setChapters(const std::shared_ptr<VLVideo> &video, const VLChapterList &chapters);

    std::weak_ptr<VLVideo> m_video;
    std::atomic<bool> m_chaptersFound = false;
};
