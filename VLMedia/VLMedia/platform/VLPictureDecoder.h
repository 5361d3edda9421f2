#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

// Decodes pictures that come from outside (cover art in files, artwork in
// saved lists and rule files, downloaded artwork, files the user drops) within
// bounds of time and memory. The format is told by the bytes, never by a
// name: PNG, JPEG, GIF, BMP and TIFF (where Qt reads it). PNG and JPEG are
// checked by their structure before any decoder sees them; every picture must
// fit, decoded, into MaximumDecodedBytes. What fails a check is refused
// without being decoded. Any thread.
class VLPictureDecoder {
public:
    // Larger data is refused unread.
    static constexpr int64_t MaximumDataSize = int64_t(64) << 20;
    // The decoded picture and the decoder's own frame buffers together; a
    // 3000 x 3000 cover takes 36 MiB, a 8000 x 8000 one 256 MiB.
    static constexpr int64_t MaximumDecodedBytes = int64_t(320) << 20;

    struct Header {
        QByteArray format; // "png", "jpeg", "gif", "bmp", "tiff"
        QSize size;
    };

    // What the header says, and whether the picture passes the checks that
    // need no decoding; nullopt, with the reason, when it does not.
    static std::optional<Header> inspect(QByteArrayView data, QString *problem = nullptr);
    // The picture; null, with the reason, when it is refused or does not decode.
    static QImage decode(const QByteArray &data, QString *problem = nullptr);
    // The picture in a regular file of at most MaximumDataSize bytes.
    static QImage decodeFile(const QString &path, QString *problem = nullptr);
};
