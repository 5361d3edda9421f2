#pragma once

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>

struct AVCodecParameters;
struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
class VLOpenedFile;

// An FFmpeg input over one file, or over several files read back to back as
// one byte stream (the parts of a recording). Several files are read through
// an I/O context of our own, not FFmpeg's "concat:" protocol, so any
// character in a path (a "|" too) opens the right file. Paths are always
// opened as files, never as protocol URLs. A file can be cut to its first
// bytes the same way. Owns the context and closes it.
//
// Only the demuxers of allowedFormats() are used: containers and streams
// that hold their media in the file itself. Playlists and lists of files
// (HLS, DASH, ffconcat, image sequences) are refused, so no file makes
// FFmpeg open another file, unchecked, or a network address.
class VLFormatInput {
public:
    VLFormatInput();
    ~VLFormatInput();
    VLFormatInput(const VLFormatInput &) = delete;
    VLFormatInput &operator=(const VLFormatInput &) = delete;

    // avformat_open_input over `paths` (at least one) with `options`, which
    // are consumed as FFmpeg consumes them. With `readableLength` 0 or more
    // FFmpeg sees only that many bytes of a single file (the part before its
    // damage). A transport stream is read with every program map, as
    // FFmpeg's own tools read it. Returns 0 or FFmpeg's negative error code;
    // on failure nothing stays open.
    // With `opened` (one file per path) every byte is read through their
    // descriptors, never by the paths.
    int open(const QStringList &paths, AVDictionary **options, int64_t readableLength,
             const QList<std::shared_ptr<VLOpenedFile>> &opened);
    int open(const QStringList &paths, AVDictionary **options, int64_t readableLength = -1,
             const std::shared_ptr<VLOpenedFile> &opened = {});
    // avformat_find_stream_info; on failure the input is closed. In a cost
    // scope, an attached picture (a cover) that fails the picture checks or
    // whose decoding would take more than the budget has left is not
    // decoded (it is left out with a warning; its bytes stay).
    int findStreamInfo();
    // Grows the budget of the thread's cost scope, if any, by what the
    // streams of `context` declare (CostBudget::allowDeclared): their
    // number, and the largest picture of a video stream. Attached pictures
    // (covers) earn nothing: their cost is their own, held to what the
    // budget has left (see leaveOutCostlyPictures).
    // Called once the headers are read, before anything decodes.
    static void allowWhatStreamsDeclare(const AVFormatContext *context);
    // The same for an input opened again after a probe whose parameters are
    // `probed`, one per stream (null where none was kept). Probing decodes
    // the first video frames, a large share of the CPU of a remux. A
    // Matroska input whose streams are the probed ones, with H.264 or HEVC
    // video, takes the probed parameters and reads no packet while probing;
    // its packets then come out timed as after a full probe. Any other input,
    // and one whose quick probe read packets after all, is probed in full
    // (opened again for that with `options` and the readable length it was
    // opened with).
    int findStreamInfo(const QList<const AVCodecParameters *> &probed, const QStringList &paths, AVDictionary *options);
    void close();

    AVFormatContext *context() const { return m_context; }
    // The short name of the format the last open() refused, else empty.
    QString refusedFormat() const { return m_refusedFormat; }

    // What FFmpeg may take while probing: beside the bytes and stream time,
    // the number of streams (each costs a decoder), so that a small hostile
    // file costs little.
    static constexpr int MaximumStreams = 256;
    // The options a movie's files are opened with (the caller frees them):
    // every stream's metadata, at most MaximumStreams streams, and a probe
    // long enough for MPEG program and transport streams, named by `path`.
    static AVDictionary *movieOptions(const QString &path);

    // FFmpeg's format whitelist: the demuxers, by name, comma separated.
    static const char *allowedFormats();
    static bool isAllowedFormat(const AVInputFormat *format);

    // The demuxer FFmpeg's probe picks for `paths`, read as open() reads
    // them (without a readable length), or null when none would open them.
    static const AVInputFormat *probeFormat(const QStringList &paths,
                                            const QList<std::shared_ptr<VLOpenedFile>> &opened = {});

    // The text that stands for the input: the path, or "concat:" followed by
    // the paths joined with "|".
    static QString avPath(const QStringList &paths);

private:
    struct JoinedFiles;

    // The I/O context of several files, or of a file cut to `readableLength`.
    static std::unique_ptr<JoinedFiles> joinFiles(const QStringList &paths, int64_t readableLength,
                                                  const QList<std::shared_ptr<VLOpenedFile>> &opened, int *error);

    // Tells FFmpeg the size of the pictures it must not decode.
    void leaveOutCostlyPictures();
    // Whether the probed parameters describe this input's streams, for the quick probe.
    bool takesProbedParameters(const QList<const AVCodecParameters *> &probed) const;

    AVFormatContext *m_context = nullptr;
    std::unique_ptr<JoinedFiles> m_joined;
    int64_t m_readableLength = -1; // as last opened, for a second open
    QList<std::shared_ptr<VLOpenedFile>> m_opened;
    QString m_refusedFormat;
};
