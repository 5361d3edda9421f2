/*
 * Derives the dec3 payload and the extension type of an E-AC-3 stream from its first packets.
 * addToHeaderScan creates the builder and registers the callback that feeds it, the scanner runs,
 * then finishHeaderScan takes over the results, so these steps must keep that order.
 * initWithFormatContext goes through them for one track; initStreamWithFormatContext leaves them
 * to the caller, which can put several streams into one scan.
 */
#include "VLEAC3AudioTrack.h"

#include "reading/VLAC3PacketScanner.h"
#include "bitstream/VLEAC3SpecificBoxBuilder.h"

extern "C" {
#include <libavformat/avformat.h>
}

VLEAC3AudioTrack::VLEAC3AudioTrack() = default;
// Defined here, where the builder is a complete type, as the unique_ptr member needs to destroy
// it.
VLEAC3AudioTrack::~VLEAC3AudioTrack() = default;

std::shared_ptr<VLTrack> VLEAC3AudioTrack::createEmpty() const
{
    return std::make_shared<VLEAC3AudioTrack>();
}

void VLEAC3AudioTrack::initWithTrack(const VLTrack &track)
{
    VLAudioTrack::initWithTrack(track);
    // A source of another class has neither field, so both keep their values and no signal goes
    // out.
    const auto *eac3 = qobject_cast<const VLEAC3AudioTrack *>(&track);
    if (!eac3)
        return;
    m_dec3Atom = eac3->m_dec3Atom;
    m_extensionType = eac3->m_extensionType;
    emit headerChanged();
    emit codec_idChanged();
}

QString VLEAC3AudioTrack::format() const
{
    return m_extensionType == 1 ? QStringLiteral("Dolby Digital Plus + Atmos (E-AC-3)")
                                : QStringLiteral("Dolby Digital Plus (E-AC-3)");
}

bool VLEAC3AudioTrack::initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    if (!initStreamWithFormatContext(context, streamIndex, error))
        return false;
    VLAC3PacketScanner scanner;
    addToHeaderScan(scanner, streamIndex);
    scanner.run(context);
    finishHeaderScan(scanner, context->streams[streamIndex]);
    return true;
}

bool VLEAC3AudioTrack::initStreamWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error)
{
    // The AC-3 re-timing reader (VLTrackReaderAC3) replaces the track's
    // reader here once the reading pass is built.
    return VLAudioTrack::initWithFormatContext(context, streamIndex, error);
}

void VLEAC3AudioTrack::parseEAC3HeaderWithFormatContext(AVFormatContext *context, int streamIndex)
{
    // Unlike initWithFormatContext, this leaves the service type and side data alone.
    VLAC3PacketScanner scanner;
    addToHeaderScan(scanner, streamIndex);
    scanner.run(context);
    applyScannedHeader(scanner, streamIndex);
}

void VLEAC3AudioTrack::addToHeaderScan(VLAC3PacketScanner &scanner, int streamIndex)
{
    m_scanBuilder = std::make_unique<VLEAC3SpecificBoxBuilder>();
    // The callback keeps its own packet count between calls and uses this track, which must
    // outlive the scan.
    scanner.addStream(streamIndex, "E-AC3",
                      [this, packetsOfStream = 0](const uint8_t *data, size_t size, bool decoded) mutable {
                          ++packetsOfStream;
                          // An undecoded packet counts but never reaches the builder; if the
                          // builder is not finished, the tenth packet still ends the scan.
                          if (decoded
                              && m_scanBuilder->addPacket(data, size) == VLEAC3SpecificBoxBuilder::Progress::Finished)
                              return VLAC3PacketScanner::Verdict::Stop;
                          return packetsOfStream >= 10 ? VLAC3PacketScanner::Verdict::Stop
                                                       : VLAC3PacketScanner::Verdict::Continue;
                      });
}

void VLEAC3AudioTrack::applyScannedHeader(const VLAC3PacketScanner &scanner, int streamIndex)
{
    // Taking the builder out of the member frees it on every return path, and a second call finds
    // none and changes nothing.
    const std::unique_ptr<VLEAC3SpecificBoxBuilder> builder = std::move(m_scanBuilder);
    if (!builder || !scanner.wasScanned(streamIndex))
        return;
    m_extensionType = builder->extensionType();
    m_dec3Atom = builder->payload();
    emit headerChanged();
    emit codec_idChanged();
}

void VLEAC3AudioTrack::finishHeaderScan(const VLAC3PacketScanner &scanner, const AVStream *stream)
{
    applyScannedHeader(scanner, stream->index);
    detectAudioServiceType();
    readSideData(stream);
}

bool VLEAC3AudioTrack::isMuxable() const
{
    return true;
}

void VLEAC3AudioTrack::setExtension_type(uint8_t value)
{
    // format() depends on this value, so codec_idChanged follows headerChanged, even when the
    // value is unchanged.
    m_extensionType = value;
    emit headerChanged();
    emit codec_idChanged();
}

void VLEAC3AudioTrack::setDec3Atom(const QByteArray &value)
{
    m_dec3Atom = value;
    emit headerChanged();
}
