#include "base/files/VLFolderListing.h"

#include <QDir>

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
    // Name filters first: only the few entries that match are looked at
    // further, never every video of a large folder.
    QStringList filters;
    for (const QString &extension : extensions)
        filters.append(QStringLiteral("*.") + extension);
    QStringList names = QDir(folder).entryList(filters, QDir::Files, QDir::NoSort);
    names.sort();
    return names;
}
