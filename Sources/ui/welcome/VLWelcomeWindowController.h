#pragma once

#include <QPointer>
#include <QUrl>
#include <QMainWindow>

#include <memory>

class VLHTTPClient;
class VLURLTask;
class QTextBrowser;

// The welcome window: the welcome page of the user's language, fetched from
// <VLWelcomeBaseURL>/welcome?locale=<language>, or the page bundled with the
// program when no address is set or the fetch fails. Links open in the
// user's browser, http and https only. A main window, so that assistive
// technology announces it as a frame; Escape closes it. Main thread only.
class VLWelcomeWindowController : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char *BaseURLKey = "VLWelcomeBaseURL";
    static constexpr int TimeoutMs = 10000;

    explicit VLWelcomeWindowController(QWidget *parent = nullptr);
    ~VLWelcomeWindowController() override;

    QTextBrowser *webView() const { return m_webView; }
    // The first preferred language's code ("de" of "de-DE"); "en" for the C locale.
    static QString preferredLanguage();
    // Every "Vidlore" of the title replaced by the application's name.
    static QString localizedTitle(const QString &title);
    // The page's address, or an empty one when no base address is set.
    static QUrl welcomePageURL(const QString &language);
    static bool opensLink(const QUrl &url);
    // Whether the shown page came from the network.
    bool showsFetchedPage() const { return m_fetched; }

signals:
    // The page (fetched or bundled) is shown.
    void pageShown();

private:
    void load();
    void showBundledPage();
    void openLink(const QUrl &url);

    QTextBrowser *m_webView;
    // The page comes like every reply from outside: whole or not at all.
    std::unique_ptr<VLHTTPClient> m_client;
    std::shared_ptr<VLURLTask> m_task;
    bool m_fetched = false;
};
