#pragma once

#include <QString>
#include <QUrl>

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
};
