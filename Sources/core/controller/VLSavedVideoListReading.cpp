#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

// Reading the lists: the list and the lists saved beside it as they are
// asked for, and the launch's readings of the state folder (on its thread)
// and of the kept copies (on the saving thread).

namespace {

const QString ReadingAdditionsInfix = QStringLiteral("added");
const QString ReadingSavingInfix = QStringLiteral(".saving-");

// Reads the whole file; false with the reason when it is there but cannot be
// read. A missing file reads as empty.
bool readSavedListFile(const QString &path, QByteArray *data, bool *exists, QString *problem)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // Not "missing" when a folder on the way cannot be searched.
        *exists = errno != ENOENT;
        if (*exists)
            *problem = QString::fromLocal8Bit(std::strerror(errno));
        return !*exists;
    }
    *exists = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return false;
    }
    *data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

struct ListFile {
    VLSavedVideoList::Reading reading;
    VLSavedListStamp stamp;
    bool exists = false;
};

ListFile readListFile(const QString &path)
{
    ListFile file;
    QByteArray data;
    if (!readSavedListFile(path, &data, &file.exists, &file.reading.problem)) {
        file.reading.unreadable = true;
        return file;
    }
    if (!file.exists)
        return file;
    const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
    file.reading.state = decoded.state;
    file.reading.damaged = decoded.damaged;
    file.reading.problem = decoded.problem;
    file.stamp = decoded.stamp;
    return file;
}

QList<VLSavedVideoList::Addition> readAdditions(const QString &list, const QString &writePath, QStringList *refusedAdditions)
{
    const QFileInfo info(list);
    const QString pattern = info.completeBaseName() + QLatin1Char('.') + ReadingAdditionsInfix + QStringLiteral("-*")
                            + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
    // FIFOs, sockets and links too: refused, and told.
    const QFileInfoList files =
        QDir(info.absolutePath()).entryInfoList({pattern}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    QList<VLSavedVideoList::Addition> additions;
    for (const QFileInfo &file : std::as_const(files)) {
        // The file this session itself writes to is not an addition of another.
        if (file.absoluteFilePath() == QFileInfo(writePath).absoluteFilePath())
            continue;
        QByteArray data;
        bool refused = false;
        QString problem;
        // Only a file of the user's that no other user may write: the state
        // folder may be writable by others, or hold a copy put there.
        if (!savedListReadInFolder(file.absoluteFilePath(), true, &data, &problem, &refused)) {
            if (refused) {
                // Told at every launch while it is there, never removed: it
                // may be the user's own, put back with the wrong owner.
                const QString told = QStringLiteral("The videos saved beside the list are not taken in from %1. The "
                                                    "file is left as it is; remove it, or make it the user's own and "
                                                    "closed to others to have it taken in")
                                         .arg(problem);
                VLLogError(told);
                if (refusedAdditions)
                    refusedAdditions->append(told);
            } else {
                VLLogError(QStringLiteral("The videos saved beside the list cannot be read: %1").arg(problem));
            }
            continue;
        }
        const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
        if (decoded.damaged) {
            VLLogError(QStringLiteral("The videos saved in %1 could not be read whole: %2")
                           .arg(file.absoluteFilePath(), decoded.problem));
        }
        additions.append({file.absoluteFilePath(), decoded.state, decoded.damaged, decoded.stamp});
    }
    // Oldest first, by when each was saved (never by the file's time, which
    // each machine's clock sets).
    std::stable_sort(additions.begin(), additions.end(),
                     [](const VLSavedVideoList::Addition &a, const VLSavedVideoList::Addition &b) {
                         return b.stamp.winsOver(a.stamp);
                     });
    return additions;
}

} // namespace

// MARK: reading

VLSavedVideoList::Reading VLSavedVideoList::read() const
{
    return readListFile(d->path).reading;
}

QCborMap VLSavedVideoList::load(bool *damaged) const
{
    const Reading reading = read();
    if (reading.damaged || reading.unreadable) {
        VLLogWarning(QStringLiteral("The saved videos %1 could not be read whole: %2").arg(d->path, reading.problem));
    }
    if (damaged)
        *damaged = reading.damaged || reading.unreadable;
    return reading.state;
}

QString VLSavedVideoList::damagedCopyPath() const
{
    return savedListSibling(d->path, QStringLiteral("damaged"));
}

QList<VLSavedVideoList::Addition> VLSavedVideoList::savedAdditions() const
{
    return readAdditions(d->path, writePath(), nullptr);
}

// The state folder's side of the launch, on its thread.
std::shared_ptr<VLSavedVideoList::FolderReading> readStateFolder(const QString &path)
{
    auto reading = std::make_shared<VLSavedVideoList::FolderReading>();
    const ListFile file = readListFile(path);
    reading->list = file.reading;
    reading->listStamp = file.stamp;
    reading->listExists = file.exists;
    if (file.reading.unreadable) {
        // Perhaps readable again at the next launch (a share not yet open,
        // permissions being repaired): nothing of it is written over.
        reading->besidePath = savedListSibling(path, ReadingAdditionsInfix);
    } else if (file.reading.damaged) {
        // Copied, so that the list keeps its readable part should the
        // program end before the next save.
        reading->damagedCopy = savedListSibling(path, QStringLiteral("damaged"));
        reading->damagedCopied = QFile::copy(path, reading->damagedCopy) || QFile::rename(path, reading->damagedCopy);
        VLLogError(reading->damagedCopied
                       ? QStringLiteral("The saved videos %1 could not be read whole (%2); the file is kept as %3")
                             .arg(path, file.reading.problem, reading->damagedCopy)
                       : QStringLiteral("The saved videos %1 could not be read whole (%2) and could not be kept as %3")
                             .arg(path, file.reading.problem, reading->damagedCopy));
    }
    const QFileInfo info(path);
    const QFileInfoList temporaries = QDir(info.absolutePath())
                                          .entryInfoList({info.fileName() + ReadingSavingInfix + QLatin1Char('*')},
                                                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &temporary : temporaries) {
        // A save under way on another machine, or one of its own to remove:
        // only this machine's ended processes' are this launch's to remove.
        const bool leftHere = savedListTemporaryIsLeftHere(temporary.fileName());
        // Only the user's own, as the saves beside the list: one another
        // user put there is never a candidate, nor removed; it is told.
        QByteArray data;
        QString problem;
        bool refused = false;
        if (!savedListReadInFolder(temporary.absoluteFilePath(), true, &data, &problem, &refused)) {
            if (refused) {
                reading->refusedAdditions.append(
                    QStringLiteral("A save of the videos that never ended is not read from %1; the file is left as it is")
                        .arg(problem));
            } else if (leftHere && QFileInfo::exists(temporary.absoluteFilePath())) {
                reading->unfinished.append(temporary.absoluteFilePath());
            }
            continue;
        }
        const VLSavedListRecords::Reading saved = VLSavedListRecords::decode(data);
        // Written whole, with every record its header counts: a save that
        // ended before its rename, which may hold the newest list.
        if (!saved.damaged) {
            reading->temporaries.append({temporary.absoluteFilePath(), VLSavedListChoice::Place::Temporary, saved.stamp,
                                         saved.state});
            if (!leftHere)
                reading->othersTemporaries.append(temporary.absoluteFilePath());
        } else if (leftHere) {
            reading->unfinished.append(temporary.absoluteFilePath());
        }
    }
    for (const QFileInfo &aside : QDir(info.absolutePath())
                                      .entryInfoList({info.completeBaseName() + QStringLiteral(".not-restored-*")},
                                                     QDir::Files, QDir::Name)) {
        // One too large to read is told as such: it never holds the launch.
        if (const QString tooLarge = VLSavedVideoList::setAsideTooLarge(aside.absoluteFilePath(), aside.size());
            !tooLarge.isEmpty()) {
            reading->setAside.append({aside.absoluteFilePath(), {}, 0, 0, tooLarge});
            continue;
        }
        QByteArray data;
        bool exists = false;
        QString problem;
        if (readSavedListFile(aside.absoluteFilePath(), &data, &exists, &problem) && exists)
            reading->setAside.append(savedListSetAside(aside.absoluteFilePath(), data));
    }
    for (VLSavedVideoList::Addition &addition : readAdditions(path, path, &reading->refusedAdditions)) {
        if (addition.damaged && !file.reading.unreadable) {
            // The file goes once the list holds what could be read of
            // it (never while the list cannot be read): a copy keeps the
            // rest.
            const QString kept = savedListSibling(path, QStringLiteral("damaged"));
            if (!QFile::copy(addition.path, kept)) {
                VLLogError(QStringLiteral("The videos saved in %1 could not be read whole and could not be kept as "
                                          "%2; the file is left as it is")
                               .arg(addition.path, kept));
                continue;
            }
            VLLogError(QStringLiteral("The videos saved in %1 could not be read whole; the file is kept as %2")
                           .arg(addition.path, kept));
        }
        reading->additions.append(addition);
    }
    return reading;
}

// The kept copies and the generation noted, on the saving thread.
VLSavedVideoList::KeptReading readKeptCopies(const VLKeptListFolder &folder, const QString &path)
{
    VLSavedVideoList::KeptReading reading;
    reading.mark = folder.mark(path);
    for (const QString &aside : folder.setAsideCopies(path)) {
        QByteArray data;
        QString problem;
        if (folder.read(aside, &data, &problem))
            reading.setAside.append(savedListSetAside(aside, data));
    }
    for (const QString &copy : folder.keptCopies(path)) {
        QByteArray data;
        QString problem;
        if (!folder.read(copy, &data, &problem)) {
            reading.unreadable.append(problem);
            continue;
        }
        const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
        if (decoded.damaged)
            VLLogError(QStringLiteral("The copy of the saved videos kept in %1 could not be read whole: %2")
                           .arg(copy, decoded.problem));
        reading.copies.append({copy, VLSavedListChoice::Place::Kept, decoded.stamp, decoded.state, decoded.damaged});
    }
    // A write killed between its sync and its rename may hold the newest
    // list; one killed before its sync ended is not a list.
    for (const QString &temporary : folder.keptTemporaries(path)) {
        QByteArray data;
        QString problem;
        if (!folder.read(temporary, &data, &problem)) {
            reading.unreadable.append(problem);
            continue;
        }
        const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
        if (decoded.damaged)
            reading.unfinished.append(temporary);
        else
            reading.copies.append({temporary, VLSavedListChoice::Place::KeptTemporary, decoded.stamp, decoded.state});
    }
    return reading;
}
