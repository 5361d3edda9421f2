#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

// The side files (subtitles) of the folders an open request visits, each
// folder listed once for the whole request: a folder of N videos would
// otherwise be listed N times. The listing is taken when a folder is first
// asked for; files added later in the request are not seen. Any thread.
class VLFolderListing {
public:
    // The names of the folder's entries whose extension (any case) is one of
    // `extensions`, sorted by name; empty when the folder cannot be read.
    QStringList namesWithExtensions(const QString &folder, const QStringList &extensions);

    // Lists a folder without keeping it.
    static QStringList listNamesWithExtensions(const QString &folder, const QStringList &extensions);

private:
    std::mutex m_mutex;
    QHash<QString, QStringList> m_folders; // key: folder + '\n' + extensions
};
