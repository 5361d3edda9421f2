#pragma once

#include <QStringList>

#include <cstdint>
#include <memory>

struct AVDictionary;
struct AVFormatContext;

// An FFmpeg input over one file, or over several files read back to back as
// one byte stream (the parts of a recording). Several files are read through
// an I/O context of our own, not FFmpeg's "concat:" protocol, so any
// character in a path (a "|" too) opens the right file. Paths are always
// opened as files, never as protocol URLs. A file can be cut to its first
// bytes the same way. Owns the context and closes it.
class VLFormatInput {
public:
    VLFormatInput();
    ~VLFormatInput();
    VLFormatInput(const VLFormatInput &) = delete;
    VLFormatInput &operator=(const VLFormatInput &) = delete;

    // avformat_open_input over `paths` (at least one) with `options`, which
    // are consumed as FFmpeg consumes them. With `readableLength` 0 or more
    // FFmpeg sees only that many bytes of a single file (the part before its
    // damage). Returns 0 or FFmpeg's negative error code; on failure nothing
    // stays open.
    int open(const QStringList &paths, AVDictionary **options, int64_t readableLength = -1);
    // avformat_find_stream_info; on failure the input is closed.
    int findStreamInfo();
    void close();

    AVFormatContext *context() const { return m_context; }

    // The text that stands for the input: the path, or "concat:" followed by
    // the paths joined with "|".
    static QString avPath(const QStringList &paths);

private:
    struct JoinedFiles;

    AVFormatContext *m_context = nullptr;
    std::unique_ptr<JoinedFiles> m_joined;
};
