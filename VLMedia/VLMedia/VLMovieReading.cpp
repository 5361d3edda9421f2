// The reading half of VLMovie: the second open, the packet loop on a
// background thread, pause, cancel and the end of the pass.
#include "VLMovie.h"

#include "mp4/CostScope.h"

#include "VLAC3AudioTrack.h"
#include "VLEAC3AudioTrack.h"
#include "reading/VLFormatInput.h"
#include "reading/VLFileFingerprint.h"
#include "reading/VLOpenedFile.h"
#include "VLMedia.h"
#include "reading/VLReadAheadBudget.h"
#include "reading/VLSampleHandOn.h"
#include "reading/VLStreamClockJoin.h"
#include "reading/VLSubtitleCueCheck.h"
#include "reading/VLWrappedClock.h"
#include "VLSubtitleTrack.h"
#include "conversion/VLMovieReader.h"
#include "conversion/VLTrackReader.h"
#include "conversion/VLTrackReaderAC3.h"
#include "platform/VLDispatchQueue.h"
#include "platform/VLProgress.h"
#include "platform/VLSemaphore.h"

#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kPacketSizeLimit = 33554432;
constexpr uint32_t kCountedReadErrorLimit = 11;
constexpr double kProgressInterval = 0.25;
constexpr int kPacketsPerClockRead = 16;

// Guards the lazy creation of the reading state of every movie.
std::mutex &readingStateMutex()
{
    static std::mutex mutex;
    return mutex;
}

VLTime timeOf(int64_t timestamp, const AVRational &timeBase)
{
    if (timestamp == AV_NOPTS_VALUE)
        return VLTime::invalid();
    return VLTime::make(timestamp * timeBase.num, timeBase.den);
}

// A copy of `time` marked as derived from the other timestamp of its packet.
VLTime derivedFrom(const VLTime &time)
{
    VLTime derived = time;
    derived.flags |= VLTime::Indefinite;
    return derived;
}

VLTime plainTime(const VLTime &time)
{
    return time.isValid() ? VLTime::make(time.value, time.timescale) : time;
}

// The spacing to the packet after this one, for streams (raw H.264 or HEVC)
// whose packets carry no time: the packet's own duration, else the stream's
// frame rate, else what the track reader has learnt.
VLTime stepAfter(const AVPacket *packet, const AVStream *stream, const VLTrackReader *trackReader)
{
    if (packet->duration > 0)
        return timeOf(packet->duration, stream->time_base);
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0)
            return VLTime::make(rate.den, rate.num).convertScale(stream->time_base.den);
    }
    return trackReader ? trackReader->filtered_average() : VLTime::invalid();
}

double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString readingFFmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QString packetDescription(qsizetype size, const VLSampleTimingInfo &timing)
{
    return vlFormat("<sample %d bytes pts %@ dts %@>", int(size), timing.presentationTimeStamp.description(),
                    timing.decodeTimeStamp.description());
}

} // namespace

struct VLMovie::ReadingState {
    std::shared_ptr<VLMovieReader> reader;
    QHash<const VLTrack *, std::shared_ptr<VLTrackReader>> trackReaders;
    std::atomic<bool> paused{false};
    const std::shared_ptr<VLReadAheadBudget> readAhead = VLReadAheadBudget::create();
    std::mutex mutex;
    std::shared_ptr<VLProgress> progress;
};

VLMovie::ReadingState &VLMovie::readingState() const
{
    if (ReadingState *made = m_readingMade.load(std::memory_order_acquire))
        return *made;
    std::lock_guard lock(readingStateMutex());
    if (!m_reading) {
        auto state = std::make_shared<ReadingState>();
        bool onlyTextSubtitles = true;
        for (const VLTrackRef &track : m_tracks) {
            if (!qobject_cast<VLSubtitleTrack *>(track.get()))
                onlyTextSubtitles = false;
            const bool ac3 = qobject_cast<VLAC3AudioTrack *>(track.get()) || qobject_cast<VLEAC3AudioTrack *>(track.get());
            state->trackReaders.insert(track.get(), ac3 ? std::make_shared<VLTrackReaderAC3>(track)
                                                        : VLTrackReader::initWithTrack(track));
        }
        if (!onlyTextSubtitles)
            state->reader = std::make_shared<VLMovieReader>();
        m_reading = state;
        m_readingMade.store(state.get(), std::memory_order_release);
    }
    return *m_reading;
}

std::shared_ptr<VLMovieReader> VLMovie::reader() const
{
    return readingState().reader;
}

std::shared_ptr<VLTrackReader> VLMovie::trackReader(const VLTrack *track) const
{
    return readingState().trackReaders.value(track);
}

std::shared_ptr<VLProgress> VLMovie::readingProgress() const
{
    ReadingState &state = readingState();
    std::lock_guard lock(state.mutex);
    return state.progress;
}

bool VLMovie::isPaused() const
{
    return readingState().paused.load();
}

bool VLMovie::startReading()
{
    ReadingState &state = readingState();

    // Progress is the byte position in the input, so its total is the size
    // of all the files read back to back, not of the first alone.
    int64_t size = 0;
    // The files the opening read, held to what it read (each read is held
    // to it again); another file at a name, or one written since, is not read.
    VLError changed;
    const QList<std::shared_ptr<VLOpenedFile>> reopened = reopenedFiles(&changed);
    for (const std::shared_ptr<VLOpenedFile> &file : reopened)
        size += file->size();
    if (!changed.isNull())
        storeError(changed);
    for (const QString &path : reopened.isEmpty() && changed.isNull() ? m_inputPaths : QStringList()) {
        const QFileInfo info(path);
        if (info.exists()) {
            size += info.size();
        } else {
            storeError(VLMedia::errorWithDomain(QString::fromLatin1(VLCocoaErrorDomain), 260,
                                                {{QString::fromLatin1(VLFilePathErrorKey), info.filePath()}}));
        }
    }
    const std::shared_ptr<VLProgress> progress = VLProgress::progressWithTotalUnitCount(size);
    {
        std::lock_guard lock(state.mutex);
        state.progress = progress;
    }
    m_status = VLMovieStatusReading;
    emit statusChanged();

    auto input = std::make_shared<VLFormatInput>();
    // Edit lists are applied as when the movie was opened, so that the
    // tracks' start times hold for the packets: samples an edit hides come
    // flagged (AV_PKT_FLAG_DISCARD), timed before the edit's start.
    AVDictionary *options = nullptr;
    AVDictionary *openOptions = nullptr;
    av_dict_copy(&openOptions, options, 0);
    // FFmpeg's opening and reading of the files are charged to the movie's
    // budget (see open()); the reading thread's own work on the samples is
    // bounded by the read-ahead budget instead.
    const std::shared_ptr<vl::mp4::CostBudget> budget = m_budget ? m_budget : inputsBudget();
    int result = AVERROR(EIO);
    if (changed.isNull()) {
        // The streams as opening the movie probed them.
        QList<const AVCodecParameters *> probed;
        for (const std::weak_ptr<VLTrack> &stream : std::as_const(m_streams)) {
            const VLTrackRef track = stream.lock();
            probed.append(track ? track->codecParameters() : nullptr);
        }
        vl::mp4::CostScope::run(budget, [&] {
            result = AVERROR(ENOMEM);
            result = input->open(m_inputPaths, &openOptions, m_readableLength, reopened);
            if (result >= 0)
                result = input->findStreamInfo(probed, m_inputPaths, options);
        });
        if (result >= 0 && budget->isSpent()) {
            input->close();
            result = AVERROR(ENOMEM);
        }
    }
    av_dict_free(&openOptions);
    av_dict_free(&options);
    unsigned streamCount = 0;
    if (result < 0) {
        const VLError empty = emptyInputError();
        if (changed.isNull() && budget->isSpent())
            storeError(overBudgetError(budget->refusal()));
        else if (changed.isNull())
            storeError(empty.isNull() ? VLMedia::errorWithCode(result, {{QString::fromLatin1(VLURLErrorKey), m_fileURL}})
                                      : empty);
        m_status = VLMovieStatusFailed;
        emit statusChanged();
    } else {
        streamCount = input->context()->nb_streams;
    }

    std::shared_ptr<VLMovie> self = shared_from_this();
    VLDispatchQueue::global()->async([self, input, streamCount, reopened, budget] {
        {
            const vl::mp4::CostScope scope(budget);
            vl::mp4::CostScope::Suspension pipeline;
            self->readPackets(input->context(), streamCount, reopened, *budget, pipeline);
            pipeline.resumed([&] { input->close(); });
        }
        if (const std::shared_ptr<VLProgress> reading = self->readingProgress())
            reading->setCompletedUnitCount(reading->totalUnitCount());
        self->finishReading();
    });
    return result >= 0;
}

void VLMovie::readPackets(AVFormatContext *context, unsigned streamCount,
                          const QList<std::shared_ptr<VLOpenedFile>> &files, const vl::mp4::CostBudget &budget,
                          vl::mp4::CostScope::Suspension &charging)
{
    if (!context)
        return;
    ReadingState &state = readingState();
    const std::shared_ptr<VLMovieReader> reader = state.reader;
    const std::shared_ptr<VLProgress> progress = readingProgress();

    uint32_t errorCount = 0;
    // A format whose clock may jump has each stream joined across its jumps
    // before its packets reach the tracks; no packet is left out.
    std::optional<VLStreamClockJoin> clockJoin;
    if (context->iformat->flags & AVFMT_TS_DISCONT)
        clockJoin.emplace(streamCount);
    double lastReport = secondsNow();
    int packetsSinceClock = 0;
    AVPacket *packet = av_packet_alloc();
    // Per stream: the time a following packet without any time takes.
    std::vector<VLTime> nextUntimed(streamCount, VLTime::invalid());
    // Per stream: what puts its times back on the clock its file ran on.
    std::vector<int64_t> clockOffsets(streamCount, 0);
    for (unsigned index = 0; index < streamCount && index < context->nb_streams; ++index)
        clockOffsets[index] = VLWrappedClock::offset(context, context->streams[index]);
    // A movie without a reader is a text subtitle file: its cue times are
    // checked here, where they enter.
    std::optional<VLSubtitleCueCheck> cueCheck;
    if (!reader && !m_inputPaths.isEmpty())
        cueCheck.emplace(m_inputPaths.first(), QFileInfo(m_fileURL.toLocalFile()).fileName(), m_subtitleTimeLimit,
                         m_format == QLatin1String("webvtt"), files.value(0));

    // Each stream's track and track reader, looked up once: both stay for
    // the whole reading.
    std::vector<VLSampleHandOn::Destination> destinations(streamCount);
    for (unsigned index = 0; index < streamCount && index < unsigned(m_streams.size()); ++index) {
        VLSampleHandOn::Destination &destination = destinations[index];
        destination.track = m_streams.at(index).lock();
        if (destination.track)
            destination.trackReader = state.trackReaders.value(destination.track.get());
    }

    // Samples are handed on before the reader waits for room, so no stage
    // waits on samples held back; they are all handed on before the reader
    // acts on what the stages learnt from earlier samples.
    VLSampleHandOn handOn(
        reader, state.readAhead,
        [this, &state] {
            // The gate is taken only while a pause may hold: the reading loop
            // takes it for every packet, and two threads taking it in turn
            // keep waking each other. A pause coming meanwhile lets at most
            // this sample through.
            if (state.paused.load()) {
                m_progressSemaphore->wait();
                m_progressSemaphore->signal();
            }
            return m_status.load() != VLMovieStatusCancelled;
        },
        vlFormat("%@ hand-on queue", m_fileURL.toString()));

    while (m_status.load() < VLMovieStatusFinished) {
        // Through the pause gate only while a pause may hold, as the hand-on
        // queue does: a pause coming meanwhile lets at most one more packet
        // through.
        if (state.paused.load()) {
            m_progressSemaphore->wait();
            m_progressSemaphore->signal();
        }
        if (!state.readAhead->hasRoom()) {
            handOn.send();
            if (state.readAhead->waitForRoom([this] { return m_status.load() < VLMovieStatusFinished; }))
                VLMEDIA_LOG_INFO("Read-ahead stalled; its limit is now %lld MiB", (long long)(state.readAhead->limit() >> 20));
        }

        const int result = charging.resumed([&] { return av_read_frame(context, packet); });
        if (result == AVERROR_EOF)
            break;
        if (result < 0 && budget.isSpent()) {
            // What FFmpeg could not allocate, or the time it ran out of, is
            // missing from the samples: the reading fails.
            VLMEDIA_LOG_ERROR("Reading %@ stopped: %@", m_fileURL.toString(), budget.refusal());
            storeError(overBudgetError(budget.refusal()));
            m_status = VLMovieStatusFailed;
            emit statusChanged();
            break;
        }
        if (result < 0) {
            VLMEDIA_LOG_WARN("%s Error reading frame: %@", __func__, readingFFmpegErrorText(result));
            if (errorCount >= kCountedReadErrorLimit || result == AVERROR(EIO)) {
                // An input/output error ends the pass early: what was read is
                // incomplete, so it is a failure, never a finished read.
                storeError(VLMedia::errorWithCode(result, {{QString::fromLatin1(VLURLErrorKey), m_fileURL}}));
                m_status = VLMovieStatusFailed;
                emit statusChanged();
                break;
            }
            if (result == AVERROR(EAGAIN)) {
                VLMEDIA_LOG_WARN("Resource temporarily unavailable!");
                handOn.send();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                ++errorCount;
            }
            continue;
        }

        const auto unref = qScopeGuard([packet] { av_packet_unref(packet); });
        if (packet->size <= 0)
            VLMEDIA_LOG_WARN("null frame: %d bytes", packet->size);
        if (packet->size >= kPacketSizeLimit) {
            VLMEDIA_LOG_WARN("packet too big: %d bytes", packet->size);
            continue;
        }
        if (packet->stream_index < 0 || unsigned(packet->stream_index) >= streamCount) {
            VLMEDIA_LOG_WARN("Sample for unknown track %d", packet->stream_index);
            continue;
        }
        const AVStream *stream = context->streams[packet->stream_index];
        const VLSampleHandOn::Destination &destination = destinations[size_t(packet->stream_index)];
        const VLTrackRef &track = destination.track;
        const std::shared_ptr<VLTrackReader> &trackReader = destination.trackReader;

        const int64_t clockOffset = clockOffsets[size_t(packet->stream_index)];
        VLSampleTimingInfo timing{
            VLTime::invalid(),
            timeOf(packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->pts + clockOffset, stream->time_base),
            timeOf(packet->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->dts + clockOffset, stream->time_base)};
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && packet->duration > 0)
            timing.duration = timeOf(packet->duration, stream->time_base);
        if (!timing.presentationTimeStamp.isValid() && !timing.decodeTimeStamp.isValid() && trackReader) {
            // The reader's last time serves the first such packet only: the
            // reader learns these very times, so past the first it would stand
            // still and every packet would share one time. Times follow file
            // order, which is presentation order only for streams without
            // B-frames; reordering them would take a decoder. Neither time is
            // marked as derived: that mark tells the outputs to rebuild a
            // decode time from real ones, and here there are none.
            handOn.handOnAll();
            const VLTime made = nextUntimed[size_t(packet->stream_index)].isValid()
                                    ? nextUntimed[size_t(packet->stream_index)]
                                    : plainTime(trackReader->last());
            timing.presentationTimeStamp = made;
            timing.decodeTimeStamp = made;
        }
        if (!timing.presentationTimeStamp.isValid() && timing.decodeTimeStamp.isValid()
            && VLTime::compare(timing.decodeTimeStamp, VLTime::zero()) >= 0) {
            timing.presentationTimeStamp = derivedFrom(timing.decodeTimeStamp);
        } else if (!timing.decodeTimeStamp.isValid() && timing.presentationTimeStamp.isValid()
                   && VLTime::compare(timing.presentationTimeStamp, VLTime::zero()) >= 0) {
            timing.decodeTimeStamp = derivedFrom(timing.presentationTimeStamp);
        }

        if (timing.decodeTimeStamp.isValid()) {
            const VLTime step = stepAfter(packet, stream, trackReader.get());
            if (step.isNumeric())
                nextUntimed[size_t(packet->stream_index)] = plainTime(timing.decodeTimeStamp) + step;
        }

        const char *bytes = reinterpret_cast<const char *>(packet->data);
        const qsizetype size = std::max(packet->size, 0);
        const bool isSync = packet->flags & AV_PKT_FLAG_KEY;
        const bool hidden = packet->flags & AV_PKT_FLAG_DISCARD;
        if (!timing.presentationTimeStamp.isValid() && !timing.decodeTimeStamp.isValid()) {
            VLMEDIA_LOG_ERROR("Dropping sample for %@ without valid timing information: %@",
                       track ? track->description() : QStringLiteral("(null)"),
                       packetDescription(size, timing));
            continue;
        }

        if (cueCheck && stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && !cueCheck->check(timing, packet->pos))
            continue;

        if (!reader) {
            handOn.keep(bytes, size, timing, isSync, destination, packet->buf, hidden);
        } else {
            if (clockJoin) {
                const VLStreamClockJoin::Kind kind = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                    ? VLStreamClockJoin::Kind::PictureOrSound
                    : stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? VLStreamClockJoin::Kind::Sound
                                                                         : VLStreamClockJoin::Kind::Other;
                const VLTime step = stepAfter(packet, stream, trackReader.get());
                // The range the demuxer's clock counts modulo (33 bits of
                // 90 kHz in a transport stream).
                const VLTime wrap = stream->pts_wrap_bits > 0 && stream->pts_wrap_bits < 63
                    ? timeOf(int64_t(1) << stream->pts_wrap_bits, stream->time_base)
                    : VLTime::invalid();
                if (const auto join = clockJoin->place(size_t(packet->stream_index), kind, timing, step, wrap);
                    join && track)
                    reader->noteClockJoin(track, join->gap, join->at);
            }
            handOn.keep(bytes, size, timing, isSync, destination, packet->buf, hidden);
        }

        // Progress goes out every quarter second; the clock is read once
        // every 16 packets for it, not for each one.
        if (progress && ++packetsSinceClock >= kPacketsPerClockRead) {
            packetsSinceClock = 0;
            const double now = secondsNow();
            if (now - lastReport > kProgressInterval) {
                progress->setCompletedUnitCount(avio_tell(context->pb));
                lastReport = now;
            }
        }
    }
    av_packet_free(&packet);
    // A file whose bytes changed while it was read was read no further
    // (its reads failed, which FFmpeg may take for the end of the file):
    // the pass failed for that change, whatever else it stored.
    for (const std::shared_ptr<VLOpenedFile> &file : files) {
        if (!file->hasChanged())
            continue;
        // Set before the status, as every error of the pass is.
        m_error = changedSourceError(file->path(), VLFileFingerprint::describe(file->verdict()));
        m_status = VLMovieStatusFailed;
        emit statusChanged();
        break;
    }
}

void VLMovie::finishReading()
{
    if (m_status.load() < VLMovieStatusFinished) {
        m_status = VLMovieStatusFinished;
        emit statusChanged();
    }
    // A paused movie ends only once it is resumed.
    m_progressSemaphore->wait();
    m_progressSemaphore->signal();
    for (const VLTrackRef &track : std::as_const(m_tracks))
        track->markAsFinished();
}

void VLMovie::togglePause()
{
    ReadingState &state = readingState();
    // Resuming works in any status: a loop that ended while paused waits at
    // the gate in finishReading, and only a resume lets its tracks end.
    if (state.paused.exchange(false)) {
        m_progressSemaphore->signal();
        return;
    }
    if (m_status.load() != VLMovieStatusReading)
        return;
    m_progressSemaphore->wait();
    state.paused = true;
}

void VLMovie::cancelReading()
{
    int64_t expected = VLMovieStatusReading;
    if (!m_status.compare_exchange_strong(expected, VLMovieStatusCancelled))
        return;
    emit statusChanged();
    // togglePause acts only while reading, so a movie cancelled while paused
    // could never be resumed and its loop would wait at the gate for ever.
    ReadingState &state = readingState();
    if (state.paused.exchange(false))
        m_progressSemaphore->signal();
}
