#include "base/files/VLFolderListing.h"

#include <VLMedia/files/VLFileName.h>

#include <QFile>

#include <algorithm>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>

QStringList VLFolderListing::namesWithExtensions(const QString &folder, const QStringList &extensions)
{
    const QString key = folder + QLatin1Char('\n') + extensions.join(QLatin1Char(','));
    std::lock_guard lock(m_mutex);
    const auto found = m_folders.constFind(key);
    if (found != m_folders.constEnd())
        return *found;
    const QStringList names = listNamesWithExtensions(folder, extensions);
    m_folders.insert(key, names);
    return names;
}

QStringList VLFolderListing::listNamesWithExtensions(const QString &folder, const QStringList &extensions)
{
    // By the names' bytes, decoded only where they come back as the same
    // bytes (VLFileName): a name that is no UTF-8 would decode to another
    // file's name, and is left out. Only the few entries whose extension
    // matches are looked at further, never every video of a large folder.
    QStringList names;
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    const QByteArray folderBytes = QFile::encodeName(folder);
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray bytes(entry->d_name);
        // Hidden files are no side files, as a folder listing shows them.
        if (bytes.startsWith('.'))
            continue;
        const qsizetype dot = bytes.lastIndexOf('.');
        if (dot <= 0)
            continue;
        const QByteArray suffix = bytes.mid(dot + 1);
        const bool wanted = std::any_of(extensions.cbegin(), extensions.cend(), [&suffix](const QString &extension) {
            return QString::fromLatin1(suffix).compare(extension, Qt::CaseInsensitive) == 0 && suffix.size() == extension.size();
        });
        const std::optional<QString> name = wanted ? VLFileName::pathFromBytes(bytes) : std::nullopt;
        if (!name)
            continue;
        // Files and links to files, as QDir::Files lists them.
        struct stat info = {};
        if (entry->d_type != DT_REG && (::stat((folderBytes + '/' + bytes).constData(), &info) != 0 || !S_ISREG(info.st_mode)))
            continue;
        names.append(*name);
    }
    ::closedir(listing);
    names.sort();
    return names;
}
