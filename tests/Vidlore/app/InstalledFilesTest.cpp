// The files the program installs for the desktop and the session bus.
#include "base/files/VLSupportedTypes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

namespace {

TEST(InstalledFilesTest, DesktopEntryIsDBusActivatableAndAnnouncesTheSupportedTypes)
{
    const QString path = QStringLiteral(VL_TEST_SOURCE_DIR "/../Sources/app/data/org.vidlore.Vidlore.desktop");
    QFile file(path);
    // Stops the test here, since an unread file would leave the map empty and fail the checks
    // below for the wrong reason.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << qPrintable(path);
    QMap<QString, QString> entry;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Each group header switches collecting on or off, so a key of the same name in another
        // group cannot replace this one's. Only the first '=' splits: "Exec=a b=c" gives "Exec"
        // and "a b=c".
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains(QLatin1Char('=')))
            entry.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("DBusActivatable")), QStringLiteral("true"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QStringLiteral("vidlore %F"));
    // Compared as whole text, so order and separators count too.
    EXPECT_EQ(entry.value(QStringLiteral("MimeType")), VLSupportedTypes::desktopMimeTypeValue());
}

} // namespace
