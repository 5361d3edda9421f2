#pragma once

#include <QList>

#include <memory>
#include <mutex>

class VLAsyncImage;

// The image queue: address loads of background images, at most
// `maximumLoads` at once; a waiting load of higher priority goes first, equal
// priorities in the order they came. Any thread.
class VLImageLoadQueue {
public:
    static VLImageLoadQueue *sharedQueue();
    explicit VLImageLoadQueue(int maximumLoads);

    void enqueue(const std::shared_ptr<VLAsyncImage> &image);
    // True when the image was still waiting; it then never loads.
    bool remove(const VLAsyncImage *image);
    // A load has ended; the next waiting one starts.
    void loadEnded();

    int runningLoads() const;

private:
    void startWaiting(std::unique_lock<std::mutex> &lock);

    const int m_maximumLoads;
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<VLAsyncImage>> m_waiting;
    int m_running = 0;
};
