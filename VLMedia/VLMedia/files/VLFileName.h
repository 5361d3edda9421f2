#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// A file's name is its bytes. The program carries names as text (QString),
// which QFile decodes and encodes as UTF-8 on Linux whatever the locale: a
// name whose bytes are no UTF-8 ("bad\xFF.mp4") decodes with a replacement
// character and encodes back to other bytes ("bad\xEF\xBF\xBD.mp4"), the
// name of another file. Every name that comes from outside (the command line,
// a file: URI of a D-Bus call, a drop or the saved list, a message of the
// helper) becomes a path here; a name that would not come back as the same
// bytes, or that holds a NUL byte, is refused with the reason and never mapped
// to another file. Any thread.
class VLFileName {
public:
    // Whether `bytes` name the same file once carried as text and back.
    static bool canCarry(const QByteArray &bytes);
    // The path that `bytes` name; none, with `reason` set, when the program
    // cannot carry them.
    static std::optional<QString> pathFromBytes(const QByteArray &bytes, QString *reason = nullptr);
    // The path a file: URI names, by the bytes of its percent-decoded path;
    // none, with `reason` set, for a URI that names no local file or whose
    // bytes the program cannot carry.
    static std::optional<QString> pathFromURL(const QUrl &url, QString *reason = nullptr);
    // Why the name `bytes` is refused.
    static QString refusal(const QByteArray &bytes);
    // `bytes` for a message: UTF-8 as it is, other bytes and control
    // characters as \xNN.
    static QString displayName(const QByteArray &bytes);
};
