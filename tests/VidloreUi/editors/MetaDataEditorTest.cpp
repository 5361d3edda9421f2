/*
 * Builds the metadata editor over a list of test videos and checks what it shows, what it writes
 * back, and how focus, row heights and reloads behave. Most tests fill the videos' metadata first,
 * then open the editor on chosen rows; it learns of them through the selection hub, and its
 * controls are looked up by item name in the outline view. Edits come from simulated keys and
 * clicks or from emitted signals, events are processed, and the outcome is read back from the
 * videos. Merging and the single controls are also tested without an editor.
 */
#include "../mainwindow/UiTestSupport.h"
#include "VLTestHTTPServer.h"

#include "services/operations/VLAsyncImage.h"
#include "ui/editors/controls/VLArtworkView.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLLevelIndicator.h"
#include "ui/editors/controls/VLNumberField.h"
#include "ui/editors/controls/VLOutlineView.h"
#include "ui/editors/controls/VLSearchTextView.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/editors/controls/VLTextView.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/editors/search/VLArtworkViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLPopUpButton.h"
#include "TestSupport.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QApplication>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>


namespace {

// Two calls with the same arguments give images that share no data but still compare equal, since
// QImage compares size and pixels. The tests rely on this to recognise an artwork after it has
// passed through the metadata.
QImage filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so without the fill the comparisons would depend on
    // leftover memory.
    image.fill(colour);
    return image;
}

// Runs several passes because handling one event can post another. It does not wait for time to
// pass, so a result that depends on a network reply or a lookup needs vltest::waitFor with a
// condition instead.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Owns the hub and the editor for one test. The editor holds a plain pointer to the hub, and the
// hub one to the base fixture's controller, so they are built in the order controller, hub, editor
// and taken down in reverse.
class MetaDataEditorTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        // Must run first: the hub below is given the controller that belongs to the base fixture.
        VideoListFixture::SetUp();
        // The outline stores which groups are open. Without this, a test that opens "Sorting"
        // could change the starting state of the next one, and the checks on first-launch groups
        // would depend on test order.
        uitest::forgetSettings({VLOutlineView::expandedItemsKey(QStringLiteral("VLMetadataView"))});
        hub = std::make_unique<VLSelectionHub>(controller.get());
    }
    void TearDown() override
    {
        // The editor goes first because destroying it can still write a pending edit, which needs
        // the hub and the videos alive.
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }

    // Selects the rows before building the editor, so that its first fill is already for that
    // selection. Metadata is best set before this call; tests that change it afterwards call
    // updateUI() or wait for the change. The returned pointer is not owned by the caller and ends
    // with the fixture's editor.
    VLMetaDataViewController *makeEditor(const QList<int> &rows)
    {
        select(rows);
        editor = std::make_unique<VLMetaDataViewController>(hub.get());
        // A fixed size keeps the checks on layout and mouse position independent of the widget's
        // default size.
        editor->resize(360, 900);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get(), vltest::remainingMs()));
        settle();
        return editor.get();
    }

    // Gives null in two cases: the row has not been made because its group is closed, or its
    // control is of another type than T. It needs makeEditor() to have run. Look a control up
    // again after a full reload instead of keeping the old pointer.
    template <typename T>
    T *control(const QString &item) const
    {
        return qobject_cast<T *>(editor->outlineView()->valueViewForItem(item));
    }

    // Types at the cursor without clearing what is there and without ending the edit. Callers
    // press Tab when they want the value written, or leave the edit open on purpose.
    void typeInto(QWidget *widget, const QString &text)
    {
        widget->setFocus();
        QApplication::setActiveWindow(widget->window());
        QTest::keyClicks(widget, text);
    }

    // Declared before the editor so that, even without TearDown(), members are destroyed in the
    // right order: editor first, then hub.
    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLMetaDataViewController> editor;
};

TEST_F(MetaDataEditorTest, RowsGroupsAndTheirNamesFollowTheTable)
{
    addVideo(QStringLiteral("alpha.mp4"))->metaData()->setName(QStringLiteral("Alpha Movie"));
    makeEditor({0});
    EXPECT_EQ(VLMetaDataViewController::metadataCategories(),
              (QStringList{"General", "Cast & Crew", "Sorting", "Advanced"}));
    int keys = 0;
    for (const QString &group : VLMetaDataViewController::metadataCategories()) {
        const QStringList items = VLMetaDataViewController::metadataItems(group);
        EXPECT_EQ(items.first(), QStringLiteral("SpacerItem"));
        EXPECT_EQ(items.last(), QStringLiteral("SpacerItem"));
        // Leaves out the spacer at each end of the group. Four groups have eight spacers, so the
        // 59 keys expected below stand for 67 items in total.
        keys += int(items.size()) - 2;
        ASSERT_TRUE(editor->outlineView()->headerForGroup(group));
        EXPECT_EQ(editor->outlineView()->headerForGroup(group)->accessibleName(), group);
    }
    EXPECT_EQ(keys, 59);

    // A first launch opens "General" and "Cast & Crew" only.
    VLOutlineView *outline = editor->outlineView();
    EXPECT_TRUE(outline->isItemExpanded(QStringLiteral("General")));
    EXPECT_TRUE(outline->isItemExpanded(QStringLiteral("Cast & Crew")));
    EXPECT_FALSE(outline->isItemExpanded(QStringLiteral("Sorting")));
    EXPECT_EQ(outline->valueViewForItem(QStringLiteral("studio")), nullptr) << "closed rows are not made";

    auto *name = control<VLSearchTextView>(QStringLiteral("name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->textField()->accessibleName(), QStringLiteral("Name"));
    EXPECT_EQ(name->textField()->text(), QStringLiteral("Alpha Movie"));
    EXPECT_EQ(name->searchButton()->accessibleName(), QStringLiteral("Search Name"));
    EXPECT_EQ(control<VLSearchTextView>(QStringLiteral("show"))->searchButton()->accessibleName(),
              QStringLiteral("Search Show"));
    const QList<std::pair<QString, QString>> named = {{"seasonNumber", "Season Number"},
                                                      {"shortDescription", "Tagline"},
                                                      {"longDescription", "Description"},
                                                      {"actors", "Actors"}};
    // Uses the plain widget instead of control<T>() because these rows hold different kinds of
    // control, and the accessible name is common to them.
    for (const auto &[item, title] : named)
        EXPECT_EQ(outline->valueViewForItem(item)->accessibleName(), title) << item.toStdString();
    for (const auto &[item, title] : QList<std::pair<QString, QString>>{
             {"videoKind", "Video Kind"}, {"hd", "Definition"}, {"contentRating", "Content Rating"}}) {
        auto *popUp = control<VLPopUpButton>(item);
        ASSERT_TRUE(popUp) << item.toStdString();
        EXPECT_EQ(popUp->accessibleDescription(), title);
        // The buddy link ties the visible label to the pop-up, which is why the two are checked
        // together with the accessible name.
        EXPECT_EQ(qobject_cast<QLabel *>(outline->titleViewForItem(item))->buddy(), popUp);
        // A screen reader hears the label, then the value ("Video Kind", "Movie").
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(popUp);
        EXPECT_EQ(accessible->text(QAccessible::Name), title);
        EXPECT_EQ(accessible->text(QAccessible::Value), popUp->currentText());
    }
    // The genre box and the text field inside it are both "Genre".
    auto *genre = qobject_cast<QComboBox *>(outline->valueViewForItem(QStringLiteral("genre")));
    ASSERT_TRUE(genre && genre->lineEdit());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(genre)->text(QAccessible::Name), QStringLiteral("Genre"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(genre->lineEdit())->text(QAccessible::Name), QStringLiteral("Genre"));
    EXPECT_EQ(control<VLArtworkView>(QStringLiteral("artwork"))->searchButton()->accessibleName(),
              QStringLiteral("Choose Artwork"));

    // A click on a header toggles the group, never selects it, and is kept.
    const int selected = outline->selectedRow();
    qobject_cast<QToolButton *>(outline->headerForGroup(QStringLiteral("Sorting")))->click();
    EXPECT_TRUE(outline->isItemExpanded(QStringLiteral("Sorting")));
    // "Sorting" lies below both open groups, so the rows it adds cannot shift the number of a row
    // selected above it, and the two numbers can be compared directly.
    EXPECT_EQ(outline->selectedRow(), selected);
    auto *dvdOrder = control<VLCheckBox>(QStringLiteral("useDVDOrder"));
    ASSERT_TRUE(dvdOrder);
    EXPECT_EQ(dvdOrder->accessibleName(), QStringLiteral("Use DVD Order"));
    // A check box row has no separate title label, so the name has to come from the box itself.
    EXPECT_EQ(outline->titleViewForItem(QStringLiteral("useDVDOrder")), nullptr);
    // The settings key is written out in full here, so a change to the stored name fails the test
    // even if expandedItemsKey() changes with it.
    EXPECT_TRUE(VLUserDefaults::standardUserDefaults()
                    ->objectForKey(QStringLiteral("NSOutlineView Items VLMetadataView"))
                    .toStringList()
                    .contains(QStringLiteral("Sorting")));
    // Accessibility toggles the header without a click.
    qobject_cast<QToolButton *>(outline->headerForGroup(QStringLiteral("Sorting")))->toggle();
    // In Qt, toggle() emits toggled but not clicked. An outline that listened to clicks alone
    // would leave the group open here.
    EXPECT_FALSE(outline->isItemExpanded(QStringLiteral("Sorting")));
    // Closing the group takes its controls away again, so dvdOrder from above is not to be used
    // from here on.
    EXPECT_EQ(control<VLCheckBox>(QStringLiteral("useDVDOrder")), nullptr);
}

// The merge is a static function, so it is tested without an editor. A value is kept when the
// videos agree and comes out empty, or 0 for a number, when they differ.
TEST_F(MetaDataEditorTest, MergedRecordKeepsCommonValuesAndOffersEveryArtworkOnce)
{
    const QImage red = filled(40, 60, Qt::red);
    const QImage blue = filled(40, 60, Qt::blue);
    const QImage green = filled(30, 30, Qt::green);
    addVideos(3);
    auto first = videos.at(0)->metaData();
    auto second = videos.at(1)->metaData();
    first->setName(QStringLiteral("Same"));
    second->setName(QStringLiteral("Same"));
    first->setSeasonNumber(1);
    second->setSeasonNumber(2);
    first->setStudio(QStringLiteral("Only one"));
    first->setArtworks(VLArtworkList{red, blue});
    // copy() gives images with their own data, so equal artworks must be matched by their pixels
    // and not by shared storage.
    second->setArtworks(VLArtworkList{red.copy(), green, blue.copy()});

    auto merged = VLMetaDataViewController::mergedMetaData({videos.at(0), videos.at(1)});
    EXPECT_EQ(merged->name(), QStringLiteral("Same"));
    EXPECT_EQ(merged->seasonNumber(), 0u);
    EXPECT_EQ(merged->studio(), QString()) << "one absent, one present: different";
    EXPECT_TRUE(merged->studio().isEmpty());
    const VLArtworkList choices = merged->artworks().value_or(VLArtworkList{});
    // Red leads both lists and stays first. Blue is in both lists and green in one, and each is
    // added once: red, blue, green make 3.
    ASSERT_EQ(choices.size(), 3) << "common first, then blue and green once";
    EXPECT_EQ(choices.at(0), red);
    EXPECT_EQ(merged->artwork(), red);

    // Different first artworks: the row shows nothing, the list starts empty.
    videos.at(2)->metaData()->setArtworks(VLArtworkList{green});
    merged = VLMetaDataViewController::mergedMetaData({videos.at(0), videos.at(2)});
    const VLArtworkList differing = merged->artworks().value_or(VLArtworkList{});
    // One empty slot for the differing first artworks, then red, blue and green once each: 4.
    ASSERT_EQ(differing.size(), 4);
    EXPECT_TRUE(differing.first().isNull());
    EXPECT_TRUE(merged->artwork().isNull());
    // Same size, other pixels: different.
    second->setArtworks(VLArtworkList{filled(40, 60, Qt::yellow)});
    EXPECT_TRUE(VLMetaDataViewController::mergedMetaData({videos.at(0), videos.at(1)})->artwork().isNull());
}

TEST_F(MetaDataEditorTest, EditsReachEverySelectedVideoAndDifferingFieldsStayEmpty)
{
    addVideos(2);
    videos.at(0)->metaData()->setName(QStringLiteral("Alpha Movie"));
    videos.at(1)->metaData()->setName(QStringLiteral("Beta Movie"));
    // The other video keeps its default, which gives the mixed check box used further down.
    videos.at(1)->metaData()->setUseDVDOrder(true);
    makeEditor({0, 1});
    ASSERT_TRUE(editor->editable());
    auto *name = control<VLSearchTextView>(QStringLiteral("name"));
    EXPECT_EQ(name->textField()->text(), QString()) << "the names differ";

    // Visiting the empty field without typing must not write "" into both.
    name->textField()->setFocus();
    // Moving the focus ends the visit to the name field, the moment at which an untouched empty
    // text could be written by mistake.
    control<VLTextField>(QStringLiteral("shortDescription"))->setFocus();
    settle();
    EXPECT_EQ(videos.at(0)->metaData()->name(), QStringLiteral("Alpha Movie"));

    // The studio row is made when its group opens, so this has to come before the lookup.
    editor->outlineView()->expandItem(QStringLiteral("Sorting"));
    auto *studio = control<VLTextField>(QStringLiteral("studio"));
    ASSERT_TRUE(studio);
    typeInto(studio, QStringLiteral("Pictures"));
    // Tab leaves the field and so ends the edit before the videos are checked.
    QTest::keyClick(studio, Qt::Key_Tab);
    settle();
    for (const auto &video : videos)
        EXPECT_EQ(video->metaData()->studio(), QStringLiteral("Pictures"));
    EXPECT_EQ(videos.at(0)->metaData()->name(), QStringLiteral("Alpha Movie"));
    EXPECT_EQ(control<VLTextField>(QStringLiteral("studio"))->text(), QStringLiteral("Pictures"));

    // Mixed DVD order: a click turns it on in both.
    auto *dvdOrder = control<VLCheckBox>(QStringLiteral("useDVDOrder"));
    EXPECT_EQ(dvdOrder->checkState(), Qt::PartiallyChecked);
    dvdOrder->click();
    settle();
    EXPECT_TRUE(videos.at(0)->metaData()->useDVDOrder());
    EXPECT_TRUE(videos.at(1)->metaData()->useDVDOrder());
    EXPECT_EQ(control<VLCheckBox>(QStringLiteral("useDVDOrder"))->checkState(), Qt::Checked);

    // Numbers, ratings and pop-ups write their own kinds of value.
    auto *season = control<VLNumberField>(QStringLiteral("seasonNumber"));
    typeInto(season, QStringLiteral("3"));
    QTest::keyClick(season, Qt::Key_Tab);
    settle();
    EXPECT_EQ(videos.at(1)->metaData()->seasonNumber(), 3u);
    auto *rating = control<VLLevelIndicator>(QStringLiteral("rating"));
    // Stars are taken as 16 pixels wide, so x = 16 * 3 + 4 = 52 falls in the fourth, which covers
    // 48 to 63. At 20 points a star, that gives the 80 checked below.
    QTest::mouseClick(rating, Qt::LeftButton, {}, QPoint(16 * 3 + 4, rating->height() / 2));
    settle();
    EXPECT_EQ(videos.at(0)->metaData()->rating(), 80u) << "four stars";
    auto *kind = control<VLPopUpButton>(QStringLiteral("videoKind"));
    // Rows are found by tag and not by position, so the order of the menu may change. A negative
    // row means the tag is not in the menu.
    const int tvRow = kind->menu()->rowForTag(VLVideoKindTVShow);
    ASSERT_GE(tvRow, 0);
    kind->setCurrentIndex(tvRow);
    // A Qt combo box emits activated for a choice made by the user, not for setCurrentIndex()
    // called from code. The signal is therefore sent by hand to stand for that choice.
    emit kind->activated(tvRow);
    settle();
    EXPECT_EQ(videos.at(1)->metaData()->videoKind(), VLVideoKindTVShow);
}

// Each selected video checks a content rating against its own kind and
// country, as D-Bus and the rules do: a British film has no 500 (NC-17 of
// the US), which its file would call "R18". It keeps its rating and the user
// is told; the American film takes it.
TEST_F(MetaDataEditorTest, ContentRatingIsRefusedForAVideoWhoseCatalogueLacksIt)
{
    addVideos(2);
    // The valid ratings depend on kind and country together. Both videos get the same kind, so the
    // country alone decides the outcome.
    for (const auto &video : videos)
        video->metaData()->setVideoKind(VLVideoKindMovie);
    videos.at(0)->metaData()->setCountryCode(QStringLiteral("US"));
    videos.at(1)->metaData()->setCountryCode(QStringLiteral("GB"));
    makeEditor({0, 1});
    // The spy has to be connected before the choice is made, as it records just the signals sent
    // after that.
    QSignalSpy told(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
    auto *rating = control<VLPopUpButton>(QStringLiteral("contentRating"));
    ASSERT_TRUE(rating);
    const int row = rating->menu()->rowForTag(500);
    // The menu offers the rating even though one of the two selected videos cannot take it; the
    // check per video comes when the value is written.
    ASSERT_GE(row, 0);
    rating->setCurrentIndex(row);
    emit rating->activated(row);
    settle();
    EXPECT_EQ(videos.at(0)->metaData()->contentRating(), 500u);
    EXPECT_EQ(videos.at(1)->metaData()->contentRating(), quint64(VLNoContentRating));
    // Two videos were written to but one refused, hence one message. Its text has to name the key
    // that was refused.
    ASSERT_EQ(told.count(), 1);
    EXPECT_TRUE(told.first().first().toString().contains(QStringLiteral("metaData.contentRating")));
}

// Uses the controls on their own, without an editor, to pin down how each one converts between its
// display and the stored value.
TEST_F(MetaDataEditorTest, ControlsShowValuesAndRefuseBadInput)
{
    VLLevelIndicator rating;
    // The stored rating counts 20 for each star: 60 shows as 3 stars, 4 stars give back 80, and a
    // missing value shows as none.
    rating.setObjectValue(60);
    EXPECT_EQ(rating.value(), 3);
    rating.setValue(4);
    EXPECT_EQ(rating.objectValue().toULongLong(), 80u);
    rating.setObjectValue(QVariant());
    EXPECT_EQ(rating.value(), 0);

    VLNumberField number;
    // The largest unsigned 64-bit number, which would be lost or rounded if the field went through
    // a signed integer or a double.
    number.setNumber(18446744073709551615ull);
    EXPECT_EQ(number.number(), 18446744073709551615ull);
    EXPECT_TRUE(number.hasValidNumber());
    QSignalSpy edited(&number, &VLNumberField::numberEdited);
    number.setText(QStringLiteral("99999999999999999999")); // past 64 bits
    // QLineEdit::setText() clears the modified flag. Setting it again makes the text count as
    // typed by the user, so the refusal is really put to the test.
    number.setModified(true);
    emit number.editingEnded();
    EXPECT_EQ(edited.count(), 0);
    // The refused text is replaced by the last valid number, and no numberEdited was sent for it.
    EXPECT_EQ(number.text(), QStringLiteral("18446744073709551615"));

    VLTextView list(true);
    // In list mode each line is one entry, trimmed, and blank lines are dropped. The four lines
    // here give two entries.
    list.setPlainText(QStringLiteral("Smith, John\n\n  Doe  \n"));
    EXPECT_EQ(list.stringList().toStringList(), (QStringList{"Smith, John", "Doe"})) << "never split on commas";
    list.setPlainText(QString());
    // An empty text gives an invalid variant and not an empty list, so "no value" stays distinct
    // from a list.
    EXPECT_FALSE(list.stringList().isValid());

    VLCheckBox box;
    // -1 stands for the mixed state. The clicks then go mixed, checked, unchecked, checked,
    // whereas a plain tri-state QCheckBox would pass through mixed again on the third.
    box.setObjectValue(-1);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Checked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
    box.click();
    EXPECT_EQ(box.checkState(), Qt::Checked) << "never mixed by the user";
}

// Return depends on the control: a single-line field and the actors list select their text, while
// the description takes a line break.
TEST_F(MetaDataEditorTest, ReturnAndTabFollowTheControl)
{
    addVideo(QStringLiteral("alpha.mp4"))->metaData()->setName(QStringLiteral("Alpha Movie"));
    makeEditor({0});
    auto *name = control<VLSearchTextView>(QStringLiteral("name"))->textField();
    name->setFocus();
    QApplication::setActiveWindow(editor.get());
    // Clears the selection, which focus may have set, so that the selected text checked next can
    // only come from Return.
    name->deselect();
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(name->selectedText(), QStringLiteral("Alpha Movie"));
    EXPECT_TRUE(name->hasFocus()) << "editing goes on";

    auto *description = control<VLTextView>(QStringLiteral("longDescription"));
    typeInto(description, QStringLiteral("one"));
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("two"));
    EXPECT_EQ(description->toPlainText(), QStringLiteral("one\ntwo"));

    auto *actors = control<VLTextView>(QStringLiteral("actors"));
    typeInto(actors, QStringLiteral("Ann"));
    QTest::keyClick(actors, Qt::Key_Return);
    EXPECT_EQ(actors->textCursor().selectedText(), QStringLiteral("Ann"));

    // Tab from the tagline lands in the description's row and selects it.
    auto *tagline = control<VLTextField>(QStringLiteral("shortDescription"));
    tagline->setFocus();
    QTest::keyClick(tagline, Qt::Key_Tab);
    EXPECT_TRUE(control<VLTextView>(QStringLiteral("longDescription"))->hasFocus());
    EXPECT_EQ(editor->selectedItem(), QStringLiteral("longDescription"));
    // Sent to whichever widget has the focus, so the step back starts from where Tab really
    // landed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(editor->selectedItem(), QStringLiteral("shortDescription"));
}

TEST_F(MetaDataEditorTest, TabFromTheLastRowGoesOnToTheClosedGroupsAndOut)
{
    addVideo(QStringLiteral("alpha.mp4"));
    makeEditor({0});
    // Only "General" open: the comment is the last row with a control.
    VLOutlineView *outline = editor->outlineView();
    // Closing this group leaves "General" as the open one and puts three closed headers after the
    // comment row.
    outline->collapseItem(QStringLiteral("Cast & Crew"));
    auto *comment = control<VLTextView>(QStringLiteral("comment"));
    comment->setFocus();
    QApplication::setActiveWindow(editor.get());
    // The headers of the closed groups come next, then the outline is left
    // (it does not wrap around to its first row).
    for (const char *group : {"Cast & Crew", "Sorting", "Advanced"}) {
        // Each pass moves the focus by one stop, and the next pass starts from there. One wrong
        // stop therefore makes the later groups fail too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), outline->headerForGroup(QString::fromLatin1(group))) << group;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(control<VLSearchTextView>(QStringLiteral("name"))->textField()->hasFocus());
    // Checks every stop of the outline, not just the first row, to show that the focus has really
    // left it.
    EXPECT_FALSE(outline->keyViews().contains(QApplication::focusWidget()));
    // Starts again from the first closed header to check that the way back leads to the row before
    // it.
    outline->headerForGroup(QStringLiteral("Cast & Crew"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(control<VLTextView>(QStringLiteral("comment"))->hasFocus());
}

TEST_F(MetaDataEditorTest, LookupReloadsEverythingOtherRefreshesOnlyChangedValues)
{
    auto video = addVideo(QStringLiteral("alpha.mp4"));
    makeEditor({0});
    ASSERT_TRUE(editor->editable());
    EXPECT_TRUE(editor->refreshButton()->isVisibleTo(editor.get()));
    // Both counters are read after the editor has settled, so the checks below measure changes and
    // not the work of opening it.
    const int reloads = editor->fullReloadCount();
    const int made = editor->outlineView()->madeViewCount();

    video->metaData()->setLongDescription(QStringLiteral("Changed elsewhere"));
    // Updates the values inside the existing controls. Neither counter may move, since making the
    // rows anew would cost the user the focus and any text being typed.
    editor->updateUI();
    EXPECT_EQ(control<VLTextView>(QStringLiteral("longDescription"))->toPlainText(), QStringLiteral("Changed elsewhere"));
    EXPECT_EQ(editor->fullReloadCount(), reloads);
    EXPECT_EQ(editor->outlineView()->madeViewCount(), made) << "no row made anew";

    // Marks the video as being looked up. The editor notices this later, hence the wait, and
    // reloads once with its controls disabled. The matching leaveMetadataGroup() is needed to make
    // it editable again and causes the second reload.
    video->enterMetadataGroup();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("editor->updating()"), [&] { return editor->updating(); }));
    EXPECT_EQ(editor->fullReloadCount(), reloads + 1);
    EXPECT_FALSE(editor->editable());
    EXPECT_FALSE(control<VLTextField>(QStringLiteral("shortDescription"))->isEnabled());
    // isVisibleTo() asks whether the widget would be visible if the editor were, so the answer
    // does not depend on the state of the window.
    EXPECT_TRUE(editor->progressIndicator()->isVisibleTo(editor.get()));
    EXPECT_FALSE(editor->refreshButton()->isVisibleTo(editor.get()));

    video->leaveMetadataGroup();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("editor->editable()"), [&] { return editor->editable(); }));
    EXPECT_EQ(editor->fullReloadCount(), reloads + 2);
    EXPECT_TRUE(control<VLTextField>(QStringLiteral("shortDescription"))->isEnabled());
    EXPECT_FALSE(editor->progressIndicator()->isVisibleTo(editor.get()));
}

TEST_F(MetaDataEditorTest, ArtworkRowHeightFollowsKindAndImage)
{
    auto video = addVideo(QStringLiteral("alpha.mp4"));
    makeEditor({0});
    VLOutlineView *outline = editor->outlineView();
    // The width given to the image; the expected heights are worked out from it. For a width of
    // 200, a movie without artwork gets 200 * 600 / 400 = 300, a TV show 200, and a 200 x 100
    // image 100.
    const int width = outline->valueColumnWidth() - 32;
    struct Case {
        qint64 kind;
        QImage artwork;
        int height;
    };
    const QList<Case> cases = {
        {VLVideoKindMovie, {}, width * 600 / 400},
        {VLVideoKindTVShow, {}, width},
        {VLVideoKindMusicVideo, {}, width},
        {VLVideoKindMovie, filled(200, 100, Qt::red), width / 2},
        {VLVideoKindMovie, QImage(0, 10, QImage::Format_RGB32), width * 600 / 400},
    };
    for (const Case &entry : cases) {
        video->metaData()->setVideoKind(entry.kind);
        // An image with a zero side is null in Qt, so the last case stores no artwork and expects
        // the movie's default height.
        video->metaData()->setArtworks(entry.artwork.isNull() ? VLArtworkList{} : VLArtworkList{entry.artwork});
        editor->updateUI();
        const int rowHeight = outline->viewAtRow(outline->rowForItem(QStringLiteral("artwork")))->height();
        // The row holds the image and the choose button below it.
        EXPECT_NEAR(rowHeight - 26, entry.height, 1) << entry.kind;
    }

    // The choose button needs two artworks; removing the image clears all.
    auto *artwork = control<VLArtworkView>(QStringLiteral("artwork"));
    video->metaData()->setArtworks(VLArtworkList{filled(10, 10, Qt::red)});
    editor->updateUI();
    EXPECT_FALSE(artwork->searchButton()->isEnabled());
    video->metaData()->setArtworks(VLArtworkList{filled(10, 10, Qt::red), filled(10, 10, Qt::blue)});
    editor->updateUI();
    EXPECT_TRUE(artwork->searchButton()->isEnabled());
    artwork->setFocus();
    // Two artworks are stored at this point, so the check below shows that Delete empties the
    // whole list and not just the picture on display.
    QTest::keyClick(artwork, Qt::Key_Delete);
    settle();
    EXPECT_TRUE(video->metaData()->artworks().value_or(VLArtworkList{}).isEmpty());
}

TEST_F(MetaDataEditorTest, AnOnlineArtworkShowsOnceItsPictureHasArrived)
{
    VLTestHTTPServer server;
    // Must be set before the editor opens, because showing the row already sends the request. The
    // size 30 x 45 is what the wait below looks for.
    server.setHandler([](const VLTestHTTPServer::Request &) { return VLTestHTTPServer::Reply::picture(30, 45, Qt::green); });
    auto video = addVideo(QStringLiteral("alpha.mp4"));
    video->metaData()->setArtworks(
        VLArtworkList{VLArtworkValue(VLAsyncImage::withURL(server.url(QStringLiteral("/poster.png"))))});
    makeEditor({0});
    // Showing the row starts the load; the row is drawn again when it ends.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("control<VLArtworkView>((\"artwork\"))->image().size() == QSize(30, 45)"), [&] { return control<VLArtworkView>(QStringLiteral("artwork"))->image().size() == QSize(30, 45); }));
    // Drawing the row again has to use the picture already loaded; a second request would mean it
    // was fetched once more.
    EXPECT_EQ(server.requests().size(), 1);
}

// The picture is saved for a person to look at and is not compared with a reference. The names
// differ and the tagline is shared, so it shows an empty field beside a filled one.
TEST_F(MetaDataEditorTest, SnapshotOfTwoVideos)
{
    addVideos(2);
    videos.at(0)->metaData()->setName(QStringLiteral("Alpha Movie"));
    videos.at(1)->metaData()->setName(QStringLiteral("Beta Movie"));
    for (const auto &video : videos)
        video->metaData()->setShortDescription(QStringLiteral("Shared tagline"));
    makeEditor({0, 1});
    const QImage shot = editor->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // Kept beside the test binary's working folder (the build tree).
    const QString folder = QDir::current().filePath(QStringLiteral("artefacts"));
    // QImage::save() does not create folders, so the folder has to exist first. mkpath() also
    // succeeds when it is already there.
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/metadata-editor-two-videos.png")));
}

TEST_F(MetaDataEditorTest, ChosenArtworkComesFirstInEverySelectedVideo)
{
    const QImage red = filled(40, 60, Qt::red);
    const QImage blue = filled(30, 20, Qt::blue);
    addVideos(3);
    videos.at(0)->metaData()->setArtworks(VLArtworkList{red});
    // Red is in both lists but leads only the first, and the third video is given none. That
    // leaves two distinct choices, red and blue.
    videos.at(1)->metaData()->setArtworks(VLArtworkList{blue, red.copy()});
    makeEditor({0, 1, 2});
    auto *button = control<VLArtworkView>(QStringLiteral("artwork"))->searchButton();
    ASSERT_TRUE(button->isEnabled());
    button->click();
    auto *picker = editor->findChild<VLArtworkViewController *>();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    // The empty slot (the first artworks differ) is no choice.
    ASSERT_EQ(picker->listView()->count(), 2);
    // The tooltip gives the size, which identifies entry 1 as the blue 30 x 20 image before it is
    // chosen.
    EXPECT_EQ(picker->listView()->item(1)->toolTip(), QStringLiteral("30 x 20"));
    // The picker closes itself after the choice, so its pointer must not be used past this line.
    picker->choose(1);
    settle();
    for (const auto &video : videos)
        EXPECT_EQ(video->metaData()->artwork(), blue);
    EXPECT_EQ(editor->findChild<VLArtworkViewController *>(), nullptr) << "closed after the choice";
}

TEST_F(MetaDataEditorTest, ClosingWithAnEditInProgressWritesItAndDoesNotCrash)
{
    addVideos(2);
    makeEditor({0, 1});
    auto *description = control<VLTextView>(QStringLiteral("longDescription"));
    typeInto(description, QStringLiteral("Half typed"));
    ASSERT_TRUE(description->hasFocus());
    // Destroys the editor while the text still has the focus and no Tab has ended the edit.
    // TearDown() later resets an empty pointer, which does nothing.
    editor.reset();
    // Reads the second video to show that the late write reaches the rest of the selection too.
    EXPECT_EQ(videos.at(1)->metaData()->longDescription(), QStringLiteral("Half typed"));
}
