// Test entry point: a Qt application object for the classes that need one,
// and a settings folder of the run's own so that no user settings are read.
#include <VLMedia/platform/VLSettings.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(VLSettings::OrganizationName));
    QCoreApplication::setApplicationName(QStringLiteral("VidloreTests"));
    QCoreApplication app(argc, argv);
    QTemporaryDir settingsDirectory;
    VLSettings::setDirectory(settingsDirectory.path());
    return RUN_ALL_TESTS();
}
