// Test entry point: a Qt application object for the classes that need one,
// a home of the run's own (HOME and the XDG folders, inherited by every
// program a test starts) and a settings folder of the run's own, so that no
// user settings are read and nothing reaches the account's Trash.
#include "TestSupport.h"

#include <VLMedia/platform/VLSettings.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#ifdef VL_TEST_WIDGETS
#include <QApplication>
#endif

#include <gtest/gtest.h>


namespace {

// Each test's waits share one deadline from its start.
class TestDeadlineListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { vltest::startTestDeadline(); }
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    vltest::useTemporaryHome(home.path());
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TestDeadlineListener);
    QCoreApplication::setOrganizationName(QString::fromLatin1(VLSettings::OrganizationName));
    QCoreApplication::setApplicationName(QStringLiteral("VidloreTests"));
#ifdef VL_TEST_WIDGETS
    // Widget tests paint off screen, also when ctest lists them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QTemporaryDir settingsDirectory;
    VLSettings::setDirectory(settingsDirectory.path());
    return RUN_ALL_TESTS();
}
