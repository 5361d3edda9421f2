/*
 * Puts one rule in front of QNetworkDiskCache: cacheKey() strips the "api_key" query items from an
 * address, and the overrides pass on only the stripped form. Lookups, removals and writes have to
 * share that rule, since a reply filed under one form of the address would not be found under
 * another.
 */
#include "services/themoviedb/VLTheMovieDBDiskCache.h"

#include <QUrlQuery>

VLTheMovieDBDiskCache::VLTheMovieDBDiskCache(QObject *parent)
    : QNetworkDiskCache(parent)
{
}

QUrl VLTheMovieDBDiskCache::cacheKey(const QUrl &url)
{
    if (!url.hasQuery())
        return url;
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("api_key"));
    QUrl key = url;
    // When "api_key" was the only item, the null string drops the query altogether, so the key
    // equals the address written without a query.
    key.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return key;
}

QNetworkCacheMetaData VLTheMovieDBDiskCache::withCacheKey(QNetworkCacheMetaData metaData)
{
    metaData.setUrl(cacheKey(metaData.url()));
    return metaData;
}

QNetworkCacheMetaData VLTheMovieDBDiskCache::metaData(const QUrl &url)
{
    return QNetworkDiskCache::metaData(cacheKey(url));
}

QIODevice *VLTheMovieDBDiskCache::data(const QUrl &url)
{
    return QNetworkDiskCache::data(cacheKey(url));
}

QIODevice *VLTheMovieDBDiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    return QNetworkDiskCache::prepare(withCacheKey(metaData));
}

void VLTheMovieDBDiskCache::updateMetaData(const QNetworkCacheMetaData &metaData)
{
    QNetworkDiskCache::updateMetaData(withCacheKey(metaData));
}

bool VLTheMovieDBDiskCache::remove(const QUrl &url)
{
    return QNetworkDiskCache::remove(cacheKey(url));
}
