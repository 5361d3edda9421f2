// The action value controls, the action editor rows and their conversions
// to and from rule actions.
#include "ruleseditor/actions/VLActionEditor.h"
#include "ruleseditor/actions/VLActionEditorRows.h"
#include "ruleseditor/actions/VLRuleActionViewGeometry.h"
#include "ruleseditor/actions/VLRuleAppleScriptView.h"
#include "ruleseditor/actions/VLRuleFileChooser.h"
#include "ruleseditor/actions/VLRuleImageView.h"
#include "ruleseditor/actions/VLRuleMenuPopUpButton.h"
#include "ruleseditor/actions/VLRuleSmartFolderView.h"
#include "ruleseditor/pattern/VLRulePatternTokenField.h"

#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// In a 600 wide row the control starts at x 10 and is 540 wide, whatever the 150 of the frame
// says. The parts are placed relative to the control: the field covers 1 to 489, the gear button
// 490 to 510 and the folder button 515 to 535, which leaves 5 at the right edge.
TEST(ActionValueGeometry, PatternAndFolderLayout)
{
    const QRect frame(10, 0, 150, 20);
    EXPECT_EQ(VLRuleActionViewGeometry::controlFrame(600, frame), QRect(10, 0, 540, 20));
    EXPECT_EQ(VLRuleActionViewGeometry::tokenFieldFrame(600, frame), QRect(1, 1, 488, 18));
    EXPECT_EQ(VLRuleActionViewGeometry::gearButtonFrame(600, frame), QRect(490, 0, 20, 20));
    EXPECT_EQ(VLRuleActionViewGeometry::folderButtonFrame(600, frame), QRect(515, 0, 20, 20));

    struct Case {
        QSize image;
        QSize preview;
    };
    // A preview is scaled to fit 256 by 256, keeps its proportions and is never enlarged. 1000 x
    // 500 shrinks by 0.256 to 256 x 128, 300 x 900 becomes 85 x 256 because 85.3 loses its
    // fraction, and 200 x 100 stays as it is.
    for (const Case &c : QList<Case> {{{1000, 500}, {256, 128}}, {{200, 100}, {200, 100}}, {{300, 900}, {85, 256}},
             {{256, 256}, {256, 256}}})
        EXPECT_EQ(VLRuleActionViewGeometry::previewSize(c.image), c.preview) << c.image.width();

    // The control applies the same layout.
    QWidget row;
    row.resize(600, 30);
    VLRuleSmartFolderView folder(QRect(0, 0, 150, 20), &row);
    // The control was built with another frame, so the positions below can only come from this
    // call.
    folder.setFrame(frame, 600);
    EXPECT_EQ(folder.geometry(), QRect(10, 0, 540, 20));
    EXPECT_EQ(folder.tokenField()->geometry(), QRect(1, 1, 488, 18));
    EXPECT_EQ(folder.tokenButton()->geometry(), QRect(490, 0, 20, 20));
    EXPECT_EQ(folder.chooseButton()->geometry(), QRect(515, 0, 20, 20));
}

TEST(ActionValueControls, PopUpNumbersAndUnknownValues)
{
    // The middle entry has neither value nor text, and the numbers differ in type, as a guard
    // against lookups that expect one exact kind of entry.
    const QList<VLRuleActionRow::ValueEntry> items = {
        {QVariant::fromValue<qint64>(9), QStringLiteral("Movie")},
        {QVariant(), QString(), true},
        {QVariant::fromValue<int>(10), QStringLiteral("TV Show")},
    };
    VLRuleMenuPopUpButton popUp(QRect(0, 0, 150, 20), items);
    // Nothing has been set yet, so the first entry counts as chosen.
    EXPECT_EQ(popUp.objectValue().toLongLong(), 9);
    // A floating-point 10.0 finds the entry stored as the integer 10: numbers are matched by
    // value, not by type.
    popUp.setObjectValue(10.0);
    EXPECT_EQ(popUp.currentText(), QStringLiteral("TV Show"));
    EXPECT_EQ(popUp.objectValue().toLongLong(), 10);
    // A value the list lacks is shown and given back as it was.
    popUp.setObjectValue(QStringLiteral("77"));
    EXPECT_EQ(popUp.currentText(), QStringLiteral("Unknown (77)"));
    EXPECT_EQ(popUp.objectValue(), QVariant(QStringLiteral("77")));
    // An invalid value is ignored. The unknown "77" stays selected instead of giving way to the
    // first entry.
    popUp.setObjectValue(QVariant());
    EXPECT_EQ(popUp.objectValue(), QVariant(QStringLiteral("77")));
    EXPECT_EQ(popUp.accessibleDescription(), QStringLiteral("Value"));
}

// Takes the artwork control through its states: nothing, the existing artwork as a pattern text,
// an image set from code, and an image read from a chosen file.
TEST(ActionValueControls, ArtworkExistingChosenAndNone)
{
    VLRuleImageView view(QRect(0, 0, 150, 20));
    EXPECT_FALSE(view.objectValue().isValid());
    view.setObjectValue(QStringLiteral("{movieMetadata.artwork}"));
    EXPECT_TRUE(view.fileButton()->isChecked());
    EXPECT_EQ(view.objectValue(), QVariant(QStringLiteral("{movieMetadata.artwork}")));
    // The existing artwork is only a pattern text here, so there is no picture to preview.
    EXPECT_FALSE(view.previewButton()->isEnabled());

    QImage image(1000, 500, QImage::Format_RGB32);
    image.fill(Qt::red);
    view.setObjectValue(image);
    EXPECT_FALSE(view.fileButton()->isChecked());
    EXPECT_TRUE(view.previewButton()->isEnabled());
    EXPECT_EQ(view.previewSize(), QSize(256, 128));
    // Only the preview is scaled down; the value keeps the full size of the image.
    EXPECT_EQ(view.objectValue().value<QImage>().size(), QSize(1000, 500));

    // "Use Existing" drops the image; switching it off again gives nothing.
    view.fileButton()->click();
    EXPECT_EQ(view.objectValue(), QVariant(QStringLiteral("{movieMetadata.artwork}")));
    view.fileButton()->click();
    EXPECT_FALSE(view.objectValue().isValid());

    // A chosen file that is no picture changes nothing; a picture is taken.
    const QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.png"));
    // Makes an empty file: the temporary QFile closes it again at the end of the statement.
    QFile(broken).open(QIODevice::WriteOnly);
    const QString picture = folder.filePath(QStringLiteral("small.png"));
    QImage small(200, 100, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(picture));
    // The chooser below holds this by reference, so a new value here changes what the next click
    // picks.
    QString answer = broken;
    // Takes the place of the file dialog, which would wait for a user, and checks the offered file
    // types on the way.
    VLRuleFileChooser::setOpenChooser([&answer](QWidget *, const QString &, const QStringList &extensions) {
        EXPECT_TRUE(extensions.contains(QStringLiteral("png")));
        return answer;
    });
    // Read in the background: a file that is no picture is told.
    view.chooseButton()->click();
    QMessageBox *told = nullptr;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the picture to be refused"), [&] {
        // The assignment keeps the box that was found, so the checks after the wait can use it.
        return (told = view.window()->findChild<QMessageBox *>(QStringLiteral("RuleArtworkError")));
    }));
    EXPECT_TRUE(told->text().contains(QStringLiteral("broken.png"))) << told->text().toStdString();
    // Closes the message before the next file is chosen.
    delete told;
    EXPECT_FALSE(view.objectValue().isValid());
    answer = picture;
    view.chooseButton()->click();
    // The picture is read in the background, so the test waits for its preview. At 200 x 100 it
    // fits and is not scaled.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the picture to be taken"),
                                [&] { return view.previewSize() == QSize(200, 100); }));
    EXPECT_EQ(view.chooseButton()->text(), QStringLiteral("Choose..."));
    // The chooser is set for the whole class and refers to a local of this test, so it must be
    // taken out before the test ends.
    VLRuleFileChooser::setOpenChooser(nullptr);
}

TEST(ActionValueControls, FolderChosenBecomesPattern)
{
    const QTemporaryDir folder;
    // The folder is never created; its name has braces so that the path can be read as a pattern.
    const QString chosen = folder.filePath(QStringLiteral("{show}"));
    VLRuleSmartFolderView view(QRect(0, 0, 150, 20));
    VLRuleFileChooser::setFolderChooser([&chosen](QWidget *, const QString &) { return chosen; });
    // The chooser opens once the folder shown has been looked at.
    view.chooseButton()->click();
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the folder to be chosen"),
                                [&] { return view.objectValue() == QVariant(chosen); }));
    // Removed for the same reason as the file chooser: it refers to a local variable.
    VLRuleFileChooser::setFolderChooser(nullptr);
    // The path gives one token, although plain text stands in front of {show}.
    ASSERT_EQ(view.tokenField()->tokens().size(), 1);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Folder"));

    VLRuleAppleScriptView script(QRect(0, 0, 150, 20));
    // The quotes inside the script must come back unchanged.
    script.setObjectValue(QStringLiteral("display dialog \"hi\""));
    EXPECT_EQ(script.objectValue(), QVariant(QStringLiteral("display dialog \"hi\"")));
}

// The list of actions follows the criteria the editor was last given: one for a finished video, 82
// for a loaded one. Setting criteria a second time on the same editor replaces the earlier ones.
TEST(ActionEditorRows, RootActionsPerState)
{
    const VLRuleEditorCriteriaLoader &catalogue = VLRuleEditorCriteriaLoader::sharedInstance();
    VLActionEditor editor;
    editor.setCriteria(catalogue.criteriaForState(VLRuleEditorCriteriaLoader::VideoProcessingFinished));
    ASSERT_EQ(editor.delegate().numberOfChildren(), 1);
    EXPECT_EQ(editor.delegate().child(0).title, QStringLiteral("Run AppleScript"));
    editor.setCriteria(catalogue.criteriaForState(VLRuleEditorCriteriaLoader::VideoLoaded));
    EXPECT_EQ(editor.delegate().numberOfChildren(), 82);
    EXPECT_EQ(editor.delegate().child(0).title, QStringLiteral("Add Video to TV App"));

    // Every request makes a new control.
    const VLRuleActionRow *name = catalogue.findMatchingCriteria(QStringLiteral("name"));
    ASSERT_NE(name, nullptr);
    QWidget parent;
    QWidget *first = VLRuleEditorDelegate::displayValueForCriterion(*name, &parent);
    QWidget *second = VLRuleEditorDelegate::displayValueForCriterion(*name, &parent);
    ASSERT_TRUE(first && second);
    // Two rows can hold the same action, so a shared control would mix up their values. The parent
    // widget owns both controls.
    EXPECT_NE(first, second);
}

// Turns actions into rows and back again, then edits the rows and converts them once more.
TEST(ActionEditorRows, ActionsRoundTripThroughTheEditor)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QList<std::shared_ptr<VLRuleAction>> actions = {
        std::make_shared<VLRuleAction>(QStringLiteral("name"), QStringLiteral("{show} S{seasonNumber}")),
        std::make_shared<VLRuleAction>(QStringLiteral("videoKind"), QVariant::fromValue<qint64>(10)),
        std::make_shared<VLRuleAction>(QStringLiteral("artwork"), QStringLiteral("{movieMetadata.artwork}")),
        std::make_shared<VLRuleAction>(QStringLiteral("script"), QStringLiteral("return 1")),
        std::make_shared<VLRuleAction>(QStringLiteral("destination"), QStringLiteral("/tmp/{show}")),
        std::make_shared<VLRuleAction>(QStringLiteral("noSuchAction"), QStringLiteral("x")),
        std::make_shared<VLRuleAction>(QString(), QStringLiteral("y")),
    };
    VLActionEditor editor;
    editor.setCriteria(VLRuleEditorCriteriaLoader::sharedInstance().criteriaForState(
        VLRuleEditorCriteriaLoader::VideoMetadataDidChange));
    VLError error;
    editor.setRows(VLActionEditorRows::makeCriteria(actions, &editor, &error));
    // The last two actions cannot become rows, one for its unknown type and one for its empty
    // type. They are reported through the error while the other five are still converted.
    EXPECT_EQ(error.code(), 100);
    ASSERT_EQ(editor.numberOfRows(), 5);
    editor.show();

    const std::optional<QList<std::shared_ptr<VLRuleAction>>> back =
        VLActionEditorRows::makeRuleActionRows(editor.rows());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 5);
    // The dropped actions stood at the end, so the indexes of the first five still match the
    // original list.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back->at(i)->actionType(), actions[i]->actionType()) << i;
        // Compared as text, so a number may come back as another numeric type.
        EXPECT_EQ(back->at(i)->actionValue().toString(), actions[i]->actionValue().toString()) << i;
    }

    // Accessible names of a row's parts.
    const QList<QWidget *> rows = editor.findChildren<QWidget *>(QStringLiteral("actionRow"));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0]->findChild<QComboBox *>(QStringLiteral("action"))->accessibleDescription(),
        QStringLiteral("Action"));
    EXPECT_EQ(rows[0]->findChild<QToolButton *>(QStringLiteral("add"))->accessibleName(), QStringLiteral("Add Action"));
    EXPECT_EQ(rows[0]->findChild<VLRulePatternTokenField *>()->accessibleDescription(),
        QStringLiteral("{show} S{seasonNumber}"));

    // Changing a row's action makes a new control; removing a row drops it.
    QComboBox *action = rows[1]->findChild<QComboBox *>(QStringLiteral("action"));
    // Row 1 held the video kind 10 and becomes a second name action. Its title is looked up in the
    // row's own list, since setActionAt() takes an index.
    editor.setActionAt(1, action->findText(QStringLiteral("Set Name")));
    // Row 3 is the script, counted from 0.
    editor.removeRowAt(3);
    const auto changed = VLActionEditorRows::makeRuleActionRows(editor.rows());
    ASSERT_TRUE(changed);
    QStringList types;
    for (const auto &a : *changed)
        types.append(a->actionType());
    // Both edits show: "name" stands where the video kind was, and "script" is gone from before
    // "destination".
    EXPECT_EQ(types, QStringList({"name", "name", "artwork", "destination"}));
    // The new control starts empty; the old value 10 is not carried over to the new action.
    EXPECT_EQ(changed->at(1)->actionValue(), QVariant(QString()));
}

} // namespace
