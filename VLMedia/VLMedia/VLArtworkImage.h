#pragma once

#include <QCborMap>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

// An artwork picture that may arrive after the record holding it was made:
// the application's online artwork loads on first demand. The framework asks
// only for what is here: whether the picture can be drawn, the picture (null
// until it has arrived), equality, and an archive form. A subclass names its
// archive form's class under "class" and registers a factory for it, so an
// archived record restores the same kind of image. Any thread.
class VLArtworkImage {
public:
    virtual ~VLArtworkImage();

    // The picture has arrived and can be drawn.
    virtual bool isValid() const = 0;
    // The picture; null while it has not arrived (or never will).
    virtual QImage image() const = 0;
    // Images are equal when they stand for the same picture; by default when
    // both pictures have arrived and are equal.
    virtual bool isEqual(const VLArtworkImage &other) const;
    virtual size_t hash() const;

    // The archive form: a map whose "class" names the registered factory.
    virtual QCborMap archived() const = 0;

    using Factory = std::function<std::shared_ptr<VLArtworkImage>(const QCborMap &archived)>;
    // Registers (or, with an empty factory, removes) the factory of a class.
    static void registerClass(const QString &className, Factory factory);
    // The image an archive form describes; null for a class without factory.
    static std::shared_ptr<VLArtworkImage> fromArchive(const QCborMap &archived);

    bool operator==(const VLArtworkImage &other) const { return isEqual(other); }
};
