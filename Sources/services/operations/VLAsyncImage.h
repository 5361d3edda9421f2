#pragma once

#include "services/http/VLURLTask.h"

#include <QCborMap>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

#include <VLMedia/VLArtworkImage.h>
#include <VLMedia/metadata/VLArtworkValue.h>
#include <VLMedia/platform/VLDispatchGroup.h>

// Artwork that knows where its picture is (an address, or a record of the
// cloud database) and fetches it on first demand. Address loads wait on the
// image queue (at most 10 at once, higher priorities first); the results (the
// picture, isLoaded) are set on the main thread, so waitUntilLoaded() must not
// be called there. A load starts at most once and is not retried; one that
// fails or is cancelled ends loaded without a picture; only http and https
// addresses are loaded, and the picture is decoded within the bounds of
// VLPictureDecoder. Two images are equal
// when both have the same non-empty address. As the framework's artwork image
// it archives under the class "VLAsyncImage", which VLArtworkImage::fromArchive
// restores. Any thread.
class QObject;

class VLAsyncImage : public VLArtworkImage, public std::enable_shared_from_this<VLAsyncImage> {
public:
    // Loads a cloud record: calls `done` once with the record's "url" and its
    // picture (null when it has none), or with an error text. Answers the
    // load's task (null when none), which cancelLoading() cancels.
    using RecordLoader = std::function<VLURLTaskPtr(const QString &recordID, int priority,
                                                    std::function<void(const QUrl &url, const QImage &image, const QString &error)> done)>;

    static std::shared_ptr<VLAsyncImage> withURL(const QUrl &url, int priority = 0);
    static std::shared_ptr<VLAsyncImage> withRecordID(const QString &recordID, int priority);
    // The cloud database's record loads; without one they end without a picture.
    static void setRecordLoader(RecordLoader loader);
    // The image of a record's artwork; null when it is no image of this kind.
    static std::shared_ptr<VLAsyncImage> ofArtwork(const VLArtworkValue &artwork);
    // For an artwork whose picture is still to load: starts the load and runs
    // `ended` on the main thread when it has ended, while `context` lives.
    // Answers false (and runs nothing) when there is nothing to wait for.
    static bool whenArtworkLoaded(const VLArtworkValue &artwork, QObject *context, std::function<void()> ended);

    ~VLAsyncImage() override;
    VLAsyncImage(const VLAsyncImage &) = delete;
    VLAsyncImage &operator=(const VLAsyncImage &) = delete;

    QUrl url() const;
    QString recordID() const { return m_recordID; }
    int priority() const { return m_priority; }
    bool isLoaded() const;
    bool isStarted() const;
    QImage image() const override;
    // The picture can be drawn.
    bool isValid() const override;

    void startLoading();
    // Starts the load if needed and blocks until it has ended. Not on the main thread.
    void waitUntilLoaded();
    void cancelLoading();
    // Runs on the main thread when the load ends (at once there when it has).
    void whenLoaded(std::function<void()> block);

    bool operator==(const VLAsyncImage &other) const;
    bool isEqual(const VLArtworkImage &other) const override;
    size_t hash() const override;

    // The archive form: the address, and the picture once it has arrived. A
    // restored image with its picture is loaded; one without loads its
    // address on demand.
    QCborMap archived() const override;
    static std::shared_ptr<VLAsyncImage> fromArchive(const QCborMap &map);

private:
    friend class VLImageLoadQueue;

    VLAsyncImage(const QUrl &url, const QString &recordID, int priority);
    // The image queue gives the load its turn.
    void load();
    void finish(const QImage &image, const QUrl &url);
    void finishOnMainThread(const QImage &image, const QUrl &url);

    const QString m_recordID;
    const int m_priority;
    VLDispatchGroup m_group;
    mutable std::mutex m_mutex;
    QUrl m_url;
    QImage m_image;
    // The picture restored from an archive, decoded when first asked for.
    VLArtworkValue m_restored;
    bool m_loaded = false;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_groupLeft = false;
    VLURLTaskPtr m_task;
    QList<std::function<void()>> m_whenLoaded;
};
