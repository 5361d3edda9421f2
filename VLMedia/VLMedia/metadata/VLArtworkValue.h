#pragma once

#include <QCborValue>
#include <QHashFunctions>
#include <QImage>
#include <QMetaType>

#include <memory>

class VLArtworkImage;

// One artwork of a tag record: a picture that is there (read from a file or
// made by the user), or an image that loads lazily (found online; its picture
// arrives later, if ever). A default artwork is neither: the empty slot that
// stands for "no current artwork" in front of the others. Cheap to copy; a
// copy shares the lazy image. Any thread.
class VLArtworkValue {
public:
    VLArtworkValue() = default;
    // Implicit, so readers and callers that make pictures keep working.
    VLArtworkValue(const QImage &picture); // NOLINT(google-explicit-constructor)
    explicit VLArtworkValue(std::shared_ptr<VLArtworkImage> image);

    // Neither picture nor lazy image (a null picture counts as none).
    bool isNull() const { return !m_lazy && m_picture.isNull(); }
    bool isLazy() const { return bool(m_lazy); }
    // The picture is there and can be drawn.
    bool isValid() const;
    // The picture; for a lazy image null until it has arrived.
    QImage image() const;
    std::shared_ptr<VLArtworkImage> lazyImage() const { return m_lazy; }

    // Pictures are equal by their pixels, lazy images by VLArtworkImage::isEqual;
    // a picture never equals a lazy image.
    bool operator==(const VLArtworkValue &other) const;
    size_t hash() const;

    // The archive form: the empty slot as null, a picture as PNG bytes, a lazy
    // image as its archive map. Undefined when the picture cannot be encoded.
    QCborValue archived() const;
    // Reads what archived() wrote (and the PNG bytes of older archives). A
    // lazy image whose class has no factory is kept as it was archived, so
    // the next archive still holds it.
    static VLArtworkValue fromArchived(const QCborValue &value);

private:
    QImage m_picture;
    std::shared_ptr<VLArtworkImage> m_lazy;
};

inline size_t qHash(const VLArtworkValue &artwork, size_t seed = 0) { return qHashMulti(seed, artwork.hash()); }

Q_DECLARE_METATYPE(VLArtworkValue)
