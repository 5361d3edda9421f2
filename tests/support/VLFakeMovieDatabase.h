#pragma once

#include "VLTestHTTPServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <mutex>

// The movie database as a local server answers, for tests, the probe's tests
// and benchmarks: "/3/search/movie" gives the search results set here (for
// every query), "/3/movie/<id>" the details set for that id (404 otherwise),
// and "/t/p/original/<file>" a small PNG unless the file is marked missing
// (404) or stalled. Every reply can be delayed.
class VLFakeMovieDatabase {
public:
    explicit VLFakeMovieDatabase(VLTestHTTPServer &server);

    void setSearchResults(const QJsonArray &results);
    void setMovie(qint64 id, const QJsonObject &details);
    void setMissingImage(const QString &file);
    void setStalledPaths(const QString &pathPrefix);
    void setDelayMs(int delayMs);

    // A small movie object of a search reply.
    static QJsonObject searchResult(qint64 id, const QString &title, const QString &releaseDate);

private:
    VLTestHTTPServer::Reply reply(const VLTestHTTPServer::Request &request);

    std::mutex m_mutex;
    QJsonArray m_searchResults;
    QHash<qint64, QJsonObject> m_movies;
    QSet<QString> m_missingImages;
    QString m_stalledPrefix;
    int m_delayMs = 0;
    QByteArray m_png;
};
