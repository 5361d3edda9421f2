// The record's artworks: pictures and lazily loading images side by side.
#include "PictureFixtures.h"
#include "TestSupport.h"

#include <VLMedia/VLArtworkImage.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/metadata/VLArtworkEncoder.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/platform/VLArchive.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCborArray>

#include <gtest/gtest.h>

namespace {

// Written into the archive by archived() and looked up again when it is read, so the registration
// must use the same name.
const QString kLazyClass = QStringLiteral("TestLazyArtwork");

// An image found somewhere else whose picture arrives when the test says so;
// equal to another of its kind by address.
class LazyImage : public VLArtworkImage {
public:
    explicit LazyImage(QString address) : m_address(std::move(address)) {}
    // Follows the picture alone: false until arrive() brings one that is not null.
    bool isValid() const override { return !m_picture.isNull(); }
    QImage image() const override { return m_picture; }
    // Looks at the address only, so a waiting image equals an arrived one of the same address. An
    // image of another class fails the cast and is unequal.
    bool isEqual(const VLArtworkImage &other) const override
    {
        const auto *lazy = dynamic_cast<const LazyImage *>(&other);
        return lazy && lazy->m_address == m_address;
    }
    // Must use no more than isEqual() compares; hashing the picture too would give equal images
    // different hashes.
    size_t hash() const override { return qHash(m_address); }
    // Leaves the picture out, so an image restored from an archive waits again even if this one
    // had arrived.
    QCborMap archived() const override
    {
        return {{QStringLiteral("class"), kLazyClass}, {QStringLiteral("url"), m_address}};
    }
    void arrive(const QImage &picture) { m_picture = picture; }

private:
    QString m_address;
    QImage m_picture;
};

// A new QImage holds uninitialised pixels; the fill makes them all equal, which the comparisons by
// pixels rely on.
QImage picture(Qt::GlobalColor colour, int width = 4, int height = 3)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Without a second argument the picture stays null and the image counts as not arrived.
std::shared_ptr<LazyImage> lazy(const QString &address, const QImage &arrived = {})
{
    auto image = std::make_shared<LazyImage>(address);
    image->arrive(arrived);
    return image;
}

// Registers the test's lazy class for one test.
struct LazyClassRegistration {
    LazyClassRegistration()
    {
        // Restores the address only, the one thing besides the class name that archived() stores.
        VLArtworkImage::registerClass(kLazyClass, [](const QCborMap &map) {
            return std::make_shared<LazyImage>(map.value(QStringLiteral("url")).toString());
        });
    }
    // Replaces the maker with an empty one, so a test that needs the class to be unknown does not
    // depend on which tests ran before it.
    ~LazyClassRegistration() { VLArtworkImage::registerClass(kLazyClass, {}); }
};

TEST(Artwork, PicturesAndLazyImagesAnswerAlike)
{
    // Kept in a variable, unlike the other lazy image, because its picture arrives after the table
    // has been checked.
    const auto waiting = lazy(QStringLiteral("a"));
    // Null and valid are not opposites: a lazy image that has not arrived is neither, since the
    // slot is taken but there is nothing to draw. Its size is then 0 x 0, like that of an empty
    // slot.
    const struct {
        const char *what;
        VLArtworkValue artwork;
        bool null, valid, lazy;
        QSize size;
    } cases[] = {
        {"empty slot", VLArtworkValue(), true, false, false, {0, 0}},
        {"null picture", VLArtworkValue(QImage()), true, false, false, {0, 0}},
        {"picture", VLArtworkValue(picture(Qt::red)), false, true, false, {4, 3}},
        {"lazy, not arrived", VLArtworkValue(waiting), false, false, true, {0, 0}},
        {"lazy, arrived", VLArtworkValue(lazy(QStringLiteral("b"), picture(Qt::blue, 5, 5))), false, true, true, {5, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.artwork.isNull(), c.null);
        EXPECT_EQ(c.artwork.isValid(), c.valid);
        EXPECT_EQ(c.artwork.isLazy(), c.lazy);
        EXPECT_EQ(c.artwork.image().size(), c.size);
    }

    // A copy shares the lazy image: the picture shows in every copy once it arrives.
    const VLArtworkValue copy = VLArtworkValue(waiting);
    waiting->arrive(picture(Qt::green));
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.image().pixelColor(0, 0), QColor(Qt::green));
}

TEST(Artwork, EqualityByPixelsOrByTheLazyImage)
{
    const QImage red = picture(Qt::red);
    // The copy() calls make separate pixel data, so equality cannot come from two images sharing
    // one buffer. A picture and a lazy image stay unequal even with the same pixels, because the
    // lazy one is known by its address.
    const struct {
        const char *what;
        VLArtworkValue a, b;
        bool equal;
    } cases[] = {
        {"pictures with equal pixels", VLArtworkValue(red), VLArtworkValue(red.copy()), true},
        {"pictures of other pixels", VLArtworkValue(red), VLArtworkValue(picture(Qt::blue)), false},
        {"lazy images of one address, not arrived", VLArtworkValue(lazy(QStringLiteral("x"))), VLArtworkValue(lazy(QStringLiteral("x"))), true},
        {"lazy images of two addresses", VLArtworkValue(lazy(QStringLiteral("x"))), VLArtworkValue(lazy(QStringLiteral("y"))), false},
        {"a picture and a lazy image with that picture", VLArtworkValue(red), VLArtworkValue(lazy(QStringLiteral("x"), red)), false},
        {"two empty slots", VLArtworkValue(), VLArtworkValue(QImage()), true},
        {"an empty slot and a lazy image", VLArtworkValue(), VLArtworkValue(lazy(QStringLiteral("x"))), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Checked both ways round, as the two sides may be of different kinds.
        EXPECT_EQ(c.b == c.a, c.equal);
        if (c.equal) {
            // Only equal values must share a hash; unequal ones may collide, so nothing is asked
            // of them.
            EXPECT_EQ(qHash(c.a), qHash(c.b));
        }
    }

    // Setting the current artwork finds an equal one already in the list.
    VLMetaData record;
    record.setArtworks(VLArtworkList{VLArtworkValue(lazy(QStringLiteral("x"))), red});
    // The list is [lazy x, red] before this call and [red, lazy x] after it: the equal picture
    // moves to the front and is not added a second time, so the size stays 2.
    record.setArtwork(red.copy());
    ASSERT_EQ(record.artworks()->size(), 2);
    EXPECT_EQ(record.artworks()->at(0), VLArtworkValue(red));
    EXPECT_TRUE(record.artworks()->at(1).isLazy());
}

TEST(Artwork, TheRecordsArchiveKeepsPicturesAndLazyImages)
{
    // Must exist before the archive is read, since that is when the class name is turned into a
    // LazyImage.
    const LazyClassRegistration registration;
    const QImage red = picture(Qt::red);
    VLMetaData record;
    record.setArtworks(VLArtworkList{VLArtworkValue(), red, VLArtworkValue(lazy(QStringLiteral("https://images.test/p.jpg")))});
    // The current artwork is the first one's picture: none while it has not arrived.
    VLMetaData lazyFirst;
    // The red picture in second place does not step in for the waiting first one.
    lazyFirst.setArtworks(VLArtworkList{VLArtworkValue(lazy(QStringLiteral("x"))), red});
    EXPECT_TRUE(lazyFirst.artwork().isNull());

    // Goes through the serialised bytes, so the checks below see only what the stored form
    // carries.
    const auto decoded = VLMetaData::fromArchive(VLArchive::fromData(record.archive().toData()));
    ASSERT_TRUE(decoded->artworks());
    const VLArtworkList artworks = *decoded->artworks();
    ASSERT_EQ(artworks.size(), 3);
    EXPECT_TRUE(artworks.at(0).isNull());
    EXPECT_EQ(artworks.at(1), VLArtworkValue(red));
    ASSERT_TRUE(artworks.at(2).isLazy());
    // The cast proves that the registered maker built this entry; being lazy alone would not, as
    // entries of unknown classes are lazy too.
    EXPECT_NE(std::dynamic_pointer_cast<LazyImage>(artworks.at(2).lazyImage()), nullptr);
    EXPECT_EQ(artworks.at(2), VLArtworkValue(lazy(QStringLiteral("https://images.test/p.jpg"))));
}

TEST(Artwork, OlderArchivesAndUnknownClassesStillLoad)
{
    // An archive from before lazy images: PNG bytes and nulls.
    VLArchive old(QStringLiteral("VLMetaData"), 1);
    // The three entries are a null, a readable PNG and bytes that are no picture. The last becomes
    // an empty slot instead of being dropped, so the list keeps its length of 3 and the positions
    // stay the same.
    old.setArray(QStringLiteral("artworks"),
                 QCborArray{QCborValue(QCborValue::Null), VLArtworkEncoder::pngData(picture(Qt::blue, 6, 2), false), QByteArray("not a picture")});
    const auto fromOld = VLMetaData::fromArchive(VLArchive::fromData(old.toData()));
    ASSERT_TRUE(fromOld->artworks());
    ASSERT_EQ(fromOld->artworks()->size(), 3);
    EXPECT_TRUE(fromOld->artworks()->at(0).isNull());
    EXPECT_EQ(fromOld->artworks()->at(1).image().size(), QSize(6, 2));
    EXPECT_TRUE(fromOld->artworks()->at(2).isNull());

    // Without the lazy image's class (a tool reading the application's
    // records) the entry stays in the list and in the next archive.
    VLMetaData record;
    // No registration exists yet at this point, so the first reading meets a class name it cannot
    // resolve.
    record.setArtworks(VLArtworkList{VLArtworkValue(lazy(QStringLiteral("kept")))});
    const auto unresolved = VLMetaData::fromArchive(VLArchive::fromData(record.archive().toData()));
    ASSERT_EQ(unresolved->artworks()->size(), 1);
    EXPECT_FALSE(unresolved->artworks()->first().isValid());
    EXPECT_TRUE(unresolved->artworks()->first().isLazy());
    // Declared only now on purpose: the first reading had to fail to resolve the class, while the
    // second must succeed.
    const LazyClassRegistration registration;
    // Reads the archive written by the unresolved record. Finding the address "kept" in it shows
    // that the unknown entry was passed on with its content.
    const auto again = VLMetaData::fromArchive(VLArchive::fromData(unresolved->archive().toData()));
    ASSERT_EQ(again->artworks()->size(), 1);
    EXPECT_EQ(again->artworks()->first(), VLArtworkValue(lazy(QStringLiteral("kept"))));
}

// The MP4 writer takes the first artwork only once its picture is there; one
// that has not arrived leaves the file's covers alone.
TEST(Artwork, TheMP4WriterTakesOnlyAPictureThatIsThere)
{
    const vltest::TempDir dir;
    const QString source = dir.path(QStringLiteral("source.m4v"));
    const QString cover = dir.path(QStringLiteral("cover.png"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10", "-t", "0.2", "-c:v", "mpeg4", "-f", "mp4", source}));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "color=green:size=8x8", "-frames:v", "1", cover}));
    // Gives the source the same cover twice. The count then tells the outcomes apart: 2 means
    // untouched, 1 replaced and 0 removed.
    const QString tagScript = QStringLiteral("import sys,mutagen.mp4\n"
                                             "f=mutagen.mp4.MP4(sys.argv[1])\n"
                                             "f.tags['covr']=[mutagen.mp4.MP4Cover(open(sys.argv[2],'rb').read())]*2\n"
                                             "f.save()\n");
    // A file without the covr tag counts as 0, because get() falls back to an empty list.
    const QString countScript = QStringLiteral("import sys,mutagen.mp4\n"
                                               "print(len(mutagen.mp4.MP4(sys.argv[1]).tags.get('covr',[])))\n");
    ASSERT_EQ(vltest::run(QStringLiteral("/usr/bin/python3"), {"-c", tagScript, source, cover}).exitCode, 0);

    // Only the first entry decides. In the third case the writer does not go on to the red picture
    // behind the waiting image, so both old covers stay. An empty slot in front, in contrast,
    // removes the covers although a picture follows it.
    const struct {
        const char *what;
        VLArtworkList artworks;
        int covers;
    } cases[] = {
        {"a picture", VLArtworkList{picture(Qt::red)}, 1},
        {"a lazy image that arrived", VLArtworkList{VLArtworkValue(lazy(QStringLiteral("a"), picture(Qt::red)))}, 1},
        {"a lazy image not arrived", VLArtworkList{VLArtworkValue(lazy(QStringLiteral("a"))), picture(Qt::red)}, 2},
        {"the empty slot first", VLArtworkList{VLArtworkValue(), picture(Qt::red)}, 0},
        {"no artworks", VLArtworkList{}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString movie = dir.path(QStringLiteral("movie.m4v"));
        // QFile::copy() does not overwrite, so the movie of the previous case has to go first.
        QFile::remove(movie);
        ASSERT_TRUE(QFile::copy(source, movie));
        const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(movie);
        ASSERT_TRUE(file);
        VLMetaData record;
        record.setArtworks(c.artworks);
        record.writeToFile(file.get());
        // The count is taken by another process reading the file from disk, so the file is closed
        // before that.
        ASSERT_TRUE(file->close());
        const vltest::ProcessResult count = vltest::run(QStringLiteral("/usr/bin/python3"), {"-c", countScript, movie});
        ASSERT_EQ(count.exitCode, 0) << count.err.toStdString();
        EXPECT_EQ(count.out.trimmed().toInt(), c.covers);
    }
}

// Pictures from files and archives stay the bytes they came in until they
// are drawn; the bytes are checked when the artwork is made.
TEST(Artwork, PicturesFromOutsideAreKeptAsTheirBytes)
{
    // Starts before any artwork is made, so the check further down that nothing was logged covers
    // the whole test.
    const vltest::LogCapture log;
    const QByteArray jpeg = vltest::jpegPicture(30, 20);
    const VLArtworkValue artwork = VLArtworkValue::fromEncodedData(jpeg);
    EXPECT_FALSE(artwork.isNull());
    EXPECT_TRUE(artwork.isValid());
    EXPECT_FALSE(artwork.isLazy());
    EXPECT_EQ(artwork.size(), QSize(30, 20));
    EXPECT_EQ(artwork.encodedFormat(), "jpeg");

    // Archived as the same bytes, and restored as bytes again.
    EXPECT_EQ(artwork.archived().toByteArray(), jpeg);
    const VLArtworkValue restored = VLArtworkValue::fromArchived(artwork.archived());
    EXPECT_EQ(restored.encodedData(), jpeg);
    EXPECT_EQ(restored, artwork);
    // Equal to the picture it decodes to, hash included; never the empty slot.
    const VLArtworkValue decoded(artwork.image());
    // The JPEG is decoded once here, and the comparisons below use that result, so both sides have
    // the same pixels.
    EXPECT_EQ(decoded.image().size(), QSize(30, 20));
    EXPECT_EQ(artwork, decoded);
    // Bytes and decoded picture compare equal, so a hash over the encoded bytes alone would break
    // the rule that equal values hash alike.
    EXPECT_EQ(qHash(artwork), qHash(decoded));
    EXPECT_FALSE(artwork == VLArtworkValue());

    // Files take the bytes as they came, unless the forced square form pads the picture.
    VLMetaData record;
    record.setArtworks(VLArtworkList{artwork});
    QByteArray format;
    // An unpadded picture is handed out as the very bytes it came in, with their format in the
    // second argument.
    EXPECT_EQ(record.artworkKeptData(&format), jpeg);
    EXPECT_EQ(format, "jpeg");
    record.setVideoKind(VLVideoKindTVShow);
    record.setArtworkType(VLArtworkTypeSquareForced);
    // Padding makes a new picture, so there are no original bytes to hand out; the caller has to
    // use artworkData(), where the 30 x 20 picture comes back as a 30 x 30 PNG.
    EXPECT_TRUE(record.artworkKeptData(&format).isEmpty());
    EXPECT_EQ(QImage::fromData(record.artworkData(), "PNG").size(), QSize(30, 30));

    // Bytes the check refuses give the empty slot and the reason.
    QString problem;
    // The reason names the chunk that made the check refuse the data.
    EXPECT_TRUE(VLArtworkValue::fromEncodedData(vltest::pngWithGigabyteText(), &problem).isNull());
    EXPECT_TRUE(problem.contains(QLatin1String("tEXt"))) << problem.toStdString();

    // Damage the check cannot see shows when the picture is first drawn.
    const QByteArray broken = vltest::pngFile({vltest::pngHeader(4, 4), vltest::pngChunk("IDAT", "no zlib stream"), vltest::pngChunk("IEND", {})});
    const VLArtworkValue undecodable = VLArtworkValue::fromEncodedData(broken);
    ASSERT_FALSE(undecodable.isNull());
    EXPECT_EQ(undecodable.size(), QSize(4, 4));
    // Has to come before the image() call, which is what produces the message. It also shows that
    // size() answered without decoding.
    EXPECT_FALSE(log.contains(QStringLiteral("cannot be decoded")));
    EXPECT_TRUE(undecodable.image().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("An artwork's picture cannot be decoded: its image data is damaged")));
}

// A movie's covers are checked when it opens and decoded only when drawn or
// written; a JPEG cover is written back byte for byte.
TEST(Artwork, CoversOfAnOpenedMovieAreDecodedWhenDrawn)
{
    const vltest::TempDir dir;
    const QString movie = dir.path(QStringLiteral("covers.m4v"));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10", "-t", "0.2", "-c:v", "mpeg4", "-f", "mp4", movie}));
    const QByteArray jpeg = vltest::jpegPicture(30, 20);
    // Four covers go in and three come out: the second is refused by the check, so the others land
    // at 0, 1 and 2 with sizes 30 x 20, 3 x 2 and 4 x 4. The last one cannot be decoded but still
    // counts, since its header is readable.
    const QList<QByteArray> covers{
        jpeg,
        vltest::pngWithGigabyteText(),
        vltest::pngPicture(3, 2, Qt::red),
        vltest::pngFile({vltest::pngHeader(4, 4), vltest::pngChunk("IDAT", "no zlib stream"), vltest::pngChunk("IEND", {})}),
    };
    QStringList coverPaths;
    for (qsizetype i = 0; i < covers.size(); ++i) {
        coverPaths.append(dir.path(QStringLiteral("cover%1").arg(i)));
        // Closed at the end of each round, which writes the bytes out before the script opens the
        // files.
        QFile file(coverPaths.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(covers.at(i));
    }
    // Takes the covers in the order of the arguments, so their order in the movie is that of the
    // list above.
    const QString tagScript = QStringLiteral("import sys,mutagen.mp4\n"
                                             "f=mutagen.mp4.MP4(sys.argv[1])\n"
                                             "f.tags['covr']=[mutagen.mp4.MP4Cover(open(p,'rb').read()) for p in sys.argv[2:]]\n"
                                             "f.save()\n");
    ASSERT_EQ(vltest::run(QStringLiteral("/usr/bin/python3"), QStringList{"-c", tagScript, movie} + coverPaths).exitCode, 0);

    const vltest::LogCapture log;
    VLError error;
    const VLMovieRef opened = VLMovie::initWithURL(QUrl::fromLocalFile(movie), &error);
    ASSERT_TRUE(opened) << error.localizedDescription().toStdString();
    // A record without artworks gives an empty list, and the size check then fails cleanly.
    const VLArtworkList artworks = opened->metadata()->artworks().value_or(VLArtworkList());
    ASSERT_EQ(artworks.size(), 3);
    EXPECT_EQ(artworks.at(0).size(), QSize(30, 20));
    EXPECT_EQ(artworks.at(1).size(), QSize(3, 2));
    EXPECT_EQ(artworks.at(2).size(), QSize(4, 4));
    EXPECT_TRUE(log.contains(QStringLiteral("A cover picture of %1 is left out: its tEXt chunk declares").arg(movie)));
    EXPECT_FALSE(log.contains(QStringLiteral("cannot be decoded")));

    // The tool lists the covers the same way.
    const vltest::ProcessResult tags = vltest::runToolBounded({"tags", movie}, 400ll << 20, 30);
    ASSERT_EQ(tags.exitCode, 0) << tags.err.toStdString();
    // The exact array also pins the order, and the damaged 4 x 4 cover is listed by its header's
    // size.
    EXPECT_EQ(QJsonDocument::fromJson(tags.out).object().value("artworks").toArray(),
              (QJsonArray{QJsonObject{{"width", 30}, {"height", 20}}, QJsonObject{{"width", 3}, {"height", 2}},
                          QJsonObject{{"width", 4}, {"height", 4}}}));

    // Written back: the first cover, as it came.
    const std::unique_ptr<vl::mp4::File> file = vl::mp4::File::modify(movie);
    ASSERT_TRUE(file);
    opened->metadata()->writeToFile(file.get());
    ASSERT_TRUE(file->close());
    // Writes the number of covers as one byte, the format as another and then the cover itself,
    // through the binary buffer so that no text encoding alters the bytes.
    const QString readScript = QStringLiteral("import sys,mutagen.mp4\n"
                                              "c=mutagen.mp4.MP4(sys.argv[1]).tags['covr']\n"
                                              "sys.stdout.buffer.write(bytes([len(c), c[0].imageformat]) + bytes(c[0]))\n");
    const vltest::ProcessResult read = vltest::run(QStringLiteral("/usr/bin/python3"), {"-c", readScript, movie});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    // The length is given explicitly so that exactly two bytes are compared: 1 for the count and
    // 13, the JPEG format code in MP4 covers.
    EXPECT_EQ(read.out.left(2), QByteArray("\x01\x0d", 2)); // one cover, JPEG
    EXPECT_EQ(read.out.mid(2), jpeg);
    // Still no decoding message after opening, listing and writing, so the damaged cover was never
    // decoded on the way.
    EXPECT_FALSE(log.contains(QStringLiteral("cannot be decoded")));
}

} // namespace
