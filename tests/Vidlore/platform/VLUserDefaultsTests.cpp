/*
 * Checks a settings store that layers registered defaults under values kept in an INI file. Each
 * test gets its own temporary directory; the store opens the file through a factory, and the tests
 * look at the same path with a second QSettings to tell a stored value from a registered one.
 * Reads fall back from the file to the defaults and then to an empty or zero value.
 */
#include "base/platform/VLUserDefaults.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class UserDefaultsTest : public testing::Test {
protected:
    // A new QSettings on each call, returned without a copy since QSettings cannot be copied.
    // Objects on the same path within one process see each other's changes at once, so no sync is
    // needed between a store and a check.
    QSettings file() const { return QSettings(m_path, QSettings::IniFormat); }

    QTemporaryDir m_directory;
    // Built from m_directory, so it has to stay declared after it; the lambda below reads it
    // whenever the store opens the file.
    QString m_path = m_directory.filePath(QStringLiteral("Vidlore.conf"));
    VLUserDefaults m_defaults{[this] { return std::make_unique<QSettings>(m_path, QSettings::IniFormat); }};
};

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilAValueIsStoredAndAreNeverWritten)
{
    m_defaults.registerDefaults({{QStringLiteral("VLVideoPreset"), QStringLiteral("VLPresetPassthrough")},
                                 {QStringLiteral("VLVideoOptimize"), false}});
    EXPECT_EQ(m_defaults.stringForKey(QStringLiteral("VLVideoPreset")), QStringLiteral("VLPresetPassthrough"));
    EXPECT_FALSE(file().contains(QStringLiteral("VLVideoPreset")));

    m_defaults.setObject(QStringLiteral("Custom-1"), QStringLiteral("VLVideoPreset"));
    EXPECT_EQ(m_defaults.stringForKey(QStringLiteral("VLVideoPreset")), QStringLiteral("Custom-1"));
    EXPECT_EQ(file().value(QStringLiteral("VLVideoPreset")).toString(), QStringLiteral("Custom-1"));

    m_defaults.removeObjectForKey(QStringLiteral("VLVideoPreset"));
    EXPECT_EQ(m_defaults.stringForKey(QStringLiteral("VLVideoPreset")), QStringLiteral("VLPresetPassthrough"));
    m_defaults.setObject(QStringLiteral("x"), QStringLiteral("VLVideoPreset"));
    // An invalid QVariant removes the stored value instead of storing an empty one.
    m_defaults.setObject(QVariant(), QStringLiteral("VLVideoPreset"));
    EXPECT_FALSE(m_defaults.hasStoredObjectForKey(QStringLiteral("VLVideoPreset")));

    // Nothing registered ever reaches the file.
    EXPECT_FALSE(file().allKeys().contains(QStringLiteral("VLVideoOptimize")));
    EXPECT_FALSE(m_defaults.objectForKey(QStringLiteral("VLMissing")).isValid());
    EXPECT_EQ(m_defaults.integerForKey(QStringLiteral("VLMissing")), 0);
    EXPECT_EQ(m_defaults.stringForKey(QStringLiteral("VLMissing")), QString());
}

TEST_F(UserDefaultsTest, TypedReadsOfWhatTheFileHolds)
{
    // Values as a hand-edited or older settings file holds them: all texts.
    struct Case {
        const char *text;
        bool asBool;
        qint64 asInteger;
    };
    // YES counts as 1 when read as an integer, and 2.9 is cut to 2 rather than rounded to 3.
    const Case cases[] = {
        {"true", true, 1}, {"false", false, 0}, {"YES", true, 1}, {"no", false, 0},
        {"1", true, 1},    {"0", false, 0},     {"42", true, 42}, {"2.9", true, 2},
    };
    {
        // The inner scope closes the file, so the text is on disk before the first read through
        // m_defaults.
        QFile ini(m_path);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        QByteArray body = "[General]\n";
        int i = 0;
        for (const Case &c : cases)
            body += "key" + QByteArray::number(i++) + "=" + c.text + "\n";
        ini.write(body);
    }
    int i = 0;
    for (const Case &c : cases) {
        const QString key = QStringLiteral("key%1").arg(i++);
        EXPECT_EQ(m_defaults.boolForKey(key), c.asBool) << c.text;
        EXPECT_EQ(m_defaults.integerForKey(key), c.asInteger) << c.text;
        EXPECT_EQ(m_defaults.stringForKey(key), QString::fromLatin1(c.text));
    }

    // Stored typed values come back as they were set.
    m_defaults.setObject(true, QStringLiteral("VLVideoAddToITunes"));
    m_defaults.setObject(qint64(7), QStringLiteral("VLLaunchCount"));
    EXPECT_TRUE(m_defaults.boolForKey(QStringLiteral("VLVideoAddToITunes")));
    EXPECT_EQ(m_defaults.integerForKey(QStringLiteral("VLLaunchCount")), 7);
    m_defaults.setObject(QVariantList{QByteArray("a")}, QStringLiteral("VLList"));
    EXPECT_EQ(m_defaults.stringForKey(QStringLiteral("VLList")), QString()) << "a list is no text";
}

} // namespace
