/*
 * Builds one dialog from labels and two tabs of generated HTML. The static HTML methods put their
 * text together from the link and section helpers, and the constructor hands each result to a
 * read-only browser view. The content is made once, in the constructor, so later calls of
 * showWindow show the same text again.
 */
#include "ui/about/VLAboutWindowController.h"

#include "core/application/VLApplication.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

QString link(const QUrl &url, const QString &text)
{
    // Both values go into a single arg call, which fills the markers in one pass. With two chained
    // calls, a percent escape in the address, such as "%20", could be taken for a marker.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString().toHtmlEscaped(), text.toHtmlEscaped());
}

// The heading is escaped here, but the lines are inserted as HTML so that they can carry links. A
// caller that passes plain text must see to it that it holds no markup characters.
QString section(const QString &heading, const QStringList &lines)
{
    QString html = QStringLiteral("<p style=\"margin-bottom:0\"><span style=\"font-weight:bold; font-size:12pt\">%1</span></p>")
                       .arg(heading.toHtmlEscaped());
    for (const QString &line : lines)
        html += QStringLiteral("<p style=\"margin:0; margin-left:2em\">%1</p>").arg(line);
    return html;
}

QTextBrowser *textView(const QString &html, const QString &name)
{
    auto *view = new QTextBrowser;
    // Without this the browser view would try to load a clicked link as its own document instead
    // of passing it to the desktop.
    view->setOpenExternalLinks(true);
    view->setHtml(html);
    view->setAccessibleName(name);
    return view;
}

} // namespace

VLAboutWindowController *VLAboutWindowController::sharedController()
{
    // The dialog has no parent and is not deleted on close, so closing merely hides it and the
    // pointer stays valid for the next request.
    static VLAboutWindowController *controller = new VLAboutWindowController();
    return controller;
}

VLAboutWindowController::VLAboutWindowController(QWidget *parent) : QDialog(parent)
{
    const QString name = VLApplication::applicationName();
    setWindowTitle(tr("About %1").arg(name));
    setObjectName(QStringLiteral("VLAboutWindow"));

    auto *title = new QLabel(QStringLiteral("<b style=\"font-size:16pt\">%1</b>").arg(name.toHtmlEscaped()));
    title->setAlignment(Qt::AlignHCenter);
    auto *version = new QLabel(tr("Version %1").arg(VLApplication::versionString()));
    version->setAlignment(Qt::AlignHCenter);
    auto *website = new QLabel(link(VLApplication::webPageURL(VLApplication::WebPage::Website), tr("Website")));
    website->setAlignment(Qt::AlignHCenter);
    website->setOpenExternalLinks(true);
    website->setAccessibleName(tr("Website"));

    auto *tabs = new QTabWidget;
    tabs->addTab(textView(creditsHTML(), tr("Credits")), tr("Credits"));
    tabs->addTab(textView(acknowledgementsHTML(), tr("Acknowledgements")), tr("Acknowledgements"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so a click on it arrives as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(website);
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons);
    resize(460, 420);
}

QString VLAboutWindowController::creditsHTML()
{
    using Page = VLApplication::WebPage;
    QString html;
    html += section(tr("Programming"), {link(VLApplication::webPageURL(Page::Website), tr("The Vidlore developers"))});
    html += section(tr("Ideas, Testing"), {tr("Everyone who tried the development versions")});
    html += section(tr("Translators"), {link(VLApplication::webPageURL(Page::Help), tr("Help translate Vidlore"))});
    html += section(tr("Special thanks to"),
                    {link(VLApplication::webPageURL(Page::TheMovieDB), QStringLiteral("TheMovieDB")),
                     link(VLApplication::webPageURL(Page::TheTVDB), QStringLiteral("TheTVDB")),
                     link(VLApplication::webPageURL(Page::SquaredTVArt), QStringLiteral("SquaredTVArt"))});
    // Escaping comes after translation, so a "<" or "&" in a translated text is shown as typed.
    html += QStringLiteral("<p align=\"justify\">%1</p>")
                .arg(tr("This program uses the APIs of the services named above but is not endorsed or certified by "
                        "them. It is distributed in the hope that it will be useful, but without any warranty; "
                        "without even the implied warranty of merchantability or fitness for a particular purpose.")
                         .toHtmlEscaped());
    return html;
}

QString VLAboutWindowController::acknowledgementsHTML()
{
    // qVersion gives the version of the Qt library loaded at run time, which may differ from the
    // one compiled against.
    const QStringList libraries{QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())), QStringLiteral("FFmpeg"),
                                QStringLiteral("x264 and x265"), QStringLiteral("Tesseract OCR and Leptonica"),
                                QStringLiteral("libebml and libmatroska"), QStringLiteral("ICU"),
                                QStringLiteral("SQLite"), QStringLiteral("zlib")};
    QString html = QStringLiteral("<p>%1</p><ul>").arg(tr("Vidlore is built on these libraries:").toHtmlEscaped());
    for (const QString &library : libraries)
        html += QStringLiteral("<li>%1</li>").arg(library.toHtmlEscaped());
    return html + QStringLiteral("</ul>");
}

void VLAboutWindowController::showWindow()
{
    // show does nothing for a window that is already open, perhaps behind others, so it is also
    // raised and given the focus.
    show();
    raise();
    activateWindow();
}
