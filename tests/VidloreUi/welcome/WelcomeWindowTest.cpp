/*
 * Checks a welcome window that shows a page fetched over HTTP, or a bundled page when there is no
 * usable answer. The tests steer it through one stored setting, VLWelcomeBaseURL: setBase() writes
 * it, and a window built afterwards works from that address. PageServer lives in the test's own
 * thread, so it accepts and answers only while the test waits in the event loop. The setting is
 * shared by the whole process, so each test sets the base it needs before it builds a window or an
 * address.
 */
#include "../mainwindow/UiTestSupport.h"

#include "ui/welcome/VLWelcomeWindowController.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>

namespace {

// A one-page HTTP server on 127.0.0.1 that records the request lines; with
// `cutShort`, the page comes gzip-compressed and the connection closes 10
// bytes before the end of it (what came inflates to the whole page but for
// some of its trailing spaces).
class PageServer : public QTcpServer {
public:
    explicit PageServer(QByteArray status = "200 OK", bool cutShort = false) : m_status(std::move(status))
    {
        // No port is given, so the system picks a free one; base() can name it only after this
        // call.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this, cutShort] {
            QTcpSocket *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, cutShort] {
                const QByteArray request = socket->readAll();
                requests.append(QString::fromLatin1(request.left(request.indexOf("\r\n"))));
                QByteArray body = "<html><body><p>Served welcome</p><a href=\"file:///etc/passwd\">x</a></body></html>";
                QByteArray fields = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
                if (cutShort) {
                    // "<html><body><p>Served welcome</p></body></html>" and 2,000 spaces.
                    const QByteArray gzip = QByteArray::fromHex(
                        "1f8b0800000000000203b3c928c9cdb1b349ca4fa9b4b329b00b4e2d2a4b4d51284fcd49cecf4db5d12fb0b3d187c8e983152a"
                        "8c8251300a46c1281805a360c8030035221f2fff070000");
                    // The length announced is that of the whole gzip stream, so the client can
                    // tell that the 10 bytes are missing. The inflated text alone would look
                    // complete.
                    fields = "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip.size()) + "\r\n";
                    body = gzip.chopped(10);
                }
                socket->write("HTTP/1.1 " + m_status + "\r\nContent-Type: text/html\r\nConnection: close\r\n" + fields + "\r\n" + body);
                // Closes only after the pending bytes are written, so the reply is not lost.
                socket->disconnectFromHost();
            });
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    QStringList requests;

private:
    QByteArray m_status;
};

void setBase(const QString &base)
{
    // An empty base is stored as an invalid QVariant, not as an empty string; welcomePageURL()
    // then returns an empty address.
    VLUserDefaults::standardUserDefaults()->setObject(base.isEmpty() ? QVariant() : QVariant(base),
                                                      QStringLiteral("VLWelcomeBaseURL"));
}

} // namespace

TEST(WelcomeWindow, FetchesThePageOfTheLanguageFromTheBaseAddress)
{
    PageServer server;
    setBase(server.base());
    VLWelcomeWindowController window;
    // Attached after the constructor, yet in time: the server cannot answer before wait() runs the
    // event loop.
    QSignalSpy shown(&window, &VLWelcomeWindowController::pageShown);
    ASSERT_TRUE(shown.wait(vltest::remainingMs()));
    EXPECT_TRUE(window.showsFetchedPage());
    EXPECT_TRUE(window.webView()->toPlainText().contains(QStringLiteral("Served welcome")));
    // Exactly one request, which also makes first() below valid.
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first(), QStringLiteral("GET /welcome?locale=%1 HTTP/1.1")
                                           .arg(VLWelcomeWindowController::preferredLanguage()));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Welcome to Vidlore"));
    setBase(QString());
}

TEST(WelcomeWindow, ShowsTheBundledPageWithoutAddressOrWhenTheFetchFails)
{
    // The error reply carries the same readable page as a good one, so the window has to go by the
    // status, not by the body.
    PageServer failing("500 Internal Server Error");
    PageServer cutting("200 OK", true);
    const QString bases[] = {QString(), failing.base(), cutting.base(), QStringLiteral("file:///etc"),
                             QStringLiteral("http://127.0.0.1:1")};
    for (const QString &base : bases) {
        setBase(base);
        VLWelcomeWindowController window;
        // The bundled page may be up as soon as the window is built. Waiting for pageShown would
        // then run into the timeout, so the text is looked at first.
        if (!window.webView()->toPlainText().contains(QStringLiteral("Getting started"))) {
            QSignalSpy shown(&window, &VLWelcomeWindowController::pageShown);
            ASSERT_TRUE(shown.wait(vltest::remainingMs())) << base.toStdString();
        }
        EXPECT_FALSE(window.showsFetchedPage()) << base.toStdString();
        EXPECT_TRUE(window.webView()->toPlainText().contains(QStringLiteral("Getting started"))) << base.toStdString();
    }
    setBase(QString());
}

TEST(WelcomeWindow, OpensOnlyWebLinksAndBuildsTheAddress)
{
    EXPECT_TRUE(VLWelcomeWindowController::opensLink(QUrl(QStringLiteral("https://example.org/help"))));
    EXPECT_TRUE(VLWelcomeWindowController::opensLink(QUrl(QStringLiteral("http://example.org/"))));
    for (const char *link : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "ftp://host/x", ""})
        EXPECT_FALSE(VLWelcomeWindowController::opensLink(QUrl(QString::fromLatin1(link)))) << link;

    // The base has a path of its own, which must be kept: "/site" gives "/site/welcome". Resolving
    // "welcome" as a relative link would replace the last segment and give "/welcome".
    setBase(QStringLiteral("http://127.0.0.1:8080/site"));
    EXPECT_EQ(VLWelcomeWindowController::welcomePageURL(QStringLiteral("de")),
              QUrl(QStringLiteral("http://127.0.0.1:8080/site/welcome?locale=de")));
    setBase(QString());
    EXPECT_TRUE(VLWelcomeWindowController::welcomePageURL(QStringLiteral("de")).isEmpty());
    EXPECT_EQ(VLWelcomeWindowController::localizedTitle(QStringLiteral("Welcome")), QStringLiteral("Welcome"));
    // The language goes without a region: "de" passes, "de-DE" would not.
    EXPECT_FALSE(VLWelcomeWindowController::preferredLanguage().contains(u'-'));
}

TEST(WelcomeWindow, IsAWindowToAssistiveTechnologyAndEscapeClosesIt)
{
    setBase(QString());
    VLWelcomeWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, vltest::remainingMs()));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&window);
    ASSERT_TRUE(accessible);
    // A frame to a screen reader, under its title.
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), window.windowTitle());

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, vltest::remainingMs()));
    window.webView()->setFocus();
    // The key is sent to the page's view, not to the window, so Escape must work while the page
    // has the focus.
    QTest::keyClick(window.webView(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}
