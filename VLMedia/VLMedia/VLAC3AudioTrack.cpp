/*
 * Fills the AC-3 header fields of an audio track from its packets and derives the service type
 * from them. The steps have a fixed order: the base setup, the packet scan, then finishHeaderScan,
 * because the type depends on fields that stay 0 until the scan has run.
 */
#include "VLAC3AudioTrack.h"

#include "reading/VLAC3PacketScanner.h"
#include "bitstream/VLAC3SpecificBox.h"

extern "C" {
#include <libavformat/avformat.h>
}

VLAC3AudioTrack::VLAC3AudioTrack() = default;

std::shared_ptr<VLTrack> VLAC3AudioTrack::createEmpty() const
{
    return std::make_shared<VLAC3AudioTrack>();
}

void VLAC3AudioTrack::initWithTrack(const VLTrack &track)
{
    VLAudioTrack::initWithTrack(track);
    // From a track of another class only the base's part is copied, and the header fields stay as
    // they are.
    const auto *ac3 = qobject_cast<const VLAC3AudioTrack *>(&track);
    if (!ac3)
        return;
    m_fscod = ac3->m_fscod;
    m_bsid = ac3->m_bsid;
    m_bsmod = ac3->m_bsmod;
    m_acmod = ac3->m_acmod;
    m_lfeon = ac3->m_lfeon;
    m_bitRateCode = ac3->m_bitRateCode;
    emit headerChanged();
}

void VLAC3AudioTrack::detectAudioServiceType()
{
    // With bsmod 0 and no name, the type keeps its present value. The same holds for bsmod 7 with
    // acmod 0, which matches no branch below.
    if (m_bsmod == 0) {
        if (!name().isEmpty())
            VLAudioTrack::detectAudioServiceType();
    } else if (m_bsmod < 7) {
        setAudio_service_type(m_bsmod);
    } else if (m_acmod == 1) {
        setAudio_service_type(7);
    } else if (m_acmod >= 2) {
        setAudio_service_type(8);
    }
}

bool VLAC3AudioTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!initStreamWithFormatContext(context, streamIndex, error))
        return false;
    parseAC3HeaderWithFormatContext(context, streamIndex);
    finishHeaderScan(context->streams[streamIndex]);
    return true;
}

bool VLAC3AudioTrack::initStreamWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    // The AC-3 re-timing reader (VLTrackReaderAC3) replaces the track's
    // reader here once the reading pass is built.
    return VLAudioTrack::initWithFormatContext(context, streamIndex, error);
}

void VLAC3AudioTrack::finishHeaderScan(const AVStream *stream)
{
    // The base setup has already run both steps, but with bsmod still 0. Now that the scan may
    // have set bsmod, the type is derived again, and the side data must be read after it to
    // override it once more.
    detectAudioServiceType();
    readSideData(stream);
}

void VLAC3AudioTrack::parseAC3HeaderWithFormatContext(AVFormatContext *context, int streamIndex)
{
    VLAC3PacketScanner scanner;
    addToHeaderScan(scanner, streamIndex);
    scanner.run(context);
}

void VLAC3AudioTrack::addToHeaderScan(VLAC3PacketScanner &scanner, int streamIndex)
{
    // The callback holds a plain this, so the track must outlive the scanner's run. Seven packets
    // that fail to decode are passed over and the eighth ends the search. The first decoded packet
    // ends it too, even if no box can be made from it.
    scanner.addStream(streamIndex, "AC3", [this, failures = 0](const uint8_t *data, size_t size, bool decoded) mutable {
        if (!decoded)
            return ++failures > 7 ? VLAC3PacketScanner::Verdict::Stop : VLAC3PacketScanner::Verdict::Continue;
        if (const auto box = VLAC3SpecificBox::fromFrame(data, size)) {
            m_fscod = box->fscod;
            m_bsid = box->bsid;
            m_bsmod = box->bsmod;
            m_acmod = box->acmod;
            m_lfeon = box->lfeon;
            m_bitRateCode = box->bit_rate_code;
            emit headerChanged();
        }
        return VLAC3PacketScanner::Verdict::Stop;
    });
}

bool VLAC3AudioTrack::isMuxable() const
{
    // Replaces the base's rule, which accepts AAC only.
    return true;
}

void VLAC3AudioTrack::setFscod(uint8_t value)
{
    m_fscod = value;
    emit headerChanged();
}

void VLAC3AudioTrack::setBsid(uint8_t value)
{
    m_bsid = value;
    emit headerChanged();
}

// The service type is not derived again here; it changes when detectAudioServiceType next runs.
void VLAC3AudioTrack::setBsmod(uint8_t value)
{
    m_bsmod = value;
    emit headerChanged();
}

void VLAC3AudioTrack::setAcmod(uint8_t value)
{
    m_acmod = value;
    emit headerChanged();
}

void VLAC3AudioTrack::setLfeon(uint8_t value)
{
    m_lfeon = value;
    emit headerChanged();
}

void VLAC3AudioTrack::setBit_rate_code(uint8_t value)
{
    m_bitRateCode = value;
    emit headerChanged();
}
