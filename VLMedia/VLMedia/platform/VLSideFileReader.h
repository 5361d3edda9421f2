#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Reads a file that came from outside whole (a sidecar beside a video, a
// chapter or subtitle file, a disc's information file), bounded in bytes
// and never waiting: only a regular file is read (through a link to one is
// fine), and only up to `maximumSize` bytes. A link to /dev/zero, a FIFO, a
// socket or a device beside a video is no sidecar. Any thread.
class VLSideFileReader {
public:
    // The file's bytes, or nullopt with `problem` saying why not ("it is not
    // a regular file", "it is larger than ...", or the system's reason).
    static std::optional<QByteArray> read(const QString &path, int64_t maximumSize, QString *problem = nullptr);
    // Whether `path` is a regular file of at most `maximumSize` bytes that
    // can be opened for reading; `problem` as for read().
    static bool isReadable(const QString &path, int64_t maximumSize, QString *problem = nullptr);
};
