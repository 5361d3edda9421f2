#include "VLJob.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/files/VLOptimizingFolder.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/files/VLTemporaryOutput.h>
#include <VLMedia/files/VLWriteBack.h>
#include <VLMedia/files/VLWritingInPlace.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLProgress.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <vector>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// How long the waiting thread sleeps between progress updates.
constexpr int64_t kProgressSliceMs = 1;
// Platform status codes of a library request: the user denied automation,
// and a permission error the library application reports for files it reads
// on its own.
constexpr int64_t kAutomationDenied = -1743;
constexpr int64_t kAutomationConsentPending = -1742;
constexpr int64_t kPermissionStatus = -54;

VLError posixError(int code, const QString &path)
{
    return VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), code,
                                    {{QLatin1String(VLFilePathErrorKey), path}});
}

// Copies every extended attribute of `from` (where-from, tags) onto `to`,
// which the optimiser made without them. False with errno on failure.
bool copyExtendedAttributes(const QByteArray &from, const QByteArray &to)
{
    const ssize_t listSize = listxattr(from.constData(), nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP;
    std::vector<char> names(size_t(listSize) + 1, '\0');
    const ssize_t got = listxattr(from.constData(), names.data(), names.size() - 1);
    if (got < 0)
        return false;
    for (ssize_t offset = 0; offset < got;) {
        const char *name = names.data() + offset;
        offset += ssize_t(strlen(name)) + 1;
        const ssize_t valueSize = getxattr(from.constData(), name, nullptr, 0);
        if (valueSize < 0)
            return false;
        std::vector<char> value(size_t(valueSize) + 1);
        const ssize_t valueGot = getxattr(from.constData(), name, value.data(), value.size());
        if (valueGot < 0 || setxattr(to.constData(), name, value.data(), size_t(valueGot), 0) != 0)
            return false;
    }
    return true;
}

// "Failed to optimize Video for Web Streaming" with the cause; a full disk
// is said as such. `keptCopy` names an optimised copy left for a write-back
// that was cut short.
VLError optimizeError(int code, const QString &where, const QString &file, const QString &keptCopy = {},
                      const QString &reason = {})
{
    const QString cause = !reason.isEmpty()                      ? reason
                          : code == ENOSPC || code == EDQUOT ? QStringLiteral("there is no space left on the disk")
                                                             : QString::fromLocal8Bit(strerror(code));
    QString description = vlFormat("Failed to optimize Video for Web Streaming: %@ (%@)", cause, where);
    if (!keptCopy.isEmpty())
        description += vlFormat(". %@ is incomplete; the whole optimized copy %@ is kept to finish writing it at the "
                                "next launch",
                                file, keptCopy);
    QVariantMap info{{QLatin1String(VLFilePathErrorKey), file}, {QLatin1String(VLLocalizedDescriptionKey), description}};
    if (!keptCopy.isEmpty() || reason.startsWith(file + QStringLiteral(" is incomplete")))
        info.insert(QLatin1String(VLIncompleteFileErrorKey), file);
    return VLMedia::errorWithCode(VLMediaErrorOptimizeFailed, info);
}

// The optimised copy `name` in `folder` takes the file's place, only while
// the file is still the one `identified` before it was optimised: renamed
// over it, with the file's attributes and permissions, or, for a file with
// other hard links, written back into it so that they stay links of the
// optimised file. The copy is reached through the folder as it was made,
// never through its name, which another user of a shared folder may have
// given to a folder of theirs. 0 or the errno (with `reason` where the errno
// does not say it); `keepCopy` when the file was partly overwritten and the
// copy must stay for the write-back to be finished.
int putOptimizedCopyInPlace(const VLOptimizingFolder &folder, const QString &name, const QString &file,
                            const VLFileState &identified, bool *keepCopy, QString *reason)
{
    *keepCopy = false;
    const QByteArray source = QFile::encodeName(file);
    const QByteArray target = QFile::encodeName(folder.pathTo(name));
    struct stat info = {};
    if (::lstat(source.constData(), &info) != 0)
        return errno;
    if (info.st_nlink > 1 && S_ISREG(info.st_mode)) {
        bool touched = false;
        // Marked at the end only once it holds the copy whole: a file another
        // program wrote into meanwhile is not the program's.
        VLWritingInPlace writing(file);
        const int code = VLWriteBack::run(folder.path() + QLatin1Char('/') + name, file, identified, &touched, reason,
                                          folder.descriptor());
        if (code != 0)
            writing.leaveUnmarked();
        *keepCopy = code != 0 && touched;
        return code;
    }
    if (!identified.changeTo(VLFileState::ofEntry(file)).isEmpty()) {
        *reason = vlFormat("%@ changed while it was optimized; it is left as it is", file);
        return ESTALE;
    }
    if (!copyExtendedAttributes(source, target))
        VLMEDIA_LOG_WARN("Failed to keep the extended attributes of %@: %@", file, posixError(errno, file));
    ::chmod(target.constData(), info.st_mode & 07777);
    // Its mark came with the attributes and names the file it replaces.
    VLJob::markBeforeNaming(folder.pathTo(name), file);
    return ::renameat(folder.descriptor(), QFile::encodeName(name).constData(), AT_FDCWD, source.constData()) == 0 ? 0
                                                                                                               : errno;
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    if (stat(QFile::encodeName(a).constData(), &first) != 0 || stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString fourCharacters(uint32_t code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char((code >> shift) & 0xff)));
    return text;
}

} // namespace

bool VLJob::optimize(const QUrl &url)
{
    advanceStatus(VLJobStatusOptimizing);
    const std::shared_ptr<VLProgress> progress = VLProgress::progressWithTotalUnitCount(-1);

    struct Shared {
        VLSemaphore semaphore{0};
        std::atomic<double> fraction{0.0};
        std::atomic<int64_t> total{-1};
        bool result = false;
        VLError error;
    };
    const auto shared = std::make_shared<Shared>();
    // A link stays a link: the file it points to is optimised.
    const QFileInfo given(url.toLocalFile());
    const QString path = given.isSymLink() && !given.canonicalFilePath().isEmpty() ? given.canonicalFilePath()
                                                                                   : given.filePath();

    VLDispatchQueue::global()->async([shared, path] {
        const QFileInfo info(path);
        shared->total = info.size();
        // What is optimised: the copy replaces only this file as it is now.
        const VLFileState identified = VLFileState::ofEntry(path);
        // The replacement is built next to the file so that the final rename
        // stays on one file system and replaces the file atomically.
        if (!identified.exists) {
            shared->error = optimizeError(errno, path, path);
            shared->semaphore.signal();
            return;
        }
        QString refusal;
        const std::unique_ptr<VLOptimizingFolder> folder = VLOptimizingFolder::make(info.absolutePath(), &refusal);
        if (!folder) {
            shared->error = optimizeError(errno ? errno : EIO, info.absolutePath(), path, {}, refusal);
        } else {
            const QString name = info.fileName();
            const vl::mp4::Result optimized = vl::mp4::File::optimize(
                path, folder->pathTo(name), [shared](double fraction) { shared->fraction = fraction; });
            bool keepCopy = false;
            if (!optimized) {
                VLMEDIA_LOG_WARN("Failed to optimize %@: %@", path, optimized.description());
                if (optimized.code() == vl::mp4::Result::DiskFull)
                    shared->error = optimizeError(ENOSPC, path, path);
                else if (optimized.systemError() != 0)
                    shared->error = optimizeError(optimized.systemError(), path, path);
            } else {
                const int code = putOptimizedCopyInPlace(*folder, name, path, identified, &keepCopy, &refusal);
                shared->result = code == 0;
                if (code != 0)
                    shared->error = optimizeError(code, path, path,
                                                  keepCopy ? folder->path() + QLatin1Char('/') + name : QString(), refusal);
            }
            if (!keepCopy)
                folder->remove();
        }
        shared->semaphore.signal();
    });

    int64_t shownTotal = -1;
    while (!shared->semaphore.waitFor(kProgressSliceMs)) {
        const int64_t total = shared->total;
        if (total >= 0 && total != shownTotal) {
            progress->setTotalUnitCount(total);
            shownTotal = total;
        }
        if (total > 0)
            progress->setCompletedUnitCount(int64_t(std::llround(shared->fraction * double(total))));
    }
    progress->setTotalUnitCount(shared->total);
    progress->setCompletedUnitCount(progress->totalUnitCount());

    if (shared->result)
        return true;
    setError(shared->error ? shared->error
                           : VLMedia::errorWithCode(VLMediaErrorOptimizeFailed, {{QLatin1String(VLURLErrorKey), url}}));
    setStatus(VLJobStatusFailed);
    return false;
}

std::shared_ptr<VLMediaManagerTrack> VLJob::addToiTunes(const QUrl &url)
{
    advanceStatus(VLJobStatusAddingToLibrary);
    const std::shared_ptr<VLProgress> progress = VLProgress::progressWithTotalUnitCount(2147483647);

    struct Shared {
        VLSemaphore semaphore{0};
        std::shared_ptr<VLMediaManagerTrack> track;
    };
    const auto shared = std::make_shared<Shared>();

    VLDispatchQueue::global()->async([this, shared, url] {
        {
            std::lock_guard lock(m_iTunesErrorMutex);
            m_iTunesError = VLError();
        }
        const QVariantMap urlInfo{{QLatin1String(VLURLErrorKey), url}};
        try {
            const std::shared_ptr<VLMediaManagerApplication> application =
                VLMediaManagerApplication::applicationForMediaKind(m_metadata ? m_metadata->videoKind() : 0);
            if (application) {
                const QDateTime start = QDateTime::currentDateTime();
                VLError addError;
                std::shared_ptr<VLMediaManagerTrack> track = application->add(url, &addError);
                const VLError eventError = iTunesError();
                if (!track) {
                    QVariantMap info = urlInfo;
                    // The stand-in library reports why it refused through the
                    // add itself; keep that reason when no request failed.
                    const VLError underlying = eventError ? eventError : addError;
                    if (underlying)
                        info.insert(QLatin1String(VLUnderlyingErrorKey), QVariant::fromValue(underlying));
                    if (eventError && (eventError.code() == kAutomationDenied
                                       || eventError.code() == kAutomationConsentPending)) {
                        info.insert(QLatin1String(VLLocalizedDescriptionKey),
                                    QCoreApplication::translate("VLJob",
                                                                "iTunes does not allow Vidlore to add files because "
                                                                "access to iTunes was denied by the user."));
                    }
                    setError(VLMedia::errorWithCode(VLMediaErrorLibraryRejectedFile, info));
                    setStatus(VLJobStatusFailed);
                } else {
                    const QDateTime added = track->dateAdded();
                    const QUrl location = track->location();
                    QDateTime startSecond = start;
                    startSecond.setTime(QTime(start.time().hour(), start.time().minute(), start.time().second()));
                    if (added.isValid() && !location.isEmpty() && added < startSecond) {
                        setError(VLMedia::errorWithCode(VLMediaErrorLibraryReturnedOtherItem, urlInfo));
                    } else if (!location.isEmpty() && location.toLocalFile() != url.toLocalFile()
                               && QFileInfo::exists(location.toLocalFile())
                               && !isSameFile(location.toLocalFile(), url.toLocalFile())) {
                        // Only a copy that exists and is another file lets
                        // the output go; otherwise it may be the only copy.
                        VLMEDIA_LOG_INFO("iTunes copied file %@ to %@. Deleting source!", url.toString(), location.toString());
                        if (!QFile::remove(url.toLocalFile()))
                            VLMEDIA_LOG_WARN("Failed to delete %@: %@", url.toString(), posixError(errno, url.toLocalFile()));
                    } else if (!added.isValid() || location.isEmpty()) {
                        // The track went away between the add and these reads.
                        track.reset();
                        setError(VLMedia::errorWithCode(VLMediaErrorLibraryRejectedFile, urlInfo));
                        setStatus(VLJobStatusFailed);
                    }
                    if (track && m_metadata)
                        track->setMetadata(*m_metadata);
                    if (error().isNull() && eventError)
                        setError(eventError);
                    shared->track = track;
                }
            }
        } catch (const std::exception &exception) {
            VLMEDIA_LOG_WARN("Exception adding video to Apple TV/iTunes: %@", QString::fromUtf8(exception.what()));
            shared->track.reset();
            QVariantMap info = urlInfo;
            info.insert(QLatin1String(VLLocalizedDescriptionKey), QString::fromUtf8(exception.what()));
            setError(VLMedia::errorWithCode(VLMediaErrorLibraryRejectedFile, info));
            setStatus(VLJobStatusFailed);
        }
        shared->semaphore.signal();
    });

    while (!shared->semaphore.waitFor(kProgressSliceMs))
        progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
    progress->setCompletedUnitCount(progress->totalUnitCount());
    return shared->track;
}

void VLJob::eventDidFail(uint32_t descriptorType, const VLError &error)
{
    if (error && !(error.domain() == QLatin1String(VLOSStatusErrorDomain) && error.code() == kPermissionStatus)) {
        std::lock_guard lock(m_iTunesErrorMutex);
        m_iTunesError = error;
    }
    const QString type = fourCharacters(descriptorType);
    if (!error)
        VLMEDIA_LOG_WARN("iTunes eventDidFail for %@", type);
    else if (!error.userInfo().isEmpty())
        VLMEDIA_LOG_WARN("iTunes eventDidFail for %@: %@ (%@)", type, error, error.userInfo());
    else
        VLMEDIA_LOG_WARN("iTunes eventDidFail for %@: %@", type, error);
}

VLError VLJob::iTunesError() const
{
    std::lock_guard lock(m_iTunesErrorMutex);
    return m_iTunesError;
}

void VLJob::runStepUnderProgress(const std::function<void()> &step)
{
    m_progress->setCompletedUnitCount(0);
    m_progress->becomeCurrentWithPendingUnitCount(100);
    step();
    m_progress->resignCurrent();
}

void VLJob::addDestinationToLibrary()
{
    if (const std::shared_ptr<VLMediaManagerTrack> added = addToiTunes(m_destination)) {
        setTrack(added);
        m_destination = added->location();
    }
}
