/*
 * Drives the chapters editor through its table and buttons and checks both the rows it shows and
 * the chapter track behind them. A fixture puts a video in the controller's list, selects it and
 * builds the editor on a selection hub, so an edit can be read back from the video's own track.
 * When a test changes the track directly, updateUI() or an action of the editor follows before the
 * table is read. The parser for typed times is checked on its own, with neither fixture nor
 * widget.
 */
#include "../mainwindow/UiTestSupport.h"

#include "VLUserPrompt.h"
#include "ui/editors/chapters/VLChaptersViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "TestSupport.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>


namespace {

// Keeps the error messages in the order they were presented, so that a test can tell how many
// failures were reported and after which step.
class RecordingPrompt : public VLUserPrompt {
public:
    void presentError(const QString &message) override { errors.append(message); }
    QStringList errors;
};

} // namespace

// Owns the prompt, the hub and the editor. The controller, the directory `dir`, the list `videos`
// and select() come from the base fixture.
class ChaptersEditorTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the hub is built from the controller it provides.
        VideoListFixture::SetUp();
        hub = std::make_unique<VLSelectionHub>(controller.get());
        VLUserPrompt::setShared(&prompt);
    }
    void TearDown() override
    {
        // Unregistered first, since the shared pointer refers to a member that dies with the
        // fixture. The editor then goes before the hub it was given, and the hub before the base
        // tears down the controller.
        VLUserPrompt::setShared(nullptr);
        editor.reset();
        hub.reset();
        VideoListFixture::TearDown();
    }

    // A silent movie of `seconds` in the list, selected, with its editor.
    VLChaptersViewController *makeEditorForMovieOf(int seconds)
    {
        const QString path = dir.path(QStringLiteral("movie-%1s.mp4").arg(seconds));
        // One frame of 16x16 a second is enough: the tests need the duration and a file that can
        // be edited, and so small a picture keeps the encode short.
        vltest::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=size=16x16:rate=1:duration=%1").arg(seconds), "-c:v",
                        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        EXPECT_TRUE(video);
        // EXPECT_TRUE does not end the function, and ASSERT_TRUE cannot be used in one that
        // returns a value. A failed load therefore returns null, and callers wrap the call in
        // ASSERT_TRUE.
        if (!video)
            return nullptr;
        // The video may become editable some time after it is loaded, so this is waited for before
        // the editor is built on it.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
        controller->addVideo(video, VLVideoController::EndIndex);
        videos.append(video);
        // The video was appended last, so its row is the count less one: 0 when it is the only
        // one.
        select({int(videos.size()) - 1});
        editor = std::make_unique<VLChaptersViewController>(hub.get());
        editor->show();
        return editor.get();
    }

    // For tests that do not depend on the movie's length. Row 0 is selected, so the list must be
    // empty before the call.
    VLChaptersViewController *makeEditor()
    {
        addVideo(QStringLiteral("movie.mp4"));
        select({0});
        editor = std::make_unique<VLChaptersViewController>(hub.get());
        editor->show();
        return editor.get();
    }

    // Reads one column as it is displayed, from top to bottom. The tests pass either the editor's
    // named columns or the numbers 0 for times and 1 for titles.
    QStringList cells(int column) const
    {
        QStringList texts;
        for (int row = 0; row < editor->outlineView()->rowCount(); ++row)
            texts.append(editor->outlineView()->item(row, column)->text());
        return texts;
    }

    void selectRow(int row) { editor->outlineView()->selectRow(row); }
    // -1 means that nothing is selected. Otherwise the first selected item gives the row, which is
    // enough while one row is selected at a time.
    int selectedRow() const
    {
        const auto selected = editor->outlineView()->selectedItems();
        return selected.isEmpty() ? -1 : selected.first()->row();
    }

    RecordingPrompt prompt;
    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLChaptersViewController> editor;
};

TEST_F(ChaptersEditorTest, AddRemoveAndTheSelectionAfterIt)
{
    ASSERT_TRUE(makeEditorForMovieOf(240)); // room for a chapter a minute
    ASSERT_TRUE(editor->editable());
    // Starts from no chapters, whatever the video came with. The track is changed without the
    // editor's help, so updateUI() has to bring the table in line.
    editor->chapters()->clearChapters();
    editor->updateUI();
    EXPECT_EQ(editor->addButton()->accessibleName(), QStringLiteral("Add Chapter"));
    EXPECT_EQ(editor->removeButton()->accessibleName(), QStringLiteral("Remove Chapter"));

    // Each click adds a chapter a minute after the last one, the first at zero: 0, 60 and 120
    // seconds, all well inside the 240 of the movie.
    editor->addButton()->click();
    editor->addButton()->click();
    editor->addButton()->click();
    EXPECT_EQ(cells(VLChaptersViewController::TextColumn), (QStringList{"Chapter 1", "Chapter 2", "Chapter 3"}));
    EXPECT_EQ(cells(VLChaptersViewController::TimestampColumn),
              (QStringList{"00:00:00.000", "00:01:00.000", "00:02:00.000"}));
    EXPECT_EQ(editor->video()->chapters()->chapterCount(), 3u) << "the video's own track";
    // The first chapter's time is locked.
    EXPECT_FALSE(editor->outlineView()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(editor->outlineView()->item(1, 0)->flags() & Qt::ItemIsEditable);

    struct Case {
        int select;
        bool removable;
    };
    // The first chapter goes only when it is the only one.
    for (const Case &entry : {Case{0, false}, Case{1, true}, Case{2, true}}) {
        // Selecting the row must be enough to refresh the button, as nothing else is called before
        // it is checked.
        selectRow(entry.select);
        EXPECT_EQ(editor->removeButton()->isEnabled(), entry.removable) << entry.select;
    }
    // Removing the last chapter selects the one before it.
    selectRow(2);
    editor->removeButton()->click();
    EXPECT_EQ(cells(1), (QStringList{"Chapter 1", "Chapter 2"}));
    EXPECT_EQ(selectedRow(), 1);
    // Removing a middle chapter keeps the row: the next chapter moves up.
    editor->addButton()->click();
    // The add has brought "Chapter 3" back, named after its place in the list. Row 1 is "Chapter
    // 2"; once it is removed, "Chapter 3" moves up and keeps its name, because titles are not
    // renumbered.
    selectRow(1);
    editor->removeButton()->click();
    EXPECT_EQ(cells(1), (QStringList{"Chapter 1", "Chapter 3"}));
    EXPECT_EQ(selectedRow(), 1);
    // Row 1 is still selected, so this takes "Chapter 3" and leaves the first chapter alone, the
    // one case in which it may be removed.
    editor->removeButton()->click();
    selectRow(0);
    EXPECT_TRUE(editor->removeButton()->isEnabled());
    editor->removeButton()->click();
    EXPECT_EQ(editor->chapters()->chapterCount(), 0u);
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_FALSE(editor->removeButton()->isEnabled());
}

TEST_F(ChaptersEditorTest, EditedTimesSortAndBadTimesAreRefused)
{
    // The movie ends at 00:05:00.000, the bound for the times typed below.
    ASSERT_TRUE(makeEditorForMovieOf(300));
    auto track = editor->chapters();
    track->clearChapters();
    track->addChapterWithTimestamp(QStringLiteral("Opening"), VLTime::zero());
    // make() takes a count and the units in a second: 120000 at 1000 is two minutes.
    track->addChapterWithTimestamp(QStringLiteral("Middle"), VLTime::make(120000, 1000));
    track->addChapterWithTimestamp(QStringLiteral("Ending"), VLTime::make(240000, 1000));
    editor->updateUI();
    QTableWidget *table = editor->outlineView();

    // setText() makes QTableWidget signal a changed item, as a finished edit does, so no keyboard
    // is needed. "Ending" goes from 4:00 to 1:00 and must sort before "Middle" at 2:00.
    table->item(2, 0)->setText(QStringLiteral("00:01:00.000"));
    QCoreApplication::processEvents();
    EXPECT_EQ(cells(1), (QStringList{"Opening", "Ending", "Middle"}));

    // Refused: the old time comes back and the cell's tool tip says why.
    struct Refused {
        const char *typed;
        // Matched as a part of the tool tip, so the rest of its wording is left free.
        const char *why;
    };
    const Refused refused[] = {
        {"not a time", "is not a time"},
        {"6.5", "is not a time"},
        {"00:00:05,250 x", "is not a time"}, // trailing text is not read past
        {"00:00:05;250", "is not a time"},
        {"05:00:00.000", "past the end of the movie (00:05:00."},
        {"00:05:00.000", "past the end of the movie"}, // a chapter at the end would be empty
    };
    // Row 1 is "Ending" at 1:00 after the sort. Each refusal must leave the table and the track at
    // that time, so every case starts from the same state.
    for (const Refused &test : refused) {
        table->item(1, 0)->setText(QString::fromUtf8(test.typed));
        QCoreApplication::processEvents();
        EXPECT_EQ(cells(0).at(1), QStringLiteral("00:01:00.000")) << test.typed << ": the old time is shown again";
        EXPECT_EQ(track->chapters().at(1)->timestamp(), VLTime::make(60000, 1000)) << test.typed;
        EXPECT_TRUE(table->item(1, 0)->toolTip().contains(QString::fromUtf8(test.why)))
            << test.typed << ": " << table->item(1, 0)->toolTip().toStdString();
    }
    // 4:59 is a second before the end and later than "Middle" at 2:00, so the chapter moves from
    // row 1 to row 2. Its tool tip is read there and must no longer hold the last refusal.
    table->item(1, 0)->setText(QStringLiteral("00:04:59.000"));
    QCoreApplication::processEvents();
    EXPECT_EQ(cells(1), (QStringList{"Opening", "Middle", "Ending"})) << "a time before the end is taken";
    EXPECT_TRUE(table->item(2, 0)->toolTip().isEmpty());

    // Row 1 is "Middle" now. The empty text must be stored, not refused or replaced by a default
    // name.
    table->item(1, 1)->setText(QString());
    EXPECT_EQ(track->chapters().at(1)->title(), QString()) << "an empty title is a title";

    // A comma before the milliseconds, as subtitle files write them, keeps them.
    table->item(1, 0)->setText(QStringLiteral("00:00:05,250"));
    QCoreApplication::processEvents();
    // 5.25 seconds lies between the opening at zero and "Ending" at 4:59, so the row stays where
    // it is. The comma typed is shown as a point.
    EXPECT_EQ(cells(0).at(1), QStringLiteral("00:00:05.250"));
    EXPECT_EQ(track->chapters().at(1)->timestamp(), VLTime::make(5250, 1000));
}

TEST(ChapterTimeCodes, TheDecimalMarkMayBeAPointACommaOrTheLocales)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    // The Arabic cases rest on this: unless the locale's decimal point is U+066B, they would not
    // test a mark of the locale's own.
    ASSERT_EQ(arabic.decimalPoint(), QStringLiteral("\u066B"));
    struct Case {
        QString typed;
        QLocale locale;
        int64_t milliseconds; // -1: refused
    };
    // Digits after the mark are a fraction, not a count of milliseconds: ",25" is 250 ms, which
    // makes 5250, and "5" is 500 ms, which makes 5500. "1:02:03" is 3600 + 120 + 3 seconds. The
    // same U+066B text is taken in one locale and refused in the other.
    const Case cases[] = {
        {QStringLiteral("00:01:30.000"), english, 90000},
        {QStringLiteral(" 00:00:05,25 "), english, 5250},
        {QStringLiteral("1:02:03"), english, 3723000},
        {QStringLiteral("00:00:05\u066B5"), arabic, 5500},
        {QStringLiteral("00:00:05\u066B5"), english, -1},
        {QStringLiteral("00:00:05,"), english, -1},
        {QStringLiteral("-00:00:05"), english, -1},
        {QStringLiteral("00:05"), english, -1},
    };
    for (const Case &test : cases) {
        // Refused text comes back as a time that is not numeric, so isNumeric() has to be asked
        // before the value is used.
        const VLTime time = VLChaptersViewController::timeFromTypedText(test.typed, test.locale);
        if (test.milliseconds < 0)
            EXPECT_FALSE(time.isNumeric()) << test.typed.toStdString();
        else
            EXPECT_EQ(time, VLTime::make(test.milliseconds, 1000)) << test.typed.toStdString();
    }
}

TEST_F(ChaptersEditorTest, EveryFiveMinutesLeavesNoChapterShorterThanASecond)
{
    struct Case {
        // Kept as text because it goes unchanged into the file name and into ffmpeg's source,
        // fraction included.
        const char *duration;
        QStringList times;
    };
    const Case cases[] = {
        {"720", {"00:00:00.000", "00:05:00.000", "00:10:00.000"}},
        {"600.5", {"00:00:00.000", "00:05:00.000"}}, // not 10:00, half a second before the end
    };
    for (const Case &test : cases) {
        const QString path = dir.path(QStringLiteral("long-%1.mp4").arg(QString::fromLatin1(test.duration)));
        // At two frames a second, 600.5 seconds is a whole number of frames, 1201. At one a second
        // the last half second would not end on a frame.
        vltest::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=size=16x16:rate=2:duration=%1").arg(test.duration),
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
        VLError error;
        auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(path), &error);
        ASSERT_TRUE(video);
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
        controller->addVideo(video, VLVideoController::EndIndex);
        videos.append(video);
        // The video of the case before stays in the list, so the row comes from the count: 0 for
        // the first case, 1 for the second.
        select({int(videos.size()) - 1});
        editor = std::make_unique<VLChaptersViewController>(hub.get());
        editor->chapters()->clearChapters();
        editor->chapters()->addChapterWithTimestamp(QStringLiteral("Start"), VLTime::zero());
        // The argument is in minutes. For 720 seconds, the marks at 300 and 600 both leave room.
        // The chapter already at zero must not be doubled, so each expected list has that time
        // once.
        editor->addChapterEvery(5);
        EXPECT_EQ(cells(0), test.times) << test.duration;
        // The first title is the test's own "Start", so the comparison begins at row 1. mid(0,
        // size - 1) keeps one name for each chapter added: two for 720 seconds, one for 600.5.
        EXPECT_EQ(cells(1).mid(1), (QStringList{"Chapter 2", "Chapter 3"}.mid(0, test.times.size() - 1)))
            << test.duration;
    }
}

TEST_F(ChaptersEditorTest, ImportReplacesOnlyWhenChaptersWereRead)
{
    makeEditor();
    editor->chapters()->clearChapters();
    // Gives the first import a chapter to replace.
    editor->addButton()->click();
    // An import ends with this signal and not when the call returns, so each one is waited for
    // before the table is read.
    QSignalSpy finished(editor.get(), &VLChaptersViewController::importFinished);

    const QString good = dir.path(QStringLiteral("good.txt"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("CHAPTER01=00:00:00.000\nCHAPTER01NAME=Opening\nCHAPTER02=00:00:30.000\nCHAPTER02NAME=Ending\n");
    // Closed before the import, since written text may still sit in QFile's buffer.
    file.close();
    editor->importFromFile(good);
    ASSERT_TRUE(finished.wait(vltest::remainingMs()));
    EXPECT_EQ(cells(1), (QStringList{"Opening", "Ending"}));
    EXPECT_TRUE(prompt.errors.isEmpty());

    const QString empty = dir.path(QStringLiteral("empty.txt"));
    QFile blank(empty);
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    // The file exists and can be read but has no chapter line, so the lack of chapters is what is
    // tested, not a failure to open.
    blank.write("nothing here\n");
    blank.close();
    editor->importFromFile(empty);
    ASSERT_TRUE(finished.wait(vltest::remainingMs()));
    EXPECT_EQ(cells(1), (QStringList{"Opening", "Ending"})) << "the list is kept";
    ASSERT_EQ(prompt.errors.size(), 1);
}

TEST_F(ChaptersEditorTest, BusyVideoRefusesEveryChange)
{
    makeEditor();
    auto video = videos.first();
    editor->chapters()->clearChapters();
    editor->addButton()->click();
    // Makes the video busy without real work. It needs the matching leaveMetadataGroup() below
    // before the editor can change anything again.
    video->enterMetadataGroup();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!editor->editable()"), [&] { return !editor->editable(); }));
    EXPECT_FALSE(editor->addButton()->isEnabled());
    EXPECT_FALSE(editor->outlineView()->item(0, 1)->flags() & Qt::ItemIsEditable);
    // Called directly (a stale button, a script): still refused.
    editor->add();
    editor->clear();
    editor->addChapterEvery(5);
    EXPECT_EQ(video->chapters()->chapterCount(), 1u);
    auto other = std::make_shared<VLChapterTrack>();
    other->addChapterWithTimestamp(QStringLiteral("X"), VLTime::zero());
    // `other` has a chapter, so the refusal is due to the busy video and not to an empty set. The
    // same track is accepted below once the video is free.
    EXPECT_FALSE(editor->replaceChapters(other));
    video->leaveMetadataGroup();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("editor->editable()"), [&] { return editor->editable(); }));
    EXPECT_FALSE(editor->replaceChapters(std::make_shared<VLChapterTrack>())) << "a set without chapters";
    EXPECT_TRUE(editor->replaceChapters(other));
    EXPECT_EQ(cells(1), QStringList{"X"});
}

TEST_F(ChaptersEditorTest, AddNeverGoesPastTheMoviesEnd)
{
    ASSERT_TRUE(makeEditorForMovieOf(12));
    const auto track = editor->chapters();
    track->clearChapters();
    for (int second : {0, 4, 8})
        track->addChapterWithTimestamp(QStringLiteral("At %1").arg(second), VLTime::make(second * 1000, 1000));
    editor->updateUI();

    // Halfway into what is left, while a second is left.
    for (int click = 0; click < 4; ++click)
        editor->addButton()->click();
    // Of 12 seconds, 4 are left after the chapter at 8, so the clicks add 8 + 2 = 10, 10 + 1 = 11
    // and 11 + 0.5 = 11.5. The fourth finds half a second left and adds nothing.
    EXPECT_EQ(cells(VLChaptersViewController::TimestampColumn),
              (QStringList{"00:00:00.000", "00:00:04.000", "00:00:08.000", "00:00:10.000", "00:00:11.000",
                           "00:00:11.500"}));
    EXPECT_EQ(cells(VLChaptersViewController::TextColumn).at(3), QStringLiteral("Chapter 4"));
}

TEST_F(ChaptersEditorTest, TypedTitlesSurviveReturnAndThePanesButtons)
{
    ASSERT_TRUE(makeEditorForMovieOf(240));
    const auto track = editor->chapters();
    track->clearChapters();
    track->addChapterWithTimestamp(QStringLiteral("Opening"), VLTime::zero());
    track->addChapterWithTimestamp(QStringLiteral("Ending"), VLTime::make(60000, 1000));
    editor->updateUI();
    // focusWidget() finds the cell's field only while a window of the program is active.
    QApplication::setActiveWindow(editor.get());
    QTableWidget *table = editor->outlineView();

    // Opens the title's field and types over the old text without committing it. The table creates
    // the field itself, so it is found as the widget in focus. It belongs to that one edit and
    // must not be used after the edit has ended.
    const auto type = [&](int row, const QString &text) -> QLineEdit * {
        table->setCurrentCell(row, VLChaptersViewController::TextColumn);
        table->editItem(table->item(row, VLChaptersViewController::TextColumn));
        auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        EXPECT_TRUE(field);
        if (!field)
            return nullptr;
        field->selectAll();
        QTest::keyClicks(field, text);
        return field;
    };

    // Return commits; "+" next keeps the title.
    QLineEdit *field = type(1, QStringLiteral("Typed"));
    ASSERT_TRUE(field);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(track->chapters().at(1)->title(), QStringLiteral("Typed"));
    editor->addButton()->click();
    EXPECT_EQ(cells(VLChaptersViewController::TextColumn), (QStringList{"Opening", "Typed", "Chapter 3"}));

    // A title still being typed is written before a button acts.
    ASSERT_TRUE(type(0, QStringLiteral("Prologue")));
    // click() does not move the focus, so the open field is not closed by losing it. The typed
    // text has to be committed by the pane before the chapter is added.
    editor->addButton()->click();
    EXPECT_EQ(track->chapters().at(0)->title(), QStringLiteral("Prologue"));
    EXPECT_EQ(cells(VLChaptersViewController::TextColumn).first(), QStringLiteral("Prologue"));
    // Two chapters at the start and one for each click: writing the title must not swallow the
    // second add.
    EXPECT_EQ(track->chapterCount(), 4u);
}
