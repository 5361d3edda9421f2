/*
 * Checks how artwork images compare and how they are restored from their archived form, using a
 * subclass whose picture the test hands over at a chosen moment. Equality and hash follow the
 * pictures present at the time of the call. Restoring goes by the "class" entry of the archived
 * map, which picks a factory from a registry shared by the whole program.
 */
#include <VLMedia/VLArtworkImage.h>

#include <gtest/gtest.h>

namespace {

// An image whose picture arrives when the test says so.
class LateImage : public VLArtworkImage {
public:
    explicit LateImage(QString name) : m_name(std::move(name)) {}
    bool isValid() const override { return !m_picture.isNull(); }
    QImage image() const override { return m_picture; }
    QCborMap archived() const override
    {
        return {{QStringLiteral("class"), QStringLiteral("LateImage")}, {QStringLiteral("name"), m_name}};
    }
    void arrive(const QImage &picture) { m_picture = picture; }
    QString name() const { return m_name; }

private:
    QString m_name;
    QImage m_picture;
};

QImage picture(QRgb colour)
{
    // A new QImage has undefined pixels, so fill is needed before two of them can compare equal.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(ArtworkImage, EqualOnlyOnceEqualPicturesHaveArrived)
{
    // The names differ, so the later equality can come only from the pictures.
    LateImage a(QStringLiteral("a"));
    LateImage b(QStringLiteral("b"));
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == b) << "nothing has arrived";
    EXPECT_EQ(a.hash(), 0u);

    a.arrive(picture(qRgb(1, 2, 3)));
    b.arrive(picture(qRgb(1, 2, 3)));
    EXPECT_TRUE(a.isValid());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    b.arrive(picture(qRgb(9, 9, 9)));
    EXPECT_FALSE(a == b);
}

TEST(ArtworkImage, TheArchiveFormIsRestoredByTheFactoryOfItsClass)
{
    const QCborMap archived = LateImage(QStringLiteral("poster")).archived();
    EXPECT_EQ(VLArtworkImage::fromArchive(archived), nullptr) << "no factory yet";

    VLArtworkImage::registerClass(QStringLiteral("LateImage"), [](const QCborMap &map) {
        return std::make_shared<LateImage>(map.value(QStringLiteral("name")).toString());
    });
    const auto restored = std::dynamic_pointer_cast<LateImage>(VLArtworkImage::fromArchive(archived));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->name(), QStringLiteral("poster"));
    EXPECT_EQ(VLArtworkImage::fromArchive({{QStringLiteral("class"), QStringLiteral("Unknown")}}), nullptr);

    // An empty function takes the factory out again, so the shared registry does not carry it into
    // other tests.
    VLArtworkImage::registerClass(QStringLiteral("LateImage"), {});
    EXPECT_EQ(VLArtworkImage::fromArchive(archived), nullptr);
}

} // namespace
