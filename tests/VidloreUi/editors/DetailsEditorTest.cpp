/*
 * Checks the rows of the details editor against the selected videos: what a control shows for
 * none, one or two of them, what an edit writes back, and how a failed start becomes visible. Each
 * test goes through makeEditor(), which selects the rows first and then builds the editor on the
 * hub. Controls are found by the name of their row in the outline. Edits are read back from the
 * videos, and the state of the videos is read from the controls.
 */
#include "../mainwindow/UiTestSupport.h"

#include "VLUserPrompt.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/editors/details/VLDetailsViewController.h"
#include "ui/editors/details/VLPathControl.h"
#include "ui/grid/VLGridItemState.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLPresetsMenu.h"

#include <VLMedia/VLJob.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QTest>

class DetailsEditorTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        // The open groups are kept in the settings under this key. Forgetting it lets each test
        // begin as a first launch does, with "Details" closed.
        uitest::forgetSettings({VLOutlineView::expandedItemsKey(QStringLiteral("VLDetailsView"))});
        hub = std::make_unique<VLSelectionHub>(controller.get());
    }
    void TearDown() override
    {
        // The editor was given the hub and the hub the controller, so they go in the reverse of
        // that order.
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }
    void makeEditor(const QList<int> &rows)
    {
        // An empty list leaves nothing selected. Events run at the end so that work queued by
        // showing the editor is done before a test looks at its rows.
        select(rows);
        editor = std::make_unique<VLDetailsViewController>(hub.get());
        editor->resize(320, 500);
        editor->show();
        QCoreApplication::processEvents();
    }
    // qobject_cast gives null for a missing view as well as for one of another type, so a null
    // result can mean either.
    template <typename T>
    T *control(const QString &item) const
    {
        return qobject_cast<T *>(editor->outlineView()->valueViewForItem(item));
    }

    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLDetailsViewController> editor;
};

TEST_F(DetailsEditorTest, NothingSelectedDisablesEverything)
{
    makeEditor({});
    EXPECT_FALSE(editor->editable());
    // With no video, no file stands against an update, a rename or an encode, so all three are
    // true. They say nothing about whether there is something to edit; editable() does.
    EXPECT_TRUE(editor->fileUpdateable() && editor->fileRenamable() && editor->fileEncodeable());
    EXPECT_FALSE(editor->outlineView()->isItemExpanded(QStringLiteral("Details"))) << "closed on a first launch";
    auto *preset = control<VLPopUpButton>(QStringLiteral("Preset"));
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->currentIndex(), -1);
    EXPECT_FALSE(preset->isEnabled());
    EXPECT_EQ(preset->accessibleDescription(), QStringLiteral("Preset"));
    auto *destination = control<VLPopUpButton>(QStringLiteral("Destination"));
    EXPECT_EQ(destination->currentText(), QStringLiteral("Current Location"));
    EXPECT_EQ(control<VLTextField>(QStringLiteral("Filename"))->accessibleName(), QStringLiteral("Filename"));
    EXPECT_EQ(control<VLCheckBox>(QStringLiteral("Delete"))->accessibleName(), QStringLiteral("Delete Source Files"));
    EXPECT_EQ(control<VLCheckBox>(QStringLiteral("Add to iTunes"))->accessibleName(), QStringLiteral("Add to iTunes"));
}

TEST_F(DetailsEditorTest, ChangesReachEverySelectedVideo)
{
    addVideos(2);
    // The videos differ in name and in the trash option, which puts both controls in their mixed
    // state: an empty name and a partly checked box.
    videos.at(0)->setFileName(QStringLiteral("First"));
    videos.at(1)->setFileName(QStringLiteral("Second"));
    videos.at(1)->setMoveToTrash(true);
    makeEditor({0, 1});
    ASSERT_TRUE(editor->editable());
    auto *name = control<VLTextField>(QStringLiteral("Filename"));
    EXPECT_EQ(name->text(), QString()) << "the names differ";
    auto *deleteBox = control<VLCheckBox>(QStringLiteral("Delete"));
    EXPECT_EQ(deleteBox->checkState(), Qt::PartiallyChecked);
    // A click on a mixed box turns the option on for both. Flipping each video's own value would
    // have turned the second one off.
    deleteBox->click();
    EXPECT_TRUE(videos.at(0)->moveToTrash());
    EXPECT_TRUE(videos.at(1)->moveToTrash());

    name->setFocus();
    QApplication::setActiveWindow(editor.get());
    QTest::keyClicks(name, QStringLiteral("Both"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(name->selectedText(), QStringLiteral("Both")) << "Return selects the whole name";
    // Return leaves the field's text selected for further typing; Tab then moves out of the field
    // and ends the edit.
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_EQ(videos.at(0)->fileName(), QStringLiteral("Both"));
    EXPECT_EQ(videos.at(1)->fileName(), QStringLiteral("Both"));

    editor->outlineView()->expandItem(QStringLiteral("Details"));
    EXPECT_EQ(control<VLPathControl>(QStringLiteral("Input"))->path(), QString()) << "the sources differ";
    // The path row was blank for two sources. Narrowing the selection must fill it without a call
    // to updateUI().
    select({0});
    QCoreApplication::processEvents();
    EXPECT_EQ(control<VLPathControl>(QStringLiteral("Input"))->path(),
              QDir::toNativeSeparators(videos.at(0)->fileURL().toLocalFile()));
}

TEST_F(DetailsEditorTest, PresetItemsFollowWhatTheFilesAllow)
{
    addVideos(1);
    makeEditor({0});
    auto *preset = control<VLPopUpButton>(QStringLiteral("Preset"));
    ASSERT_GE(preset->currentIndex(), 0);
    // The menu item carries the preset itself, so the match is made by identifier and does not
    // depend on the title shown.
    EXPECT_EQ(preset->menu()->representedObjectAt(preset->currentIndex()).value<std::shared_ptr<VLPreset>>()->identifier(),
              videos.first()->presetIdentifier());
    // Choices the files do not allow are hidden in the popup's list and not taken out, so the row
    // numbers stay fixed. Row 0 is tied to fileUpdateable().
    const auto *list = qobject_cast<QListView *>(preset->view());
    ASSERT_TRUE(list);
    // An H.264/AAC MP4 can be updated in place and encoded.
    EXPECT_EQ(list->isRowHidden(0), !editor->fileUpdateable());
    EXPECT_FALSE(list->isRowHidden(2));
}

TEST_F(DetailsEditorTest, AStoppedJobReadsCancelledInReadableText)
{
    addVideos(1);
    makeEditor({0});
    editor->outlineView()->expandItem(QStringLiteral("Details"));
    VLError queueError;
    ASSERT_TRUE(videos.first()->job()->queue(&queueError));
    // Cancelled straight after it was queued, so the text can be tested without waiting for an
    // encode to finish.
    videos.first()->job()->cancel();
    editor->updateUI();
    auto *error = qobject_cast<QLabel *>(editor->outlineView()->valueViewForItem(QStringLiteral("Error")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), QStringLiteral("Cancelled."));
    // Read-only text is never greyed out.
    EXPECT_TRUE(error->isEnabled());
    for (const char *item : {"Input", "Output"})
        EXPECT_TRUE(control<VLPathControl>(QString::fromLatin1(item))->isEnabled()) << item;
}

namespace {

// The Allow Access chooser answered with Cancel.
class CancellingPrompt : public VLUserPrompt {
public:
    QString chooseFolder(const QString &, const QString &) override
    {
        // The count lets the test show that the chooser was never opened; the empty path is what a
        // cancelled one returns.
        ++asked;
        return QString();
    }
    int asked = 0;
};

} // namespace

TEST_F(DetailsEditorTest, AStartThatCannotWriteShowsWhyInTheDetailsAndTheGridBadge)
{
    addVideos(1);
    makeEditor({0});
    // Checked beforehand, so that finding the group open later shows that the failure opened it.
    EXPECT_FALSE(editor->outlineView()->isItemExpanded(QStringLiteral("Details")));
    // A destination under a regular file: not even root can write there, and
    // no grant of access would change that.
    QFile plain(dir.path(QStringLiteral("plain-file")));
    // Opening for writing creates an empty regular file. "/Out" then has a parent that is no
    // directory, which leads to the "Not a directory" text expected below.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    CancellingPrompt prompt;
    VLUserPrompt::setShared(&prompt);
    const std::shared_ptr<VLVideo> video = videos.first();
    video->setDestination(QUrl::fromLocalFile(plain.fileName() + QStringLiteral("/Out")));
    EXPECT_FALSE(video->prepareForProcessing());
    // The prompt is a local, so it is withdrawn before the first ASSERT that could leave the test
    // early.
    VLUserPrompt::setShared(nullptr);
    EXPECT_EQ(prompt.asked, 0) << "no access chooser";
    EXPECT_EQ(video->job()->status(), VLJobStatusNew) << "still pending";
    ASSERT_FALSE(video->errorText().isEmpty());

    // The reason opens the group that shows it, in text that is not greyed out.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("error && error->text() == video->errorText()"), [&] {
        // Looked up again in each poll, as the row may have no label until the group has opened.
        auto *error = control<QLabel>(QStringLiteral("Error"));
        return error && error->text() == video->errorText();
    }));
    EXPECT_TRUE(editor->outlineView()->isItemExpanded(QStringLiteral("Details")));
    auto *error = control<QLabel>(QStringLiteral("Error"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isEnabled());
    EXPECT_TRUE(error->text().contains(plain.fileName())) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QStringLiteral("Not a directory"))) << error->text().toStdString();
    EXPECT_TRUE(VLGridItemState::fromVideo(video).startFailed) << "the grid item shows a badge";
    EXPECT_EQ(VLGridItemState::toolTip(*video), video->fileURL().toLocalFile() + QLatin1Char('\n') + error->text())
        << "the item's tool tip names the file and why";

    // Closed by the user, the group stays closed for the same reason.
    editor->outlineView()->collapseItem(QStringLiteral("Details"));
    // The error is the same as before, so this refresh must not open the group again. Otherwise
    // nobody could keep it closed while the error lasts.
    editor->updateUI();
    EXPECT_FALSE(editor->outlineView()->isItemExpanded(QStringLiteral("Details")));
}

TEST_F(DetailsEditorTest, ATypedFileNameIsShownAsItIsWritten)
{
    addVideos(1);
    makeEditor({0});
    auto *name = control<VLTextField>(QStringLiteral("Filename"));
    ASSERT_TRUE(name);
    QApplication::setActiveWindow(editor.get());
    name->setFocus();
    name->selectAll();
    // The slashes and the leading dots go and the letters stay, so "../escaped/name.m4v" becomes
    // "escapedname.m4v": one file name that leads to no other folder.
    QTest::keyClicks(name, QStringLiteral("../escaped/name.m4v"));
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_EQ(videos.first()->fileName(), QStringLiteral("escapedname.m4v"));
    EXPECT_EQ(name->text(), QStringLiteral("escapedname.m4v")) << "the field shows what is written";
    EXPECT_EQ(QFileInfo(videos.first()->outputURL().toLocalFile()).fileName(), QStringLiteral("escapedname.m4v"))
        << "the Output line";

    // A name that cleans to the one already set still shows cleaned.
    name->setFocus();
    name->selectAll();
    // Without its leading dot this is the name the video already has, so the stored value does not
    // change. The field must be rewritten all the same, or it would go on showing the dot.
    QTest::keyClicks(name, QStringLiteral(".escapedname.m4v"));
    QTest::keyClick(name, Qt::Key_Tab);
    EXPECT_EQ(name->text(), QStringLiteral("escapedname.m4v"));
}
