#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QString>

#include <cstdint>

// The structure of a PNG picture from outside, checked before a decoder sees
// it: the signature, a sound header, every chunk inside the data up to the
// end chunk. The copy handed to the decoder keeps only the chunks drawing
// needs (no text, no unknown chunks: a text chunk may declare a length of a
// gigabyte, or inflate to one) and its image data must not inflate to more
// than the picture holds.
class VLPNGPictureCheck {
public:
    static bool hasSignature(QByteArrayView data);

    explicit VLPNGPictureCheck(QByteArrayView data);

    // Empty when the structure is sound; otherwise why not.
    QString problem() const { return m_problem; }
    QSize size() const { return m_size; }
    // The bytes of the decoded picture.
    int64_t decodedBytes() const;

    // The chunks drawing needs, in their order, with the image data checked
    // to inflate to no more than the picture's rows; empty with the problem
    // when the image data holds more, or is not a zlib stream.
    QByteArray drawableCopy(QString *problem) const;

private:
    int64_t rawImageBytes() const;

    QByteArrayView m_data;
    QString m_problem;
    QSize m_size;
    int m_bitDepth = 0;
    int m_colourType = 0;
    bool m_interlaced = false;
};
