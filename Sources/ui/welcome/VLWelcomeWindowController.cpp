/*
 * Shows one HTML page in a text browser and passes its web links to the desktop. The constructor
 * builds the window and then calls load(), which either starts a fetch or shows the page from the
 * resources. A failed fetch ends at the same bundled page, and both outcomes set m_fetched and
 * emit pageShown. Without a usable address the signal is emitted inside the constructor, before a
 * caller can connect to it.
 */
#include "ui/welcome/VLWelcomeWindowController.h"

#include "base/platform/VLUserDefaults.h"
#include "core/application/VLApplication.h"
#include "services/http/VLHTTPClient.h"

#include "VLLogger.h"

#include <QDesktopServices>
#include <QFile>
#include <QLocale>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrlQuery>

// The resources live in a static library: registered by hand, once.
static void initializeResources()
{
    // The static's initialiser runs once, however many windows are made. The function stands
    // outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(VidloreUi);
        return true;
    }();
    Q_UNUSED(done);
}

VLWelcomeWindowController::VLWelcomeWindowController(QWidget *parent)
    : QMainWindow(parent), m_webView(new QTextBrowser(this))
{
    initializeResources();
    setObjectName(QStringLiteral("VLWelcomeWindow"));
    setWindowTitle(localizedTitle(tr("Welcome to Vidlore")));
    setAccessibleName(windowTitle());
    resize(720, 560);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_webView->setAccessibleName(windowTitle());
    // The browser must not follow links itself; it still emits anchorClicked, so openLink decides
    // about each one.
    m_webView->setOpenLinks(false);
    m_webView->setOpenExternalLinks(false);
    connect(m_webView, &QTextBrowser::anchorClicked, this, &VLWelcomeWindowController::openLink);
    setCentralWidget(m_webView);
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    load();
}

VLWelcomeWindowController::~VLWelcomeWindowController()
{
    // There is no task when the bundled page was shown without a fetch.
    if (m_task)
        m_task->cancel();
}

QString VLWelcomeWindowController::preferredLanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    QString language = languages.isEmpty() ? QLocale::system().name() : languages.first();
    // Both separators are cut, since uiLanguages() writes "pt-BR" and name() writes "pt_BR";
    // either gives "pt".
    language = language.section(u'-', 0, 0).section(u'_', 0, 0);
    if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX"))
        return QStringLiteral("en");
    return language;
}

QString VLWelcomeWindowController::localizedTitle(const QString &title)
{
    QString result = title;
    return result.replace(QStringLiteral("Vidlore"), VLApplication::applicationName());
}

QUrl VLWelcomeWindowController::welcomePageURL(const QString &language)
{
    const QString base = VLUserDefaults::standardUserDefaults()->stringForKey(QString::fromLatin1(BaseURLKey));
    if (base.isEmpty())
        return QUrl();
    QUrl url(base);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QUrl();
    QString path = url.path();
    // A base path of "/app" or "/app/" gives "/app/welcome", and an empty one gives "/welcome".
    // The query set below replaces any that the base address had.
    if (!path.endsWith(u'/'))
        path.append(u'/');
    url.setPath(path + QStringLiteral("welcome"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("locale"), language);
    url.setQuery(query);
    return url;
}

bool VLWelcomeWindowController::opensLink(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

void VLWelcomeWindowController::load()
{
    const QUrl url = welcomePageURL(preferredLanguage());
    if (url.isEmpty()) {
        showBundledPage();
        return;
    }
    m_client = std::make_unique<VLHTTPClient>(url, VLHTTPClient::ResponseSerializer::Plain, VLHTTPClient::Delivery::MainThread);
    m_client->setTransferTimeout(TimeoutMs);
    // The callbacks may run after the window is gone; the QPointer is null by then, where a plain
    // this would dangle.
    const QPointer<VLWelcomeWindowController> self(this);
    m_task = m_client->GETAbsolute(
        url, {},
        [self](const VLURLTaskPtr &, const VLHTTPClient::Response &response) -> VLHTTPClient::Answer {
            // The reply handler touches no widget. It copies the text into a closure, and the
            // window is checked and changed only when that closure runs.
            return [self, page = response.text] {
                if (!self)
                    return;
                self->m_fetched = true;
                self->m_webView->setHtml(page);
                emit self->pageShown();
            };
        },
        [self](const VLURLTaskPtr &, const VLServiceError &error) {
            // The destructor cancels the task, and a closing window needs no fallback page.
            if (!self || error.isCancelled())
                return;
            VLLogInfo(QStringLiteral("Welcome page not loaded (%1); showing the bundled one").arg(error.message));
            self->showBundledPage();
        });
}

void VLWelcomeWindowController::showBundledPage()
{
    QFile page(QStringLiteral(":/welcome/welcome.html"));
    QString html;
    if (page.open(QIODevice::ReadOnly))
        html = QString::fromUtf8(page.readAll());
    // If the resource cannot be opened, html is empty and a blank page is shown, but pageShown is
    // still emitted. The name is replaced in this page only, not in a fetched one.
    m_webView->setHtml(html.replace(QStringLiteral("Vidlore"), VLApplication::applicationName()));
    // Set before the signal, so that a listener reading showsFetchedPage() gets the new state.
    m_fetched = false;
    emit pageShown();
}

void VLWelcomeWindowController::openLink(const QUrl &url)
{
    if (!opensLink(url)) {
        VLLogWarning(QStringLiteral("Not opening a link of the welcome page: %1").arg(url.toString()));
        return;
    }
    QDesktopServices::openUrl(url);
}
