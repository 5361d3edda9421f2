#pragma once

// Small helpers that the video's loading and its processing share.

#include "core/video/VLVideo.h"

#include "VLLogger.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>

#include <QFileInfo>
#include <QString>
#include <QUrl>

namespace VLVideoSupport {

inline const QString kSuppressDifferentSandboxLocationAlertKey =
    QStringLiteral("VLSuppressDifferentSandboxLocationAlert");

inline void logMessage(int flag, const QString &message)
{
    VLLogger::sharedLogger()->log(flag, message);
}

inline VLVideo::ListedCheck &listedCheck()
{
    static VLVideo::ListedCheck check;
    return check;
}

// The tags of the movie's file, a record of the video's own.
inline std::shared_ptr<VLMetaData> fileTagsOf(const VLMovie &movie)
{
    const std::shared_ptr<VLMetaData> read = movie.metadata();
    return read ? read->copy() : std::make_shared<VLMetaData>();
}

inline bool isIdentifier(const std::shared_ptr<VLPreset> &preset, const char *identifier)
{
    return preset && preset->identifier() == QLatin1String(identifier);
}

inline bool isUpdatePreset(const std::shared_ptr<VLPreset> &preset)
{
    return isIdentifier(preset, VLPresetUpdate) || isIdentifier(preset, VLPresetUpdateRename);
}

// The extension of the last path component ("" when it has none).
inline QString pathExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > path.lastIndexOf(QLatin1Char('/')) ? path.mid(dot + 1) : QString();
}

inline QString deletingPathExtension(const QString &path)
{
    const QString extension = pathExtension(path);
    return extension.isEmpty() && !path.endsWith(QLatin1Char('.')) ? path : path.left(path.size() - extension.size() - 1);
}

inline QString folderOf(const QUrl &url)
{
    return QFileInfo(url.toLocalFile()).absolutePath();
}

} // namespace VLVideoSupport
