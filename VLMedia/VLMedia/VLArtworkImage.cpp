/*
 * Compares artwork pictures and restores archived ones through a table of factories keyed by class
 * name, which one mutex guards.
 */
#include "VLMedia/VLArtworkImage.h"

#include <QHash>
#include <QMap>

#include <mutex>

namespace {

std::mutex &factoriesMutex()
{
    static std::mutex mutex;
    return mutex;
}

QMap<QString, VLArtworkImage::Factory> &factories()
{
    static QMap<QString, VLArtworkImage::Factory> map;
    return map;
}

} // namespace

VLArtworkImage::~VLArtworkImage() = default;

bool VLArtworkImage::isEqual(const VLArtworkImage &other) const
{
    if (this == &other)
        return true;
    const QImage mine = image();
    // A picture that has not arrived equals nothing but its own object.
    return !mine.isNull() && mine == other.image();
}

size_t VLArtworkImage::hash() const
{
    // Equal pictures have equal sizes.
    const QImage picture = image();
    return picture.isNull() ? 0 : qHashMulti(0, picture.width(), picture.height());
}

void VLArtworkImage::registerClass(const QString &className, Factory factory)
{
    std::lock_guard lock(factoriesMutex());
    if (factory)
        factories().insert(className, std::move(factory));
    else
        factories().remove(className);
}

std::shared_ptr<VLArtworkImage> VLArtworkImage::fromArchive(const QCborMap &archived)
{
    Factory factory;
    {
        // The factory is copied under the lock and called after its release, so it may itself call
        // registerClass or fromArchive without deadlocking on the non-recursive mutex.
        std::lock_guard lock(factoriesMutex());
        factory = factories().value(archived.value(QStringLiteral("class")).toString());
    }
    return factory ? factory(archived) : nullptr;
}
