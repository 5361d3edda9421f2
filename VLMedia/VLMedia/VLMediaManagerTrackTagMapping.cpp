/*
 * Builds the update a library track gets from its file: the name is the file name without its last
 * suffix ("Film.2020.mp4" gives "Film.2020"), and the media kind follows from the application's
 * identifier, compared by identity.
 */
#include <VLMedia/VLMediaManagerTrackTagMapping.h>

#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>

#include <QFileInfo>

VLMediaLibraryStore::Update VLMediaManagerTrackTagMapping::updateFromFile(const QString &identifier, const QString &path)
{
    VLMediaLibraryStore::Update update;
    update.assignments << std::pair{QStringLiteral("name"), QVariant(QFileInfo(path).completeBaseName())};
    const bool isMusic = VLMediaManagerApplication::isIdentifier(identifier, kIdentifierMusic);
    update.assignments << std::pair{QStringLiteral("mediaKind"),
                                    QVariant(qint64(isMusic ? VLLibraryMediaKindMusicVideo : VLLibraryMediaKindHomeVideo))};
    return update;
}
