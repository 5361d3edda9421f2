#pragma once

#include <QByteArray>
#include <QImage>

// The PNG form of a record's artwork.
class VLArtworkEncoder {
public:
    // PNG bytes of the image, or empty when it cannot be encoded. With
    // padToSquare, a non-square image is centred on a transparent square whose
    // side is its larger dimension.
    static QByteArray pngData(const QImage &image, bool padToSquare);
};
