/*
 * Holds an artwork as a finished picture, as the encoded bytes it came in, or as a lazily loading
 * image, and tests for the lazy image first, then the bytes, then the picture. Bytes are inspected
 * on entry and decoded at the first request for pixels; copies share that decoded result.
 * Archiving returns kept bytes untouched, so restoring and archiving again needs no decoding.
 */
#include "VLArtworkValue.h"

#include "VLArtworkEncoder.h"

#include <VLMedia/VLArtworkImage.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLPictureDecoder.h>

#include <QCborMap>

#include <mutex>

// Held through a shared pointer, so copies of a value use one decode. Data, format and size are
// filled in before the value is handed out; the once flag guards only the decoded image.
struct VLArtworkValue::EncodedPicture {
    QByteArray data;
    QByteArray format;
    QSize size;
    std::once_flag decodeOnce;
    QImage decoded;

    QImage picture()
    {
        // Concurrent first callers wait here for the same decode. A failed decode also counts as
        // done: later calls return the null image without another attempt or warning.
        std::call_once(decodeOnce, [this] {
            QString problem;
            decoded = VLPictureDecoder::decode(data, &problem);
            if (decoded.isNull())
                VLMEDIA_LOG_WARN("An artwork's picture cannot be decoded: %@", problem);
        });
        return decoded;
    }
};

namespace {

// A lazy image restored where its class is not registered (a tool reading
// the application's records): never drawn, archived back unchanged.
class VLUnresolvedArtworkImage : public VLArtworkImage {
public:
    explicit VLUnresolvedArtworkImage(QCborMap archived) : m_archived(std::move(archived)) {}
    bool isValid() const override { return false; }
    QImage image() const override { return {}; }
    bool isEqual(const VLArtworkImage &other) const override
    {
        const auto *unresolved = dynamic_cast<const VLUnresolvedArtworkImage *>(&other);
        return unresolved && unresolved->m_archived == m_archived;
    }
    size_t hash() const override { return qHash(m_archived.toCborValue().toCbor()); }
    QCborMap archived() const override { return m_archived; }

private:
    const QCborMap m_archived;
};

} // namespace

VLArtworkValue::VLArtworkValue(const QImage &picture)
    : m_picture(picture)
{
}

VLArtworkValue::VLArtworkValue(std::shared_ptr<VLArtworkImage> image)
    : m_lazy(std::move(image))
{
}

VLArtworkValue VLArtworkValue::fromEncodedData(const QByteArray &data, QString *problem)
{
    const std::optional<VLPictureDecoder::Header> header = VLPictureDecoder::inspect(data, problem);
    if (!header)
        return {};
    VLArtworkValue artwork;
    artwork.m_encoded = std::make_shared<EncodedPicture>();
    artwork.m_encoded->data = data;
    artwork.m_encoded->format = header->format;
    artwork.m_encoded->size = header->size;
    return artwork;
}

bool VLArtworkValue::isValid() const
{
    // Kept bytes count as valid without a decode, so image() can still return null for a valid
    // artwork.
    return m_lazy ? m_lazy->isValid() : m_encoded || !m_picture.isNull();
}

QImage VLArtworkValue::image() const
{
    return m_lazy ? m_lazy->image() : m_encoded ? m_encoded->picture() : m_picture;
}

QSize VLArtworkValue::size() const
{
    // A lazy image whose picture has not arrived reports the size of a null image, 0 by 0.
    return m_encoded ? m_encoded->size : image().size();
}

QByteArray VLArtworkValue::encodedData() const
{
    return m_encoded ? m_encoded->data : QByteArray();
}

QByteArray VLArtworkValue::encodedFormat() const
{
    return m_encoded ? m_encoded->format : QByteArray();
}

bool VLArtworkValue::operator==(const VLArtworkValue &other) const
{
    if (bool(m_lazy) != bool(other.m_lazy))
        return false;
    if (m_lazy)
        return m_lazy == other.m_lazy || m_lazy->isEqual(*other.m_lazy);
    // The empty slot equals only itself; pictures kept as the same bytes are
    // equal without being decoded.
    if (isNull() || other.isNull())
        return isNull() && other.isNull();
    // The shared pointer is compared first, which spares copies of one artwork the byte
    // comparison. Different bytes may still hold the same pixels, so a mismatch falls through to
    // decoding.
    if (m_encoded && other.m_encoded && (m_encoded == other.m_encoded || m_encoded->data == other.m_encoded->data))
        return true;
    const QImage mine = image();
    // Two null images compare equal in Qt, so without the null test two different undecodable
    // pictures would count as the same artwork.
    return !mine.isNull() && mine == other.image();
}

size_t VLArtworkValue::hash() const
{
    if (m_lazy)
        return m_lazy->hash();
    // Equal pictures have equal sizes; the header gives those of a picture
    // kept as bytes.
    const QSize pictureSize = m_encoded ? m_encoded->size : m_picture.size();
    return isNull() ? 0 : qHashMulti(1, pictureSize.width(), pictureSize.height());
}

QCborValue VLArtworkValue::archived() const
{
    if (m_lazy)
        return m_lazy->archived();
    if (m_encoded)
        return QCborValue(m_encoded->data);
    if (m_picture.isNull())
        return QCborValue(QCborValue::Null);
    const QByteArray png = VLArtworkEncoder::pngData(m_picture, false);
    // A failed encoding gives undefined, because null already means the empty slot.
    return png.isEmpty() ? QCborValue() : QCborValue(png);
}

VLArtworkValue VLArtworkValue::fromArchived(const QCborValue &value)
{
    if (value.isByteArray()) {
        QString problem;
        const VLArtworkValue artwork = fromEncodedData(value.toByteArray(), &problem);
        if (artwork.isNull())
            VLMEDIA_LOG_WARN("An archived artwork is left out: %@", problem);
        return artwork;
    }
    // Null, undefined and other unexpected kinds all come back as the empty slot.
    if (!value.isMap())
        return {};
    const QCborMap map = value.toMap();
    if (std::shared_ptr<VLArtworkImage> image = VLArtworkImage::fromArchive(map))
        return VLArtworkValue(std::move(image));
    VLMEDIA_LOG_WARN("The artwork of class %@ cannot be restored here; it is kept as archived",
                     map.value(QStringLiteral("class")).toString());
    return VLArtworkValue(std::make_shared<VLUnresolvedArtworkImage>(map));
}
