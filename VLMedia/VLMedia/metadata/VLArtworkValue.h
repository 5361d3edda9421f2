#pragma once

#include <QCborValue>
#include <QHashFunctions>
#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QSize>

#include <memory>

class VLArtworkImage;

// One artwork of a tag record: a picture that is there (made by the user, or
// kept as the bytes it came in: a cover read from a file, a picture restored
// from an archive), or an image that loads lazily (found online; its picture
// arrives later, if ever). A default artwork is neither: the empty slot that
// stands for "no current artwork" in front of the others. Cheap to copy; a
// copy shares the lazy image and the decoded picture. Any thread.
class VLArtworkValue {
public:
    VLArtworkValue() = default;
    // Implicit, so readers and callers that make pictures keep working.
    VLArtworkValue(const QImage &picture); // NOLINT(google-explicit-constructor)
    explicit VLArtworkValue(std::shared_ptr<VLArtworkImage> image);
    // A picture from outside kept as its bytes: checked now without decoding
    // (VLPictureDecoder::inspect), decoded when it is first asked for. The
    // empty slot, with the reason, when the check refuses the bytes.
    static VLArtworkValue fromEncodedData(const QByteArray &data, QString *problem = nullptr);

    // Neither picture nor lazy image (a null picture counts as none).
    bool isNull() const { return !m_lazy && !m_encoded && m_picture.isNull(); }
    bool isLazy() const { return bool(m_lazy); }
    // The picture is there and can be drawn (for one kept as bytes: its
    // bytes passed the check).
    bool isValid() const;
    // The picture; for a lazy image null until it has arrived, for one kept
    // as bytes decoded on the first call (null when it does not decode).
    QImage image() const;
    // The picture's size, without decoding one kept as bytes.
    QSize size() const;
    std::shared_ptr<VLArtworkImage> lazyImage() const { return m_lazy; }
    // The bytes of a picture kept as it came, and their format ("png",
    // "jpeg"...); empty for the other kinds.
    QByteArray encodedData() const;
    QByteArray encodedFormat() const;

    // Pictures are equal by their pixels (by their bytes when both are kept
    // as the same bytes), lazy images by VLArtworkImage::isEqual; a picture
    // never equals a lazy image.
    bool operator==(const VLArtworkValue &other) const;
    size_t hash() const;

    // The archive form: the empty slot as null, a picture as PNG bytes (one
    // kept as bytes as those bytes), a lazy image as its archive map.
    // Undefined when the picture cannot be encoded.
    QCborValue archived() const;
    // Reads what archived() wrote; pictures come back kept as their bytes. A
    // lazy image whose class has no factory is kept as it was archived, so
    // the next archive still holds it.
    static VLArtworkValue fromArchived(const QCborValue &value);

private:
    struct EncodedPicture;

    QImage m_picture;
    std::shared_ptr<VLArtworkImage> m_lazy;
    std::shared_ptr<EncodedPicture> m_encoded;
};

inline size_t qHash(const VLArtworkValue &artwork, size_t seed = 0) { return qHashMulti(seed, artwork.hash()); }

Q_DECLARE_METATYPE(VLArtworkValue)
