#include "VLJob.h"
#include "VLTemporaryOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/TemporaryReplacement.h>
#include <VLMedia/platform/VLWrittenFileMark.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The job's output and sources: the temporary output and its move into
// place, the read-back check, and the sources' state from start to end.

namespace {

// Marks the whole output as this program's own write before it takes its
// name: a watched folder that holds the destination must not hand it back as
// a new video. A filesystem without user attributes keeps no mark.
void markOutputAsOwnWrite(const QString &path)
{
    if (!VLWrittenFileMark::mark(path)) {
        const int code = errno;
        VLMEDIA_LOG_VERBOSE("Could not mark %@ as written: %@", path, QString::fromLocal8Bit(strerror(code)));
    }
}

} // namespace

QString VLJob::temporaryOutputPrefix()
{
    return QString::fromLatin1(vl::mp4::temporaryFilePrefix);
}

QString VLJob::optimizingCopyPrefix()
{
    return QStringLiteral(".vidlore-optimize-");
}

QUrl VLJob::temporaryOutputURL(const QUrl &destination)
{
    return QUrl::fromLocalFile(vl::mp4::TemporaryReplacement::temporaryPathBeside(destination.toLocalFile()));
}

bool VLJob::isTemporaryOutputName(const QString &fileName)
{
    return VLTemporaryOutput::isTemporaryOutputName(fileName);
}

bool VLJob::checkOutputFile(const QUrl &url, double expectedSeconds, VLError *error)
{
    const QString path = url.toLocalFile();
    const auto failWith = [&](const QString &reason) {
        vlSetError(error, VLMedia::errorWithCode(VLMediaErrorCreateFileFailed,
                                                 {{QLatin1String(VLFilePathErrorKey), path},
                                                  {QLatin1String(VLLocalizedDescriptionKey),
                                                   vlFormat("The output %@ %@", QFileInfo(path).fileName(), reason)}}));
        return false;
    };
    if (!QFileInfo::exists(path))
        return failWith(QStringLiteral("is missing"));
    vl::mp4::Result opened;
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path, &opened);
    if (!file)
        return failWith(vlFormat("cannot be read back: %@", opened.description()));
    if (file->damage().isDamaged())
        return failWith(QStringLiteral("is damaged"));
    if (file->trackCount() == 0)
        return failWith(QStringLiteral("has no track"));
    const int64_t fileSize = QFileInfo(path).size();
    for (uint32_t index = 0; index < file->trackCount(); ++index) {
        const vl::mp4::TrackId id = file->findTrackId(uint16_t(index));
        const QByteArray type = file->trackType(id);
        const uint32_t samples = file->trackSampleCount(id);
        if (id == vl::mp4::invalidTrackId || file->trackMediaDataName(id).isEmpty()
            || (samples == 0 && (type == "vide" || type == "soun")))
            return failWith(vlFormat("has a track that does not open (track %d)", int(id)));
        for (uint32_t sample = 1; sample <= samples; ++sample) {
            vl::mp4::SampleInfo info;
            if (!file->readSample(id, sample, nullptr, &info) || int64_t(info.fileOffset + info.size) > fileSize)
                return failWith(vlFormat("is cut short (track %d)", int(id)));
        }
    }
    // Measured over the video and audio, as the plan is: a subtitle cue
    // may reach past them, or end open.
    double seconds = 0.0;
    for (uint32_t index = 0; index < file->trackCount(); ++index) {
        const vl::mp4::TrackId id = file->findTrackId(uint16_t(index));
        const QByteArray type = file->trackType(id);
        if (type == "vide" || type == "soun")
            seconds = std::max(seconds, double(file->convertFromTrackDuration(id, file->trackDuration(id), 1000)) / 1000.0);
    }
    if (expectedSeconds > 0 && std::abs(seconds - expectedSeconds) > 1.0)
        return failWith(vlFormat("lasts %.1f s instead of %.1f s", seconds, expectedSeconds));
    return true;
}

double VLJob::plannedDuration() const
{
    if (!m_movie || m_movie->isDurationEstimated())
        return 0.0;
    // The longest video or audio track: subtitle tracks may end open.
    double seconds = 0.0;
    for (const VLTrackRef &track : m_movie->tracks()) {
        const VLTrack::MediaType type = track->mediaType();
        if ((type == VLTrack::MediaType::Video || type == VLTrack::MediaType::Audio) && track->duration().isNumeric())
            seconds = std::max(seconds, track->duration().seconds());
    }
    if (seconds > 0.0)
        return seconds;
    // Containers that give no track durations (Matroska) give the movie's.
    const VLTime duration = m_movie->duration();
    return duration.isNumeric() ? duration.seconds() : 0.0;
}

VLJob::SourceFileState VLJob::sourceFileState(const QString &path)
{
    SourceFileState state;
    state.path = path;
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return state;
    state.exists = true;
    state.device = uint64_t(info.st_dev);
    state.inode = uint64_t(info.st_ino);
    state.size = int64_t(info.st_size);
    state.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    return state;
}

void VLJob::recordSourceFiles()
{
    QList<SourceFileState> states;
    for (const auto &movie : sourceMovies()) {
        for (const QUrl &url : movie->fileURLs()) {
            if (url.isLocalFile())
                states.append(sourceFileState(url.toLocalFile()));
        }
    }
    std::lock_guard lock(m_runMutex);
    m_sourceFiles = states;
}

VLError VLJob::changedSourceError() const
{
    QList<SourceFileState> recorded;
    {
        std::lock_guard lock(m_runMutex);
        recorded = m_sourceFiles;
    }
    for (const SourceFileState &before : std::as_const(recorded)) {
        const SourceFileState now = sourceFileState(before.path);
        QString what;
        if (before.exists && !now.exists)
            what = QStringLiteral("was removed");
        else if (now.device != before.device || now.inode != before.inode)
            what = QStringLiteral("was replaced");
        else if (now.size != before.size)
            what = vlFormat("changed its size from %lld to %lld bytes", static_cast<long long>(before.size), static_cast<long long>(now.size));
        else if (now.modifiedNs != before.modifiedNs)
            what = QStringLiteral("was modified");
        if (what.isEmpty())
            continue;
        return VLMedia::errorWithCode(VLMediaErrorOpenFileFailed,
                                      {{QLatin1String(VLFilePathErrorKey), before.path},
                                       {QLatin1String(VLLocalizedDescriptionKey),
                                        vlFormat("The source %@ %@ during the conversion", before.path, what)}});
    }
    return {};
}

bool VLJob::moveOutputIntoPlace(VLError *error)
{
    const QString temporary = m_temporaryOutput.toLocalFile();
    const QString destination = m_destination.toLocalFile();
    const auto failWith = [&](int code, const QString &path) {
        vlSetError(error, VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), code,
                                                   {{QLatin1String(VLFilePathErrorKey), path},
                                                    {QLatin1String(VLLocalizedDescriptionKey),
                                                     vlFormat("Cannot finish %@: %@", path, QString::fromLocal8Bit(strerror(code)))}}));
        return false;
    };
    // On the disk before it has the name: a power cut never leaves a
    // partial file under the name the user looks for.
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(errno, temporary);
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failWith(code == ENOSPC || code == EDQUOT ? ENOSPC : code, temporary);
    }
    ::close(fd);
    markOutputAsOwnWrite(temporary);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0)
        return failWith(errno, destination);
    const int folder = ::open(QFile::encodeName(QFileInfo(destination).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
