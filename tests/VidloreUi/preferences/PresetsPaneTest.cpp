/*
 * Drives the presets pane through its buttons, its fields and its public methods, then checks the
 * tree rows, the presets controller and the stored defaults against each other. The fixture
 * supplies the shared presets, defaults and videos, and each test builds its own pane from
 * context(). Rows are numbered as one flat list with the two group headers counted in, so most row
 * numbers are worked out from the number of built-in presets. Selecting a new row and storing an
 * edit both happen on a later turn of the event loop, which is why the tests call processEvents()
 * between an action and the check that depends on it.
 */
#include "PreferencesTestSupport.h"
#include "../mainwindow/UiTestSupport.h"

#include "ui/preferences/VLPresetsPreferencesViewController.h"

#include <VLMedia/VLJob.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

using PresetsPane = vltest::PreferencesFixture;

// Read from the identifier list instead of written as a number, so the row arithmetic below still
// holds when a built-in preset is added or dropped.
int builtinCount()
{
    return int(VLPreset::presetIdentifiers().size());
}

// Turns a flat row number into the text of a tree item. With n built-in presets, row 0 is the
// first header, 1 to n are the built-in presets, n + 1 is the second header and the custom presets
// start at n + 2. The row must exist, because child() gives null past the last preset.
QString rowText(const VLPresetsPreferencesViewController &pane, int row)
{
    const QTreeWidget *tree = pane.outlineView();
    if (row == 0)
        return tree->topLevelItem(0)->text(0);
    // The header takes row 0, so row 1 is child 0.
    if (row <= builtinCount())
        return tree->topLevelItem(0)->child(row - 1)->text(0);
    if (row == builtinCount() + 1)
        return tree->topLevelItem(1)->text(0);
    // Takes off the built-in presets and both headers: with 10 built-in presets, row 12 is child
    // 0, the first custom preset.
    return tree->topLevelItem(1)->child(row - builtinCount() - 2)->text(0);
}

TEST_F(PresetsPane, OpensOnTheFirstBuiltinPreset)
{
    VLPresetsPreferencesViewController pane(context());
    EXPECT_EQ(pane.selectedRow(), 1);
    EXPECT_EQ(pane.preset()->identifier(), VLPreset::presetIdentifiers().first());
    EXPECT_EQ(rowText(pane, 1), QStringLiteral("Update Metadata"));
    EXPECT_EQ(rowText(pane, 0), QStringLiteral("Builtin"));
    EXPECT_EQ(rowText(pane, builtinCount() + 1), QStringLiteral("Custom"));
    // Group rows cannot be chosen.
    pane.selectRow(0);
    EXPECT_EQ(pane.selectedRow(), 1);
    // The update presets cannot be copied, built-in ones not removed.
    EXPECT_FALSE(pane.addPresetButton()->isEnabled());
    EXPECT_FALSE(pane.removePresetButton()->isEnabled());
    // Called directly because a disabled button only stops clicks; the methods have to refuse by
    // themselves as well.
    pane.addPreset();
    pane.removePreset();
    EXPECT_TRUE(presets.customPresets().isEmpty());

    // Names are read through the accessibility interface, the way a screen reader gets them.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.outlineView())->text(QAccessible::Name),
              QStringLiteral("Presets"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.addPresetButton())->text(QAccessible::Name),
              QStringLiteral("Add Preset"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.removePresetButton())->text(QAccessible::Name),
              QStringLiteral("Remove Preset"));
}

TEST_F(PresetsPane, AddCopiesTheSelectedPresetAndSelectsIt)
{
    VLPresetsPreferencesViewController pane(context());
    // Attached after the pane is built, so only signals caused by the add are counted.
    QSignalSpy updates(&presets, &VLPresetsController::presetsUpdated);
    // The list index plus one for the header row. An identifier missing from the list would give
    // -1 + 1 = 0, a header that cannot be selected.
    const int passthrough = int(VLPreset::presetIdentifiers().indexOf(QString::fromLatin1(VLPresetPassthrough))) + 1;
    pane.selectRow(passthrough);
    // Taken before the click, since pane.preset() is the copy once the new row is selected.
    const QString passthroughName = pane.preset()->name();
    QTest::mouseClick(pane.addPresetButton(), Qt::LeftButton);

    ASSERT_EQ(presets.customPresets().size(), 1);
    const std::shared_ptr<VLPreset> first = presets.customPresets().first();
    EXPECT_EQ(first->name(), QStringLiteral("Custom Preset"));
    EXPECT_EQ(first->toolTip(), QStringLiteral("Custom Preset based on ") + passthroughName);
    // Equal to its own upper-case form, so the identifier has no lower-case letters.
    EXPECT_EQ(first->identifier(), first->identifier().toUpper());
    EXPECT_FALSE(first->isBuiltin());
    EXPECT_EQ(updates.size(), 1);
    // Checked before the event loop runs: an added preset is stored at once, unlike an edited
    // name, which waits for the next turn.
    EXPECT_EQ(stored(QStringLiteral("VLCustomPresets")).toList().size(), 1);
    EXPECT_EQ(rowText(pane, builtinCount() + 2), QStringLiteral("Custom Preset"));

    // The new row is selected on the next turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.selectedRow(), builtinCount() + 2);
    // Compares pointers: the pane shows the very object the controller holds, not a copy of it.
    EXPECT_EQ(pane.preset(), first);

    pane.addPreset();
    QCoreApplication::processEvents();
    ASSERT_EQ(presets.customPresets().size(), 2);
    const std::shared_ptr<VLPreset> second = presets.customPresets().last();
    EXPECT_NE(second->identifier(), first->identifier());
    // The source is now the first custom preset, so its name, not that of the built-in one, ends
    // the tool tip.
    EXPECT_EQ(second->toolTip(), QStringLiteral("Custom Preset based on Custom Preset"));
    EXPECT_EQ(pane.preset(), second);
}

TEST_F(PresetsPane, RemoveSelectsTheRowAbove)
{
    VLPresetsPreferencesViewController pane(context());
    pane.selectRow(builtinCount());
    pane.addPreset();
    pane.addPreset();
    QCoreApplication::processEvents();
    // The two copies sit on rows n + 2 and n + 3, and the one added last is selected.
    const int firstCustom = builtinCount() + 2;
    ASSERT_EQ(pane.selectedRow(), firstCustom + 1);

    // A later custom preset: the custom preset above it.
    pane.removePreset();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.selectedRow(), firstCustom);
    EXPECT_EQ(pane.customPresets().size(), 1);

    // The default preset for new videos goes with it.
    defaults.setObject(pane.preset()->identifier(), QStringLiteral("VLVideoPreset"));
    QTest::mouseClick(pane.removePresetButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The first (and only) custom preset: the last built-in one, two rows up.
    EXPECT_EQ(pane.selectedRow(), builtinCount());
    EXPECT_TRUE(presets.customPresets().isEmpty());
    // The key is removed, so no identifier of a deleted preset stays behind as the default.
    EXPECT_FALSE(isStored(QStringLiteral("VLVideoPreset")));
}

// One video uses the custom preset and one the iPad preset, with Apple TV as the default. The
// question is cancelled twice, once for the singular and once for the plural wording, before it is
// confirmed.
TEST_F(PresetsPane, RemovingAPresetInUseAsksAndMovesItsVideosToTheDefault)
{
    VLPresetsPreferencesViewController pane(context());
    pane.show();
    pane.selectRow(builtinCount());
    pane.addPreset();
    QCoreApplication::processEvents();
    const std::shared_ptr<VLPreset> custom = pane.preset();
    // Stops here if the copy was not selected; with a built-in preset the removal below would
    // never ask.
    ASSERT_TRUE(custom && !custom->isBuiltin());
    QTemporaryDir folder;
    for (const char *name : {"user.mp4", "other.mp4"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(uitest::sampleMovie(), path));
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        ASSERT_TRUE(video) << error.localizedDescription().toStdString();
        // A video is not ready when the call returns, so the test waits for it to become editable
        // before giving it a preset.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
        videos.append(video);
    }
    videos.first()->applyPreset(custom);
    videos.last()->applyPreset(presets.presetWithIdentifier(QString::fromLatin1(VLPresetiPad)));
    defaults.setObject(QString::fromLatin1(VLPresetAppleTV), QStringLiteral("VLVideoPreset"));

    // Looks the box up afresh each time, so the same call finds the next question and gives null
    // once the last one is gone.
    const auto question = [&pane] { return pane.findChild<QMessageBox *>(); };
    // Cancelled: nothing changes.
    pane.removePreset();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("question() && question()->isVisible()"), [&] { return question() && question()->isVisible(); }));
    const QString fallback = presets.presetWithIdentifier(QString::fromLatin1(VLPresetAppleTV))->name();
    EXPECT_EQ(question()->text(), QStringLiteral("One video in the list uses the preset \u201c%1\u201d.").arg(custom->name()));
    EXPECT_EQ(question()->informativeText(), QStringLiteral("It will be converted with \u201c%1\u201d instead.").arg(fallback));
    question()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!question()"), [&] { return !question(); }));
    // Both videos now use the custom preset, which gives the count of 2 and the plural text.
    videos.last()->applyPreset(custom);
    pane.removePreset();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("question() && question()->isVisible()"), [&] { return question() && question()->isVisible(); }));
    EXPECT_EQ(question()->text(), QStringLiteral("2 videos in the list use the preset \u201c%1\u201d.").arg(custom->name()));
    EXPECT_EQ(question()->informativeText(), QStringLiteral("They will be converted with \u201c%1\u201d instead.").arg(fallback));
    question()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!question()"), [&] { return !question(); }));
    // Back to the iPad preset, so that the removal below has one video to move and one to leave
    // alone.
    videos.last()->applyPreset(presets.presetWithIdentifier(QString::fromLatin1(VLPresetiPad)));
    EXPECT_EQ(presets.customPresets().size(), 1);
    EXPECT_EQ(videos.first()->presetIdentifier(), custom->identifier());

    // Removed: its video now shows and converts with the default preset; the
    // other keeps its own.
    pane.removePreset();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("question() && question()->isVisible()"), [&] { return question() && question()->isVisible(); }));
    // The confirming button is found by its role, so its label does not matter here.
    for (QAbstractButton *button : question()->buttons()) {
        if (question()->buttonRole(button) == QMessageBox::DestructiveRole)
            button->click();
    }
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!question()"), [&] { return !question(); }));
    EXPECT_TRUE(presets.customPresets().isEmpty());
    EXPECT_EQ(videos.first()->presetIdentifier(), QString::fromLatin1(VLPresetAppleTV));
    EXPECT_EQ(videos.first()->job()->preset()->identifier(), QString::fromLatin1(VLPresetAppleTV));
    EXPECT_EQ(videos.last()->presetIdentifier(), QString::fromLatin1(VLPresetiPad));
    // The fixture's list outlives the locals, so the videos are released here, before the
    // temporary folder with their files is deleted.
    videos.clear();
}

TEST_F(PresetsPane, EditsShowAtOnceAndAreStoredOnTheNextTurn)
{
    VLPresetsPreferencesViewController pane(context());
    pane.selectRow(builtinCount());
    pane.addPreset();
    QCoreApplication::processEvents();
    // Created after the add, whose own signal would otherwise be counted.
    QSignalSpy updates(&presets, &VLPresetsController::presetsUpdated);

    // With the old name selected, the first key replaces it; without this the letters would be
    // added to "Custom Preset".
    pane.nameTextField()->selectAll();
    QTest::keyClicks(pane.nameTextField(), QStringLiteral("Small"));
    EXPECT_EQ(rowText(pane, builtinCount() + 2), QStringLiteral("Small"));
    // Five letters have been typed and the tree follows, but nothing has been announced yet.
    EXPECT_EQ(updates.size(), 0);
    QCoreApplication::processEvents();
    // At least one, as the test does not fix how many signals five letters lead to.
    EXPECT_GE(updates.size(), 1);
    // A second controller over the same defaults sees only what was stored, not what the first one
    // has in memory.
    VLPresetsController reloaded(&defaults);
    ASSERT_EQ(reloaded.customPresets().size(), 1);
    EXPECT_EQ(reloaded.customPresets().first()->name(), QStringLiteral("Small"));

    // Built-in presets are shown, not edited.
    pane.selectRow(2);
    EXPECT_FALSE(pane.nameTextField()->isEnabled());
}

} // namespace
