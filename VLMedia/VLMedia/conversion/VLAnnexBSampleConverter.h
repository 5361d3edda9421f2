#pragma once

#include <VLMedia/platform/VLSampleBuffer.h>

#include <QByteArray>

class VLTrack;

// Rewrites the samples of an H.264 or HEVC track stored as an Annex B byte
// stream (units behind 00 00 01 or 00 00 00 01 start codes) into the
// four-byte length-prefixed form MP4 stores.
//
// The form is decided once per track from its source configuration, never
// from the bytes of a sample: a length-prefixed sample whose first unit is
// 256 to 511 bytes long begins with 00 00 01 too. A track configured with an
// avcC/hvcC record (Matroska, MP4) is length-prefixed and left alone; a track
// configured with parameter sets in start-code form or without configuration
// (MPEG-TS, raw .h264/.hevc, AVI, Matroska VfW) is an Annex B stream.
//
// Stateless after construction; usable from any one thread at a time.
class VLAnnexBSampleConverter {
public:
    explicit VLAnnexBSampleConverter(const VLTrack *source);
    // For a codec id and its configuration bytes.
    VLAnnexBSampleConverter(int codecId, const QByteArray &configuration);

    static bool isAnnexBConfiguration(int codecId, const QByteArray &configuration);

    bool convertsSamples() const { return m_annexB; }

    // The sample in length-prefixed form: a new buffer with the same timing,
    // output presentation time, format description and attachments. The
    // sample itself when the track is not Annex B or the sample holds no
    // start code.
    VLSampleBufferRef convert(const VLSampleBufferRef &sample) const;

private:
    bool m_annexB = false;
};
