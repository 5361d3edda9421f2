/*
 * Answers a test server's requests from data the test sets beforehand. The constructor installs
 * reply as the server's handler; the setters may be called while the server runs, because they and
 * reply, which runs on the server's thread, take the same mutex. Each request sees the values of
 * that moment, so a change counts from the next request on.
 */
#include "VLFakeMovieDatabase.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

// The picture is encoded before the handler is installed, so no request finds it empty. The
// handler holds this object's address: the object must live as long as the server may call it.
VLFakeMovieDatabase::VLFakeMovieDatabase(VLTestHTTPServer &server)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QBuffer buffer(&m_png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    server.setHandler([this](const VLTestHTTPServer::Request &request) { return reply(request); });
}

void VLFakeMovieDatabase::setSearchResults(const QJsonArray &results)
{
    std::lock_guard lock(m_mutex);
    m_searchResults = results;
}

void VLFakeMovieDatabase::setMovie(qint64 id, const QJsonObject &details)
{
    std::lock_guard lock(m_mutex);
    m_movies.insert(id, details);
}

void VLFakeMovieDatabase::setMissingImage(const QString &file)
{
    std::lock_guard lock(m_mutex);
    m_missingImages.insert(file);
}

// The prefix is tested before the other paths, so "/3/" stalls both searches and movies. An empty
// one stalls nothing; a new one replaces the old.
void VLFakeMovieDatabase::setStalledPaths(const QString &pathPrefix)
{
    std::lock_guard lock(m_mutex);
    m_stalledPrefix = pathPrefix;
}

void VLFakeMovieDatabase::setDelayMs(int delayMs)
{
    std::lock_guard lock(m_mutex);
    m_delayMs = delayMs;
}

QJsonObject VLFakeMovieDatabase::searchResult(qint64 id, const QString &title, const QString &releaseDate)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("original_title"), title},
                       {QStringLiteral("release_date"), releaseDate},
                       {QStringLiteral("poster_path"), QJsonValue::Null},
                       {QStringLiteral("adult"), false},
                       {QStringLiteral("genre_ids"), QJsonArray{27}}};
}

VLTestHTTPServer::Reply VLFakeMovieDatabase::reply(const VLTestHTTPServer::Request &request)
{
    std::lock_guard lock(m_mutex);
    VLTestHTTPServer::Reply reply = VLTestHTTPServer::Reply::withStatus(404, R"({"status_code":34})");
    const QString path = request.path;
    if (!m_stalledPrefix.isEmpty() && path.startsWith(m_stalledPrefix)) {
        return VLTestHTTPServer::Reply::stalled();
    } else if (path == QStringLiteral("/3/search/movie")) {
        const QJsonObject body{{QStringLiteral("page"), 1},
                               {QStringLiteral("results"), m_searchResults},
                               {QStringLiteral("total_results"), m_searchResults.size()}};
        reply = VLTestHTTPServer::Reply::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    } else if (path.startsWith(QStringLiteral("/3/movie/"))) {
        // The prefix has 9 characters: "/3/movie/603" gives 603, while "/3/movie/603/images" is no
        // number and gives 0.
        const qint64 id = path.mid(9).toLongLong();
        if (m_movies.contains(id))
            reply = VLTestHTTPServer::Reply::json(QJsonDocument(m_movies.value(id)).toJson(QJsonDocument::Compact));
    } else if (path.startsWith(QStringLiteral("/t/p/original/"))) {
        const QString file = path.mid(14);
        // A file may be marked with or without its leading slash: a request for
        // "/t/p/original//a.png" leaves "/a.png", which matches a mark of "/a.png" or "a.png".
        if (!m_missingImages.contains(file) && !m_missingImages.contains(file.mid(1)))
            reply = VLTestHTTPServer::Reply::withStatus(200, m_png);
    }
    reply.delayMs = m_delayMs;
    return reply;
}
