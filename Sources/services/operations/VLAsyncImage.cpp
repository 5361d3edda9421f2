/*
 * Fetches a picture from a web address or through the record loader and announces its end once.
 * startLoading() hands the image to VLImageLoadQueue, which calls load(); its outcome goes through
 * finishOnMainThread() to finish(), which wakes waiters and posts the callbacks. Each load() must
 * reach finishOnMainThread() exactly once, because that also gives the queue its slot back.
 * m_mutex guards the changing state and is released before calls into the queue, the loader or a
 * task.
 */
#include "services/operations/VLAsyncImage.h"

#include "VLLogger.h"
#include "base/platform/VLMainThread.h"
#include "services/http/VLHTTPClient.h"
#include "services/http/VLRedaction.h"
#include "services/operations/VLImageLoadQueue.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QBuffer>
#include <QHash>
#include <QPointer>

namespace {

// Guards the loader below. load() copies it under this lock and calls the copy unlocked.
std::mutex g_loaderMutex;
VLAsyncImage::RecordLoader g_recordLoader;

// One client for every address load: no base address, bytes as received.
// Archived records restore their online artwork as images of this kind.
[[maybe_unused]] const bool archiveClassRegistered = [] {
    // Runs during static initialization, so the class is known before main() starts.
    VLArtworkImage::registerClass(QStringLiteral("VLAsyncImage"), [](const QCborMap &archived) {
        return std::static_pointer_cast<VLArtworkImage>(VLAsyncImage::fromArchive(archived));
    });
    return true;
}();

VLHTTPClient *imageClient()
{
    // Initializing a local static is thread-safe, which matters as loads can start on any thread.
    // The client is not deleted.
    static VLHTTPClient *client = new VLHTTPClient(QUrl(), VLHTTPClient::ResponseSerializer::Raw);
    return client;
}

} // namespace

std::shared_ptr<VLAsyncImage> VLAsyncImage::withURL(const QUrl &url, int priority)
{
    // The constructor is private, so make_shared cannot be used. Shared ownership is required, as
    // loading calls shared_from_this().
    return std::shared_ptr<VLAsyncImage>(new VLAsyncImage(url, QString(), priority));
}

// The address stays empty until the loader delivers one.
std::shared_ptr<VLAsyncImage> VLAsyncImage::withRecordID(const QString &recordID, int priority)
{
    return std::shared_ptr<VLAsyncImage>(new VLAsyncImage(QUrl(), recordID, priority));
}

void VLAsyncImage::setRecordLoader(RecordLoader loader)
{
    std::lock_guard lock(g_loaderMutex);
    g_recordLoader = std::move(loader);
}

std::shared_ptr<VLAsyncImage> VLAsyncImage::ofArtwork(const VLArtworkValue &artwork)
{
    // The cast gives null for other kinds of image.
    return std::dynamic_pointer_cast<VLAsyncImage>(artwork.lazyImage());
}

bool VLAsyncImage::whenArtworkLoaded(const VLArtworkValue &artwork, QObject *context, std::function<void()> ended)
{
    const std::shared_ptr<VLAsyncImage> image = ofArtwork(artwork);
    if (!image || image->isLoaded())
        return false;
    // The load may end between the check above and whenLoaded(); the callback is then posted at
    // once, so it is not lost.
    image->startLoading();
    // The guard is tested when the block runs on the main thread, so a context destroyed during
    // the load silences the callback.
    image->whenLoaded([guard = QPointer<QObject>(context), ended = std::move(ended)] {
        if (guard)
            ended();
    });
    return true;
}

VLAsyncImage::VLAsyncImage(const QUrl &url, const QString &recordID, int priority)
    : m_recordID(recordID)
    , m_priority(priority)
    , m_url(url)
{
    // Entered at construction, so waiters block even before the load has started. finish() or
    // fromArchive() leaves the group.
    m_group.enter();
}

VLAsyncImage::~VLAsyncImage() = default;

QUrl VLAsyncImage::url() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

bool VLAsyncImage::isLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

bool VLAsyncImage::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

QImage VLAsyncImage::image() const
{
    VLArtworkValue restored;
    {
        std::lock_guard lock(m_mutex);
        if (!m_image.isNull() || m_restored.isNull())
            return m_image;
        // Copied so that the decoding below happens without the lock and does not hold up other
        // threads.
        restored = m_restored;
    }
    return restored.image();
}

bool VLAsyncImage::isValid() const
{
    std::lock_guard lock(m_mutex);
    // A restored picture counts without being decoded.
    return !m_image.isNull() || !m_restored.isNull();
}

void VLAsyncImage::startLoading()
{
    {
        std::lock_guard lock(m_mutex);
        // Test and mark share one lock, so two threads cannot both enqueue the image.
        if (m_started || m_loaded)
            return;
        m_started = true;
    }
    // Must stay outside the lock: enqueue() may call load() right away, which takes m_mutex
    // itself.
    VLImageLoadQueue::sharedQueue()->enqueue(shared_from_this());
}

void VLAsyncImage::waitUntilLoaded()
{
    startLoading();
    // The group is left by finish(), which a load posts to the main thread; waiting there would
    // block the very thread that has to end the wait.
    m_group.wait();
}

// An image not started or still waiting is finished right here, on the caller's thread. It holds
// no queue slot, so it must not go through finishOnMainThread(), which would free one. A running
// load has its task cancelled and ends through its own callback.
void VLAsyncImage::cancelLoading()
{
    VLURLTaskPtr task;
    bool endNow = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_loaded || m_cancelled)
            return;
        m_cancelled = true;
        task = m_task;
        endNow = !m_started;
    }
    // A load that never got its turn ends here, so no waiter waits for ever.
    if (endNow || VLImageLoadQueue::sharedQueue()->remove(this))
        finish(QImage(), url());
    else if (task)
        task->cancel();
}

void VLAsyncImage::whenLoaded(std::function<void()> block)
{
    {
        std::lock_guard lock(m_mutex);
        // finish() sets m_loaded and takes the list under this same lock, so a block is either
        // listed in time or posted below.
        if (!m_loaded) {
            m_whenLoaded.append(std::move(block));
            return;
        }
    }
    VLMainThread::runAsync(std::move(block));
}

void VLAsyncImage::load()
{
    // The callbacks hold this pointer, which keeps the image alive until the load has ended.
    std::shared_ptr<VLAsyncImage> self = shared_from_this();
    if (!m_recordID.isEmpty()) {
        RecordLoader loader;
        {
            std::lock_guard lock(g_loaderMutex);
            loader = g_recordLoader;
        }
        if (!loader) {
            (VLLogWarning)(QStringLiteral("VLAsyncImage(%1) failed to downlod image: no cloud database").arg(m_recordID));
            // Even without a loader the load must end this way, to free its slot and release the
            // waiters.
            finishOnMainThread(QImage(), QUrl());
            return;
        }
        VLURLTaskPtr task = loader(m_recordID, m_priority, [self](const QUrl &url, const QImage &image, const QString &error) {
            bool cancelled = false;
            {
                std::lock_guard lock(self->m_mutex);
                cancelled = self->m_cancelled;
            }
            if (!error.isEmpty() && !cancelled)
                (VLLogWarning)(QStringLiteral("VLAsyncImage(%1) failed to downlod image: %2").arg(self->m_recordID, error));
            self->finishOnMainThread(image, url);
        });
        bool cancelled = false;
        {
            // A cancel that came before the task was stored found nothing to cancel, so the flag
            // is read here in the same lock. A later cancel finds m_task itself.
            std::lock_guard lock(m_mutex);
            m_task = task;
            cancelled = m_cancelled;
        }
        if (cancelled && task)
            task->cancel();
        return;
    }
    const QUrl address = url();
    // Addresses come from the services' replies: only web addresses are loaded.
    const QString scheme = address.scheme().toLower();
    // An image restored without an address has an empty scheme and also ends here.
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        (VLLogWarning)(QStringLiteral("VLAsyncImage(%1) failed to downlod image: not a web address")
                           .arg(VLRedaction::redactedUrl(address)));
        finishOnMainThread(QImage(), address);
        return;
    }
    VLURLTaskPtr task = imageClient()->GETAbsolute(
        address, {},
        [self, address](const VLURLTaskPtr &, const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
            // Decoded here, off the main thread; only the result goes there.
            QString problem;
            // A reply that does not decode still ends the load, with a null picture.
            QImage image = VLPictureDecoder::decode(response.body, &problem);
            if (image.isNull())
                (VLLogWarning)(QStringLiteral("VLAsyncImage(%1) failed to downlod image: the reply is no picture (%2)")
                                   .arg(VLRedaction::redactedUrl(address), problem));
            return [self, image, address] { self->finishOnMainThread(image, address); };
        },
        [self, address](const VLURLTaskPtr &, const VLServiceError &error) {
            if (!error.isCancelled())
                (VLLogWarning)(QStringLiteral("VLAsyncImage(%1) failed to downlod image: %2")
                                   .arg(VLRedaction::redactedUrl(address), error.message));
            self->finishOnMainThread(QImage(), address);
        });
    // Closes the same gap between cancelling and storing the task as in the record branch.
    bool cancelled = false;
    {
        std::lock_guard lock(m_mutex);
        m_task = task;
        cancelled = m_cancelled;
    }
    if (cancelled)
        task->cancel();
}

void VLAsyncImage::finishOnMainThread(const QImage &image, const QUrl &url)
{
    std::shared_ptr<VLAsyncImage> self = shared_from_this();
    // The slot is returned even when finish() does nothing because the image had already ended.
    VLMainThread::runAsync([self, image, url] {
        self->finish(image, url);
        VLImageLoadQueue::sharedQueue()->loadEnded();
    });
}

void VLAsyncImage::finish(const QImage &image, const QUrl &url)
{
    QList<std::function<void()>> blocks;
    {
        std::lock_guard lock(m_mutex);
        // The first end wins; a result arriving after it is dropped.
        if (m_loaded)
            return;
        m_loaded = true;
        m_image = image;
        // This is how a record's address arrives. An empty one keeps the address already known.
        if (!url.isEmpty())
            m_url = url;
        blocks.swap(m_whenLoaded);
        if (m_groupLeft)
            return;
        m_groupLeft = true;
    }
    // Waiters are released before the callbacks are posted, so code after waitUntilLoaded() may
    // run before them.
    m_group.leave();
    for (const auto &block : blocks)
        VLMainThread::runAsync(block);
}

bool VLAsyncImage::operator==(const VLAsyncImage &other) const
{
    // The two locks are taken one after the other, not nested, so opposite comparisons on two
    // threads cannot deadlock. An image without an address is not even equal to itself.
    const QUrl mine = url();
    return !mine.isEmpty() && mine == other.url();
}

bool VLAsyncImage::isEqual(const VLArtworkImage &other) const
{
    const auto *async = dynamic_cast<const VLAsyncImage *>(&other);
    return async && *this == *async;
}

// Loading a record can change the address and so the hash; an image used as a hash key must not
// change that way.
size_t VLAsyncImage::hash() const
{
    const QUrl mine = url();
    return mine.isEmpty() ? 0 : qHash(mine);
}

// Neither the record ID nor the priority is stored, so a record image archived before its address
// and picture arrive cannot load after being restored.
QCborMap VLAsyncImage::archived() const
{
    QCborMap map;
    map.insert(QStringLiteral("class"), QStringLiteral("VLAsyncImage"));
    map.insert(QStringLiteral("version"), 1);
    const QUrl address = url();
    if (!address.isEmpty())
        map.insert(QStringLiteral("url"), address.toString(QUrl::FullyEncoded));
    VLArtworkValue restored;
    QImage picture;
    {
        // Both are copied in one lock; the slow PNG encoding then runs without it.
        std::lock_guard lock(m_mutex);
        restored = m_restored;
        picture = m_image;
    }
    // A restored picture is archived again as the bytes it came in.
    if (picture.isNull() && !restored.isNull()) {
        map.insert(QStringLiteral("image"), restored.encodedData());
    } else if (!picture.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        map.insert(QStringLiteral("image"), png);
    }
    return map;
}

std::shared_ptr<VLAsyncImage> VLAsyncImage::fromArchive(const QCborMap &map)
{
    if (map.value(QStringLiteral("class")).toString() != QStringLiteral("VLAsyncImage"))
        return nullptr;
    const QUrl address(map.value(QStringLiteral("url")).toString());
    auto image = withURL(address);
    const VLArtworkValue picture = VLArtworkValue::fromEncodedData(map.value(QStringLiteral("image")).toByteArray());
    // Without a picture the image stays unstarted, and its address loads on demand.
    if (!picture.isNull()) {
        std::lock_guard lock(image->m_mutex);
        image->m_restored = picture;
        image->m_loaded = true;
        image->m_started = true;
        image->m_groupLeft = true;
        // Matches the enter() of the constructor, so waiting on a restored picture returns at
        // once.
        image->m_group.leave();
    }
    return image;
}
