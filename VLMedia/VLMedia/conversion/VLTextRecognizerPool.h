#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

class VLTextRecognizer;

// Text recognition of subtitle pictures on a few threads of its own.
//
// Each thread owns one VLTextRecognizer, made on that thread at its first
// picture and used there only, so no engine is shared between threads. A
// picture already seen (the same pixels) is not recognised again: it gets
// the result of the first. Results come back as futures, so the caller keeps
// its own order however the threads finish.
//
// A thread starts when a picture finds none free, up to threadCount(); the
// destructor waits for the pictures already handed in and ends them.
class VLTextRecognizerPool {
public:
    // At most `threads` threads; below 1 means a few, as the machine has cores.
    explicit VLTextRecognizerPool(const QString &language = QString(), int threads = 0);
    ~VLTextRecognizerPool();
    VLTextRecognizerPool(const VLTextRecognizerPool &) = delete;
    VLTextRecognizerPool &operator=(const VLTextRecognizerPool &) = delete;

    // The text of an 8-bit grey picture of dark text on light, as
    // VLTextRecognizer::recognize gives it. A null picture or one without a
    // dark pixel holds no text and is not recognised. `done`, when given,
    // is called on the recognising thread once a new picture's text is known.
    std::shared_future<QString> recognize(const QImage &picture, std::function<void()> done = {});

    // The most threads it starts.
    int threadCount() const { return m_threadCount; }
    // Pictures handed to an engine so far (distinct ones).
    int recognitions() const;

    static int defaultThreadCount();

private:
    void run();

    QString m_language;
    int m_threadCount;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(VLTextRecognizer &)>> m_tasks;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
    QHash<QByteArray, std::shared_future<QString>> m_seen;
    int m_recognitions = 0;
    int m_idle = 0;
};
