#include "VLTrackReaderH264DecoderOutput.h"

#include "VLDecoderOpener.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLTrack.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

VLTrackReaderH264DecoderOutput::VLTrackReaderH264DecoderOutput(Source source, const std::shared_ptr<VLTrack> &destination)
    : VLTrackReaderOutput(source)
    , m_converter(source.track.get())
    , m_naturalTimeScale(destination ? destination->naturalTimeScale() : 0)
{
    m_avctx = VLDecoderOpener::open(source.track.get(), "VLTrackReaderH264DecoderOutput::initWithSource",
                                    QStringLiteral("Could not find necessary decoder!"), &m_decoderError);
}

VLTrackReaderH264DecoderOutput::~VLTrackReaderH264DecoderOutput()
{
    avcodec_free_context(&m_avctx);
}

void VLTrackReaderH264DecoderOutput::recordPicture(const AVFrame *frame)
{
    const int m = int(m_decodedSampleNumber % RingSize);
    // The m-th picture in presentation order is shown at the m-th decode time:
    // the container's decode times are the frame clock. FFmpeg's best-effort
    // time cannot stand in for it here: the packets carry decode-order times
    // as presentation times, and its guess switches between the two.
    const VLTime clock = m_arrivalTimes[size_t(m_decodedSampleNumber % RingSize)];
    if (clock.isNumeric() && m_naturalTimeScale > 0)
        m_pts[size_t(m)] = VLTime::make(clock.value, clock.timescale).convertScale(m_naturalTimeScale);
    else
        m_pts[size_t(m)] = VLTime::make(frame->best_effort_timestamp, m_naturalTimeScale);
    // Pictures are matched to their packets by the receive index carried
    // through the decoder, not by the coded picture number: a packet that
    // yields no picture (a 0-byte AVI drop frame, a decode error) would shift
    // every later match.
    m_dts[size_t(frame->reordered_opaque % RingSize)] = m_decodedSampleNumber;
    ++m_decodedSampleNumber;
}

void VLTrackReaderH264DecoderOutput::processSample(const VLSampleBufferRef &sample)
{
    static const char *const operation = "VLTrackReaderH264DecoderOutput::processSample";
    if (!m_avctx) {
        if (!sample)
            VLTrackReaderOutput::processSample(nullptr);
        return;
    }

    AVFrame *frame = av_frame_alloc();
    if (sample) {
        m_queue.push_back(sample);
        const VLTime clock = sample->decodeTimeStamp().isValid() ? sample->decodeTimeStamp() : sample->presentationTimeStamp();
        m_arrivalTimes[size_t(m_readSampleId % RingSize)] = clock;
        m_dts[size_t(m_readSampleId % RingSize)] = -1;
        AVPacket *packet = av_packet_alloc();
        const QByteArray &data = sample->data();
        if (packet && av_new_packet(packet, int(data.size())) == 0) {
            if (!data.isEmpty())
                std::memcpy(packet->data, data.constData(), size_t(data.size()));
            const VLTime pts = sample->presentationTimeStamp();
            const VLTime dts = sample->decodeTimeStamp();
            packet->pts = pts.isValid() ? pts.value : AV_NOPTS_VALUE;
            packet->dts = dts.isValid() ? dts.value : AV_NOPTS_VALUE;
            if (sample->isKeyFrame())
                packet->flags |= AV_PKT_FLAG_KEY;
            m_avctx->reordered_opaque = m_readSampleId;
            const int result = avcodec_send_packet(m_avctx, packet);
            if (result < 0)
                VLMEDIA_LOG_WARN("%s Error decoding video: %s", operation, VLDecoderOpener::errorText(result));
        }
        av_packet_free(&packet);
        ++m_readSampleId;

        const int result = frame ? avcodec_receive_frame(m_avctx, frame) : AVERROR(ENOMEM);
        if (result == 0)
            recordPicture(frame);
        else if (result != AVERROR(EAGAIN))
            VLMEDIA_LOG_WARN("%s Error decoding video: %s", operation, VLDecoderOpener::errorText(result));
    } else {
        avcodec_send_packet(m_avctx, nullptr);
        while (frame) {
            const int result = avcodec_receive_frame(m_avctx, frame);
            if (result == 0) {
                recordPicture(frame);
                av_frame_unref(frame);
            } else if (result == AVERROR_EOF) {
                break;
            } else if (result != AVERROR(EAGAIN)) {
                VLMEDIA_LOG_WARN("%s Error decoding video: %s", operation, VLDecoderOpener::errorText(result));
                break;
            }
        }
    }
    av_frame_free(&frame);

    emitSamples(!sample);
    if (!sample)
        VLTrackReaderOutput::processSample(nullptr);
}

VLTime VLTrackReaderH264DecoderOutput::frameClock(int64_t tick) const
{
    if (m_decodedSampleNumber == 0)
        return VLTime::invalid();
    const int64_t last = m_decodedSampleNumber - 1;
    if (tick <= last)
        return m_pts[size_t(tick % RingSize)];
    // Past the last picture (the pictures still in the decoder when the
    // stream ended): the clock goes on at its last step.
    const VLTime lastTime = m_pts[size_t(last % RingSize)];
    const VLTime step = last > 0 ? lastTime - m_pts[size_t((last - 1) % RingSize)] : VLTime::invalid();
    if (!lastTime.isNumeric() || !step.isNumeric() || !(step > VLTime::zero()))
        return VLTime::invalid();
    return lastTime + step.multiply(int32_t(tick - last));
}

void VLTrackReaderH264DecoderOutput::emitSamples(bool endOfStream)
{
    for (;;) {
        if (m_queue.size() != size_t(LookAhead)) {
            if (!endOfStream || m_queue.empty())
                return;
        }
        const int64_t s = m_sampleId;
        const int64_t delay = m_avctx->has_b_frames;

        // Sample s is decoded at the s-th tick of the container's clock; its
        // picture, the slot-th in presentation order, comes out of the decoder
        // `delay` ticks later and is shown then, as the container's other
        // streams expect it (FFmpeg times such files alike).
        const VLTime arrived = m_arrivalTimes[size_t(s % RingSize)];
        const VLTime decodeTime = arrived.isNumeric() ? arrived : frameClock(s);
        // A packet that gave no picture keeps its place in decode order.
        const int64_t slot = m_dts[size_t(s % RingSize)] >= 0 ? m_dts[size_t(s % RingSize)] : s;
        const VLTime p = frameClock(slot + delay);
        const VLTime n = frameClock(slot + delay + 1);

        VLTime duration;
        if (p.isValid() && n.isValid() && n > p) {
            duration = n - p;
        } else {
            // Before any duration is known there is nothing to average; the
            // muxer input then takes the duration from the next decode time.
            duration = s > 0 ? m_duration.multiplyByFloat64(1.0 / double(s)).convertScale(m_naturalTimeScale)
                             : VLTime::invalid();
            VLMEDIA_LOG_INFO("Using average duration: %@", duration);
        }
        if (duration.isValid())
            m_duration = m_duration + duration;

        const VLSampleBufferRef h = m_queue.front();
        m_queue.pop_front();
        VLSampleBufferRef copy = h->copyWithNewTiming({duration, p, decodeTime});
        copy->setOutputPresentationTimeStamp(decodeTime);
        VLTrackReaderOutput::processSample(m_converter.convert(copy));
        ++m_sampleId;
    }
}
