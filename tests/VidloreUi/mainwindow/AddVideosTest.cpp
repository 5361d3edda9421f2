#include "UiTestSupport.h"

#include "ui/mainwindow/VLFileChooser.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"

#include <QPushButton>

using uitest::VideoListFixture;
using Command = VLMainWindowController::Command;

namespace {

// Keeps the request open until the test answers it.
class FakeVideoChooser : public VLFileChooser {
public:
    void chooseFilesAndFolders(QWidget *parent, const QStringList &extensions, Completion done) override
    {
        asked = parent;
        offered = extensions;
        pending = std::move(done);
    }
    QWidget *asked = nullptr;
    QStringList offered;
    Completion pending;
};

} // namespace

class AddVideosTest : public VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        VLFileChooser::setShared(&chooser);
    }
    void TearDown() override
    {
        VLFileChooser::setShared(nullptr);
        VideoListFixture::TearDown();
    }
    FakeVideoChooser chooser;
};

TEST_F(AddVideosTest, ChosenFilesAndFoldersAreOpenedAndCancellingAddsNothing)
{
    VLMainWindowController window(controller.get());
    window.show();
    window.action(Command::Add)->trigger();
    ASSERT_TRUE(chooser.pending);
    EXPECT_EQ(chooser.asked, &window) << "on the main window";
    EXPECT_TRUE(chooser.offered.contains(QStringLiteral("mp4")));
    window.updateActions();
    EXPECT_FALSE(window.action(Command::Add)->isEnabled()) << "one open panel at a time";

    chooser.pending({});
    window.updateActions();
    EXPECT_TRUE(window.action(Command::Add)->isEnabled());
    EXPECT_FALSE(window.mainViewController()->addButton()->isDown());
    controller->waitUntilIdle();
    EXPECT_EQ(controller->model()->rowCount(), 0);

    // A folder goes to the controller as it is, which finds the videos in it.
    QDir().mkpath(dir.path(QStringLiteral("folder")));
    ASSERT_TRUE(QFile::copy(uitest::sampleMovie(), dir.path(QStringLiteral("folder/inside.mp4"))));
    window.mainViewController()->addButton()->click();
    ASSERT_TRUE(chooser.pending);
    chooser.pending({QUrl::fromLocalFile(dir.path(QStringLiteral("folder"))),
                     QUrl::fromLocalFile(copyOfSample(QStringLiteral("single.mp4")))});
    controller->waitUntilIdle();
    EXPECT_EQ(controller->model()->rowCount(), 2);
    vltest::waitFor(QStringLiteral("std::all_of(all.cbegin(), all.cend(), [](const auto &v) { return v->isEditable()"), [&] {
        const auto all = controller->videos();
        return std::all_of(all.cbegin(), all.cend(), [](const auto &v) { return v->isEditable(); });
    });
}
