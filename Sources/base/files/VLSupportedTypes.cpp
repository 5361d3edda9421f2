/*
 * Sorts paths into videos and side files by comparing extensions and MIME types with fixed lists.
 * For a video, the extension of the resolved path is tried first; failing that, the MIME database
 * names the file's type, and that name is tested along with its aliases and ancestors. Side files
 * are told by extension alone. Each list is a function-local static, built on first use and
 * returned by reference, so callers may keep the reference.
 */
#include "base/files/VLSupportedTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>

const QStringList &VLSupportedTypes::fileExtensions()
{
    // Entries must be lower-case: isSupportedFile() lower-cases the suffix and then looks for an
    // exact match, so an entry "MKV" would never be found.
    static const QStringList extensions = {
        QStringLiteral("3g2"),  QStringLiteral("3gp"),  QStringLiteral("avi"),  QStringLiteral("divx"),
        QStringLiteral("dv"),   QStringLiteral("evo"),  QStringLiteral("f4v"),  QStringLiteral("flv"),
        QStringLiteral("m2t"),  QStringLiteral("m2ts"), QStringLiteral("m2v"),  QStringLiteral("m4a"),
        QStringLiteral("m4b"),  QStringLiteral("m4v"),  QStringLiteral("mkv"),  QStringLiteral("mov"),
        QStringLiteral("mp4"),  QStringLiteral("mpeg"), QStringLiteral("mpg"),  QStringLiteral("mts"),
        QStringLiteral("mxf"),  QStringLiteral("ogm"),  QStringLiteral("ogv"),  QStringLiteral("qt"),
        QStringLiteral("rm"),   QStringLiteral("rmvb"), QStringLiteral("tod"),  QStringLiteral("tp"),
        QStringLiteral("trp"),  QStringLiteral("ts"),   QStringLiteral("vob"),  QStringLiteral("webm"),
        QStringLiteral("wmv"),  QStringLiteral("wtv"),
    };
    return extensions;
}

const QStringList &VLSupportedTypes::mimeTypes()
{
    // For isSupportedMimeType() only the application/ and audio/ entries add something, as its
    // prefix test already accepts the video/ ones; those still have to be here for
    // desktopMimeTypeValue().
    static const QStringList types = {
        QStringLiteral("video/mp4"),          QStringLiteral("video/x-m4v"),
        QStringLiteral("video/quicktime"),    QStringLiteral("video/x-matroska"),
        QStringLiteral("video/webm"),         QStringLiteral("video/x-msvideo"),
        QStringLiteral("video/mpeg"),         QStringLiteral("video/mp2t"),
        QStringLiteral("video/x-ms-wmv"),     QStringLiteral("video/x-flv"),
        QStringLiteral("video/3gpp"),         QStringLiteral("video/3gpp2"),
        QStringLiteral("video/ogg"),          QStringLiteral("video/x-ogm+ogg"),
        QStringLiteral("video/dv"),           QStringLiteral("video/vnd.rn-realvideo"),
        QStringLiteral("application/vnd.rn-realmedia"), QStringLiteral("application/mxf"),
        QStringLiteral("audio/mp4"),          QStringLiteral("audio/x-m4b"),
    };
    return types;
}

QString VLSupportedTypes::desktopMimeTypeValue()
{
    return mimeTypes().join(QLatin1Char(';')) + QLatin1Char(';');
}

bool VLSupportedTypes::isSupportedMimeType(const QString &name)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(name);
    // The name as given stays in the list, so one the database does not know can still match.
    QStringList names = {name};
    if (type.isValid())
        names << type.name() << type.aliases() << type.allAncestors();
    for (const QString &candidate : std::as_const(names)) {
        if (candidate.startsWith(QLatin1String("video/")) || mimeTypes().contains(candidate))
            return true;
    }
    return false;
}

bool VLSupportedTypes::isSupportedFile(const QString &path)
{
    // The type is the target's, so a link named "movie" to "movie.mkv" passes.
    QString resolved = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty when nothing exists there, as with a link whose target is gone;
    // the extension of the given path can then still decide.
    if (resolved.isEmpty())
        resolved = path;
    if (fileExtensions().contains(QFileInfo(resolved).suffix().toLower()))
        return true;
    // Reached only for an unlisted extension or none: the default match mode may also read the
    // file's content, so a video without an extension can be recognised.
    static const QMimeDatabase database;
    return isSupportedMimeType(database.mimeTypeForFile(resolved).name());
}

const QStringList &VLSupportedTypes::subtitleExtensions()
{
    static const QStringList extensions = {QStringLiteral("ass"), QStringLiteral("smi"), QStringLiteral("srt"),
                                           QStringLiteral("ssa"), QStringLiteral("sub")};
    return extensions;
}

const QStringList &VLSupportedTypes::chapterExtensions()
{
    static const QStringList extensions = {QStringLiteral("chapters"), QStringLiteral("txt"), QStringLiteral("xml")};
    return extensions;
}

const QStringList &VLSupportedTypes::artworkExtensions()
{
    static const QStringList extensions = {QStringLiteral("bmp"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
                                           QStringLiteral("png"), QStringLiteral("tiff")};
    return extensions;
}

bool VLSupportedTypes::hasExtension(const QString &path, const QStringList &extensions)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: in "/v.1/movie" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return false;
    const QStringView extension = QStringView(path).mid(dot + 1);
    return std::any_of(extensions.cbegin(), extensions.cend(), [extension](const QString &candidate) {
        return extension.compare(candidate, Qt::CaseInsensitive) == 0;
    });
}

VLSupportedTypes::SideFileKind VLSupportedTypes::sideFileKind(const QString &path)
{
    if (hasExtension(path, subtitleExtensions()))
        return SideFileKind::Subtitle;
    if (hasExtension(path, chapterExtensions()))
        return SideFileKind::Chapter;
    if (hasExtension(path, artworkExtensions()))
        return SideFileKind::Artwork;
    static const QMimeDatabase database;
    // Must follow the artwork test, since "cover.png" is an image/ type too and would end up here;
    // "cover.gif" is in no list and does.
    if (database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().startsWith(QLatin1String("image/")))
        return SideFileKind::OtherPicture;
    return SideFileKind::None;
}

QString VLSupportedTypes::otherPictureReason()
{
    return QStringLiteral("artwork is taken from BMP, JPEG, PNG and TIFF pictures only.");
}
