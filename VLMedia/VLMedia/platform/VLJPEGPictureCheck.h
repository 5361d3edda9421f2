#pragma once

#include <QByteArrayView>
#include <QSize>
#include <QString>

#include <cstdint>

// The structure of a JPEG picture from outside, checked before a decoder sees
// it: its segments lie inside the data, a frame header gives its size before
// the first scan, and its scans are few enough and do little enough work. A
// decoder goes over every block of a scan's components for each scan,
// however little data the scan holds, so a hundred nearly empty scans in a
// few hundred kilobytes cost seconds at every decode.
class VLJPEGPictureCheck {
public:
    // More scans than any encoder writes (a progressive picture has about ten).
    static constexpr int MaximumScans = 100;
    // How often the scans together may go over each block of the frame: a
    // progressive picture's own scans go over each about four to six times,
    // a sequential one once.
    static constexpr int MaximumPasses = 16;

    static bool hasSignature(QByteArrayView data);

    // How the data is read. A picture: as picture readers read one, from its
    // start-of-image marker, segment by segment. A decoder's packet: as
    // FFmpeg's Motion JPEG decoder reads it, which looks for markers in the
    // bytes wherever the packet starts, with or without a start-of-image
    // marker, and after what it understood of a segment rather than after
    // the length the segment declares; so every marker in the bytes counts,
    // and a scan is one wherever it lies.
    enum class Reading { Picture, DecoderPacket };

    explicit VLJPEGPictureCheck(QByteArrayView data, Reading reading = Reading::Picture);

    // Empty when the structure is sound; otherwise why not.
    QString problem() const { return m_problem; }
    QSize size() const { return m_size; }
    // Whether the problem is the scans' work (too many scans, or passes over
    // the frame), the one a decoder cannot be stopped in.
    bool exceedsScanBound() const { return m_exceedsScanBound; }
    // The bytes of the decoded picture and, for a picture of several scans,
    // of the decoder's coefficients of the whole frame.
    int64_t decodedBytes() const;

private:
    struct Component {
        int id = 0;
        int horizontal = 1; // sampling factors
        int vertical = 1;
    };

    bool countPacketMarker(uchar marker, qsizetype at);
    // The problems found once every segment is read.
    void finish();
    bool readFrameHeader(qsizetype at, qsizetype length);
    // The blocks a scan goes over, from its header.
    int64_t scanBlocks(qsizetype at, qsizetype length) const;
    int64_t componentBlocks(const Component &component) const;
    qsizetype skipScanData(qsizetype at) const;

    QByteArrayView m_data;
    QString m_problem;
    QSize m_size;
    int m_components = 0;
    Component m_frameComponents[4];
    int m_scans = 0;
    int64_t m_scanBlocks = 0;
    bool m_progressive = false;
    bool m_exceedsScanBound = false;
};
