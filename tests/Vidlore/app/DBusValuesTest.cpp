// Conversions at the edge of the D-Bus surface.
#include "core/dbus/VLVideoAdaptor.h"
#include "core/dbus/VLVideoObjectRegistry.h"
#include "core/dbus/VLVidloreAdaptor.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUrl>

namespace {

TEST(DBusValuesTest, PathsMustBeAbsoluteOrFileURIs)
{
    // An empty path stands for a refused argument. Accepted ones come back as plain paths, with
    // "." and ".." resolved and percent escapes decoded. A file URI with a relative path is
    // refused like a bare relative path.
    const struct {
        const char *argument;
        const char *path;
    } cases[] = {
        {"/videos/Movie.mkv", "/videos/Movie.mkv"},
        {"/videos/../videos/./Movie.mkv", "/videos/Movie.mkv"},
        {"file:///videos/A%20B.mkv", "/videos/A B.mkv"},
        {"Movie.mkv", ""},
        {"", ""},
        {"http://example.com/Movie.mkv", ""},
        {"file:relative.mkv", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLVidloreAdaptor::localPath(QString::fromUtf8(c.argument)), QString::fromUtf8(c.path)) << c.argument;
}

TEST(DBusValuesTest, KeyPathValuesTakeTheDBusTypesTheSurfacePromises)
{
    // The date is in UTC, so the expected text ends in Z whatever the time zone of the machine.
    const QDateTime date(QDate(2024, 5, 17), QTime(12, 30), Qt::UTC);
    // Integers widen to 64 bits and keep their signedness, float becomes double, and dates and
    // URLs become strings. A null date and an invalid variant both give an empty string, so a
    // value is still there to send.
    const struct {
        const char *what;
        QVariant value;
        QVariant expected;
    } cases[] = {
        {"int", QVariant(int(7)), QVariant(qlonglong(7))},
        {"uint", QVariant(uint(7)), QVariant(qulonglong(7))},
        {"long", QVariant::fromValue<long>(-3), QVariant(qlonglong(-3))},
        {"float", QVariant(1.5f), QVariant(1.5)},
        {"date", QVariant(date), QVariant(QStringLiteral("2024-05-17T12:30:00Z"))},
        {"no date", QVariant(QDateTime()), QVariant(QString())},
        {"url", QVariant(QUrl::fromLocalFile(QStringLiteral("/a/b.m4v"))), QVariant(QStringLiteral("/a/b.m4v"))},
        {"list", QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}),
         QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})},
        {"invalid", QVariant(), QVariant(QString())},
    };
    for (const auto &c : cases) {
        const QVariant converted = VLVideoAdaptor::toDBus(c.value);
        // The types are compared on their own because QVariant's equality converts between numeric
        // types: an int 7 equals a qlonglong 7, and a missing conversion would go unnoticed.
        EXPECT_EQ(converted.metaType(), c.expected.metaType()) << c.what;
        EXPECT_EQ(converted, c.expected) << c.what;
    }
}

TEST(DBusValuesTest, VideoObjectPathsAreTheUIDWithoutDashes)
{
    // D-Bus allows only letters, digits and underscores in the elements of an object path, so the
    // dashes cannot stay.
    EXPECT_EQ(VLVideoObjectRegistry::pathForUID(QStringLiteral("A941EAC6-D6EE-4299-8FE4-10D68860677A")),
              QStringLiteral("/org/vidlore/Vidlore/Video/A941EAC6D6EE42998FE410D68860677A"));
    // Braces go as well, while the case of the letters is kept.
    EXPECT_EQ(VLVideoObjectRegistry::pathForUID(QStringLiteral("{a941eac6-d6ee}")),
              QStringLiteral("/org/vidlore/Vidlore/Video/a941eac6d6ee"));
}

} // namespace
