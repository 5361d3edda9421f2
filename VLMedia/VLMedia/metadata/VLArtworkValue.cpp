#include "VLArtworkValue.h"

#include "VLArtworkEncoder.h"

#include <VLMedia/VLArtworkImage.h>
#include <VLMedia/VLMedia.h>

#include <QCborMap>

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

bool VLArtworkValue::isValid() const
{
    return m_lazy ? m_lazy->isValid() : !m_picture.isNull();
}

QImage VLArtworkValue::image() const
{
    return m_lazy ? m_lazy->image() : m_picture;
}

bool VLArtworkValue::operator==(const VLArtworkValue &other) const
{
    if (bool(m_lazy) != bool(other.m_lazy))
        return false;
    if (m_lazy)
        return m_lazy == other.m_lazy || m_lazy->isEqual(*other.m_lazy);
    return m_picture == other.m_picture;
}

size_t VLArtworkValue::hash() const
{
    if (m_lazy)
        return m_lazy->hash();
    // Equal pictures have equal sizes.
    return m_picture.isNull() ? 0 : qHashMulti(1, m_picture.width(), m_picture.height());
}

QCborValue VLArtworkValue::archived() const
{
    if (m_lazy)
        return m_lazy->archived();
    if (m_picture.isNull())
        return QCborValue(QCborValue::Null);
    const QByteArray png = VLArtworkEncoder::pngData(m_picture, false);
    return png.isEmpty() ? QCborValue() : QCborValue(png);
}

VLArtworkValue VLArtworkValue::fromArchived(const QCborValue &value)
{
    if (value.isByteArray())
        return VLArtworkValue(QImage::fromData(value.toByteArray()));
    if (!value.isMap())
        return {};
    const QCborMap map = value.toMap();
    if (std::shared_ptr<VLArtworkImage> image = VLArtworkImage::fromArchive(map))
        return VLArtworkValue(std::move(image));
    VLMEDIA_LOG_WARN("The artwork of class %@ cannot be restored here; it is kept as archived",
                     map.value(QStringLiteral("class")).toString());
    return VLArtworkValue(std::make_shared<VLUnresolvedArtworkImage>(map));
}
