#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Whether a path may be handed to the media framework. Only regular files
// and folders are: opening a named pipe, a socket or a device blocks or never
// ends. Decided from the file's status alone (stat follows links), so it
// never waits on the file itself. Any thread.
class VLOpenablePath {
public:
    // "" when the path names a regular file or a folder; else why it cannot
    // be opened, naming the path.
    static QString refusal(const QString &path);
    // The same for the file a file: URI names by its bytes: a name the
    // program cannot carry is refused (VLFileName), never looked up as the
    // other file it would decode to.
    static QString refusal(const QUrl &url);

    // A file as messages name it, by its bytes as the window shows names:
    // its path, with what is no UTF-8 shown as \xNN; a URI that names no
    // local file as it is.
    static QString shownName(const QUrl &url);
    static QString shownName(const QByteArray &path);
    // Why a file whose name the program cannot carry (VLFileName) is not
    // opened, in the words every route uses; none when it can be carried or
    // names no local file.
    static std::optional<QString> uncarriedNameReason(const QUrl &url);
    static QString uncarriedNameReason();
};
