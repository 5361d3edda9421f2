#include "core/controller/VLSavedVideoList.h"
#include "core/controller/VLSavedVideoListPrivate.h"

#include "core/application/VLStateFolderLock.h"
#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <VLMedia/files/VLRecordOwner.h>
#include <VLMedia/mp4/TemporaryReplacement.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Saving: where each save goes, the state folder's writes and the kept copy.

namespace {

// A save's temporary file: "<list>.saving-<pid>-<n>".
const QString SavingInfix = QStringLiteral(".saving-");
const QString SavedAdditionsInfix = QStringLiteral("added");

QString savedListErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString seconds(std::chrono::milliseconds patience)
{
    return QString::number(double(patience.count()) / 1000.0);
}

// Gives the written temporary file the name `*path`: over the file there
// where `mayReplace` says so (the list itself, or this session's own save
// beside it), else only where no file stands, whatever the clocks named it
// (a save beside the list of another owner, or of an earlier process of this
// one's id): at the next name `anotherName` gives then. 0, or the error.
int placeSavedListFile(const QByteArray &temporary, QString *path, const std::function<bool(const QString &)> &mayReplace,
                       const std::function<QString()> &anotherName)
{
    if (!anotherName || (mayReplace && mayReplace(*path)))
        return ::rename(temporary.constData(), QFile::encodeName(*path).constData()) == 0 ? 0 : errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int error = vl::mp4::renameWithoutReplacing(AT_FDCWD, temporary, AT_FDCWD, QFile::encodeName(*path));
        if (error != EEXIST)
            return error;
        const QString taken = *path;
        *path = anotherName();
        VLLogWarning(QStringLiteral("%1 was taken by another save beside the list, which is left as it is; the videos "
                                    "are saved as %2, which the next launch takes in too")
                         .arg(taken, *path));
    }
    return EEXIST;
}

// Writes `bytes` into `temporary` (made anew), syncs it and renames it over
// `path` (or where `placeFor`, asked right before the rename, says; as
// placeSavedListFile places it): a kill at any moment leaves the old file or
// the new one. Nothing is renamed once `abandoned` is set. False with the
// reason; the temporary file is removed then. `placed` is where it went.
bool writeSavedListFile(const QString &temporary, QString path, const QByteArray &bytes,
                        const std::atomic<bool> &abandoned, QString *reason,
                        const std::function<QString(const QString &)> &placeFor = {},
                        const std::function<bool(const QString &)> &mayReplace = {},
                        const std::function<QString()> &anotherName = {}, QString *placed = nullptr)
{
    const QByteArray name = QFile::encodeName(temporary);
    // Closed to the group and others for writing, whatever the umask: a
    // save another user could have written is not taken in.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
        *reason = savedListErrorText(errno);
        return false;
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok) {
            data += written;
            left -= written;
        }
    }
    ok = ok && ::fsync(descriptor) == 0;
    if (!ok)
        *reason = savedListErrorText(errno);
    if (::close(descriptor) != 0 && ok) {
        *reason = savedListErrorText(errno);
        ok = false;
    }
    if (ok && abandoned) {
        *reason = QStringLiteral("the save was given up when Vidlore quit");
        ok = false;
    }
    if (ok && placeFor)
        path = placeFor(path);
    if (ok) {
        if (const int error = placeSavedListFile(name, &path, mayReplace, anotherName); error != 0) {
            *reason = savedListErrorText(error);
            ok = false;
        }
    }
    if (!ok)
        ::unlink(name.constData());
    if (placed)
        *placed = path;
    return ok;
}

// The renamed file's folder entry reaches the disk too.
void syncSavedListFolder(const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// Removes the additions merged into the list, each only while it still
// holds what was merged: a program on another machine may save beside the
// list again under the same name meanwhile. The file is first renamed to a
// name of this process's own, so that what is looked at is what goes.
void removeMergedAdditions(const VLSavedVideoList::Shared &shared, const QMap<QString, VLSavedListStamp> &removals)
{
    const QString own = QStringLiteral(".merged-%1-%2").arg(VLRecordOwner::nameTag()).arg(qint64(::getpid()));
    for (auto it = removals.cbegin(); it != removals.cend(); ++it) {
        const QFileInfo file(it.key());
        const int folder = ::open(QFile::encodeName(file.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        const QByteArray name = QFile::encodeName(file.fileName());
        const QByteArray taken = name + QFile::encodeName(own);
        if (vl::mp4::renameWithoutReplacing(folder, name, folder, taken) != 0) {
            ::close(folder);
            continue;
        }
        bool readable = true;
        const std::optional<VLSavedListStamp> found = savedListStampAt(it.key() + own, &readable);
        if (found && savedListSameSave(*found, it.value())) {
            if (::unlinkat(folder, taken.constData(), 0) == 0)
                VLLogInfo(QStringLiteral("Merged and removed %1").arg(it.key()));
        } else {
            // Saved again since it was merged: the next launch takes it in.
            const QString again = savedListSibling(shared.path, SavedAdditionsInfix);
            if (vl::mp4::renameWithoutReplacing(folder, taken, folder, QFile::encodeName(QFileInfo(again).fileName())) != 0)
                VLLogError(QStringLiteral("%1 was saved again after it was merged, and is left as %2").arg(it.key(), it.key() + own));
        }
        ::close(folder);
    }
}

// Before the list at its place is written over (before the write, and again
// right before the rename, as a write held by the drive may end after
// another program saved there): a list there that this session neither read
// nor wrote, and that the list written does not descend from, was saved by
// another program (on another machine sharing the folder, whose locks do not
// reach this one). Of the two, the later save stands at the list's place:
// where this one is the later, the other is kept aside first, as a list not
// restored (told at every launch until taken in or dismissed); where the
// other is, or it can be neither read nor kept, it is not written over and
// this session's list goes beside it. `told` says what was done, for the
// user.
enum class OtherList { None, KeptAside, Later };
OtherList keepOtherListAside(VLSavedVideoList::Shared &shared, const VLSavedListStamp &stamp, QString *told)
{
    VLSavedVideoList::Shared::Expected expected = VLSavedVideoList::Shared::Expected::Unknown;
    VLSavedListStamp expectedStamp;
    {
        std::lock_guard lock(shared.mutex);
        expected = shared.expected;
        expectedStamp = shared.expectedStamp;
    }
    bool readable = true;
    const std::optional<VLSavedListStamp> found = savedListStampAt(shared.path, &readable);
    if (readable && !found)
        return OtherList::None;
    if (readable && expected == VLSavedVideoList::Shared::Expected::Known && savedListSameSave(*found, expectedStamp))
        return OtherList::None;
    if (readable && found->isKnown() && found->isAncestorOf(stamp))
        return OtherList::None;
    const QString whose = found ? found->description() : QStringLiteral("it cannot be read");
    if (readable && found->isKnown() && found->winsOver(stamp)) {
        shared.sawList(*found);
        *told = QStringLiteral("The saved videos %1 were saved by another Vidlore (%2) after this session's save began")
                    .arg(shared.path, whose);
        return OtherList::Later;
    }
    const QString aside = QFileInfo(shared.path).absolutePath() + QLatin1Char('/') + QFileInfo(shared.path).completeBaseName()
                          + VLKeptListFolder::notRestoredInfix() + QStringLiteral(".cbor");
    if (!QFile::copy(shared.path, aside)) {
        *told = QStringLiteral("The saved videos %1 were saved by another Vidlore (%2) while this one ran, and cannot be "
                               "kept aside as %3")
                    .arg(shared.path, whose, aside);
        return OtherList::Later;
    }
    // Kept: written over from now on (the check before the rename of this
    // very save finds it so).
    if (found) {
        shared.sawList(*found);
        shared.expectList(*found);
    }
    *told = QStringLiteral("The saved videos %1 were saved by another Vidlore (%2) while this one ran; this session's "
                           "videos, saved later, are saved there, and the other list is kept as %3 until it is taken "
                           "in or dismissed")
                .arg(shared.path, whose, aside);
    VLLogWarning(*told);
    return OtherList::KeptAside;
}

// The state folder's side of a save, on its thread: the claim checked, the
// file written and renamed into place, and what the list now replaces
// removed. False with the error, which names the file.
bool writeIntoStateFolder(VLSavedVideoList::Shared &shared, const QByteArray &bytes, const VLSavedListStamp &stamp,
                          const QMap<QString, VLSavedListStamp> &removals,
                          const std::function<void(const QString &)> &claimLost,
                          const std::function<void(const QString &)> &keptAside, QString *error)
{
    const qint64 generation = stamp.generation;
    QString path;
    QString outsideClaim;
    {
        std::lock_guard lock(shared.mutex);
        path = shared.writePath;
        outsideClaim = shared.outsideClaim;
    }
    if (VLStateFolderLock *claim = shared.lock.load(); claim && path == shared.path && outsideClaim.isEmpty()) {
        QString why;
        switch (claim->checkClaim(&why)) {
        case VLStateFolderLock::Claim::Held:
            break;
        case VLStateFolderLock::Claim::Reclaimed:
            // Claimed again, but what is there may be another session's.
            if (QFileInfo::exists(shared.path) || QFileInfo(shared.path).isSymLink())
                why = QStringLiteral("The state folder %1 was replaced while Vidlore ran, and holds saved videos of "
                                     "another session")
                          .arg(QFileInfo(shared.path).absolutePath());
            break;
        case VLStateFolderLock::Claim::Lost:
            break;
        }
        if (!why.isEmpty()) {
            outsideClaim = savedListSibling(shared.path, SavedAdditionsInfix);
            {
                std::lock_guard lock(shared.mutex);
                shared.outsideClaim = outsideClaim;
            }
            shared.goesBeside(why);
        }
    }
    if (path == shared.path && !outsideClaim.isEmpty())
        path = outsideClaim;
    // Where another program's later list stands at the list's place: this
    // session's saves go beside it from now on.
    const auto goBeside = [&](const QString &why) {
        const QString beside = savedListSibling(shared.path, SavedAdditionsInfix);
        {
            std::lock_guard lock(shared.mutex);
            shared.outsideClaim = beside;
        }
        shared.goesBeside(why);
        return beside;
    };
    const auto placeOfList = [&](QString *place) {
        QString told;
        switch (keepOtherListAside(shared, stamp, &told)) {
        case OtherList::None:
            break;
        case OtherList::KeptAside:
            keptAside(told);
            break;
        case OtherList::Later:
            *place = goBeside(told);
            break;
        }
    };
    if (path == shared.path)
        placeOfList(&path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Failed to save the videos to %1: the folder %2 cannot be made").arg(path, folder);
        return false;
    }
    static std::atomic<int> serial{0};
    // Known before the file is made: a quit that gives up this write removes
    // it. Named by machine and boot too: no other machine's launch, nor a
    // copy of this machine's, takes it for a save of its own that never
    // ended.
    const QString temporary = path + SavingInfix + VLRecordOwner::nameTag() + QLatin1Char('-')
                              + QString::number(qint64(::getpid())) + QLatin1Char('-') + QString::number(++serial);
    {
        std::lock_guard lock(shared.mutex);
        shared.temporary = temporary;
    }
    QString reason;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The list itself is written over, and this session's own save beside
    // it; any other file beside it never is.
    const auto mayReplace = [&](const QString &place) {
        std::lock_guard lock(shared.mutex);
        return place == shared.path || shared.besideWritten.contains(place);
    };
    const auto anotherName = [&] { return savedListSibling(shared.path, SavedAdditionsInfix); };
    QString aimed = path;
    const bool written = writeSavedListFile(
        temporary, path, bytes, shared.abandoned, &reason,
        [&](const QString &place) {
            aimed = place;
            if (place == shared.path)
                placeOfList(&aimed);
            return aimed;
        },
        mayReplace, anotherName, &path);
    if (written && path != shared.path) {
        std::lock_guard lock(shared.mutex);
        shared.besideWritten.insert(path);
        // Placed under another name than the one chosen: the next saves go
        // there.
        if (path != aimed) {
            if (shared.writePath == aimed)
                shared.writePath = path;
            if (shared.outsideClaim == aimed)
                shared.outsideClaim = path;
        }
    }
    if (struct stat info {}; written && ::stat(QFile::encodeName(path).constData(), &info) == 0) {
        VLSavedListStamp::noteFolderClock(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, before,
                                          QDateTime::currentMSecsSinceEpoch());
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.temporary.clear();
    }
    // Told by the name the file took, once it is there.
    if (const QString told = shared.besidePlaced(written, path, reason); !told.isEmpty()) {
        VLLogError(told);
        claimLost(told);
    }
    if (!written) {
        *error = QStringLiteral("Failed to save the videos to %1: %2").arg(path, reason);
        return false;
    }
    syncSavedListFolder(folder);
    ++shared.writeCount;
    if (path != shared.path)
        return true;
    shared.expectList(stamp);
    // Their entries are in the list now.
    removeMergedAdditions(shared, removals);
    QList<VLSavedVideoList::Shared::Retired> temporaries;
    {
        std::lock_guard lock(shared.mutex);
        for (auto it = shared.retired.begin(); it != shared.retired.end();) {
            if (!it->kept && it->generation < generation) {
                temporaries.append(*it);
                it = shared.retired.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = removals.cbegin(); it != removals.cend(); ++it)
            shared.removals.remove(it.key());
    }
    for (const VLSavedVideoList::Shared::Retired &file : std::as_const(temporaries)) {
        if (QFile::remove(file.path))
            VLLogInfo(QStringLiteral("Removed %1, a save that never ended; a newer list is saved").arg(file.path));
    }
    return true;
}

} // namespace

std::optional<VLSavedListStamp> savedListStampAt(const QString &path, bool *readable)
{
    *readable = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *readable = !file.exists() && !QFileInfo(path).isSymLink();
        return std::nullopt;
    }
    const QByteArray prefix = file.read(VLSavedListRecords::StampPrefixSize);
    if (file.error() != QFileDevice::NoError) {
        *readable = false;
        return std::nullopt;
    }
    return VLSavedListRecords::stampOf(prefix);
}

bool savedListSameSave(const VLSavedListStamp &a, const VLSavedListStamp &b)
{
    return a.session() == b.session() && a.generation == b.generation && a.written == b.written;
}

VLSavedVideoList::Shared::Shared(const QString &listPath)
    : path(listPath)
    , folderQueue(VLDispatchQueue::createSerial(QStringLiteral("org.vidlore.Vidlore.savedlist.folder")))
    , saveQueue(VLDispatchQueue::createSerial(QStringLiteral("org.vidlore.Vidlore.savedlist.save")))
    , writePath(listPath)
{
}

VLSavedListStamp VLSavedVideoList::Shared::nextStamp()
{
    VLSavedListStamp stamp = VLSavedListStamp::ofThisProcess();
    std::lock_guard lock(mutex);
    stamp.generation = ++generation;
    stamp.written = VLSavedListStamp::writtenAfter(latestWritten);
    latestWritten = stamp.written;
    stamp.basis = basis;
    stamp.blind = blind;
    return stamp;
}

void VLSavedVideoList::Shared::sawGeneration(qint64 read)
{
    std::lock_guard lock(mutex);
    generation = std::max(generation, read);
}

void VLSavedVideoList::Shared::sawList(const VLSavedListStamp &stamp)
{
    std::lock_guard lock(mutex);
    generation = std::max(generation, stamp.generation);
    // A time in the future would put every later save after it, whatever
    // was saved since.
    if (!stamp.writtenInFuture())
        latestWritten = std::max(latestWritten, stamp.written);
}

void VLSavedVideoList::Shared::expectList(const std::optional<VLSavedListStamp> &stamp)
{
    std::lock_guard lock(mutex);
    expected = stamp ? Expected::Known : Expected::Missing;
    expectedStamp = stamp.value_or(VLSavedListStamp());
}

QString VLSavedVideoList::Shared::folderOfList() const
{
    return QFileInfo(path).absolutePath();
}

VLKeptListFolder VLSavedVideoList::Shared::keptListFolder()
{
    std::lock_guard lock(mutex);
    return kept;
}

VLSavedVideoList::VLSavedVideoList(const QString &path, StateProvider state, int debounceMs, QObject *parent)
    : QObject(parent)
    , d(std::make_shared<Shared>(path))
    , m_state(std::move(state))
{
    m_interval = debounceMs;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VLSavedVideoList::saveLater);
    // After the event that made the edit: the edits of one event (a lookup's
    // keys, a title and the name it gives) go in one save.
    m_editTimer.setSingleShot(true);
    m_editTimer.setInterval(0);
    connect(&m_editTimer, &QTimer::timeout, this, [this] {
        if (m_editWaiting && m_savesRunning == 0)
            saveLater();
    });
}

VLSavedVideoList::~VLSavedVideoList()
{
    waitForWrites();
}

QString VLSavedVideoList::defaultPath()
{
    // Qt 6.4 has no state location.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vidlore/videos.cbor");
}

QString VLSavedVideoList::path() const
{
    return d->path;
}

QString VLSavedVideoList::writePath() const
{
    std::lock_guard lock(d->mutex);
    return d->writePath == d->path && !d->outsideClaim.isEmpty() ? d->outsideClaim : d->writePath;
}

void VLSavedVideoList::setKeptFolderRoot(const QString &root)
{
    std::lock_guard lock(d->mutex);
    d->kept = VLKeptListFolder(root);
    d->keptFolder.clear();
}

QString VLSavedVideoList::keptCopyPath() const
{
    std::lock_guard lock(d->mutex);
    return d->keptSpell ? d->keptCopy : QString();
}

int VLSavedVideoList::writeCount() const
{
    return d->writeCount.load();
}

void VLSavedVideoList::setStateFolderLock(VLStateFolderLock *lock)
{
    d->lock = lock;
}

void VLSavedVideoList::setFolderWritesHeld(bool held, std::function<QString()> why)
{
    {
        std::lock_guard lock(d->mutex);
        d->folderWritesHeldWhy = std::move(why);
    }
    // Let go of: the newest list goes into the state folder.
    if (d->folderWritesHeld.exchange(held) && !held && m_launchDecided)
        setNeedsSave();
}

void VLSavedVideoList::removeAfterNextSave(const QMap<QString, VLSavedListStamp> &files)
{
    std::lock_guard lock(d->mutex);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        d->removals.insert(it.key(), it.value());
}

void VLSavedVideoList::save(const QCborMap &unmarked, std::chrono::milliseconds patience,
                            std::function<void(const SaveOutcome &)> done)
{
    // Each entry with when it was last edited: what decides it where lists
    // that diverged are taken into one another.
    const QCborMap state = m_edits.marked(unmarked);
    QMap<QString, VLSavedListStamp> removals;
    {
        std::lock_guard lock(d->mutex);
        removals = d->removals;
    }
    const QPointer<VLSavedVideoList> self(this);
    const std::function<void(const QString &)> claimLost = [self](const QString &message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, message] {
                if (self)
                    emit self->folderClaimLost(message);
            },
            Qt::QueuedConnection);
    };
    // Once the state folder answers a call it had left waiting, the newest
    // list goes there.
    const std::function<void()> answersAgain = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->setNeedsSave();
            },
            Qt::QueuedConnection);
    };
    const std::function<void(const QString &)> keptAside = [self](const QString &message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, message] {
                if (self)
                    emit self->otherListKeptAside(message);
            },
            Qt::QueuedConnection);
    };
    const std::function<void(const QString &)> spellEnded = [self](const QString &message) {
        VLLogInfo(message);
        QMetaObject::invokeMethod(
            self.data(),
            [self, message] {
                if (self)
                    emit self->savedToFolderAgain(message);
            },
            Qt::QueuedConnection);
    };
    // Unchanged since the launch: the list it started from is still where
    // it was, and a copy of it kept locally would only stand beside newer
    // lists as one holding changes (a program refused at its launch by
    // another machine's, say).
    const bool unchanged = m_started && VLSavedListChoice::sameVideos(state, m_startState);
    d->saveQueue->async([shared = d, state, removals, patience, done = std::move(done), claimLost, keptAside,
                         answersAgain, spellEnded, unchanged] {
        SaveOutcome outcome;
        QString folderReason;
        if (shared->folderStalled)
            folderReason = QStringLiteral("its drive does not answer");
        else if (shared->folderWritesHeld) {
            std::function<QString()> heldWhy;
            {
                std::lock_guard lock(shared->mutex);
                heldWhy = shared->folderWritesHeldWhy;
            }
            folderReason = heldWhy ? heldWhy() : QString();
            // Before the claim's look has read anything: whether a drive or
            // another program holds it is not known yet.
            if (folderReason.isEmpty())
                folderReason = QStringLiteral("Vidlore has not yet made sure that no other Vidlore uses it (it looks "
                                              "before it writes there, and that look has not been answered yet)");
        }
        else if (shared->abandoned)
            folderReason = QStringLiteral("the save into it was given up when Vidlore quit");
        if (folderReason.isEmpty()) {
            const VLSavedListStamp stamp = shared->nextStamp();
            struct Result {
                std::mutex mutex;
                std::condition_variable done;
                bool finished = false;
                bool written = false;
                QString error;
            };
            const auto result = std::make_shared<Result>();
            shared->folderQueue->async([shared, result, bytes = VLSavedListRecords::encode(state, stamp), stamp,
                                        generation = stamp.generation, removals, claimLost, keptAside, answersAgain,
                                        spellEnded] {
                QString error;
                const bool written =
                    writeIntoStateFolder(*shared, bytes, stamp, removals, claimLost, keptAside, &error);
                {
                    std::lock_guard lock(result->mutex);
                    result->finished = true;
                    result->written = written;
                    result->error = error;
                    result->done.notify_all();
                }
                if (written) {
                    // The kept copies it replaces, on the thread that writes them.
                    shared->saveQueue->async([shared, generation, spellEnded] {
                        QList<Shared::Retired> kept;
                        QString spellCopy;
                        {
                            std::lock_guard lock(shared->mutex);
                            for (auto it = shared->retired.begin(); it != shared->retired.end();) {
                                if (it->kept && it->generation < generation) {
                                    kept.append(*it);
                                    it = shared->retired.erase(it);
                                } else {
                                    ++it;
                                }
                            }
                            if (!shared->keptCopy.isEmpty() && shared->keptGeneration < generation) {
                                spellCopy = shared->keptCopy;
                                shared->keptCopy.clear();
                                shared->keptSpell = false;
                            }
                        }
                        VLKeptListFolder folder;
                        {
                            std::lock_guard lock(shared->mutex);
                            folder = shared->kept;
                        }
                        for (const Shared::Retired &file : std::as_const(kept)) {
                            if (folder.remove(file.path))
                                VLLogInfo(QStringLiteral("Removed %1; the state folder holds a newer list").arg(file.path));
                        }
                        if (!spellCopy.isEmpty()) {
                            folder.remove(spellCopy);
                            spellEnded(QStringLiteral("The videos are saved to %1 again; the copy kept in %2 is removed")
                                           .arg(shared->folderOfList(), spellCopy));
                        }
                    });
                }
                if (shared->folderStalled.exchange(false))
                    answersAgain();
            });
            std::unique_lock lock(result->mutex);
            if (result->done.wait_for(lock, patience, [&] { return result->finished; })) {
                if (result->written) {
                    outcome.where = SaveOutcome::Where::Folder;
                    VLKeptListFolder folder;
                    QString keptFolder;
                    {
                        std::lock_guard sharedLock(shared->mutex);
                        folder = shared->kept;
                        keptFolder = shared->keptFolder;
                    }
                    if (keptFolder.isEmpty()) {
                        QString problem;
                        keptFolder = folder.usableFolder(&problem);
                        std::lock_guard sharedLock(shared->mutex);
                        shared->keptFolder = keptFolder;
                    }
                    if (!keptFolder.isEmpty())
                        folder.noteMark(keptFolder, shared->path, stamp.generation);
                    done(outcome);
                    return;
                }
                folderReason = result->error;
            } else {
                shared->folderStalled = true;
                folderReason = QStringLiteral("its drive did not answer within %1 s").arg(seconds(patience));
            }
        }
        if (unchanged) {
            outcome.where = SaveOutcome::Where::Kept;
            done(outcome);
            return;
        }
        // Kept locally, as a newer generation than anything handed to the
        // state folder: the state folder's copy, should it still arrive, is
        // older.
        const VLSavedListStamp stamp = shared->nextStamp();
        VLKeptListFolder folder;
        QString keptFolder;
        {
            std::lock_guard lock(shared->mutex);
            folder = shared->kept;
            keptFolder = shared->keptFolder;
        }
        const QString name = VLKeptListFolder::keptName(shared->path);
        const QByteArray bytes = VLSavedListRecords::encode(state, stamp);
        QString reason;
        bool kept = !keptFolder.isEmpty() && folder.write(keptFolder, name, bytes, true, &reason);
        if (!kept) {
            // Made or found again (emptied meanwhile by the system's clean-up).
            keptFolder = folder.usableFolder(&reason);
            kept = !keptFolder.isEmpty() && folder.write(keptFolder, name, bytes, true, &reason);
        }
        if (!kept) {
            outcome.error = QStringLiteral("The videos could not be saved to %1 (%2), nor kept in %3 (%4). The videos and "
                                           "changes since the last save are lost should Vidlore end now.")
                                .arg(shared->folderOfList(), folderReason, folder.root(), reason);
            done(outcome);
            return;
        }
        folder.noteMark(keptFolder, shared->path, stamp.generation);
        ++shared->writeCount;
        outcome.where = SaveOutcome::Where::Kept;
        outcome.keptCopy = keptFolder + QLatin1Char('/') + name;
        {
            std::lock_guard lock(shared->mutex);
            // This session's copy from now on: it goes as its own, not as
            // the older copy found at its place at launch.
            shared->retired.removeIf([&](const Shared::Retired &file) { return file.path == outcome.keptCopy; });
            shared->keptFolder = keptFolder;
            shared->keptCopy = outcome.keptCopy;
            shared->keptGeneration = stamp.generation;
            outcome.spellBegan = !shared->keptSpell;
            shared->keptSpell = true;
        }
        outcome.kept = QStringLiteral("The videos could not be saved to %1: %2. They are kept in %3 until it takes them "
                                      "again, and the next launch restores them from there.")
                           .arg(shared->folderOfList(), folderReason, outcome.keptCopy);
        done(outcome);
    });
}

bool VLSavedVideoList::saveNow(QString *error, QString *kept)
{
    if (!m_launchDecided)
        return saveBeforeLaunchDecided();
    m_timer.stop();
    m_editTimer.stop();
    m_editWaiting = false;
    m_lastWrite.start();
    const quint64 number = ++m_savesHanded;
    SaveOutcome outcome;
    save(m_state(), FolderPatience, [&outcome](const SaveOutcome &result) { outcome = result; });
    // The serial queue keeps it behind the saves already handed over.
    d->saveQueue->sync([] {});
    m_savesEnded = std::max(m_savesEnded, number);
    answerEditWaiters();
    if (outcome.spellBegan)
        emit keptLocally(outcome.kept);
    if (kept && outcome.where == SaveOutcome::Where::Kept)
        *kept = outcome.kept;
    if (outcome.where == SaveOutcome::Where::Nowhere) {
        if (error)
            *error = outcome.error;
        return false;
    }
    return true;
}

bool VLSavedVideoList::saveBeforeLaunchDecided()
{
    // Written now, the state (without the saved videos, not restored yet)
    // would go over the newest list: the lists stay as they are.
    VLLogWarning(QStringLiteral("Vidlore quits before its saved videos were read; %1 and the copies kept are left as "
                                "they are")
                     .arg(d->path));
    return true;
}

bool VLSavedVideoList::saveBeforeQuit(std::chrono::milliseconds patience, QString *error, QString *kept)
{
    if (!m_launchDecided)
        return saveBeforeLaunchDecided();
    m_timer.stop();
    m_editTimer.stop();
    m_editWaiting = false;
    m_lastWrite.start();
    const quint64 number = ++m_savesHanded;
    SaveOutcome outcome;
    save(m_state(), patience, [&outcome](const SaveOutcome &result) { outcome = result; });
    d->saveQueue->sync([] {});
    m_savesEnded = std::max(m_savesEnded, number);
    answerEditWaiters();
    if (outcome.where == SaveOutcome::Where::Kept && d->folderStalled && !d->abandoned.exchange(true)) {
        // The write left waiting on the drive is given up now that a newer
        // list is kept: it renames nothing from now on, and its temporary
        // file goes where the drive still answers removals.
        QString temporary;
        {
            std::lock_guard lock(d->mutex);
            temporary = d->temporary;
        }
        if (!temporary.isEmpty()) {
            const auto removed = std::make_shared<std::promise<void>>();
            std::future<void> done = removed->get_future();
            std::thread([temporary, removed] {
                ::unlink(QFile::encodeName(temporary).constData());
                removed->set_value();
            }).detach();
            done.wait_for(std::chrono::milliseconds(300));
        }
    }
    if (kept && outcome.where == SaveOutcome::Where::Kept)
        *kept = outcome.kept;
    if (outcome.where == SaveOutcome::Where::Nowhere) {
        if (error)
            *error = outcome.error;
        return false;
    }
    return true;
}

void VLSavedVideoList::waitForWrites()
{
    d->saveQueue->sync([] {});
}

void VLSavedVideoList::entryRestored(const QCborMap &saved, const QCborMap &restored)
{
    m_edits.restored(saved, restored);
}
