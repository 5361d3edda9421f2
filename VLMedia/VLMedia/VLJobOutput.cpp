/*
 * Guards a conversion's output from its temporary file to its final name, and its sources from
 * start to end. recordTemporaryOutput picks and journals the temporary path that
 * moveOutputIntoPlace later renames or removeTemporaryOutput deletes; both work through the folder
 * openDestinationFolder holds, if there is one. The check methods reopen a written file, walk its
 * samples and compare playing times. Source fingerprints stored by recordSourceFiles are compared
 * with the disk again by changedSourceError and reportSourceChangedSinceRun. The folder
 * descriptor, fingerprints and timing warnings are shared state written under m_runMutex.
 */
#include "VLJob.h"
#include <VLMedia/reading/VLFileFingerprint.h>
#include "files/VLTemporaryOutput.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLOutputFileName.h>
#include <VLMedia/files/VLTemporaryFileJournal.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLMovieReader.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/conversion/VLSync.h>
#include <VLMedia/conversion/VLTrackReader.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/TemporaryReplacement.h>
#include <VLMedia/files/VLWrittenFileMark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The job's output and sources: the temporary output, its folder and its
// move into place, the read-back check, and the sources' state from start
// to end.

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
    // Placed in the destination's own folder, because moveOutputIntoPlace renames it inside that
    // one directory by its bare file name.
    return QUrl::fromLocalFile(vl::mp4::TemporaryReplacement::temporaryPathBeside(destination.toLocalFile()));
}

bool VLJob::isTemporaryOutputName(const QString &fileName)
{
    return VLTemporaryOutput::isTemporaryOutputName(fileName);
}

// Marks `file` while it still has its old name, but with the location `place` resolves to, so that
// the mark is already there when the rename makes the file visible. A mark that fails is only
// logged; the move goes on.
void VLJob::markBeforeNaming(const QString &file, const QString &place)
{
    const QString location = VLWrittenFileMark::resolvedLocation(place);
    const QFileInfo info(location);
    // A place that is itself a temporary output, or lies directly in a folder named like one, is
    // not a final location and gets no mark.
    if (isTemporaryOutputName(info.fileName()) || isTemporaryOutputName(QFileInfo(info.absolutePath()).fileName()))
        return;
    if (!VLWrittenFileMark::mark(file, location)) {
        // Saved at once, since building the log message may overwrite errno.
        const int code = errno;
        VLMEDIA_LOG_WARN("Could not mark %@ as written: %@", location, QString::fromLocal8Bit(strerror(code)));
    }
}

namespace {

// How long a track plays on the movie's timeline, its edits included (an
// empty edit in front of a track that starts later counts): the sum of its
// edits, or its media's duration when it has none. In seconds.
double playedSeconds(const vl::mp4::File &file, vl::mp4::TrackId id)
{
    const uint32_t edits = file.trackEditCount(id);
    // Without edits the media duration is converted to milliseconds first: 12345 becomes 12.345 s.
    if (edits == 0)
        return double(file.convertFromTrackDuration(id, file.trackDuration(id), 1000)) / 1000.0;
    const uint32_t movieScale = file.timeScale();
    // A movie time scale of zero would make the division below meaningless, so such a file counts
    // as playing 0 s.
    if (!movieScale)
        return 0.0;
    uint64_t total = 0;
    // Edit numbers start at 1. Their durations are in the movie's time scale, not the track's:
    // edits of 600 and 5400 at a scale of 600 give 6000 / 600 = 10 s.
    for (vl::mp4::EditId edit = 1; edit <= edits; ++edit)
        total += file.trackEditDuration(id, edit);
    return double(total) / movieScale;
}

bool isPictureOrSound(const QByteArray &trackType)
{
    return trackType == "vide" || trackType == "soun";
}

// Opens a written output and checks that it is whole: null with the reason
// ("is damaged"...) in `reason` when it is not.
std::unique_ptr<vl::mp4::File> readOutputBack(const QString &path, QString *reason)
{
    // Tested on its own so that a missing file is told apart from one that exists but cannot be
    // parsed.
    if (!QFileInfo::exists(path)) {
        *reason = QStringLiteral("is missing");
        return nullptr;
    }
    vl::mp4::Result opened;
    std::unique_ptr<vl::mp4::File> file = vl::mp4::File::read(path, &opened);
    if (!file) {
        *reason = vlFormat("cannot be read back: %@", opened.description());
        return nullptr;
    }
    if (file->damage().isDamaged()) {
        *reason = QStringLiteral("is damaged");
        return nullptr;
    }
    if (file->trackCount() == 0) {
        *reason = QStringLiteral("has no track");
        return nullptr;
    }
    const int64_t fileSize = QFileInfo(path).size();
    for (uint32_t index = 0; index < file->trackCount(); ++index) {
        const vl::mp4::TrackId id = file->findTrackId(uint16_t(index));
        const uint32_t samples = file->trackSampleCount(id);
        // A picture or sound track without samples is refused, while an empty track of another
        // type, such as subtitles with no cue, may pass. The id is tested first, so the later
        // lookups are not made with an invalid one.
        if (id == vl::mp4::invalidTrackId || file->trackMediaDataName(id).isEmpty()
            || (samples == 0 && isPictureOrSound(file->trackType(id)))) {
            *reason = vlFormat("has a track that does not open (track %d)", int(id));
            return nullptr;
        }
        // Sample numbers start at 1. No data buffer is passed; what counts is where the sample
        // ends. In a file of 1100 bytes, a sample of 200 bytes at offset 1000 ends at 1200, so the
        // file is cut short.
        for (uint32_t sample = 1; sample <= samples; ++sample) {
            vl::mp4::SampleInfo info;
            if (!file->readSample(id, sample, nullptr, &info) || int64_t(info.fileOffset + info.size) > fileSize) {
                *reason = vlFormat("is cut short (track %d)", int(id));
                return nullptr;
            }
        }
    }
    return file;
}

} // namespace

// Checks a file on its own, without the job's tracks: it must read back whole and, when
// `expectedSeconds` is above zero, last about that long. On failure it returns false with an error
// that names the output file; zero or less skips the length check.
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
    QString reason;
    const std::unique_ptr<vl::mp4::File> file = readOutputBack(path, &reason);
    if (!file)
        return failWith(reason);
    // Measured over the video and audio: a subtitle cue may reach past
    // them, or end open.
    double seconds = 0.0;
    // The longest picture or sound track gives the length, so a file with 58 s of sound and 60 s
    // of picture lasts 60 s.
    for (uint32_t index = 0; index < file->trackCount(); ++index) {
        const vl::mp4::TrackId id = file->findTrackId(uint16_t(index));
        if (isPictureOrSound(file->trackType(id)))
            seconds = std::max(seconds, playedSeconds(*file, id));
    }
    // Up to one second of difference is accepted in either direction: against 60.0 s, 59.2 s
    // passes and 58.9 s fails.
    if (expectedSeconds > 0 && std::abs(seconds - expectedSeconds) > 1.0)
        return failWith(vlFormat("lasts %.1f s instead of %.1f s", seconds, expectedSeconds));
    return true;
}

// Compares the written file with the sources track by track, where checkOutputFile only knows one
// total length. This also finds a sound track that stops early beside a complete picture. The
// first mismatch ends the search.
bool VLJob::checkOutput(const QUrl &url, VLError *error) const
{
    const QString path = url.toLocalFile();
    QString reason;
    const std::unique_ptr<vl::mp4::File> file = readOutputBack(path, &reason);
    // Worded for a failed read-back; it is cleared below once the file has opened, and from then
    // on an empty text means that no fault was found.
    QString problem = QStringLiteral("the converted file ") + reason;
    if (file) {
        problem.clear();
        for (const auto &trackJob : m_tracks) {
            const std::shared_ptr<VLTrack> source = trackJob->source();
            const std::shared_ptr<VLMovie> movie = source ? source->source() : nullptr;
            // Only converted tracks are compared. A track that is kept, has no muxer input or
            // whose source movie is gone has nothing to be measured against here.
            if (trackJob->type() == VLTrackJobTypeKeep || !trackJob->muxerInput() || !movie)
                continue;
            const VLTrack::MediaType type = source->mediaType();
            const vl::mp4::TrackId id = trackJob->muxerInput()->destinationTrackID();
            const std::shared_ptr<VLTrackReader> reader = movie->trackReader(source.get());
            const VLTime sourceEnd = reader ? reader->shownEnd() : VLTime::invalid();
            // Tracks are skipped, not failed, when they are neither video nor audio, got no track
            // id in the output, or have a source end that is unknown. The written track's type is
            // tested as well, since a source track may be written as another kind.
            if ((type != VLTrack::MediaType::Video && type != VLTrack::MediaType::Audio) || !id
                || !sourceEnd.isNumeric() || !isPictureOrSound(file->trackType(id)))
                continue;
            // Both on the output's timeline, which starts where the source's
            // earliest track does: a track that starts later ends later.
            const double written = playedSeconds(*file, id);
            // The same one-second tolerance as in checkOutputFile: a source ending at 90.0 s
            // accepts 89.3 s and refuses 88.5 s.
            if (std::abs(written - sourceEnd.seconds()) > 1.0) {
                problem = vlFormat("the converted %@ ends at %.1f s instead of at %.1f s",
                                   type == VLTrack::MediaType::Video ? QStringLiteral("picture") : QStringLiteral("sound"),
                                   written, sourceEnd.seconds());
                break;
            }
        }
        if (problem.isEmpty())
            return true;
    }
    const QString sourcePath = m_movie ? m_movie->fileURL().toLocalFile() : QString();
    VLMEDIA_LOG_WARN("The output %@ of %@ %@", path, sourcePath, problem);
    // The path in the error is the source's, so the user is told which conversion failed; the
    // output's path goes to the log only.
    vlSetError(error, VLMedia::errorWithCode(VLMediaErrorCreateFileFailed,
                                             {{QLatin1String(VLFilePathErrorKey), sourcePath},
                                              {QLatin1String(VLLocalizedDescriptionKey),
                                               vlFormat("The conversion of %@ failed: %@", sourcePath, problem)}}));
    return false;
}

namespace {

// Adds the synchroniser's joins of `movie`'s tracks to the reader's, one entry
// per track, so that each is told once.
void mergeCorrections(QList<VLTimelineBound::Correction> &into, const QList<VLTimelineBound::Correction> &joined,
                      const VLMovie &movie)
{
    for (const VLTimelineBound::Correction &correction : joined) {
        // Corrections hold their track weakly. One whose track is gone, or belongs to another
        // movie, is passed over; the caller runs this once per movie, so the other movie takes its
        // own.
        const std::shared_ptr<VLTrack> track = correction.track.lock();
        if (!track || track->source().get() != &movie)
            continue;
        auto same = std::find_if(into.begin(), into.end(),
                                 [&](const VLTimelineBound::Correction &told) { return told.track.lock() == track; });
        if (same == into.end()) {
            into.append(correction);
            continue;
        }
        // Counts and joined time add up, while the longest jump is the larger of the two. One join
        // of 2 s merged with two joins of 3 s in all, the longest 2.5 s, gives three joins, 5 s in
        // all, the longest 2.5 s.
        same->joins += correction.joins;
        same->dropped += correction.dropped;
        same->joined = same->joined + correction.joined;
        same->longest = VLTime::maximum(same->longest, correction.longest);
    }
}

} // namespace

// Turns the corrections found while reading, and the silence joins of the synchroniser, into one
// warning per corrected track. Each warning goes to the job's warnings and also to the list that
// timingWarnings returns.
void VLJob::tellTimelineCorrections()
{
    std::shared_ptr<VLSync> sync;
    {
        // The pointer is copied under the lock and used outside it, so the mutex is not held while
        // the movies are walked, and the copy keeps the synchroniser alive meanwhile.
        std::lock_guard lock(m_runMutex);
        sync = m_sync;
    }
    for (const std::shared_ptr<VLMovie> &movie : sourceMovies()) {
        const std::shared_ptr<VLMovieReader> reader = movie->reader();
        if (!reader)
            continue;
        const VLTime declared = movie->declaredDuration();
        const QString declaring = declared.isNumeric()
            ? vlFormat("its file declares %.1f s", declared.seconds())
            : QStringLiteral("its file declares no duration");
        QList<VLTimelineBound::Correction> corrections = reader->timelineCorrections();
        if (sync)
            mergeCorrections(corrections, sync->silenceCorrections(), *movie);
        for (const VLTimelineBound::Correction &correction : corrections) {
            // The track may be gone by now; its correction is still told, under a general name.
            const std::shared_ptr<VLTrack> track = correction.track.lock();
            const QString name = track ? trackName(*track) : QStringLiteral("a track");
            QStringList told;
            // With a single jump the total is also the longest, so one figure is enough; several
            // jumps need the count, the longest and the sum.
            if (correction.joins == 1)
                told.append(vlFormat("its timing jumps by %.1f s at %.1f s; it was joined across the jump",
                                     correction.joined.seconds(), correction.firstAt.seconds()));
            else if (correction.joins > 1)
                told.append(vlFormat("its timing jumps %d times from %.1f s on, by up to %.1f s (%.1f s in all); it "
                                     "was joined across the jumps",
                                     correction.joins, correction.firstAt.seconds(), correction.longest.seconds(),
                                     correction.joined.seconds()));
            if (correction.dropped > 0)
                told.append(vlFormat("%d of its samples overlapped the ones before them and were left out",
                                     correction.dropped));
            if (correction.cuts > 0)
                told.append(vlFormat("%d of its sample times were out of bounds, by up to %.1f s, and were cut",
                                     correction.cuts, correction.longest.seconds()));
            // Reads for example "Timing corrected: NAME: its timing jumps by 2.0 s at 61.5 s; it
            // was joined across the jump (its file declares 90.0 s)". The declared duration lets
            // the user compare.
            const QString warning = vlFormat("Timing corrected: %@: %@ (%@)", name, told.join(QStringLiteral("; ")),
                                             declaring);
            addWarning(warning);
            // Taken only after addWarning has returned, and just for the append.
            std::lock_guard lock(m_runMutex);
            m_timingWarnings.append(warning);
        }
    }
}

QStringList VLJob::timingWarnings() const
{
    std::lock_guard lock(m_runMutex);
    return m_timingWarnings;
}

// Replaces the stored fingerprints with those of the present source movies. It has to run before
// changedSourceError or reportSourceChangedSinceRun can find anything: with an empty list both
// report no change. The list is gathered before the lock is taken.
void VLJob::recordSourceFiles()
{
    QList<std::shared_ptr<VLFileFingerprint>> fingerprints;
    for (const auto &movie : sourceMovies())
        fingerprints.append(movie->fingerprints());
    std::lock_guard lock(m_runMutex);
    m_sourceFiles = fingerprints;
}

// Returns the error of the first source whose path no longer leads to the file that was read, or a
// null error when none is found. The list is copied first so that the disk checks run without the
// mutex.
VLError VLJob::changedSourceError() const
{
    QList<std::shared_ptr<VLFileFingerprint>> recorded;
    {
        std::lock_guard lock(m_runMutex);
        recorded = m_sourceFiles;
    }
    // Every read was held to the state the opening read; a source whose
    // name now holds other bytes is what the user has to see again. One
    // moved away or no longer readable was read whole as it was opened.
    for (const std::shared_ptr<VLFileFingerprint> &fingerprint : std::as_const(recorded)) {
        const VLFileFingerprint::Verdict verdict = fingerprint->checkPath();
        if (verdict == VLFileFingerprint::Verdict::Changed || verdict == VLFileFingerprint::Verdict::Replaced
            || verdict == VLFileFingerprint::Verdict::NotRegular)
            return VLMovie::changedSourceError(fingerprint->path(), VLFileFingerprint::describe(verdict));
    }
    return {};
}

// Turns a finished job into a failed one when a converted source was written to afterwards. True
// means that this call made the change; a job in any other status is left alone.
bool VLJob::reportSourceChangedSinceRun()
{
    if (status() != VLJobStatusFinished)
        return false;
    QList<std::shared_ptr<VLFileFingerprint>> recorded;
    {
        std::lock_guard lock(m_runMutex);
        recorded = m_sourceFiles;
    }
    // Only the file that was converted, written since (a copy that went on);
    // another file at its place (the source moved to the Trash, a new one
    // saved there) is no change of what was converted.
    const auto written = std::find_if(recorded.cbegin(), recorded.cend(), [](const auto &fingerprint) {
        return fingerprint->checkPath() == VLFileFingerprint::Verdict::Changed;
    });
    if (written == recorded.cend())
        return false;
    int64_t finished = VLJobStatusFinished;
    // The status may have moved on during the disk checks above, for instance when the job was
    // started again. The exchange succeeds only if it is still Finished, so a newer status is not
    // overwritten and two callers cannot both report the change.
    if (!m_status.compare_exchange_strong(finished, VLJobStatusFailed))
        return false;
    const QString path = (*written)->path();
    setError(VLMedia::errorWithCode(VLMediaErrorOpenFileFailed,
                                    {{QLatin1String(VLFilePathErrorKey), path},
                                     {QLatin1String(VLLocalizedDescriptionKey),
                                      vlFormat("The source %@ changed after it was converted: %@ holds it as it was then",
                                               path, m_destination.toLocalFile())}}));
    // The exchange wrote m_status directly, so the signal is sent by hand, after setError, so that
    // a directly connected slot already finds the error.
    emit statusChanged();
    return true;
}

namespace {

VLError outputPOSIXError(int code, const QString &path, const QString &description)
{
    return VLMedia::errorWithDomain(QLatin1String(VLPOSIXErrorDomain), code,
                                    {{QLatin1String(VLFilePathErrorKey), path},
                                     {QLatin1String(VLLocalizedDescriptionKey), description}});
}

} // namespace

// Tells before any writing whether the destination's file system can take the name. A null error
// means that it can, or that the destination is not a local file and is not checked.
VLError VLJob::outputNameError() const
{
    if (!m_destination.isLocalFile())
        return {};
    const QFileInfo destination(m_destination.toLocalFile());
    const int maximum = VLOutputFileName::maximumLength(destination.absolutePath());
    // The limit is in bytes of the encoded name, not in characters: 130 letters é take 260 bytes
    // in UTF-8 and would not fit in a limit of 255.
    const qsizetype length = QFile::encodeName(destination.fileName()).size();
    if (length > maximum)
        return outputPOSIXError(ENAMETOOLONG, destination.filePath(),
                                vlFormat("The output name %@ is %d bytes long; its file system takes at most %d",
                                         destination.fileName(), int(length), maximum));
    // Characters the file system refuses (FAT's '?', '*', '"'...) would fail
    // as a missing file when the output is made.
    const QString refusal = VLOutputFileName::refusal(destination.fileName(), destination.absolutePath());
    if (refusal.isEmpty())
        return {};
    return outputPOSIXError(EINVAL, destination.filePath(), refusal);
}

// Chooses the temporary path and journals it before the file exists, so that a run cut short
// leaves a record of what to clean up. m_temporaryOutput is set only once the entry is written.
VLError VLJob::recordTemporaryOutput()
{
    m_temporaryOutput.clear();
    // No local file name, no temporary output: m_temporaryOutput stays empty and this is not an
    // error.
    if (!m_destination.isLocalFile() || QFileInfo(m_destination.toLocalFile()).fileName().isEmpty())
        return {};
    const QString temporary = temporaryOutputURL(m_destination).toLocalFile();
    QString unrecorded;
    // The conversion is refused if the path cannot be recorded. The code is EIO whatever the
    // cause; the journal's own reason is in the text.
    if (!VLTemporaryFileJournal::recordShared(VLTemporaryFileJournal::Kind::File, temporary, &unrecorded))
        return outputPOSIXError(EIO, temporary, vlFormat("The conversion did not start: %@", unrecorded));
    m_temporaryOutput = QUrl::fromLocalFile(temporary);
    return {};
}

// Holds the destination folder open for the run and remembers its device and inode, so that later
// steps reach the same directory even if its path changes. A folder that cannot be opened is no
// error here: the descriptor stays -1 and the other methods fall back to paths.
void VLJob::openDestinationFolder()
{
    closeDestinationFolder();
    const QString folder = QFileInfo(m_destination.toLocalFile()).absolutePath();
    // The writer would make it; made here so that the run holds the folder it writes into.
    QDir().mkpath(folder);
    const QByteArray name = QFile::encodeName(folder);
    int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder with write and search but no read permission refuses O_RDONLY; O_PATH needs no
    // permission on the folder itself and still serves the calls that take a directory descriptor.
    if (fd < 0)
        fd = ::open(name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info = {};
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
        ::close(fd);
        fd = -1;
    }
    // Locked only here, after closeDestinationFolder has taken and released the same mutex.
    std::lock_guard lock(m_runMutex);
    m_destinationFolder = fd;
    m_destinationFolderDevice = uint64_t(info.st_dev);
    m_destinationFolderInode = uint64_t(info.st_ino);
}

void VLJob::closeDestinationFolder()
{
    std::lock_guard lock(m_runMutex);
    if (m_destinationFolder >= 0)
        ::close(m_destinationFolder);
    // Back to -1, so that a second call closes nothing; otherwise it could close a descriptor
    // number that has since been reused.
    m_destinationFolder = -1;
}

// Compares the directory that the path leads to now with the one opened at the start, by device
// and inode. A new folder created under the old name is therefore noticed too. Without a held
// folder there is nothing to compare, and the result is a null error.
VLError VLJob::movedDestinationFolderError() const
{
    if (m_destinationFolder < 0)
        return {};
    const QString folder = QFileInfo(m_destination.toLocalFile()).absolutePath();
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && uint64_t(info.st_dev) == m_destinationFolderDevice
        && uint64_t(info.st_ino) == m_destinationFolderInode)
        return {};
    return outputPOSIXError(ENOENT, folder,
                            vlFormat("The destination folder %@ was moved or removed during the conversion", folder));
}

// Deletes the temporary output and then drops its journal entry. Needs the path set by
// recordTemporaryOutput.
void VLJob::removeTemporaryOutput()
{
    const QString temporary = m_temporaryOutput.toLocalFile();
    const QByteArray name = QFile::encodeName(QFileInfo(temporary).fileName());
    // Through the folder the run opened: it may have been moved meanwhile.
    const int removed = m_destinationFolder >= 0 ? ::unlinkat(m_destinationFolder, name.constData(), 0)
                                                 : ::unlink(QFile::encodeName(temporary).constData());
    // A file that is already gone counts as deleted. After any other failure the journal entry is
    // kept, so the leftover file stays on record.
    if (removed != 0 && errno != ENOENT)
        VLMEDIA_LOG_WARN("Failed to delete %@: %@", m_temporaryOutput.toString(), QString::fromLocal8Bit(strerror(errno)));
    else
        VLTemporaryFileJournal::forgetShared(temporary);
}

// Gives the finished temporary output its final name: flush it to disk, mark it, rename it without
// replacing anything, then update m_destination. On failure it returns false with the error, and
// the temporary file's journal entry is still there.
bool VLJob::moveOutputIntoPlace(VLError *error)
{
    const QString temporary = m_temporaryOutput.toLocalFile();
    const QFileInfo destination(m_destination.toLocalFile());
    const QString folderPath = destination.absolutePath();
    const QByteArray temporaryName = QFile::encodeName(QFileInfo(temporary).fileName());
    const auto failWith = [&](int code, const QString &path) {
        vlSetError(error, outputPOSIXError(code, path, vlFormat("Cannot finish %@: %@", path, QString::fromLocal8Bit(strerror(code)))));
        return false;
    };
    // The folder held by the run is preferred. Only when there is none is the path opened here,
    // and the guard below closes that descriptor alone, never the run's.
    int folder = m_destinationFolder;
    int ownFolder = -1;
    if (folder < 0) {
        ownFolder = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ownFolder < 0)
            return failWith(errno, folderPath);
        folder = ownFolder;
    }
    const auto closeOwnFolder = qScopeGuard([ownFolder] {
        if (ownFolder >= 0)
            ::close(ownFolder);
    });

    // On the disk before it has the name: a power cut never leaves a
    // partial file under the name the user looks for.
    const int fd = ::openat(folder, temporaryName.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(errno, temporary);
    if (::fsync(fd) != 0) {
        // Saved before close, which may change errno.
        const int code = errno;
        ::close(fd);
        // An exceeded quota is reported as a full disk.
        return failWith(code == ENOSPC || code == EDQUOT ? ENOSPC : code, temporary);
    }
    ::close(fd);

    // Never over a file that took the name while the output was written:
    // the next free name of the usual numbering instead.
    const int maximum = VLOutputFileName::maximumLength(folderPath);
    QString name;
    // Starts as EEXIST so that the first name is tried. The loop goes on only while names are
    // taken; success (0) or another error ends it, and after 100000 taken names EEXIST itself is
    // reported below.
    int result = EEXIST;
    for (int64_t number = 0; result == EEXIST && number < 100000; ++number) {
        name = VLOutputFileName::numbered(destination.fileName(), number, maximum);
        // An empty name means that no numbered form fits the length limit, so trying further
        // numbers is pointless.
        if (name.isEmpty())
            return failWith(ENAMETOOLONG, destination.filePath());
        // Repeated for every attempt, because the mark carries the location and a taken name
        // changes it.
        markBeforeNaming(temporary, QDir(folderPath).filePath(name));
        // Both sides use the same folder descriptor, so the output stays in the directory it was
        // written to.
        result = vl::mp4::renameWithoutReplacing(folder, temporaryName, folder, QFile::encodeName(name));
        if (result == EEXIST)
            VLMEDIA_LOG_INFO("%@ is taken, the output takes another name", QDir(folderPath).filePath(name));
    }
    if (result != 0)
        return failWith(result, QDir(folderPath).filePath(name));
    ::fsync(folder);
    // Dropped only after the rename: forgotten earlier, a crash in between would leave a temporary
    // file that no record names.
    VLTemporaryFileJournal::forgetShared(temporary);
    // The name may have been numbered, so the job now points at the file that really exists; later
    // messages and steps read it from here.
    m_destination = QUrl::fromLocalFile(QDir(folderPath).filePath(name));
    return true;
}
