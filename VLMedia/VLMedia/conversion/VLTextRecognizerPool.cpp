#include "VLTextRecognizerPool.h"

#include "VLTextRecognizer.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace {

// Enough to keep up with a remux on most machines while leaving cores to
// the conversion's other queues.
constexpr int MaximumThreads = 4;

bool hasDarkPixel(const QImage &picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        const uchar *row = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            if (row[x] < 128)
                return true;
        }
    }
    return false;
}

// The picture's identity: its size and pixels (padding left out).
QByteArray pictureKey(const QImage &picture)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const int size[2] = {picture.width(), picture.height()};
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(size), sizeof size));
    for (int y = 0; y < picture.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(picture.constScanLine(y)), picture.width()));
    return hash.result();
}

std::shared_future<QString> readyText(const QString &text)
{
    std::promise<QString> promise;
    promise.set_value(text);
    return promise.get_future().share();
}

} // namespace

VLTextRecognizerPool::VLTextRecognizerPool(const QString &language, int threads)
    : m_language(language)
    , m_threadCount(threads > 0 ? threads : defaultThreadCount())
{
}

VLTextRecognizerPool::~VLTextRecognizerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

int VLTextRecognizerPool::defaultThreadCount()
{
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, MaximumThreads);
}

int VLTextRecognizerPool::recognitions() const
{
    std::lock_guard lock(m_mutex);
    return m_recognitions;
}

std::shared_future<QString> VLTextRecognizerPool::recognize(const QImage &picture, std::function<void()> done)
{
    if (picture.isNull() || picture.format() != QImage::Format_Grayscale8 || !hasDarkPixel(picture))
        return readyText(QString());
    const QByteArray key = pictureKey(picture);
    std::lock_guard lock(m_mutex);
    if (const auto seen = m_seen.constFind(key); seen != m_seen.constEnd())
        return *seen;
    auto task = std::make_shared<std::packaged_task<QString(VLTextRecognizer &)>>(
        [picture](VLTextRecognizer &recognizer) { return recognizer.recognize(picture); });
    std::shared_future<QString> result = task->get_future().share();
    m_seen.insert(key, result);
    ++m_recognitions;
    // The task runs on whichever thread takes it, with that thread's engine.
    m_tasks.push_back([task, done = std::move(done)](VLTextRecognizer &engine) {
        (*task)(engine);
        if (done)
            done();
    });
    // A thread more only while pictures wait for one: each engine costs its
    // start-up and its memory.
    if (m_idle < int(m_tasks.size()) && int(m_threads.size()) < m_threadCount)
        m_threads.emplace_back([this] { run(); });
    else
        m_wake.notify_one();
    return result;
}

void VLTextRecognizerPool::run()
{
    // Made on this thread, used on it only; Tesseract starts at the first
    // picture.
    VLTextRecognizer engine(m_language);
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        if (m_tasks.empty())
            return;
        const std::function<void(VLTextRecognizer &)> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task(engine);
        lock.lock();
    }
}
