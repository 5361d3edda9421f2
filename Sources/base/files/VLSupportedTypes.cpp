#include "base/files/VLSupportedTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

const QStringList &VLSupportedTypes::fileExtensions()
{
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
    if (resolved.isEmpty())
        resolved = path;
    if (fileExtensions().contains(QFileInfo(resolved).suffix().toLower()))
        return true;
    static const QMimeDatabase database;
    return isSupportedMimeType(database.mimeTypeForFile(resolved).name());
}
