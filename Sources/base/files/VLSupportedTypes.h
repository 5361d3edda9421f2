#pragma once

#include <QString>
#include <QStringList>

// The kinds of files the application opens as videos: every MIME type that is
// a video type in the shared MIME database, plus one fixed list of extensions
// and MIME types (containers the database may not call video, audio-only MP4).
// The fixed MIME list is also what the desktop file's MimeType= announces.
// Stateless; usable from any thread.
class VLSupportedTypes {
public:
    // Lower-case file extensions without the dot.
    static const QStringList &fileExtensions();
    // MIME type names, in the order the desktop file lists them.
    static const QStringList &mimeTypes();
    // The value of the desktop file's "MimeType=" key: the MIME types, each
    // followed by ';'.
    static QString desktopMimeTypeValue();

    // True when the file at `path` is a supported video: its type (asked with
    // symbolic links resolved) is a video type or one of the fixed types, or
    // the lower-case extension of the resolved path is one of the extensions.
    static bool isSupportedFile(const QString &path);
    // True when a MIME type name is a video type or one of the fixed types,
    // also through the types it inherits from.
    static bool isSupportedMimeType(const QString &name);

    // Files that are taken with a video rather than opened as one: subtitle
    // files, chapter files and pictures for the artwork. Extensions are
    // compared without regard to case everywhere ("MOVIE.SRT" is a subtitle
    // file); the lists are lower-case, without the dot.
    enum class SideFileKind {
        None,
        Subtitle,
        Chapter,
        Artwork,
        // A picture whose form cannot be artwork (a WebP, a GIF): told as
        // such rather than taken for a video.
        OtherPicture,
    };
    static const QStringList &subtitleExtensions();
    static const QStringList &chapterExtensions();
    static const QStringList &artworkExtensions();
    // By the name only; nothing is read.
    static SideFileKind sideFileKind(const QString &path);
    // Whether the extension of `path`, in any case, is one of `extensions`
    // (lower-case).
    static bool hasExtension(const QString &path, const QStringList &extensions);
    // The words that say why an OtherPicture is not taken.
    static QString otherPictureReason();
};
