#pragma once

#include <QByteArrayView>
#include <QSize>
#include <QString>

#include <cstdint>

// The structure of a JPEG picture from outside, checked before a decoder sees
// it: its segments lie inside the data, a frame header gives its size before
// the first scan, and it has few enough scans. A progressive picture is
// decoded once per scan over the whole frame, so thousands of nearly empty
// scans in a few kilobytes would cost minutes.
class VLJPEGPictureCheck {
public:
    // More scans than any encoder writes (a progressive picture has about ten).
    static constexpr int MaximumScans = 100;

    static bool hasSignature(QByteArrayView data);

    explicit VLJPEGPictureCheck(QByteArrayView data);

    // Empty when the structure is sound; otherwise why not.
    QString problem() const { return m_problem; }
    QSize size() const { return m_size; }
    // The bytes of the decoded picture and, for a picture of several scans,
    // of the decoder's coefficients of the whole frame.
    int64_t decodedBytes() const;

private:
    qsizetype skipScanData(qsizetype at) const;

    QByteArrayView m_data;
    QString m_problem;
    QSize m_size;
    int m_components = 0;
    int m_scans = 0;
    bool m_progressive = false;
};
