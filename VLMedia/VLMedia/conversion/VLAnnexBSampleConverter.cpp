/*
 * Decides once, from codec and configuration, whether a track holds Annex B samples, and rewrites
 * them if so. Both constructors store the answer of isAnnexBConfiguration() in m_annexB, and
 * convert() does nothing but hand samples through when it is false. A null track counts as not
 * Annex B.
 */
#include "VLAnnexBSampleConverter.h"

#include <VLMedia/VLTrack.h>
#include <VLMedia/bitstream/VLNALUnits.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

VLAnnexBSampleConverter::VLAnnexBSampleConverter(const VLTrack *source)
    : m_annexB(source && isAnnexBConfiguration(source->codec_id(), source->extradata()))
{
}

VLAnnexBSampleConverter::VLAnnexBSampleConverter(int codecId, const QByteArray &configuration)
    : m_annexB(isAnnexBConfiguration(codecId, configuration))
{
}

bool VLAnnexBSampleConverter::isAnnexBConfiguration(int codecId, const QByteArray &configuration)
{
    if (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_HEVC)
        return false;
    if (configuration.isEmpty())
        return true;
    // A configuration record starts with its version byte 1; parameter sets
    // in start-code form start with zeros.
    return VLNALUnits::startsWithStartCode(reinterpret_cast<const uint8_t *>(configuration.constData()),
                                           size_t(configuration.size()));
}

VLSampleBufferRef VLAnnexBSampleConverter::convert(const VLSampleBufferRef &sample) const
{
    if (!m_annexB || !sample || sample->data().isEmpty())
        return sample;
    const QByteArray &data = sample->data();
    QByteArray converted =
        VLNALUnits::annexBToLengthPrefixed(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    // Empty output means that no unit was found, so the sample goes on as it came.
    if (converted.isEmpty())
        return sample;
    VLSampleBufferRef result =
        VLSampleBuffer::create(std::move(converted), sample->timing(), sample->formatDescription(), sample->sampleCount());
    result->setOutputPresentationTimeStamp(sample->outputPresentationTimeStamp());
    // create() is not given the attachments, so they are carried over one by one. The local map
    // keeps both iterators on the same container.
    const QVariantMap attachments = sample->attachments();
    for (auto it = attachments.cbegin(); it != attachments.cend(); ++it)
        result->setAttachment(it.key(), it.value());
    return result;
}
