/*
 * Provides the far side of the subtitle client's tests: a small XML-RPC reader and writer, a fake
 * service built on them, temporary settings, and a helper that turns callbacks into a result to
 * wait for. A request body is parsed into a call, answered by the handler set for its method or by
 * a default, and the answer is written back as XML. The same parser reads the recorded requests
 * again when a test asks for them. The settings take the server's URL, so the service has to be
 * made first.
 */
#pragma once

#include "../ServicesTestSupport.h"

#include "services/VLServiceSettings.h"
#include "TestSupport.h"

#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLSettings.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QVariant>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

namespace vltest {

// The test side of XML-RPC, written apart from the client's codec so that a
// fault in one is not mirrored by the other.
namespace xmlrpc {

// Structs arrive as QVariantMap, arrays as QVariantList, integers as qint64 and doubles as text
// starting with "double:". Expected values in tests must use these types to compare equal.
struct Call {
    QString method;
    QVariantList parameters;
};

// Expects the reader on the start of a value and leaves it on the matching end tag, which the
// callers rely on to go on reading. Values inside structs and arrays are read by calling itself.
inline QVariant parseValue(QXmlStreamReader &reader)
{
    // At <value>.
    QVariant result;
    // XML-RPC reads a value without a type element as a string. Whitespace around a type element
    // lands here too, so the flag below decides which of the two counts.
    QString untyped;
    bool typed = false;
    // Inner values consume their own end tags, so the first one seen here belongs to this value.
    while (reader.readNext() != QXmlStreamReader::EndElement || reader.name() != u"value") {
        // Also true after a parse error, so broken XML ends the loop. parseCall then rejects the
        // whole body.
        if (reader.atEnd())
            return {};
        if (reader.isCharacters()) {
            untyped += reader.text();
            continue;
        }
        if (!reader.isStartElement())
            continue;
        typed = true;
        // Copied, because the view that name() returns does not survive reading on.
        const QString type = reader.name().toString();
        if (type == u"struct") {
            QVariantMap members;
            // readNextStartElement returns false at the end tag of the enclosing element, which
            // ends the inner loop at each member and this one at the struct.
            while (reader.readNextStartElement()) { // <member>
                QString name;
                QVariant value;
                while (reader.readNextStartElement()) {
                    if (reader.name() == u"name")
                        name = reader.readElementText();
                    else
                        value = parseValue(reader);
                }
                members.insert(name, value);
            }
            result = members;
        } else if (type == u"array") {
            QVariantList elements;
            reader.readNextStartElement(); // <data>
            while (reader.readNextStartElement())
                elements.append(parseValue(reader));
            // The loop above stops at the end of <data>. This moves on to the end of the array, so
            // that the outer loop goes on at the right level.
            reader.skipCurrentElement(); // </array>
            result = elements;
        } else if (type == u"int" || type == u"i4") {
            result = reader.readElementText().toLongLong();
        } else if (type == u"double") {
            // Kept as text: a test can see the exact digits sent.
            result = QStringLiteral("double:") + reader.readElementText();
        } else if (type == u"boolean") {
            result = reader.readElementText() == u"1";
        } else if (type == u"nil") {
            reader.skipCurrentElement();
            result = QVariant();
        } else {
            result = reader.readElementText();
        }
    }
    // <value>abc</value> gives "abc". A nil gives an empty variant, because it did have a type
    // element.
    return typed ? result : QVariant(untyped);
}

// Gives nullopt for anything but well-formed XML with a methodCall at its root. Unknown elements
// inside are skipped.
inline std::optional<Call> parseCall(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    Call call;
    if (!reader.readNextStartElement() || reader.name() != u"methodCall")
        return std::nullopt;
    while (reader.readNextStartElement()) {
        if (reader.name() == u"methodName") {
            call.method = reader.readElementText();
        } else if (reader.name() == u"params") {
            while (reader.readNextStartElement()) { // <param>
                reader.readNextStartElement();      // <value>
                call.parameters.append(parseValue(reader));
                // parseValue stops at </value>. Without this step the loop would meet </param>
                // next, take it for the end of the list and drop the parameters that follow.
                reader.skipCurrentElement(); // </param>
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    // Asked last, because parseValue reports no error of its own and merely returns an empty
    // value.
    if (reader.hasError())
        return std::nullopt;
    return call;
}

// The entities this produces for <, >, & and the double quote are all defined in XML as well.
inline QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Chooses the element by the type stored in the variant, not by its content: the text "1" is
// written as a string, the number 1 as an int. Types not listed are written as strings.
inline QString valueXml(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QString members;
        const QVariantMap map = value.toMap();
        // Both texts are passed in one arg() call, so a "%2" inside a key is not taken for a
        // placeholder.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            members += QStringLiteral("<member><name>%1</name>%2</member>").arg(escaped(it.key()), valueXml(it.value()));
        return QStringLiteral("<value><struct>%1</struct></value>").arg(members);
    }
    case QMetaType::QVariantList: {
        QString elements;
        for (const QVariant &element : value.toList())
            elements += valueXml(element);
        return QStringLiteral("<value><array><data>%1</data></array></value>").arg(elements);
    }
    case QMetaType::Bool:
        return QStringLiteral("<value><boolean>%1</boolean></value>").arg(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QStringLiteral("<value><int>%1</int></value>").arg(value.toLongLong());
    case QMetaType::Double:
        return QStringLiteral("<value><double>%1</double></value>").arg(value.toDouble());
    default:
        return QStringLiteral("<value><string>%1</string></value>").arg(escaped(value.toString()));
    }
}

inline QByteArray response(const QVariant &value)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<methodResponse>\n<params>\n<param>\n%1\n"
                          "</param>\n</params>\n</methodResponse>\n")
        .arg(valueXml(value))
        .toUtf8();
}

// Answers in place of a response; tests send it with HTTP status 200, so that only the body tells
// of the failure.
inline QByteArray fault(int code, const QString &text)
{
    return QStringLiteral("<?xml version=\"1.0\"?><methodResponse><fault>%1</fault></methodResponse>")
        .arg(valueXml(QVariantMap{{QStringLiteral("faultCode"), code}, {QStringLiteral("faultString"), text}}))
        .toUtf8();
}

} // namespace xmlrpc

inline QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
    // format. This comes before deflateBound, whose result depends on these parameters.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Large enough for the worst case, so the single deflate call below can finish the stream. The
    // array is cut to the real length afterwards.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline QByteArray sampleSubtitle()
{
    // The last word is three umlauts as two-byte UTF-8, so a change of text encoding on the way
    // would alter the bytes.
    return QByteArrayLiteral("1\n00:00:00,100 --> 00:00:00,900\nGuten Tag, \xc3\xa4\xc3\xb6\xc3\xbc\n\n");
}

// One entry of a search reply, shaped like the service's (every value text).
inline QVariantMap subtitleEntry(const QString &fileId, const QString &format = QStringLiteral("srt"))
{
    return {{QStringLiteral("IDSubtitleFile"), fileId},
            {QStringLiteral("IDSubtitle"), QStringLiteral("1955381")},
            {QStringLiteral("IDMovie"), QStringLiteral("3")},
            {QStringLiteral("IDMovieImdb"), QStringLiteral("111161")},
            {QStringLiteral("SubFormat"), format},
            {QStringLiteral("SubLanguageID"), QStringLiteral("ger")},
            {QStringLiteral("ISO639"), QStringLiteral("de")},
            {QStringLiteral("MovieName"), QStringLiteral("The Shawshank Redemption")},
            {QStringLiteral("SubBad"), QStringLiteral("0")},
            {QStringLiteral("MovieFPS"), QStringLiteral("23.976")}};
}

// The subtitle service on a local server: logins answer "TOKEN-1",
// "TOKEN-2"... in turn; every other method answers through the handler set
// for it (unset: "200 OK" without data). Calls are read back parsed.
class FakeSubtitleService {
public:
    using MethodHandler = std::function<VLTestHTTPServer::Reply(const xmlrpc::Call &)>;

    FakeSubtitleService()
    {
        server.setHandler([this](const VLTestHTTPServer::Request &request) {
            const std::optional<xmlrpc::Call> call = xmlrpc::parseCall(request.body);
            // A wrong path is refused like an unreadable body, so each test that succeeds also
            // shows that the client appends "xml-rpc" to the base URL.
            if (request.path != QStringLiteral("/xml-rpc") || !call)
                return VLTestHTTPServer::Reply::withStatus(400);
            MethodHandler handler;
            {
                // Held for the lookup only. A handler may block for long, as one that holds back a
                // login does, and on() must still get through meanwhile.
                std::lock_guard lock(m_mutex);
                handler = m_handlers.value(call->method);
            }
            // Comes before the default login, so a handler set for LogIn replaces it and the token
            // counter stands still.
            if (handler)
                return handler(*call);
            if (call->method == QStringLiteral("LogIn"))
                return reply(QVariantMap{{QStringLiteral("status"), QStringLiteral("200 OK")},
                                         {QStringLiteral("token"), QStringLiteral("TOKEN-%1").arg(++m_logins)}});
            return reply(QVariantMap{{QStringLiteral("status"), QStringLiteral("200 OK")}});
        });
    }

    static VLTestHTTPServer::Reply reply(const QVariant &value)
    {
        VLTestHTTPServer::Reply reply;
        reply.headers = {{"Content-Type", "text/xml"}};
        reply.body = xmlrpc::response(value);
        return reply;
    }

    // The data may be of any type, so that tests can also send false or broken contents.
    static VLTestHTTPServer::Reply searchReply(const QVariant &data)
    {
        return reply(QVariantMap{{QStringLiteral("status"), QStringLiteral("200 OK")}, {QStringLiteral("data"), data},
                                 {QStringLiteral("seconds"), 0.007}});
    }

    // Packs the file the way the client has to unpack it: gzip first, then Base64, in the first
    // entry of a list.
    static VLTestHTTPServer::Reply downloadReply(const QByteArray &file)
    {
        return searchReply(QVariantList{QVariantMap{{QStringLiteral("idsubtitlefile"), QStringLiteral("1")},
                                                    {QStringLiteral("data"), QString::fromLatin1(gzip(file).toBase64())}}});
    }

    // Replaces the handler set earlier for the same method, so a test can change the answer
    // between two calls.
    void on(const QString &method, MethodHandler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handlers.insert(method, std::move(handler));
    }

    // Parses the recorded requests anew each time, in the server's order, and leaves out those
    // that are no XML-RPC call. Without a method name it returns the calls of every method.
    QList<xmlrpc::Call> calls(const QString &method = {}) const
    {
        QList<xmlrpc::Call> result;
        for (const VLTestHTTPServer::Request &request : server.requests()) {
            const std::optional<xmlrpc::Call> call = xmlrpc::parseCall(request.body);
            if (call && (method.isEmpty() || call->method == method))
                result.append(*call);
        }
        return result;
    }

    VLTestHTTPServer server;

private:
    std::mutex m_mutex;
    QMap<QString, MethodHandler> m_handlers;
    std::atomic<int> m_logins = 0;
};

// Points the subtitle service at the local server, and the caches folder at a
// folder of the test's own; undone when destroyed.
class OpenSubtitlesSettings {
public:
    explicit OpenSubtitlesSettings(const VLTestHTTPServer &server)
        : m_savedCacheHome(qgetenv("XDG_CACHE_HOME"))
    {
        VLServiceSettings::setValue(VLServiceSettings::OpenSubtitles, "BaseURL", server.url(QStringLiteral("/")).toString());
        // Five seconds unless a test sets its own limit, which it can do because the fixture is
        // built before the test body runs.
        VLSettings::applicationSettings()->setValue(QStringLiteral("Services/TransferTimeout"), 5);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cacheHome.path()));
    }
    ~OpenSubtitlesSettings()
    {
        // Removes the whole group, so limits that a test set itself go as well.
        VLSettings::applicationSettings()->remove(QStringLiteral("Services"));
        qputenv("XDG_CACHE_HOME", m_savedCacheHome);
    }

private:
    QTemporaryDir m_cacheHome;
    QByteArray m_savedCacheHome;
};

template <class Value>
struct SubtitlesAwaited {
    // Empty when the call failed or did not end in time; the error then tells which.
    std::optional<Value> value;
    VLError error;
};

// Runs one client call and waits for its single end.
template <class Value, class Call>
SubtitlesAwaited<Value> awaitSubtitleCall(Call call)
{
    // Shared with the callbacks, because a call that ends after the wait has been given up still
    // needs a promise to write to.
    auto promise = std::make_shared<std::promise<SubtitlesAwaited<Value>>>();
    // Only the first end is kept, as setting the promise twice would throw. A test that must
    // notice a second end has to count for itself.
    auto calls = std::make_shared<std::atomic<int>>(0);
    call(
        [promise, calls](const Value &value) {
            if (calls->fetch_add(1) == 0)
                promise->set_value({value, {}});
        },
        [promise, calls](const VLError &error) {
            if (calls->fetch_add(1) == 0)
                promise->set_value({std::nullopt, error});
        });
    auto future = promise->get_future();
    // Waits no longer than the time the test has left. After that the error below, with the domain
    // "test", makes the test fail instead of hang.
    if (future.wait_for(std::chrono::milliseconds(vltest::remainingMs())) == std::future_status::ready)
        return future.get();
    return {std::nullopt, VLError(QStringLiteral("test"), -1)};
}

} // namespace vltest
