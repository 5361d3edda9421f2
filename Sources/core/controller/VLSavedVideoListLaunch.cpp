#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/stat.h>

// The launch: every list that may be the newest read off the main thread,
// the newest restored, the others set aside or left to go.

namespace {

const QString LaunchAdditionsInfix = QStringLiteral("added");
const QString LaunchSavingInfix = QStringLiteral(".saving-");
const QString LaunchVideosKey = QStringLiteral("videos");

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

QList<VLSavedVideoList::Addition> readAdditions(const QString &list, const QString &writePath)
{
    const QFileInfo info(list);
    const QString pattern = info.completeBaseName() + QLatin1Char('.') + LaunchAdditionsInfix + QStringLiteral("-*")
                            + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
    QFileInfoList files = QDir(info.absolutePath()).entryInfoList({pattern}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    QList<VLSavedVideoList::Addition> additions;
    for (const QFileInfo &file : std::as_const(files)) {
        // The file this session itself writes to is not an addition of another.
        if (file.absoluteFilePath() == QFileInfo(writePath).absoluteFilePath())
            continue;
        QByteArray data;
        bool exists = false;
        QString problem;
        if (!readSavedListFile(file.absoluteFilePath(), &data, &exists, &problem)) {
            VLLogError(QStringLiteral("The videos saved in %1 cannot be read: %2").arg(file.absoluteFilePath(), problem));
            continue;
        }
        const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
        if (decoded.damaged) {
            VLLogError(QStringLiteral("The videos saved in %1 could not be read whole: %2")
                           .arg(file.absoluteFilePath(), decoded.problem));
        }
        additions.append({file.absoluteFilePath(), decoded.state, decoded.damaged});
    }
    return additions;
}

// The file of a saved entry, to tell entries of the same video apart.
QString launchEntryFile(const QCborValue &entry)
{
    const QUrl url = VLArchive::fromMap(entry.toMap()).urlValue(QStringLiteral("fileURL"));
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Takes the additions' entries into `state` (an entry of a video replaces
// the one before it); the files merged.
QStringList mergeAdditions(QCborMap &state, const QList<VLSavedVideoList::Addition> &additions)
{
    QCborArray entries = state.value(LaunchVideosKey).toArray();
    QHash<QString, qsizetype> places;
    for (qsizetype index = 0; index < entries.size(); ++index)
        places.insert(launchEntryFile(entries.at(index)), index);
    QStringList merged;
    // Oldest first: each was saved after the list and the additions before
    // it, so its entry of a video replaces theirs.
    for (const VLSavedVideoList::Addition &addition : additions) {
        for (const QCborValue &entry : addition.state.value(LaunchVideosKey).toArray()) {
            const QString file = launchEntryFile(entry);
            if (const auto place = places.constFind(file); place != places.cend()) {
                entries[*place] = entry;
                continue;
            }
            places.insert(file, entries.size());
            entries.append(entry);
        }
        merged.append(addition.path);
        VLLogInfo(QStringLiteral("The videos saved in %1 while the list could not be read are listed again").arg(addition.path));
    }
    if (!merged.isEmpty())
        state.insert(LaunchVideosKey, entries);
    return merged;
}

// Where a list that is not restored is kept: "videos.not-restored-<time>-<n>"
// beside it.
QString notRestoredName(const QString &list)
{
    const QFileInfo info(list);
    return info.completeBaseName() + VLKeptListFolder::notRestoredInfix()
           + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
}

QString placeText(const VLSavedListChoice::Candidate &candidate)
{
    switch (candidate.place) {
    case VLSavedListChoice::Place::StateFolder:
        return QStringLiteral("the saved videos %1").arg(candidate.path);
    case VLSavedListChoice::Place::Temporary:
        return QStringLiteral("%1, a save that never ended").arg(candidate.path);
    case VLSavedListChoice::Place::Kept:
        return QStringLiteral("the copy kept in %1").arg(candidate.path);
    case VLSavedListChoice::Place::KeptTemporary:
        return QStringLiteral("%1, a copy kept locally whose save never ended").arg(candidate.path);
    case VLSavedListChoice::Place::Running:
        break;
    }
    return QStringLiteral("the list this session started from");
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
    return readAdditions(d->path, writePath());
}

namespace {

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
        reading->besidePath = savedListSibling(path, LaunchAdditionsInfix);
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
                                          .entryInfoList({info.fileName() + LaunchSavingInfix + QLatin1Char('*')},
                                                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &temporary : temporaries) {
        const ListFile saved = readListFile(temporary.absoluteFilePath());
        // Written whole, with every record its header counts: a save that
        // ended before its rename, which may hold the newest list.
        if (saved.exists && !saved.reading.unreadable && !saved.reading.damaged) {
            reading->temporaries.append({temporary.absoluteFilePath(), VLSavedListChoice::Place::Temporary, saved.stamp,
                                         saved.reading.state});
        } else {
            reading->unfinished.append(temporary.absoluteFilePath());
        }
    }
    for (VLSavedVideoList::Addition &addition : readAdditions(path, path)) {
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

} // namespace

namespace {

// Keeps a list that is not restored under another name, where it is (a
// copy of the state folder's list, which the next save writes over); the
// path it is kept at.
QString setAside(const std::shared_ptr<VLSavedVideoList::Shared> &d, const VLSavedListChoice::Candidate &candidate)
{
    using Place = VLSavedListChoice::Place;
    if (VLSavedListChoice::isKeptLocally(candidate.place)) {
        VLKeptListFolder folder;
        {
            std::lock_guard lock(d->mutex);
            folder = d->kept;
        }
        const QString name = VLKeptListFolder::setAsideName(d->path);
        const QString aside = QFileInfo(candidate.path).absolutePath() + QLatin1Char('/') + name;
        d->saveQueue->async([folder, path = candidate.path, name] {
            if (folder.rename(path, name).isEmpty())
                VLLogError(QStringLiteral("The copy %1 could not be renamed to %2; it stays as it is").arg(path, name));
        });
        return aside;
    }
    // In the state folder: a copy of the list (which the next save writes
    // over), the temporary renamed. Before any write there, on its thread.
    const QString aside = QFileInfo(d->path).absolutePath() + QLatin1Char('/') + notRestoredName(d->path);
    const bool isList = candidate.place == Place::StateFolder;
    d->folderQueue->async([shared = d, path = candidate.path, aside, isList] {
        const bool kept = isList ? QFile::copy(path, aside) : QFile::rename(path, aside);
        if (kept)
            return;
        if (isList) {
            // Never written over: this session saves beside it instead.
            const QString beside = savedListSibling(shared->path, LaunchAdditionsInfix);
            std::lock_guard lock(shared->mutex);
            shared->writePath = beside;
        }
        VLLogError(QStringLiteral("%1 could not be kept as %2; it is left as it is").arg(path, aside));
    });
    return aside;
}

} // namespace

// MARK: the launch

void VLSavedVideoList::loadAtLaunch(std::chrono::milliseconds patience, std::function<void(const Launch &launch)> restored)
{
    m_launchDecided = false;
    struct Launching {
        bool decided = false;
        bool timedOut = false;
        std::shared_ptr<FolderReading> folder;
        std::optional<KeptReading> kept;
        std::function<void(const Launch &)> restored;
    };
    const auto launching = std::make_shared<Launching>();
    launching->restored = std::move(restored);
    const QPointer<VLSavedVideoList> self(this);
    // Main thread: decides once the kept copies are read, with the state
    // folder's lists when they came in time.
    const auto decide = [self, launching] {
        if (!self || launching->decided || !launching->kept || (!launching->folder && !launching->timedOut))
            return;
        launching->decided = true;
        Launch launch;
        self->decideAtLaunch(launching->folder, *launching->kept, &launch);
        self->m_launchDecided = true;
        launching->restored(launch);
        if (std::exchange(self->m_saveWaiting, false))
            self->setNeedsSave();
    };
    d->folderQueue->async([path = d->path, self, launching, decide] {
        const std::shared_ptr<FolderReading> reading = readStateFolder(path);
        QMetaObject::invokeMethod(
            self.data(),
            [self, launching, decide, reading] {
                if (!self)
                    return;
                if (launching->decided) {
                    self->folderAnsweredAfterLaunch(reading);
                    return;
                }
                launching->folder = reading;
                decide();
            },
            Qt::QueuedConnection);
    });
    VLKeptListFolder folder;
    {
        std::lock_guard lock(d->mutex);
        folder = d->kept;
    }
    d->saveQueue->async([self, launching, decide, folder, path = d->path] {
        const KeptReading reading = readKeptCopies(folder, path);
        QMetaObject::invokeMethod(
            self.data(),
            [launching, decide, reading] {
                launching->kept = reading;
                decide();
            },
            Qt::QueuedConnection);
    });
    QTimer::singleShot(patience, this, [launching, decide] {
        launching->timedOut = true;
        decide();
    });
}

QCborMap VLSavedVideoList::loadKeepingDamagedFile(QString *unreadable)
{
    std::shared_ptr<FolderReading> folder;
    d->folderQueue->sync([&] { folder = readStateFolder(d->path); });
    VLKeptListFolder keptFolder;
    {
        std::lock_guard lock(d->mutex);
        keptFolder = d->kept;
    }
    KeptReading kept;
    d->saveQueue->sync([&] { kept = readKeptCopies(keptFolder, d->path); });
    Launch launch;
    decideAtLaunch(folder, kept, &launch);
    if (unreadable && folder->list.unreadable)
        *unreadable = launch.told.value(0);
    for (const QString &told : std::as_const(launch.told))
        VLLogWarning(told);
    // What is set aside is, before anything is saved.
    d->folderQueue->sync([] {});
    d->saveQueue->sync([] {});
    return launch.state;
}

void VLSavedVideoList::decideAtLaunch(const std::shared_ptr<FolderReading> &folder, const KeptReading &kept, Launch *launch)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const QString stateFolder = d->folderOfList();
    QList<Candidate> candidates;
    bool saveSoon = false;
    if (folder) {
        if (folder->list.unreadable) {
            {
                std::lock_guard lock(d->mutex);
                d->writePath = folder->besidePath;
            }
            launch->told.append(QStringLiteral("The saved videos %1 cannot be read (%2); the file is left as it is, and "
                                               "the videos of this session are saved beside it as %3")
                                    .arg(d->path, folder->list.problem, folder->besidePath));
        } else if (folder->listExists) {
            candidates.append({d->path, Place::StateFolder, folder->listStamp, folder->list.state, folder->list.damaged});
            // The readable part replaces the damaged file soon, even when
            // nothing of it is listed, so that the next launch does not keep
            // it again.
            saveSoon = folder->list.damaged;
        }
        candidates.append(folder->temporaries);
    }
    candidates.append(kept.copies);
    for (const QString &problem : kept.unreadable)
        launch->told.append(QStringLiteral("A copy of the saved videos cannot be read: %1").arg(problem));
    // Gone once a newer list is saved, as the state folder's.
    for (const QString &unfinished : kept.unfinished) {
        std::lock_guard lock(d->mutex);
        d->retired.append({unfinished, 0, true});
    }

    const VLSavedListChoice::Outcome choice = VLSavedListChoice::choose(candidates);
    qint64 highest = kept.mark;
    for (const Candidate &candidate : std::as_const(candidates))
        highest = std::max(highest, candidate.stamp.generation);
    d->sawGeneration(highest);
    QMap<QString, qint64> basis;
    VLSavedListStamp start;
    if (choice.winner >= 0) {
        const Candidate &winner = candidates.at(choice.winner);
        launch->state = winner.state;
        start = winner.stamp;
        VLSavedListStamp descendant;
        descendant.takeInBasisOf(winner.stamp);
        basis = descendant.basis;
        if (winner.place != Place::StateFolder)
            saveSoon = true;
        if (winner.place == Place::Kept) {
            launch->told.append(QStringLiteral("The last session could not save its videos to %1; they are restored "
                                               "from the copy it kept in %2 (%3)")
                                    .arg(stateFolder, winner.path, winner.stamp.description()));
        } else if (winner.place == Place::KeptTemporary) {
            launch->told.append(QStringLiteral("The last session could not save its videos to %1; they are restored "
                                               "from the copy it kept in %2, written whole but never put in place (%3)")
                                    .arg(stateFolder, winner.path, winner.stamp.description()));
        } else if (winner.place == Place::Temporary) {
            launch->told.append(QStringLiteral("The saved videos are restored from %1, a save to %2 that was written "
                                               "whole but never put in place (%3)")
                                    .arg(winner.path, stateFolder, winner.stamp.description()));
        }
        for (int index = 0; index < candidates.size(); ++index) {
            const Candidate &candidate = candidates.at(index);
            switch (choice.verdicts.at(index)) {
            case VLSavedListChoice::Verdict::Winner:
            case VLSavedListChoice::Verdict::Covered: {
                if (candidate.place != Place::StateFolder) {
                    std::lock_guard lock(d->mutex);
                    d->retired.append({candidate.path, candidate.stamp.generation,
                                       VLSavedListChoice::isKeptLocally(candidate.place)});
                }
                if (choice.verdicts.at(index) == VLSavedListChoice::Verdict::Covered) {
                    VLSavedListStamp merged;
                    merged.basis = basis;
                    merged.takeInBasisOf(candidate.stamp);
                    basis = merged.basis;
                    saveSoon = true;
                }
                break;
            }
            case VLSavedListChoice::Verdict::Diverged: {
                if (winner.stamp.blind || candidate.stamp.blind) {
                    // One of them never saw the other: the videos missing
                    // from the restored list were not removed from it.
                    bool conflicts = false;
                    launch->state = VLSavedListChoice::withMissingVideos(launch->state, candidate.state, &conflicts);
                    VLSavedListStamp merged;
                    merged.basis = basis;
                    merged.takeInBasisOf(candidate.stamp);
                    basis = merged.basis;
                    saveSoon = true;
                    if (!conflicts) {
                        VLLogInfo(QStringLiteral("The videos of %1 (%2) are listed with those of %3")
                                      .arg(placeText(candidate), candidate.stamp.description(), winner.path));
                        if (candidate.place != Place::StateFolder) {
                            std::lock_guard lock(d->mutex);
                            d->retired.append({candidate.path, candidate.stamp.generation,
                                               VLSavedListChoice::isKeptLocally(candidate.place)});
                        }
                        break;
                    }
                    const QString aside = setAside(d, candidate);
                    launch->told.append(QStringLiteral("%1 (%2) and the list restored (%3, from %4) were saved by "
                                                       "sessions that did not see each other's: the videos of both are "
                                                       "listed, and where both hold a video, the one restored stands; "
                                                       "the other is kept as %5")
                                            .arg(placeText(candidate), candidate.stamp.description(),
                                                 winner.stamp.description(), winner.path, aside));
                    break;
                }
                const QString aside = setAside(d, candidate);
                launch->told.append(QStringLiteral("%1 (%2) holds changes that the list restored (%3, from %4) lacks; "
                                                   "it is not restored, and is kept as %5")
                                        .arg(placeText(candidate), candidate.stamp.description(),
                                             winner.stamp.description(), winner.path, aside));
                saveSoon = true;
                break;
            }
            }
        }
        if (choice.tie)
            launch->told.append(QStringLiteral("Saved lists of two sessions have the same generation (%1); the one "
                                               "saved last, %2, is restored")
                                    .arg(winner.stamp.generation)
                                    .arg(winner.path));
    }
    if (folder) {
        for (const QString &unfinished : std::as_const(folder->unfinished)) {
            std::lock_guard lock(d->mutex);
            d->retired.append({unfinished, 0, false});
        }
        // Taken in while the list cannot be read too: they may hold the
        // newest videos (a kept copy goes once a save beside it is written).
        const QStringList merged = mergeAdditions(launch->state, folder->additions);
        if (!merged.isEmpty()) {
            // The files go once the list itself holds their entries.
            removeAfterNextSave(merged);
            saveSoon = true;
        }
    } else {
        // Not waited for: this session keeps its list locally until the
        // state folder answers, and is told of its lists then.
        d->folderStalled = true;
        {
            std::lock_guard lock(d->mutex);
            d->blind = true;
        }
        launch->told.append(QStringLiteral("The state folder %1 does not answer; Vidlore starts from %2 and keeps the "
                                           "videos in a folder of the user's under %3 until it answers")
                                .arg(stateFolder,
                                     choice.winner >= 0 ? placeText(candidates.at(choice.winner))
                                                        : QStringLiteral("an empty list"),
                                     d->kept.root()));
    }
    {
        std::lock_guard lock(d->mutex);
        d->basis = basis;
    }
    m_startStamp = start;
    m_startStamp.basis = basis;
    m_startState = launch->state;
    if (saveSoon)
        m_saveWaiting = true;
}

void VLSavedVideoList::folderAnsweredAfterLaunch(const std::shared_ptr<FolderReading> &folder)
{
    using Candidate = VLSavedListChoice::Candidate;
    using Place = VLSavedListChoice::Place;
    const QString stateFolder = d->folderOfList();
    d->folderStalled = false;
    {
        std::lock_guard lock(d->mutex);
        d->blind = false;
    }
    if (folder->list.unreadable) {
        {
            std::lock_guard lock(d->mutex);
            d->writePath = folder->besidePath;
        }
        emit folderAnsweredLate({}, QStringLiteral("The state folder %1 answers again, but the saved videos %2 cannot be "
                                                   "read (%3); the file is left as it is, and the videos of this "
                                                   "session are saved beside it as %4")
                                        .arg(stateFolder, d->path, folder->list.problem, folder->besidePath));
        setNeedsSave();
        return;
    }
    QList<Candidate> late;
    if (folder->listExists)
        late.append({d->path, Place::StateFolder, folder->listStamp, folder->list.state, folder->list.damaged});
    late.append(folder->temporaries);
    for (const QString &unfinished : std::as_const(folder->unfinished)) {
        std::lock_guard lock(d->mutex);
        d->retired.append({unfinished, 0, false});
    }
    const VLSavedListChoice::Outcome choice = VLSavedListChoice::choose(late);
    qint64 highest = 0;
    for (const Candidate &candidate : std::as_const(late)) {
        highest = std::max(highest, candidate.stamp.generation);
        if (candidate.place == Place::Temporary) {
            std::lock_guard lock(d->mutex);
            d->retired.append({candidate.path, candidate.stamp.generation, false});
        }
    }
    d->sawGeneration(highest);
    const Candidate running{QString(), Place::Running, m_startStamp, m_startState};
    if (choice.winner < 0 || !VLSavedListChoice::holdsChangesLackedBy(late.at(choice.winner), running)) {
        VLLogInfo(QStringLiteral("The state folder %1 answers again; the videos are saved there from now on").arg(stateFolder));
        setNeedsSave();
        return;
    }
    const Candidate &newest = late.at(choice.winner);
    QCborMap state = newest.state;
    const QStringList merged = mergeAdditions(state, folder->additions);
    removeAfterNextSave(merged);
    const QString aside = setAside(d, newest);
    {
        std::lock_guard lock(d->mutex);
        VLSavedListStamp descendant;
        descendant.basis = d->basis;
        descendant.takeInBasisOf(newest.stamp);
        d->basis = descendant.basis;
    }
    emit folderAnsweredLate(state, QStringLiteral("The state folder %1 answers again. %2 (%3) holds videos this session "
                                                  "did not start from: those not listed are listed again, and the list "
                                                  "is kept as %4")
                                       .arg(stateFolder, placeText(newest), newest.stamp.description(), aside));
    setNeedsSave();
}
