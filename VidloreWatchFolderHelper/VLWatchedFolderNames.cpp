// The names a watched folder cannot hand over, told to the user.
#include "VLWatchedFolder.h"

#include "VLHelperNotice.h"
#include "VLLogger.h"

#include <VLMedia/files/VLFileName.h>

#include <QFile>
#include <QMutexLocker>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// At most this many names in one notice; the log has them all.
constexpr int NamesPerNotice = 5;

// The file URI of a path as bytes: exact also where the name is no UTF-8.
QString rawFileURI(const QByteArray &path)
{
    return QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/"));
}

} // namespace

void VLWatchedFolder::reportNameNotHandedOver(const QByteArray &path, NameProblem problem)
{
    QMutexLocker lock(&m_pendingMutex);
    if (m_reportedNames.contains(path))
        return;
    m_reportedNames.insert(path);
    const QString uri = rawFileURI(path);
    switch (problem) {
    case NameProblem::Unstorable:
        VLLogWarning(QStringLiteral("Not handing over a file whose name the snapshot cannot store: %1").arg(uri));
        break;
    case NameProblem::NotUTF8:
        VLLogWarning(QStringLiteral("Not handing over a file whose name is not valid UTF-8: %1").arg(uri));
        break;
    case NameProblem::NotUTF8Folder:
        VLLogWarning(QStringLiteral("Not looking into a folder whose name is not valid UTF-8: %1").arg(uri));
        break;
    }
    // Named by its bytes, as the application's window names such a file.
    m_namesForNotice.append(VLFileName::displayName(path.mid(path.lastIndexOf('/') + 1)));
}

void VLWatchedFolder::reportUndecodableNames(const QString &directory, const QString &folder)
{
    // Below a dot entry nothing is handed over anyway.
    if (directory != folder && directory.mid(folder.size()).contains(QStringLiteral("/.")))
        return;
    const QByteArray directoryPath = QFile::encodeName(directory);
    DIR *stream = ::opendir(directoryPath.constData());
    if (!stream)
        return;
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || VLFileName::canCarry(name))
            continue;
        const QByteArray path = directoryPath + '/' + name;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info = {};
            isDirectory = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        // A folder hides whatever it holds; a file counts when its name says
        // video. The name read leniently still shows its extension.
        const QString readable = QString::fromUtf8(name);
        if (isDirectory)
            reportNameNotHandedOver(path, NameProblem::NotUTF8Folder);
        else if (isValidType(readable))
            reportNameNotHandedOver(path, NameProblem::NotUTF8);
    }
    ::closedir(stream);
}

void VLWatchedFolder::postNameNotices()
{
    QStringList names;
    {
        QMutexLocker lock(&m_pendingMutex);
        names.swap(m_namesForNotice);
    }
    if (names.isEmpty())
        return;
    QStringList shown = names.mid(0, NamesPerNotice);
    if (names.size() > NamesPerNotice)
        shown.append(tr("and %n more", nullptr, int(names.size() - NamesPerNotice)));
    VLHelperNotice::post(tr("Videos not handed over to Vidlore"),
                         tr("These names in %1 are not UTF-8 text (or hold control characters), so Vidlore "
                            "cannot open them by those names: %2. Rename them to have them handed over.")
                             .arg(url(), shown.join(QStringLiteral(", "))));
}
