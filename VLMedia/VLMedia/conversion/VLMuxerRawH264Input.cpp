/*
 * Copies already compressed H.264 or HEVC samples into an MP4 track without re-encoding them. The
 * constructor settles whether samples need their start codes turned into length prefixes. The
 * start then creates the track from the destination's parameter sets, adopts its id, writes the
 * track properties and lets the base finish. After that each sample passes through processSample,
 * which fixes the track offset before handing the sample, converted or not, to the base.
 */
#include "VLMuxerRawH264Input.h"

#include "VLTrackReaderH264DecoderOutput.h"
#include "VLTrackReaderH264Output.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaErrors.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/bitstream/VLHEVCDecoderConfiguration.h>
#include <VLMedia/mp4/File.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

constexpr uint8_t NoVideoProfileLevel = 0x7F;
// lengthSizeMinusOne 3 (four-byte lengths) with the reserved bits set.
constexpr uint8_t FourByteLengths = 0xFF;

// A null output fails both casts and gives false, so the converter is then still considered.
bool readerOutputRewritesAnnexB(const std::shared_ptr<VLTrackReaderOutput> &output)
{
    return std::dynamic_pointer_cast<VLTrackReaderH264Output>(output)
        || std::dynamic_pointer_cast<VLTrackReaderH264DecoderOutput>(output);
}

// A record has its own layout; its units are turned back into a start-code
// stream so that the record is rebuilt with the arrays marked complete.
QByteArray annexBParameterSets(const QByteArray &configuration)
{
    // The first byte tells the two forms apart: an hvcC record starts with version 1, while a
    // start-code stream starts with 0, as in 00 00 00 01. A record that cannot be split is
    // returned as it came.
    if (configuration.isEmpty() || configuration.at(0) != 1)
        return configuration;
    const auto units = VLHEVCDecoderConfiguration::units(reinterpret_cast<const uint8_t *>(configuration.constData()),
                                                         size_t(configuration.size()));
    if (!units)
        return configuration;
    QByteArray stream;
    for (const QByteArray &unit : *units)
        stream += QByteArray("\x00\x00\x00\x01", 4) + unit;
    return stream;
}

} // namespace

VLMuxerRawH264Input::VLMuxerRawH264Input(std::shared_ptr<VLTrackReaderOutput> source, std::shared_ptr<VLTrack> destination)
    : VLMuxerChapterInput(std::move(source), std::move(destination))
{
    // The source track describes the bytes that will really arrive, so it is preferred; the
    // destination is consulted only when there is no source track.
    const VLTrack *configured = this->source() && this->source()->track() ? this->source()->track().get()
                                                                           : this->destination().get();
    if (configured && !readerOutputRewritesAnnexB(this->source())) {
        VLAnnexBSampleConverter converter(configured);
        if (converter.convertsSamples())
            m_converter = converter;
    }
}

VLMuxerRawH264Input::~VLMuxerRawH264Input() = default;

uint32_t VLMuxerRawH264Input::addH264Track(vl::mp4::File *file)
{
    auto *video = qobject_cast<VLVideoTrack *>(destination().get());
    file->setVideoProfileLevel(NoVideoProfileLevel);
    const uint32_t trackID = file->addH264VideoTrack(uint32_t(video->naturalTimeScale()), vl::mp4::invalidDuration,
                                                     uint16_t(video->width()), uint16_t(video->height()), video->profile(),
                                                     video->profile_compat(), video->level(), FourByteLengths);
    if (!trackID)
        return 0;
    // avcC stores each parameter set behind a 16-bit length, so a set is cut to at most 65535
    // bytes.
    for (const QByteArray &sps : video->sps())
        file->addH264SequenceParameterSet(trackID, sps.left(0xFFFF));
    for (const QByteArray &pps : video->pps())
        file->addH264PictureParameterSet(trackID, pps.left(0xFFFF));
    return trackID;
}

uint32_t VLMuxerRawH264Input::addHEVCTrack(vl::mp4::File *file)
{
    auto *video = qobject_cast<VLVideoTrack *>(destination().get());
    const uint32_t trackID = file->addHEVCVideoTrack(uint32_t(video->naturalTimeScale()), vl::mp4::invalidDuration,
                                                     uint16_t(video->width()), uint16_t(video->height()));
    if (!trackID || video->extradata().isEmpty())
        return trackID;
    const QByteArray parameterSets = annexBParameterSets(video->extradata());
    const auto record = VLHEVCDecoderConfiguration::build(reinterpret_cast<const uint8_t *>(parameterSets.constData()),
                                                          size_t(parameterSets.size()), true);
    // The rebuilt record replaces the destination's extradata, and that extradata is what goes
    // into hvcC below. When the rebuild fails, the configuration is written as it was and the
    // track is kept.
    if (record)
        video->setExtradata(*record);
    else
        VLMEDIA_LOG_WARN("Failed to modifiy extradata: %d", -1);
    file->setTrackBytesProperty(trackID, QStringLiteral("mdia.minf.stbl.stsd.hvc1.hvcC.content"), video->extradata());
    return trackID;
}

bool VLMuxerRawH264Input::initWritingToFileHandle(vl::mp4::File *file, VLError *error)
{
    auto *video = qobject_cast<VLVideoTrack *>(destination().get());
    uint32_t trackID = 0;
    // Without a file or a video destination the id stays 0, and adoptCreatedTrack turns that into
    // the failure. Past that check, video is known to be non-null.
    if (file && video)
        trackID = video->codec_id() == AV_CODEC_ID_HEVC ? addHEVCTrack(file) : addH264Track(file);
    if (!adoptCreatedTrack(trackID, error))
        return false;
    // A failure here is only logged, through its own error object, so the caller's error stays
    // untouched and the start goes on.
    VLError writerError;
    if (!video->writeToFile(file, &writerError))
        VLMEDIA_LOG_WARN("Failed to write track properties: %@", writerError);
    return VLMuxerChapterInput::initWritingToFileHandle(file, error);
}

void VLMuxerRawH264Input::processSample(const VLSampleBufferRef &sample)
{
    if (!sample) {
        VLMuxerChapterInput::processSample(sample);
        return;
    }
    // The offset must be set before the sample goes on to the base; later samples leave a valid
    // offset alone.
    if (!offset().isValid())
        setOffset(sample->decodeTimeStamp());
    VLMuxerChapterInput::processSample(m_converter ? m_converter->convert(sample) : sample);
}
