#pragma once

#include <QNetworkDiskCache>

// The movie database's reply cache. Requests carry the key as the query value
// "api_key"; the cache files the reply under the address without it, so the
// key is never written to disk and a new key keeps the cached replies.
class VLTheMovieDBDiskCache : public QNetworkDiskCache {
public:
    explicit VLTheMovieDBDiskCache(QObject *parent = nullptr);

    // `url` without its "api_key" query items.
    static QUrl cacheKey(const QUrl &url);

    QNetworkCacheMetaData metaData(const QUrl &url) override;
    QIODevice *data(const QUrl &url) override;
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
    void updateMetaData(const QNetworkCacheMetaData &metaData) override;
    bool remove(const QUrl &url) override;

private:
    static QNetworkCacheMetaData withCacheKey(QNetworkCacheMetaData metaData);
};
