/*
 * Writes timed samples from several inputs into one MP4 file, interleaved by time. Starting
 * creates the file unless a handle was supplied, lets the inputs set up their tracks, writes
 * associations and metadata, and then starts the inputs on a dispatch group. Samples enter an
 * output queue, and interleave() moves them to the file on the serialization queue once no running
 * media input is expected to deliver an earlier one. When the group drains, finishWriting()
 * empties the queue, closes an owned file, settles the status and calls the completion handler.
 * Errors during writing are kept under a mutex and stop further samples.
 */
#include "VLMuxer.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/conversion/VLMuxerInput.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLDispatchGroup.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDir>
#include <QFileInfo>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace {

// The first six values form three yes/no pairs. With neither bit of a pair set, that property is
// left unstated, which differs from a stated "no".
constexpr uint8_t HasRedundantCoding = 0x01;
constexpr uint8_t HasNoRedundantCoding = 0x02;
constexpr uint8_t HasDependents = 0x04;
constexpr uint8_t HasNoDependents = 0x08;
constexpr uint8_t IsDependent = 0x10;
constexpr uint8_t IsIndependent = 0x20;
constexpr uint8_t EarlierDisplayTimesAllowed = 0x40;

constexpr const char *HasRedundantCodingKey = "HasRedundantCoding";
constexpr const char *EarlierDisplayTimesAllowedKey = "EarlierDisplayTimesAllowed";

// The defaults describe a sample without attachments: a sync sample with no dependency
// information.
struct WriteFlags {
    bool isSync = true;
    uint8_t dependencyFlags = 0;
};

// One pass over the few attachments a sample has, instead of a lookup per key.
WriteFlags writeFlagsFor(const QVariantMap &attachments)
{
    // The key is held by reference in a static table, so the strings behind it have to live as
    // long as the program uses the table.
    struct Flag {
        const QString &key;
        uint8_t whenTrue;
        uint8_t whenFalse;
    };
    static const Flag flags[] = {
        {vlAttachmentKey<HasRedundantCodingKey>(), HasRedundantCoding, HasNoRedundantCoding},
        {vlAttachmentKey<VLSampleAttachmentKeyIsDependedOnByOthers>(), HasDependents, HasNoDependents},
        {vlAttachmentKey<VLSampleAttachmentKeyDependsOnOthers>(), IsDependent, IsIndependent},
        {vlAttachmentKey<EarlierDisplayTimesAllowedKey>(), EarlierDisplayTimesAllowed, 0},
    };
    const QString &notSync = vlAttachmentKey<VLSampleAttachmentKeyNotSync>();
    WriteFlags result;
    for (auto it = attachments.cbegin(); it != attachments.cend(); ++it) {
        if (it.key() == notSync) {
            // The attachment states the opposite of the result, so its value is inverted; it adds
            // no dependency bit.
            result.isSync = !it->toBool();
            continue;
        }
        for (const Flag &flag : flags) {
            if (it.key() == flag.key) {
                // Bits from different attachments are combined. Depended on by others (0x04) and
                // not depending on others (0x20) gives 0x24.
                result.dependencyFlags |= it->toBool() ? flag.whenTrue : flag.whenFalse;
                break;
            }
        }
    }
    return result;
}

// Samples are ordered by decode time, the order in which they are stored; a sample without one is
// ordered by its presentation time.
VLTime orderingTime(const VLSampleBufferRef &sample)
{
    const VLTime decodeTime = sample->decodeTimeStamp();
    return decodeTime.isValid() ? decodeTime : sample->presentationTimeStamp();
}

bool isMediaInput(const std::shared_ptr<VLMuxerInput> &input)
{
    return input->destinationMediaType() == VLMuxerInput::MediaType::Video
        || input->destinationMediaType() == VLMuxerInput::MediaType::Audio;
}

// The error of a failed file operation: disk full, or the system's reason
// (permission denied, read-only file system) naming the file.
VLError fileError(const vl::mp4::Result &result, const QString &path)
{
    const int code = result.systemError();
    // Disk full is tested first because it can show up either as the library's own code or as the
    // system's, where an exhausted quota counts the same.
    if (result.code() == vl::mp4::Result::DiskFull || code == ENOSPC || code == EDQUOT)
        return VLMedia::errorWithCode(VLMediaErrorDiskFull, {{QString::fromLatin1(VLFilePathErrorKey), path}});
    // Without a system error there is nothing for strerror() to explain, so the library's
    // description is passed on.
    if (code == 0)
        return VLMedia::errorWithCode(VLMediaErrorCreateFileFailed,
                                      {{QString::fromLatin1(VLFilePathErrorKey), path},
                                       {QString::fromLatin1(VLLocalizedDescriptionKey), result.description()}});
    return VLMedia::errorWithDomain(QString::fromLatin1(VLPOSIXErrorDomain), code,
                                    {{QString::fromLatin1(VLFilePathErrorKey), path},
                                     {QString::fromLatin1(VLLocalizedDescriptionKey),
                                      QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(strerror(code)))}});
}

} // namespace

// The queue's label is built from m_description, so that member must stay declared before
// m_serializationQueue in the class.
VLMuxer::VLMuxer()
    : m_description(QStringLiteral("<VLMuxer %1>").arg(QString::number(reinterpret_cast<quintptr>(this), 16)))
    , m_serializationQueue(VLDispatchQueue::createSerial(vlFormat(QStringLiteral("%@ serialization queue"), m_description)))
{
}

// Closes an owned file that finishWriting() did not get to. After a normal finish m_ownedFile is
// already empty, so the file is not closed twice.
VLMuxer::~VLMuxer()
{
    if (m_isFileOwner && m_ownedFile)
        m_ownedFile->close(0);
}

std::shared_ptr<VLMuxer> VLMuxer::init()
{
    return std::shared_ptr<VLMuxer>(new VLMuxer());
}

// The file stays the caller's: it must outlive the writing, and the muxer does not close it. As
// m_handle is already set, starting skips createFile().
std::shared_ptr<VLMuxer> VLMuxer::initWithFileHandle(vl::mp4::File *file)
{
    std::shared_ptr<VLMuxer> muxer = init();
    muxer->m_handle = file;
    muxer->m_isFileOwner = false;
    return muxer;
}

std::shared_ptr<VLMuxer> VLMuxer::initWithURL(const QUrl &url)
{
    std::shared_ptr<VLMuxer> muxer = init();
    muxer->m_outputURL = url;
    return muxer;
}

VLError VLMuxer::error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void VLMuxer::setMetadata(const std::shared_ptr<VLMetaData> &metadata)
{
    // A copy is kept, so later changes to the caller's object do not reach the output; null clears
    // it.
    m_metadata = metadata ? metadata->copy() : nullptr;
}

bool VLMuxer::canAddInput(const std::shared_ptr<VLMuxerInput> &) const
{
    return status() == VLMuxerStatusIdle;
}

void VLMuxer::addInput(const std::shared_ptr<VLMuxerInput> &input)
{
    // Null inputs, and inputs offered once writing has begun, are ignored without an error.
    if (!input || !canAddInput(input))
        return;
    QList<std::shared_ptr<VLMuxerInput>> inputs = m_inputs;
    inputs.append(input);
    m_inputs = inputs;
}

// Common exit for failures while starting. It hands the reason to the caller, marks the muxer
// failed and calls the completion handler, and its result is false so that callers can return it
// directly.
bool VLMuxer::fail(const VLError &failure, VLError *error)
{
    vlSetError(error, failure);
    return cleanupOnError();
}

bool VLMuxer::createFile(VLError *error)
{
    // A URL that is not a local file yields an empty path and is refused by the check below.
    const QString path = m_outputURL.isLocalFile() ? m_outputURL.toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || info.fileName().isEmpty())
        return fail(VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), 514), error);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fail(VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), 513,
                                             {{QString::fromLatin1(VLFilePathErrorKey), folder}}),
                    error);

    vl::mp4::CreateOptions options;
    options.flags = m_use64BitData ? vl::mp4::createData64Bit : 0;
    options.minorVersion = 0;
    options.addIods = true;
    options.timeScale = 1000;
    // The suffix "mp4" selects the general brand; any other name is labelled as M4V.
    if (info.suffix() == QLatin1String("mp4")) {
        options.majorBrand = "mp42";
        options.compatibleBrands = {"mp42", "isom", "avc1"};
    } else {
        options.majorBrand = "M4V ";
        options.compatibleBrands = {"M4V ", "M4A ", "mp42", "isom", "avc1"};
    }
    // A file that cannot be made (a full disk, no permission) is removed
    // by the library; the run fails with the reason.
    vl::mp4::Result created;
    m_ownedFile = vl::mp4::File::create(path, options, &created);
    if (!m_ownedFile)
        return fail(fileError(created, path), error);
    // m_handle is a plain pointer into m_ownedFile, so it has to be cleared when that object is
    // released.
    m_handle = m_ownedFile.get();
    m_handle->setTimeScale(1000);
    return true;
}

// On failure the completion handler runs before this returns false, so a caller hears of it twice:
// by the handler and by the result. On success the work continues on other queues after the
// return.
bool VLMuxer::startWritingWithCompletionHandler(std::function<void()> completion, VLError *error)
{
    {
        // The handler is stored before anything can fail, because fail() calls it.
        std::lock_guard lock(m_completionMutex);
        m_completionHandler = std::move(completion);
    }
    m_status = VLMuxerStatusWriting;

    if (!m_handle) {
        if (!createFile(error))
            return false;
        if (!m_handle)
            return fail(VLMedia::errorWithCode(VLMediaErrorCreateFileFailed, {{QString::fromLatin1(VLURLErrorKey), m_outputURL}}), error);
    }

    // All inputs set up their tracks in this loop first. Associations refer to other tracks, so
    // the next loop may run only when the tracks exist in the file.
    for (const std::shared_ptr<VLMuxerInput> &input : m_inputs) {
        VLError inputError;
        if (!input->initWritingToFileHandleWithQueue(m_handle, m_serializationQueue, &inputError)) {
            // An input may fail without giving a reason; the caller still gets a non-null error.
            if (inputError.isNull())
                inputError = VLMedia::errorWithCode(VLMediaErrorAddTrackFailed);
            return fail(inputError, error);
        }
    }
    for (const std::shared_ptr<VLMuxerInput> &input : m_inputs) {
        VLError referenceError;
        if (input->destination() && !input->destination()->writeTrackAssociationsToFile(m_handle, &referenceError))
            return fail(referenceError, error);
    }
    if (m_metadata)
        m_metadata->writeToFile(m_handle);

    VLDispatchGroup group;
    // Counted here so that the finishing step cannot run while the inputs are
    // still being started.
    group.enter();
    const std::shared_ptr<VLMuxer> self = shared_from_this();
    for (const std::shared_ptr<VLMuxerInput> &input : m_inputs)
        input->startProcessingOnGroup(group, self);
    // This must come before group.leave() below, while the starting count still keeps the group
    // from finishing.
    holdTimedTextUntilVideoFinished(group);
    // The block holds a reference to the muxer, which keeps it alive until the file is finished.
    group.notify(m_serializationQueue, [self] { self->finishWriting(); });
    group.leave();
    return true;
}

void VLMuxer::holdTimedTextUntilVideoFinished(const VLDispatchGroup &group)
{
    // The synchroniser releases subtitles from the video channel, possibly
    // after the subtitle's own channel has finished its input. The muxer's
    // group keeps one count for the timed-text inputs until every video input
    // has drained, and then until the timed-text inputs' work queued by then
    // has drained too.
    QList<std::shared_ptr<VLMuxerInput>> videoInputs;
    QList<std::shared_ptr<VLMuxerInput>> textInputs;
    for (const std::shared_ptr<VLMuxerInput> &input : m_inputs) {
        if (input->destinationMediaType() == VLMuxerInput::MediaType::Video)
            videoInputs.append(input);
        else if (input->destinationMediaType() == VLMuxerInput::MediaType::Subtitle)
            textInputs.append(input);
    }
    // Without both kinds there is nothing to hold back, and the group keeps its plain count.
    if (videoInputs.isEmpty() || textInputs.isEmpty())
        return;
    group.enter();
    VLDispatchGroup videoDrained;
    for (const std::shared_ptr<VLMuxerInput> &input : videoInputs) {
        // Each video input is counted before its notification is registered, so that every leave
        // has its matching enter.
        videoDrained.enter();
        input->inputGroup().notify(m_serializationQueue, [videoDrained] { videoDrained.leave(); });
    }
    videoDrained.notify(m_serializationQueue, [group, textInputs, queue = m_serializationQueue] {
        VLDispatchGroup textDrained;
        // An extra count, released after the loop, keeps textDrained from finishing during
        // registration. With two text inputs the count rises to at most three, and the outer group
        // is left once it returns to zero.
        textDrained.enter();
        for (const std::shared_ptr<VLMuxerInput> &input : textInputs) {
            textDrained.enter();
            input->inputGroup().notify(queue, [textDrained] { textDrained.leave(); });
        }
        textDrained.notify(queue, [group] { group.leave(); });
        textDrained.leave();
    });
}

// Queues a sample and decides whether an interleaving pass is worth scheduling: when the latest
// presentation time advances, when the sample lies well past the last written time, or when the
// queue holds enough bytes.
void VLMuxer::writeSample(const VLSampleBufferRef &sample, uint32_t trackID)
{
    if (!sample)
        return;
    // A sample arriving after the file was finished has nowhere to go.
    if (!m_handle)
        return;
    const VLTime presentationTime = sample->presentationTimeStamp();

    bool trigger = false;
    if (presentationTime > m_maxPresentationTimeStamp) {
        m_maxPresentationTimeStamp = presentationTime;
        trigger = true;
    } else if (presentationTime > m_previousTimestamp + VLTime::make(TriggerDistanceMs, 1000)) {
        trigger = true;
    }
    // Once the end is marked, as failWriting() does, further samples are dropped here.
    if (m_outputQueue.containsEndOfData())
        return;
    // The queue keeps the track with the sample.
    m_outputQueue.enqueue(sample, trackID);
    m_outputQueueBytes += sample->data().size();
    if (m_outputQueueBytes >= InterleaveWindowBytes)
        trigger = true;
    // At most one pass waits at a time. The flag is cleared before the pass runs, so a sample
    // arriving later can schedule the next one.
    if (trigger && !m_interleavePending) {
        m_interleavePending = true;
        m_serializationQueue->async([self = shared_from_this()] {
            self->m_interleavePending = false;
            self->interleave();
        });
    }
}

// Writes from the head of the queue until it has to wait. Returning early loses nothing: the
// samples stay queued for the next pass or for finishWriting().
void VLMuxer::interleave()
{
    const VLTime window = VLTime::make(InterleaveWindowMs, 1000);
    // Once cancelled (or failed) nothing more is written.
    while (status() < VLMuxerStatusFailed) {
        const VLSampleBufferRef head = m_outputQueue.head();
        if (!head)
            return;
        // The head waits while it is less than the window behind the latest presentation time,
        // unless the queue has reached its byte limit, which bounds memory use.
        if (m_maxPresentationTimeStamp - head->presentationTimeStamp() < window
            && m_outputQueueBytes < InterleaveWindowBytes)
            return;
        const VLTime headTime = orderingTime(head);
        for (const std::shared_ptr<VLMuxerInput> &input : m_inputs) {
            // Only a running audio or video input that has delivered before
            // can still deliver an earlier sample worth waiting for.
            if (!isMediaInput(input) || input->status() == VLMuxerInput::VLMuxerInputStatusFinished)
                continue;
            const VLTime last = input->lastTimestamp();
            if (last.isNegativeInfinity())
                continue;
            // With the head at 5 s and a running audio input that last delivered 4.8 s, audio for
            // the gap may still come, so the pass ends here even when the byte limit is reached.
            if (last < headTime)
                return;
        }
        uint32_t trackID = 0;
        const VLSampleBufferRef sample = m_outputQueue.dequeue(&trackID);
        m_outputQueueBytes -= sample->data().size();
        const VLTime decodeTime = orderingTime(sample);
        // A sample that goes back in time is logged but still written, and m_previousTimestamp
        // keeps its higher value.
        if (decodeTime < m_previousTimestamp)
            VLMEDIA_LOG_INFO("Written time of sample %@ went backwards %@", decodeTime, m_previousTimestamp - decodeTime);
        else
            m_previousTimestamp = decodeTime;
        if (!writeSampleToTrack(sample, trackID))
            return;
    }
}

// Writes at once, bypassing the queue and its ordering. The track comes from the sample's
// attachment; without one the ID is 0.
bool VLMuxer::writeSample(const VLSampleBufferRef &sample)
{
    if (!sample)
        return false;
    return writeSampleToTrack(sample, sample->attachment(vlAttachmentKey<VLSampleAttachmentKeyTrackId>()).toUInt());
}

// Sets the point past which output counts as runaway: one and a half times the declared duration
// plus a minute. A declared 100 s allows 210 s. A zero, negative or non-numeric duration switches
// the check off.
void VLMuxer::setDeclaredDuration(const VLTime &declared)
{
    m_declaredDuration = declared;
    m_longestOutput = declared.isNumeric() && declared > VLTime::zero()
                          ? declared.multiplyByFloat64(1.5) + VLTime::make(60, 1)
                          : VLTime::invalid();
}

// The error is stored before the status changes, so whoever sees the failed status can already
// read the reason. The completion handler is left to finishWriting().
void VLMuxer::failWriting(const VLError &failure)
{
    {
        std::lock_guard lock(m_errorMutex);
        m_error = failure;
    }
    m_status = VLMuxerStatusFailed;
    m_outputQueue.markEndOfData();
}

bool VLMuxer::writeSampleToTrack(const VLSampleBufferRef &sample, uint32_t trackID)
{
    if (!m_handle || !sample)
        return false;
    const QByteArray &data = sample->data();
    const VLTime duration = sample->duration();
    const VLTime presentationTime = sample->presentationTimeStamp();
    const VLTime decodeTime = sample->decodeTimeStamp();
    if (m_longestOutput.isValid()) {
        // The end is measured from the presentation time, or the decode time if that is not
        // numeric. An end exactly at the limit is still accepted.
        const VLTime start = presentationTime.isNumeric() ? presentationTime : decodeTime;
        const VLTime end = start + (duration.isNumeric() ? duration : VLTime::zero());
        if (end.isNumeric() && end > m_longestOutput) {
            VLMEDIA_LOG_ERROR("%@: a sample of track %u would end at %@, past %@", m_description, trackID, end,
                              m_longestOutput);
            failWriting(VLMedia::errorWithCode(
                VLMediaErrorCorruptedFile,
                {{QString::fromLatin1(VLLocalizedDescriptionKey),
                  vlFormat("The conversion was stopped: its output would run to %.0f s and more, much longer than the "
                           "%.1f s its source declares (the source's timing is damaged)",
                           end.seconds(), m_declaredDuration.seconds())}}));
            return false;
        }
    }
    const auto [isSync, dependencyFlags] = writeFlagsFor(sample->attachments());

    // Inputs time their samples in their track's time scale; converting is
    // then exact, and keeps a sample timed otherwise from being misread.
    const int32_t scale = int32_t(m_handle->trackTimeScale(trackID));
    // A duration of 1/25 s in a track scale of 90000 becomes 3600. Without a numeric duration or a
    // scale, the library is told that the duration is unknown.
    const uint64_t sampleDuration =
        duration.isNumeric() && scale ? uint64_t(duration.convertScale(scale).value) : vl::mp4::invalidDuration;
    // The offset moves display relative to decoding: shown 0.08 s after decoding at scale 90000
    // gives 7200. A difference that is not numeric counts as no offset.
    const VLTime difference = presentationTime - decodeTime;
    const int64_t renderingOffset = difference.isNumeric() && scale ? difference.convertScale(scale).value : 0;

    bool written = false;
    // The track's type is looked up in its boxes; once per track is enough.
    auto isVideo = m_videoTracks.constFind(trackID);
    if (isVideo == m_videoTracks.constEnd())
        isVideo = m_videoTracks.insert(trackID, m_handle->trackType(trackID).compare("vide", Qt::CaseInsensitive) == 0);
    // Dependency flags are passed on for video tracks alone; other tracks keep just the sync flag.
    if (*isVideo)
        written = m_handle->writeSampleDependency(trackID, reinterpret_cast<const uint8_t *>(data.constData()),
                                                  uint32_t(data.size()), sampleDuration, renderingOffset, isSync,
                                                  dependencyFlags);
    else
        written = m_handle->writeSample(trackID, reinterpret_cast<const uint8_t *>(data.constData()), uint32_t(data.size()),
                                        sampleDuration, renderingOffset, isSync);
    if (written)
        return true;
    // The reason is read from the handle directly after the failed write, before another operation
    // can replace it.
    failWriting(m_handle->lastResult().code() == vl::mp4::Result::DiskFull
                    ? VLMedia::errorWithCode(VLMediaErrorDiskFull)
                    : fileError(m_handle->lastResult(), m_handle->path()));
    return false;
}

// Only marks the state. A running pass stops at its next check, and the file is closed and the
// handler called later by finishWriting(). The checks with "<" depend on the order in which the
// status values are declared.
bool VLMuxer::cancelWriting()
{
    m_status = VLMuxerStatusCancelled;
    return true;
}

bool VLMuxer::cleanupOnError()
{
    m_status = VLMuxerStatusFailed;
    callCompletionHandler();
    return false;
}

void VLMuxer::finishWriting()
{
    uint32_t trackID = 0;
    // The rest is written without waiting for the window, as no input has more to deliver. After a
    // failure or cancellation the queue is still emptied, but its samples are discarded.
    while (VLSampleBufferRef sample = m_outputQueue.dequeue(&trackID)) {
        if (status() < VLMuxerStatusFailed)
            writeSampleToTrack(sample, trackID);
    }
    m_outputQueueBytes = 0;
    // The initial delays go into the file's tracks, so they must be written before the file is
    // closed.
    if (status() < VLMuxerStatusCompleted) {
        for (const std::shared_ptr<VLMuxerInput> &input : m_inputs)
            input->writeInitDelay();
    }
    if (m_isFileOwner && m_ownedFile) {
        const vl::mp4::Result result = m_ownedFile->close(0);
        // The moov is written on close; a failure there loses the file just
        // as a failed sample write does.
        if (!result.ok() && status() < VLMuxerStatusFailed) {
            {
                std::lock_guard lock(m_errorMutex);
                m_error = result.code() == vl::mp4::Result::DiskFull ? VLMedia::errorWithCode(VLMediaErrorDiskFull)
                                                                     : fileError(result, m_ownedFile->path());
            }
            m_status = VLMuxerStatusFailed;
        }
        // Released here so that the destructor does not close it again.
        m_ownedFile.reset();
    }
    m_handle = nullptr;
    // Attributes are applied to the closed file, and the status is final before the handler runs,
    // so the handler can rely on it.
    if (status() < VLMuxerStatusCompleted) {
        applyFileAttributes();
        m_status = VLMuxerStatusCompleted;
    }
    callCompletionHandler();
}

// Does nothing for a muxer made from a file handle, which has no output URL.
void VLMuxer::applyFileAttributes()
{
    if (!m_metadata || !m_outputURL.isLocalFile())
        return;
    const QString path = m_outputURL.toLocalFile();
    // A file's creation date cannot be set on Linux; the record's date stays
    // in the tags.
    if (const std::optional<QStringList> tags = m_metadata->tags()) {
        // The attribute holds one comma-separated text: tags "a" and "b" are stored as "a,b". If
        // the file system refuses it, a warning is logged and the conversion still counts as
        // completed.
        const QByteArray value = tags->join(QLatin1Char(',')).toUtf8();
        if (setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", value.constData(), size_t(value.size()), 0) != 0)
            VLMEDIA_LOG_WARN("Failed to set tags: %@", VLMedia::errorWithDomain(QStringLiteral("NSPOSIXErrorDomain"), errno));
    }
}

// Moving the handler out under the lock makes it run at most once per start; a second call finds
// it empty.
void VLMuxer::callCompletionHandler()
{
    std::function<void()> completion;
    {
        std::lock_guard lock(m_completionMutex);
        completion = std::move(m_completionHandler);
        m_completionHandler = nullptr;
    }
    // Called after the lock is released, so a handler that starts the muxer again does not
    // deadlock on the mutex.
    if (completion)
        completion();
}
