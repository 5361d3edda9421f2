#include <VLMedia/platform/VLSettings.h>

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Writes the application domain's file the way another program would:
// a new file renamed over the old one, or the old one rewritten in place.
void writeFile(const QString &path, const QByteArray &text, bool replace)
{
    const QString target = replace ? path + QStringLiteral(".new") : path;
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    if (replace) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::rename(target, path));
    }
}

} // namespace

TEST(PlatformSettingsTest, CachedValuesFollowEveryKindOfChange)
{
    const QString saved = QFileInfo(VLSettings::applicationSettings()->fileName()).absolutePath();
    vltest::TempDir folder;
    VLSettings::setDirectory(folder.root());
    const QString path = VLSettings::applicationSettings()->fileName();
    const QString key = QStringLiteral("countryCode");
    EXPECT_EQ(VLSettings::applicationValue(key, QStringLiteral("US")).toString(), QStringLiteral("US"));

    // Writes of this process are seen at once, however quickly they follow.
    for (const QString &country : {QStringLiteral("FR"), QStringLiteral("GB"), QStringLiteral("IT")}) {
        VLSettings::applicationSettings()->setValue(key, country);
        EXPECT_EQ(VLSettings::applicationValue(key).toString(), country);
    }
    VLSettings::applicationSettings()->remove(key);
    EXPECT_FALSE(VLSettings::applicationValue(key).isValid());

    // Another program's file, replaced or rewritten in place. QSettings
    // itself tells files apart by size and modification time (to the
    // millisecond), so each edit here has a size of its own.
    const struct {
        const char *country;
        bool replace;
    } edits[] = {{"DE", true}, {"AT", true}, {"CH", false}, {"NL", false}};
    QByteArray padding;
    for (const auto &edit : edits) {
        padding += 'x';
        writeFile(path, "[General]\ncountryCode=" + QByteArray(edit.country) + "\nnote=" + padding + "\n", edit.replace);
        EXPECT_EQ(VLSettings::applicationValue(key).toString(), QString::fromLatin1(edit.country));
    }
    QFile::remove(path);
    EXPECT_FALSE(VLSettings::applicationValue(key).isValid());

    // Another folder is another domain file.
    vltest::TempDir other;
    VLSettings::setDirectory(other.root());
    writeFile(VLSettings::applicationSettings()->fileName(), "[General]\ncountryCode=SE\n", false);
    EXPECT_EQ(VLSettings::applicationValue(key).toString(), QStringLiteral("SE"));

    VLSettings::setDirectory(saved);
}
