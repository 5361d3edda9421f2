#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The feedback mail: a mail to the support address with the whole
// application log attached, gzip-compressed. The attachment is written to
// "log.txt.gz" in a private folder (mode 0700) under $XDG_RUNTIME_DIR (the
// cache folder when that is unset), never into the shared temporary folder;
// the next feedback replaces it and quitting removes it. The mail is composed
// with `xdg-email`; when that fails, the "mailto:" address (without the
// attachment) is opened with `xdg-open`, and when that fails too, the support
// site. Programs are started directly, never through a shell. Main thread.
class VLFeedbackMail {
public:
    static QString supportAddress();
    static QUrl supportSite();
    // "Vidlore Feedback (<short>.<build>, <locale>)".
    static QString subject();
    static QString bodyText();
    // "mailto:<address>?subject=…&body=…", subject and body percent-encoded.
    static QUrl mailURL();

    static QString attachmentFolder();
    // Writes `logText` to "log.txt", compresses it at level 9 into
    // "log.txt.gz" and removes "log.txt". The compressed file's path, or ""
    // with `error` set.
    static QString writeCompressedLog(const QString &logText, QString *error);
    static void removeAttachment();

    // Composes the mail with the application log. Returns at once; `finished`
    // (optional) gets the program that took the mail: "xdg-email",
    // "xdg-open" (the mail address or the support site), or "" when nothing did.
    static void send(std::function<void(const QString &program, const QStringList &arguments)> finished = {});
};
