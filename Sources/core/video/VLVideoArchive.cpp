#include "core/video/VLVideo.h"
#include "core/video/VLVideoSupport.h"

#include "VLLogger.h"
#include "base/files/VLFolderListing.h"
#include "base/files/VLOpenablePath.h"
#include "core/video/VLMetaDataEdits.h"
#include "core/video/VLVideoTrackEdits.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/files/VLLeftoverCleanup.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/reading/VLFileFingerprint.h>
#include <VLMedia/reading/VLOpenedFile.h>

#include <QCborArray>
#include <QCborValue>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// The video's saved form, and reading its file again with the edits kept.

using namespace VLVideoSupport;

void VLVideo::observeRestorableState()
{
    const auto changed = [this] { emit restorableStateChanged(); };
    const std::shared_ptr<VLChapterTrack> chapterTrack = chapters();
    {
        std::lock_guard lock(m_observationLock);
        for (const QMetaObject::Connection &connection : std::as_const(m_restorableConnections))
            disconnect(connection);
        m_restorableConnections.clear();
        // Every stored key, extra keys and artwork included.
        m_restorableConnections.append(
            connect(metaData().get(), &VLMetaData::valueChanged, this, changed, Qt::DirectConnection));
        m_restorableConnections.append(connect(chapterTrack.get(), &VLChapterTrack::chaptersChanged, this, [this] {
            observeChapters();
            emit restorableStateChanged();
        }, Qt::DirectConnection));
        m_restorableConnections.append(
            connect(chapterTrack.get(), &VLChapterTrack::trackIDChanged, this, changed, Qt::DirectConnection));
        if (const std::shared_ptr<VLJob> current = job())
            m_restorableConnections.append(connect(current.get(), &VLJob::tracksChanged, this, [this] {
                observeTracks();
                emit restorableStateChanged();
            }, Qt::DirectConnection));
    }
    observeChapters();
    observeTracks();
}

void VLVideo::observeTracks()
{
    const std::shared_ptr<VLJob> current = job();
    std::lock_guard lock(m_observationLock);
    for (const QMetaObject::Connection &connection : std::as_const(m_trackConnections))
        disconnect(connection);
    m_trackConnections.clear();
    if (current)
        m_trackConnections = VLVideoTrackEdits::observe(*current, this, [this] { emit restorableStateChanged(); });
}

void VLVideo::observeChapters()
{
    const auto changed = [this] { emit restorableStateChanged(); };
    // The editors change a chapter's title and time on the chapter itself.
    const VLChapterList list = chapters()->chapters();
    std::lock_guard lock(m_observationLock);
    for (const QMetaObject::Connection &connection : std::as_const(m_chapterConnections))
        disconnect(connection);
    m_chapterConnections.clear();
    for (const std::shared_ptr<VLChapter> &chapter : list) {
        VLChapter *object = chapter.get();
        m_chapterConnections.append(connect(object, &VLChapter::titleChanged, this, changed, Qt::DirectConnection));
        m_chapterConnections.append(connect(object, &VLChapter::timestampChanged, this, changed, Qt::DirectConnection));
        m_chapterConnections.append(connect(object, &VLChapter::imageChanged, this, changed, Qt::DirectConnection));
    }
}

QCborMap VLVideo::encodeWithCoder() const
{
    VLArchive archive(QStringLiteral("VLVideo"), 1);
    archive.setUrl(QStringLiteral("fileURL"), fileURL());
    const VLArchive working = metaData()->archive();
    archive.setObject(QStringLiteral("metaData"), working);
    // What the file held when it was read, and which of the working
    // record's values are the user's: a file changed while the program is
    // not running is read again at the next launch with those kept.
    archive.setValue(QStringLiteral("metaDataEdits"), metaDataEdits(working.map()));
    archive.setObject(QStringLiteral("chapters"), chapters()->encode());
    archive.setBool(QStringLiteral("chaptersEdited"), chapters()->isModified());
    if (const auto current = job())
        archive.setObject(QStringLiteral("job"), current->encodeWithCoder());
    archive.setUrl(QStringLiteral("outputURL"), chosenOutputURL());
    archive.setBool(QStringLiteral("moveToTrash"), moveToTrash());
    archive.setObject(QStringLiteral("preset"), preset()->encode());
    archive.setBool(QStringLiteral("addToiTunes"), addToiTunes());
    archive.setBool(QStringLiteral("optimize"), optimize());
    archive.setBool(QStringLiteral("use64BitData"), use64BitData());
    archive.setBool(QStringLiteral("autostart"), autostart());
    archive.setBool(QStringLiteral("automaticMetaDataLookup"), automaticMetaDataLookup());
    if (const auto current = job()) {
        QCborArray fingerprints;
        if (const std::shared_ptr<VLMovie> movie = current->movie()) {
            for (const std::shared_ptr<VLFileFingerprint> &fingerprint : movie->fingerprints())
                fingerprints.append(fingerprint->toCbor());
        }
        archive.setArray(QStringLiteral("sourceFingerprints"), fingerprints);
        archive.setArray(QStringLiteral("tracks"), VLVideoTrackEdits::encodeTracks(*current));
        QCborArray subtitleFiles;
        for (const QUrl &file : VLVideoTrackEdits::attachedSubtitleFiles(*current))
            subtitleFiles.append(file.toLocalFile());
        archive.setArray(QStringLiteral("subtitleFiles"), subtitleFiles);
    }
    return archive.map();
}

QCborMap VLVideo::metaDataEdits(const QCborMap &workingArchive) const
{
    const std::shared_ptr<VLMetaData> read = movieMetadata();
    QCborMap readArchive;
    {
        std::lock_guard lock(m_lock);
        if (m_archivedMovieMetadata.lock() == read)
            readArchive = m_movieMetadataArchive;
    }
    if (readArchive.isEmpty() && read) {
        readArchive = read->archive().map();
        std::lock_guard lock(m_lock);
        m_movieMetadataArchive = readArchive;
        m_archivedMovieMetadata = read;
    }
    return VLMetaDataEdits::between(workingArchive, readArchive);
}

namespace {

// Whether the movie opened again at launch read the files the list was
// saved with, in the state they were read then: by their content (the
// fingerprints saved with the video, held to each file in the state this
// opening read it, so that a write between the two is never taken for the
// saved state). A list saved before the fingerprints were kept tells nothing.
QString savedSourceChange(const VLArchive &archive, const VLMovie &movie)
{
    using Verdict = VLFileFingerprint::Verdict;
    const QList<std::shared_ptr<VLFileFingerprint>> opened = movie.fingerprints();
    for (const QCborValue &value : archive.arrayValue(QStringLiteral("sourceFingerprints"))) {
        const std::shared_ptr<VLFileFingerprint> saved = VLFileFingerprint::fromCbor(value.toMap());
        if (!saved)
            continue;
        const auto read = std::find_if(opened.cbegin(), opened.cend(), [&saved](const auto &fingerprint) {
            return fingerprint && fingerprint->path() == saved->path();
        });
        Verdict verdict = Verdict::Unchanged;
        if (read == opened.cend()) {
            verdict = saved->checkPath();
        } else if (const std::shared_ptr<VLOpenedFile> file = VLOpenedFile::reopen(*read, &verdict)) {
            // The opening digested the same parts of the file as the saved
            // run did: their digests decide, whatever states the list claims
            // proven (a drive with no status-change time, such as exFAT,
            // shows a rewrite with its time put back as the saved state; a
            // hand-edited list may claim any state).
            if ((*read)->ranges() == saved->ranges())
                verdict = (*read)->digest() == saved->digest()
                              ? Verdict::Unchanged
                              : ((*read)->openedState().device == saved->openedState().device
                                         && (*read)->openedState().inode == saved->openedState().inode
                                     ? Verdict::Changed
                                     : Verdict::Replaced);
            else
                verdict = saved->check(file->descriptor());
            // The bytes compared are the ones the opening read only if the
            // file held still meanwhile.
            if (verdict == Verdict::Unchanged)
                verdict = file->verdict();
        }
        if (verdict != Verdict::Unchanged)
            return saved->path() + QLatin1Char(' ')
                   + VLFileFingerprint::describe(verdict).replace(QLatin1String("after it was opened"),
                                                                  QLatin1String("since the list was saved"));
    }
    return {};
}

} // namespace

std::shared_ptr<VLVideo> VLVideo::initWithCoder(const QCborMap &map, VLError *error, VLFolderListing *listing)
{
    const VLArchive archive = VLArchive::fromMap(map);
    const QUrl fileURL = archive.urlValue(QStringLiteral("fileURL"));
    if (!fileURL.isLocalFile())
        return nullptr;
    // Opened as any video is: a named pipe or a device put at the file's
    // place is refused before anything opens it, and a DVD title set is
    // gathered again, so that the output is whole.
    const std::shared_ptr<VLMovie> movie = openMovieAtURL(fileURL, error);
    if (!movie)
        return nullptr;
    const QString change = savedSourceChange(archive, *movie);
    if (change.isEmpty())
        return restoredWithMovie(map, movie, listing, nullptr, nullptr);
    // Written while the program was not running (another tag editor saved
    // it, or another file was put at its name): the user's edits are laid
    // over what the file holds now, never the tags read before over it.
    const QCborMap edits = archive.value(QStringLiteral("metaDataEdits")).toMap();
    QStringList lostTrackEdits;
    const std::shared_ptr<VLVideo> video = restoredWithMovie(map, movie, listing, &edits, &lostTrackEdits);
    // Changed by the program itself: a write-back an earlier session left
    // half-written, finished at this launch.
    const bool own = VLLeftoverCleanup::finishedByCleanUp(fileURL.toLocalFile());
    logMessage(VLLoggerFlagInfo,
               (own ? QStringLiteral("%1 was finished by this launch: Vidlore wrote into it the rest of the optimized "
                                     "copy that an interrupted session left half-written; it is read again, with the "
                                     "edits kept (%2)")
                    : QStringLiteral("%1; it is read again, with the edits kept (%2)"))
                   .arg(own ? fileURL.toLocalFile() : change, VLMetaDataEdits::keys(edits).join(QStringLiteral(", "))));
    QString note = own
                       ? tr("Vidlore finished writing its optimized copy into the file, which an interrupted session had "
                            "left incomplete; it was read again with your edits kept.")
                       : tr("The file changed on disk while Vidlore was not running; it was read again with your edits "
                            "kept.");
    if (!lostTrackEdits.isEmpty())
        note += QLatin1Char(' ') + tr("These track edits no longer apply: %1.").arg(lostTrackEdits.join(QStringLiteral("; ")));
    {
        std::lock_guard lock(video->m_lock);
        video->m_restoredChangeNote = note;
        video->m_restoredChangeIsOwn = own;
        video->m_errorText = note;
    }
    return video;
}

std::shared_ptr<VLVideo> VLVideo::restoredWithMovie(const QCborMap &map, const std::shared_ptr<VLMovie> &movie,
                                                    VLFolderListing *listing, const QCborMap *edits,
                                                    QStringList *lostTrackEdits)
{
    const VLArchive archive = VLArchive::fromMap(map);
    const QUrl fileURL = archive.urlValue(QStringLiteral("fileURL"));
    std::shared_ptr<VLVideo> video = init();
    video->m_fileURL = fileURL;
    if (const VLArchive record = archive.objectValue(QStringLiteral("metaData")); !record.isNull() && !edits) {
        if (auto decoded = VLMetaData::fromArchive(record))
            video->m_metaData = decoded;
        video->observeMetaData();
    }
    // The chapters the user changed; a file read again brings its own.
    const bool chaptersEdited = archive.boolValue(QStringLiteral("chaptersEdited"), true);
    if (const VLArchive chapters = archive.objectValue(QStringLiteral("chapters")); !chapters.isNull()
        && (!edits || chaptersEdited)) {
        if (auto decoded = VLChapterTrack::decode(chapters))
            video->m_chapters = decoded;
    }
    const QUrl outputURL = archive.urlValue(QStringLiteral("outputURL"));
    if (outputURL.isLocalFile()) {
        video->m_destination = QUrl::fromLocalFile(folderOf(outputURL));
        video->m_fileName = QFileInfo(outputURL.toLocalFile()).fileName();
    }
    video->m_moveToTrash = archive.boolValue(QStringLiteral("moveToTrash"), video->m_moveToTrash);
    if (const VLArchive preset = archive.objectValue(QStringLiteral("preset")); !preset.isNull()) {
        if (auto decoded = VLPreset::decode(preset))
            video->m_preset = decoded;
    }
    video->setAddToiTunes(archive.boolValue(QStringLiteral("addToiTunes"), video->m_addToiTunes));
    // Lists written before these were kept leave the defaults.
    video->m_optimize = archive.boolValue(QStringLiteral("optimize"), video->m_optimize);
    video->m_autostart = archive.boolValue(QStringLiteral("autostart"), video->m_autostart);
    video->m_automaticMetaDataLookup =
        archive.boolValue(QStringLiteral("automaticMetaDataLookup"), video->m_automaticMetaDataLookup);

    const std::shared_ptr<VLChapterTrack> chapters = video->m_chapters;
    const bool keepChapters = !edits || chaptersEdited;
    video->makeJob(movie, video->m_preset);
    if (keepChapters)
        video->m_chapters = chapters;
    video->m_use64BitData = archive.boolValue(QStringLiteral("use64BitData"), video->m_job->use64BitData());
    // The file's own tags, read again: the "from the file" commands and the
    // rules read them as they did before the relaunch.
    video->m_movieMetadata = fileTagsOf(*movie);
    video->readFileSystemMetadata(fileURL.toLocalFile());
    if (edits) {
        video->m_metaData = VLMetaDataEdits::appliedTo(*edits, *video->m_movieMetadata);
        video->observeMetaData();
    }
    // The side files beside the video, then those the user attached from
    // elsewhere, then the edits of the tracks.
    video->loadRelatedSubtitleFiles(listing);
    for (const QCborValue &file : archive.arrayValue(QStringLiteral("subtitleFiles"))) {
        const QString path = file.toString();
        if (const QString refusal = VLOpenablePath::refusal(path); refusal.isEmpty())
            video->attachSubtitleFile(QUrl::fromLocalFile(path));
        else
            logMessage(VLLoggerFlagWarning, QStringLiteral("The subtitle file attached to %1 is not attached again: %2")
                                                .arg(fileURL.toLocalFile(), refusal));
    }
    const QStringList lost = VLVideoTrackEdits::apply(archive.arrayValue(QStringLiteral("tracks")), *video->m_job);
    if (lostTrackEdits)
        *lostTrackEdits = lost;
    video->observeRestorableState();
    video->m_isEditable = true;
    return video;
}

QCborMap VLVideo::beginReadingAgain()
{
    m_readingAgain = true;
    emit isEditableChanged();
    return encodeWithCoder();
}

std::shared_ptr<VLVideo> VLVideo::readAgainFrom(const QCborMap &state, const std::shared_ptr<VLMovie> &movie,
                                                QStringList *lostTrackEdits)
{
    const QCborMap edits = state.value(QStringLiteral("metaDataEdits")).toMap();
    return restoredWithMovie(state, movie, nullptr, &edits, lostTrackEdits);
}

void VLVideo::finishReadingAgain(const std::shared_ptr<VLVideo> &read, const QString &note, const QString &failure)
{
    m_readingAgain = false;
    if (!read) {
        if (!failure.isEmpty())
            setErrorText(failure);
        emit isEditableChanged();
        return;
    }
    std::shared_ptr<VLJob> previous;
    {
        std::scoped_lock lock(m_lock, read->m_lock);
        previous = m_job;
        m_job = read->m_job;
        m_metaData = read->m_metaData;
        m_movieMetadata = read->m_movieMetadata;
        m_chapters = read->m_chapters;
        m_preset = read->m_preset;
        m_attachedSubtitleURLs = read->m_attachedSubtitleURLs;
        m_runningOutputURL.clear();
    }
    if (previous)
        disconnect(previous.get(), nullptr, this, nullptr);
    m_use64BitData = read->m_use64BitData.load();
    m_outputFailed = false;
    m_checkingOutput = false;
    bindJob(job());
    emit metaDataChanged();
    observeRestorableState();
    setErrorText(note);
    emit presetChanged();
    emit trackChanged();
    emit isEditableChanged();
    setStatusFromJob();
    emit progressChanged();
    emit restorableStateChanged();
}
