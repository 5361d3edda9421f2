#pragma once

#include <QDialog>

class QTextBrowser;

// The about window: name and version, a link to the web site, the credits
// and the acknowledgements of the libraries the program is built on. Made
// on first request and kept.
class VLAboutWindowController : public QDialog {
    Q_OBJECT
public:
    static VLAboutWindowController *sharedController();

    explicit VLAboutWindowController(QWidget *parent = nullptr);

    // The credits as rich text: each heading on its own line in bold, the
    // names below it indented, and the licence disclaimer last.
    static QString creditsHTML();
    static QString acknowledgementsHTML();

    void showWindow();
};
