/*
 * Checks that the editors keep up with videos that are changed from outside them, and how they
 * size their title column, take dropped pictures and ask for files. Where a result may come later,
 * through the event loop or a background read, the test polls for it with waitFor(). The editors
 * are built on the fixture's selection hub, while the artwork well is also tried alone, with
 * sound, broken and hostile pictures. The fixture opens the outline groups through the settings
 * and afterwards restores the application font, since both outlive a single test.
 */
#include "../mainwindow/UiTestSupport.h"
#include "PictureFixtures.h"

#include "ui/editors/chapters/VLChaptersViewController.h"
#include "ui/editors/controls/VLArtworkView.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/details/VLDetailsViewController.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"

#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>

#include <sys/stat.h>

// The editors as the rest of the program changes the videos under them, and
// as they are laid out and ask for files.
class EditorsFollowTheVideosTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        // The base comes first, as the hub below needs its controller.
        VideoListFixture::SetUp();
        // Every group open, so that every title has its row.
        for (const char *name : {"VLDetailsView", "VLMetadataView"}) {
            const QString key = VLOutlineView::expandedItemsKey(QString::fromLatin1(name));
            // Stored before a test builds its editors. The list names the groups of both views, so
            // the same value serves for either key.
            VLUserDefaults::standardUserDefaults()->setObject(
                QStringList{"General", "TV", "Details", "Cast & Crew", "Sorting", "Advanced"}, key);
        }
        hub = std::make_unique<VLSelectionHub>(controller.get());
    }
    void TearDown() override
    {
        // The title test changes the font of the whole application. Restoring it here also covers
        // a test that an ASSERT ended early.
        QApplication::setFont(m_font);
        // The groups opened in SetUp would otherwise stay open for tests that expect a first
        // launch.
        uitest::forgetSettings({VLOutlineView::expandedItemsKey(QStringLiteral("VLDetailsView")),
                                VLOutlineView::expandedItemsKey(QStringLiteral("VLMetadataView"))});
        // The tests keep their editors as locals, so these are gone before the hub they were
        // given.
        hub.reset();
        VideoListFixture::TearDown();
    }

    // Takes the outline as an argument because a test may have several editors at once. The result
    // is null if the view is missing or of another type.
    template <typename T>
    static T *control(VLOutlineView *outline, const QString &item)
    {
        return qobject_cast<T *>(outline->valueViewForItem(item));
    }

    std::unique_ptr<VLSelectionHub> hub;

private:
    // Read when the fixture is constructed, before a test body can change the font.
    QFont m_font = QApplication::font();
};

namespace {

// Gives the pixels the longest title takes when drawn on one line, or 0 for an empty list.
int widestAdvance(const QStringList &titles, const QFont &font)
{
    int widest = 0;
    for (const QString &title : titles)
        widest = std::max(widest, QFontMetrics(font).horizontalAdvance(title));
    return widest;
}

} // namespace

TEST_F(EditorsFollowTheVideosTest, TitleColumnIsAsWideAsItsWidestTitleAndCutsNone)
{
    addVideos(1);
    // A text track too, for the tracks editor's encoding and forced rows.
    const QString srt = dir.path(QStringLiteral("extra.srt"));
    QFile file(srt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:00,100 --> 00:00:00,900\nHello\n\n");
    file.close();
    videos.first()->job()->attachSubtitleTracksWithURLs({QUrl::fromLocalFile(srt)});
    select({0});

    QStringList metadataTitles;
    // The titles come from the editor's own lists, so one added there is measured here too. A
    // spacer takes a row but has no title.
    for (const QString &group : VLMetaDataViewController::metadataCategories()) {
        for (const QString &item : VLMetaDataViewController::metadataItems(group)) {
            if (item != QLatin1String(VLOutlineView::SpacerItem))
                metadataTitles.append(VLMetaDataViewController::titleForKey(item));
        }
    }
    // Two sizes are tried, since a width fixed for one font could pass at that size alone.
    for (const double points : {10.0, 11.0}) {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        // Set before the editors are built, so that they start out with the new font.
        QApplication::setFont(font);
        const std::unique_ptr<QWidget> editors[] = {std::make_unique<VLDetailsViewController>(hub.get()),
                                                    std::make_unique<VLTracksViewController>(hub.get()),
                                                    std::make_unique<VLMetaDataViewController>(hub.get())};
        for (const auto &editor : editors) {
            editor->resize(420, 900);
            editor->show();
            QCoreApplication::processEvents();
            VLOutlineView *outline = editor->findChild<VLOutlineView *>();
            ASSERT_TRUE(outline);
            const std::string name = editor->objectName().toStdString() + " at " + std::to_string(points) + " pt";
            QStringList titles;
            int cap = 0;
            // The font to measure with, unless the editor draws its titles in another one, as the
            // metadata editor does below.
            QFont titleFont = outline->font();
            // Each editor has its own titles and its own limit for the column, so the expected
            // width depends on which one this is.
            if (qobject_cast<VLDetailsViewController *>(editor.get())) {
                titles = VLDetailsViewController::rowTitles();
                cap = VLDetailsViewController::TitleColumnCap;
            } else if (qobject_cast<VLTracksViewController *>(editor.get())) {
                titles = VLTracksViewController::rowTitles();
                cap = VLTracksViewController::TitleColumnCap;
                for (const char *title : {"Fallback Track", "Text Encoding", "Subtitle Track", "Forced Track"})
                    EXPECT_TRUE(titles.contains(QString::fromLatin1(title))) << title;
            } else {
                titles = metadataTitles;
                cap = VLMetaDataViewController::TitleColumnCap;
                // Metadata titles are a point smaller than the outline's font but not below 7: a
                // font of 10 gives 9, one of 11 gives 10.
                titleFont.setPointSizeF(std::max(7.0, titleFont.pointSizeF() - 1));
            }
            // The column takes the widest title and its padding, held at the cap. A title longer
            // than the cap allows would pass here and be caught by the check of the labels below.
            EXPECT_EQ(outline->titleColumnWidth(),
                      std::min(cap, widestAdvance(titles, titleFont) + VLOutlineView::TitleColumnPadding))
                << name;

            // What a user sees: no title of a row is cut.
            int shown = 0;
            // Labels that are hidden or have no text are left out, as the user sees no title in
            // them.
            for (QLabel *label : outline->findChildren<QLabel *>(QStringLiteral("NameView"))) {
                if (label->text().isEmpty() || !label->isVisible())
                    continue;
                ++shown;
                EXPECT_EQ(label->width(), outline->titleColumnWidth()) << name;
                // contentsRect() is the part of the label left for text, so a title that fits the
                // label but runs into its margin is caught as well.
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width())
                    << name << ": " << label->text().toStdString();
            }
            // Without this the loop would also pass if it found no labels at all.
            EXPECT_GT(shown, 4) << name;
        }
    }
}

TEST_F(EditorsFollowTheVideosTest, ArtworkDroppedOnTheGridItemShowsInTheEditorAndThePicker)
{
    addVideos(1);
    select({0});
    VLMetaDataViewController editor(hub.get());
    editor.show();
    // The test does not join the grid and the editor itself: the image reaches the editor through
    // the video they both show.
    VLImageBrowserViewController grid(controller.get());
    grid.resize(900, 600);
    grid.show();
    QCoreApplication::processEvents();
    auto *artworkView = control<VLArtworkView>(editor.outlineView(), QStringLiteral("artwork"));
    ASSERT_TRUE(artworkView);

    // One colour throughout, so the pixel at the centre, (30, 45), tells whether this image is
    // shown. PNG loses nothing, so the colour can be compared exactly.
    QImage cover(60, 90, QImage::Format_RGB32);
    cover.fill(QColor(20, 200, 40));
    const QString path = dir.path(QStringLiteral("cover.png"));
    ASSERT_TRUE(cover.save(path));
    // visualRect() is in the viewport's coordinates, and the drop is sent to the viewport. The
    // point is halfway across the item and a third of the way down.
    const QRect item = grid.collectionView()->visualRect(controller->model()->index(0));
    const QPoint point(item.center().x(), item.top() + item.height() / 3);
    uitest::dropFiles(grid.collectionView()->viewport(), point, {QUrl::fromLocalFile(path)});
    // Read in the background.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the drop to attach the image"), [&] {
        return !videos.first()->metaData()->artwork().isNull();
    }));

    // The video stayed selected: only the artwork's change tells the editor.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("artworkView->image().pixelColor(30, 45) == QColor(20, 200, 40)"), [&] { return artworkView->image().pixelColor(30, 45) == QColor(20, 200, 40); }));
    // An absent list becomes an empty one, so the next check covers both.
    const VLArtworkList choices = editor.metaData()->artworks().value_or(VLArtworkList{});
    ASSERT_FALSE(choices.isEmpty()) << "the picker lists the editor's artworks";
    EXPECT_EQ(editor.metaData()->artwork().pixelColor(30, 45), QColor(20, 200, 40));
}

// Picture bytes another program drops on the artwork well are decoded within
// bounds: a hostile picture is refused, a sound one taken.
TEST_F(EditorsFollowTheVideosTest, PicturesDroppedOnTheArtworkWellAreDecodedWithinBounds)
{
    // The well has no editor and no video here, so what it shows can come from the drops alone.
    VLArtworkView well;
    well.resize(100, 100);
    well.show();
    // Enter comes before drop, as in a real drag. The picture is offered as bytes with no file
    // behind it. sendEvent() returns after the event is handled, and the checks that follow read
    // the image without waiting.
    const auto dropOnWell = [&well](const QByteArray &picture) {
        QMimeData bytes;
        bytes.setData(QStringLiteral("image/png"), picture);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &bytes, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&well, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &bytes, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&well, &drop);
    };
    dropOnWell(vltest::pngWithGigabyteText());
    EXPECT_TRUE(well.image().isNull());
    dropOnWell(vltest::pngWithImageDataPastItsRows(1 << 20));
    EXPECT_TRUE(well.image().isNull());
    // Both bad pictures have left the well empty, so a size of 6 by 4 can come from this drop
    // alone.
    dropOnWell(vltest::pngPicture(6, 4, Qt::blue));
    EXPECT_EQ(well.image().size(), QSize(6, 4));

    // A dropped file is read in the background; the last drop wins, and a
    // hostile file or a named pipe is refused without holding anything.
    const auto dropFiles = [&well](const QList<QUrl> &files) {
        // The same two events, with file URLs in place of the picture's bytes.
        QMimeData data;
        data.setUrls(files);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&well, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&well, &drop);
    };
    // `file` is closed as the lambda returns, so the bytes have left its buffer before the URL is
    // dropped.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(dir.path(name));
    };
    const QString pipe = dir.path(QStringLiteral("pipe.png"));
    // Nothing writes to this pipe. A plain blocking open for reading would wait for a writer
    // without end, so a reader has to find out what kind of file it is first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    dropFiles({QUrl::fromLocalFile(pipe)});
    dropFiles({write(QStringLiteral("hostile.png"), vltest::pngWithImageDataPastItsRows(1 << 20))});
    dropFiles({write(QStringLiteral("first.png"), vltest::pngPicture(3, 3, Qt::red))});
    // All four drops are sent without waiting in between. first.png is a sound picture too, and
    // its read may finish late, so the size 5 by 7 tells the last drop from an earlier one.
    dropFiles({write(QStringLiteral("last.png"), vltest::pngPicture(5, 7, Qt::green))});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the last dropped file shown"), [&] { return well.image().size() == QSize(5, 7); }));

    // The well takes what a tile takes, in any case, and tells what it
    // cannot use: a broken PNG, a WebP.
    QSignalSpy errors(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
    dropFiles({write(QStringLiteral("CAMERA.JPG"), vltest::jpegPicture(16, 8))});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the upper-case JPEG shown"), [&] { return well.image().size() == QSize(16, 8); }));
    const struct {
        const char *name;
        QByteArray bytes;
        // A part of the expected message: the file's own name for the broken PNG, the accepted
        // formats for the WebP.
        const char *told;
    } refused[] = {
        {"broken.png", QByteArray("\x89PNG\r\n\x1a\nnot really"), "broken.png"},
        {"poster.webp", QByteArray("RIFFxxxxWEBPVP8 "), "BMP, JPEG, PNG and TIFF"},
    };
    for (const auto &c : refused) {
        // Cleared for each case, so that the count and the first message belong to the file
        // dropped next.
        errors.clear();
        dropFiles({write(QString::fromLatin1(c.name), c.bytes)});
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the refusal told"), [&] { return errors.count() == 1; })) << c.name;
        EXPECT_TRUE(errors.first().first().toString().contains(QString::fromLatin1(c.told)))
            << errors.first().first().toString().toStdString();
        // The JPEG from before must still be there: a refusal is reported but does not empty the
        // well.
        EXPECT_EQ(well.image().size(), QSize(16, 8)) << c.name;
    }
}

TEST_F(EditorsFollowTheVideosTest, OptionsChangedElsewhereShowAtOnce)
{
    addVideos(1);
    select({0});
    VLDetailsViewController details(hub.get());
    VLTracksViewController tracks(hub.get());
    details.show();
    tracks.show();
    QCoreApplication::processEvents();
    auto *trash = control<VLCheckBox>(details.outlineView(), QStringLiteral("Delete"));
    auto *library = control<VLCheckBox>(details.outlineView(), QStringLiteral("Add to iTunes"));
    auto *optimize = control<VLCheckBox>(tracks.outlineView(), QStringLiteral("optimize"));
    ASSERT_TRUE(trash && library && optimize);
    const std::shared_ptr<VLVideo> video = videos.first();

    // As a rule or a script over D-Bus would, without the editors.
    for (const bool on : {true, false}) {
        // Turned on and then off, so a control that merely started in the expected state, or that
        // follows in one direction, fails one of the rounds.
        const Qt::CheckState state = on ? Qt::Checked : Qt::Unchecked;
        video->setMoveToTrash(on);
        video->setAddToiTunes(on);
        video->setOptimize(on);
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("trash->checkState() == state"), [&] { return trash->checkState() == state; })) << on;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("library->checkState() == state"), [&] { return library->checkState() == state; })) << on;
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("optimize->checkState() == state"), [&] { return optimize->checkState() == state; })) << on;
    }
}

TEST_F(EditorsFollowTheVideosTest, SubtitlesAndChaptersAreChosenOneFileAtATimeByKind)
{
    addVideos(1);
    select({0});
    VLTracksViewController tracks(hub.get());
    VLChaptersViewController chapters(hub.get());
    tracks.show();
    chapters.show();
    QCoreApplication::processEvents();
    const struct {
        QWidget *editor;
        // Wraps the call that opens the chooser, since it is add() in one editor and import() in
        // the other.
        std::function<void()> ask;
        QString filter;
    } cases[] = {
        {&tracks, [&] { tracks.add(); }, QStringLiteral("Subtitle Files (*.ass *.smi *.srt *.ssa *.sub)")},
        {&chapters, [&] { chapters.import(); }, QStringLiteral("Chapter Files (*.chapters *.txt *.xml)")},
    };
    for (const auto &entry : cases) {
        entry.ask();
        // Set from inside the polled lambda, because the dialog may not exist yet when the call
        // returns. It is looked for under the editor's window, not under the editor.
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("(dialog = entry.editor->window()->findChild<QFileDialog *>()) != nullptr"), [&] { return (dialog = entry.editor->window()->findChild<QFileDialog *>()) != nullptr; }))
            << entry.filter.toStdString();
        // ExistingFile allows a single file that exists; ExistingFiles would take several and
        // Directory a folder.
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile) << "one file, no folder";
        EXPECT_EQ(dialog->nameFilters(), QStringList{entry.filter});
        // Closed before the next case, with events run so that the closing is dealt with while the
        // editors still exist.
        dialog->reject();
        QCoreApplication::processEvents();
    }
}

TEST_F(EditorsFollowTheVideosTest, ErrorTextIsReadableWhenNothingCanBeEdited)
{
    // No video was added or selected, which is the state in which nothing can be edited.
    VLDetailsViewController details(hub.get());
    details.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(details.editable());
    auto *error = control<QLabel>(details.outlineView(), QStringLiteral("Error"));
    ASSERT_TRUE(error);
    // Drawn as plain window text, never greyed out with the controls.
    EXPECT_TRUE(error->isEnabled());
    // The text is measured in the role the label really draws with, against the window's
    // background, both from the active colours. The ratio must be 4.5 or more, so being enabled is
    // not enough if the colours are too close.
    const QPalette palette = error->palette();
    EXPECT_GE(VLCollectionItemView::contrastRatio(palette.color(QPalette::Active, error->foregroundRole()),
                                                  palette.color(QPalette::Active, QPalette::Window)),
              4.5);
}
