/*
 * Checks the look, layout and context menu of grid items at three levels: static frame and text
 * functions called directly, items painted into images and read back pixel by pixel, and right
 * clicks sent to the grid of a shown window. The painting tests use a white 200 by 200 artwork and
 * find the badge by running the cell through imageViewFrame, artworkFrame and badgeFrame in that
 * order. The size given to artworkFrame has to match the artwork in stateWithStatus, or the probes
 * land beside the badge.
 */
#include "../mainwindow/UiTestSupport.h"

#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLImageBrowserView.h"
#include "ui/grid/VLImageBrowserViewController.h"
#include "ui/mainwindow/VLMainViewController.h"
#include "ui/mainwindow/VLMainWindowController.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

using uitest::VideoListFixture;

namespace {

// Paints one item state as the grid does.
class ItemCanvas : public QWidget {
public:
    // The view is borrowed and has to outlive the canvas; the state is the canvas's own.
    ItemCanvas(VLCollectionItemView *view, VLGridItemState state) : m_view(view), m_state(std::move(state))
    {
        // With the widget as large as one item and the item painted at the origin, a point in cell
        // coordinates is the same point in the grabbed image.
        resize(m_view->itemSize().toSize());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_view->paintItem(&painter, QRectF(QPointF(0, 0), m_view->itemSize()), m_state, false, palette());
    }

private:
    VLCollectionItemView *m_view;
    VLGridItemState m_state;
};

// The artwork is opaque white, so a translucent badge over it has a colour that can be worked out,
// and a pixel that is not white shows that something was drawn.
VLGridItemState stateWithStatus(int64_t status)
{
    VLGridItemState state;
    state.hasVideo = true;
    state.status = status;
    QImage artwork(200, 200, QImage::Format_RGB32);
    artwork.fill(Qt::white);
    state.artwork = artwork;
    return state;
}

QColor over(const QColor &colour, double alpha, const QColor &below)
{
    return QColor::fromRgbF(float(colour.redF() * alpha + below.redF() * (1 - alpha)),
                            float(colour.greenF() * alpha + below.greenF() * (1 - alpha)),
                            float(colour.blueF() * alpha + below.blueF() * (1 - alpha)));
}

// Allows 3 steps of 255 in each channel, which covers rounding in the blend and in the painting.
// Alpha is not compared.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

TEST(GridItem, BadgeColoursByStatus)
{
    VLCollectionItemView view;
    const QRectF cell(QPointF(0, 0), view.itemSize());
    const QRectF badge = VLCollectionItemView::badgeFrame(
        VLCollectionItemView::artworkFrame(VLCollectionItemView::imageViewFrame(cell), QSizeF(200, 200)));
    // Inside the disc, beside the glyph in its middle.
    const QPoint probe = (badge.center() + QPointF(badge.width() * 0.35, 0)).toPoint();

    struct Case {
        const char *name;
        int64_t status;
        bool jobError;
        QColor expected;
    };
    // An error of the job turns only the finished badge from green to orange here; failed and
    // cancelled share one red. Queued and processing expect the bare white artwork at the probe.
    const Case cases[] = {
        {"finished", 5, false, over(QColor::fromRgbF(0.1f, 0.45f, 0.0f), 0.7, Qt::white)},
        {"finished with an error", 5, true, over(QColor::fromRgbF(0.95f, 0.5f, 0.0f), 0.7, Qt::white)},
        {"failed", 6, false, over(QColor::fromRgbF(0.95f, 0.0f, 0.0f), 0.7, Qt::white)},
        {"cancelled", 7, false, over(QColor::fromRgbF(0.95f, 0.0f, 0.0f), 0.7, Qt::white)},
        {"queued", 1, false, QColor(Qt::white)},
        {"processing", 2, false, QColor(Qt::white)},
    };
    for (const Case &c : cases) {
        VLGridItemState state = stateWithStatus(c.status);
        state.jobHasError = c.jobError;
        ItemCanvas canvas(&view, state);
        // grab() renders the widget into a pixmap without showing it, so no window is needed.
        const QColor pixel = canvas.grab().toImage().pixelColor(probe);
        EXPECT_TRUE(near(pixel, c.expected)) << c.name << ": " << pixel.name().toStdString() << " not "
                                             << c.expected.name().toStdString();
    }

    // A new video with a damaged source: orange, unless its metadata is loading.
    VLGridItemState damaged = stateWithStatus(0);
    damaged.movieHasError = true;
    const QColor orange = over(QColor::fromRgbF(0.95f, 0.5f, 0.0f), 0.7, Qt::white);
    EXPECT_TRUE(near(ItemCanvas(&view, damaged).grab().toImage().pixelColor(probe), orange));
    // Nothing else changes between the two paints, so the missing orange comes from this flag
    // alone.
    damaged.editable = false;
    EXPECT_FALSE(near(ItemCanvas(&view, damaged).grab().toImage().pixelColor(probe), orange)) << "the spinner instead";
}

TEST(GridItem, BlinkingBadgeShowsInTheSecondHalfOfEachSecond)
{
    VLCollectionItemView view;
    const QRectF cell(QPointF(0, 0), view.itemSize());
    const QRectF badge = VLCollectionItemView::badgeFrame(
        VLCollectionItemView::artworkFrame(VLCollectionItemView::imageViewFrame(cell), QSizeF(200, 200)));
    // Paints the item at a fixed time and counts the pixels in the badge frame that differ from
    // pure white. The time is captured by value in the clock because the view keeps the clock
    // after this call has returned.
    const auto paintedPixels = [&](double time) {
        view.setClock([time] { return time; });
        const QImage image = ItemCanvas(&view, stateWithStatus(4)).grab().toImage();
        int coloured = 0;
        for (int y = int(badge.top()); y < int(badge.bottom()); ++y)
            for (int x = int(badge.left()); x < int(badge.right()); ++x)
                coloured += image.pixelColor(x, y) != QColor(Qt::white);
        return coloured;
    };
    // The fraction of the second decides: .25 lies in the first half and must leave each pixel
    // white, .75 lies in the second half and must draw something.
    EXPECT_EQ(paintedPixels(1000.25), 0);
    EXPECT_GT(paintedPixels(1000.75), 0);
}

TEST(GridItem, GeometryFollowsTheArtwork)
{
    const QRectF artwork(10, 20, 256, 256);
    const QRectF badge = VLCollectionItemView::badgeFrame(artwork);
    // The badge scales with the artwork: its side is 0.16 of the width (256 * 0.16 = 40.96) and
    // its margin to the top and right edges is 0.04 of it (10.24).
    EXPECT_NEAR(badge.width(), 40.96, 1e-9);
    EXPECT_NEAR(artwork.right() - badge.right(), 10.24, 1e-9);
    EXPECT_NEAR(badge.top() - artwork.top(), 10.24, 1e-9);
    // The bar keeps 15 from the left, right and bottom edges: x is 10 + 15, the width 256 - 30,
    // and y is 276 - 15 - 15 = 246.
    EXPECT_EQ(VLCollectionItemView::progressFrame(artwork), QRectF(25, 246, 226, 15));
    EXPECT_EQ(VLCollectionItemView::progressFrame(QRectF()), QRectF());
    // No image: empty artwork, so no bar and a badge of no size.
    const QRectF none = VLCollectionItemView::artworkFrame(QRectF(0, 0, 240, 240), QSizeF(0, 0));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(VLCollectionItemView::badgeFrame(none).isEmpty());
    // Aspect kept and centred.
    EXPECT_EQ(VLCollectionItemView::artworkFrame(QRectF(0, 0, 200, 200), QSizeF(100, 50)), QRectF(0, 50, 200, 100));
}

TEST(GridItem, TimeTextOnlyForAnEstimateInRangeOnAWideBar)
{
    EXPECT_EQ(VLCollectionItemView::stringForTimeInterval(65), QStringLiteral("00:01:05"));
    // Fractions of a second are cut off, not rounded: 7.9 shows as 07.
    EXPECT_EQ(VLCollectionItemView::stringForTimeInterval(3 * 3600 + 25 * 60 + 7.9), QStringLiteral("03:25:07"));
    // Both limits of the time and the limit of the width are probed from either side: more than
    // 0.5 seconds, less than 360000 (359999 is 99:59:59, the last with two-digit hours), and a bar
    // wider than 60.
    const std::tuple<double, double, bool> cases[] = {
        {0.5, 200, false}, {0.51, 200, true}, {359999, 200, true}, {360000, 200, false},
        {978307200.0, 200, false}, {65, 60, false}, {65, 61, true}};
    for (const auto &[left, width, shown] : cases)
        EXPECT_EQ(VLCollectionItemView::showsTimeText(left, width), shown) << left << " " << width;
}

class GridContextMenuTest : public VideoListFixture {};

TEST_F(GridContextMenuTest, EightEntriesWithTheClickedVideosRefreshOrStop)
{
    addVideos(2);
    VLMainWindowController window(controller.get());
    window.resize(1200, 800);
    window.show();
    // Lets the shown window lay out its grid before item rectangles are read from it.
    QCoreApplication::processEvents();
    VLImageBrowserView *grid = window.mainViewController()->imageBrowserViewController()->collectionView();

    // Sends a context menu event at a viewport point and returns the menu it opened, or null for
    // none. The previous menu is deleted first so that it cannot be found in place of a new one,
    // which also means that a menu pointer from an earlier call must not be used again.
    const auto rightClick = [&](const QPoint &point) -> QMenu * {
        delete window.findChild<QMenu *>(QStringLiteral("VLCollectionItemMenu"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, grid->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(grid->viewport(), &event);
        return window.findChild<QMenu *>(QStringLiteral("VLCollectionItemMenu"));
    };
    // Separators are left out, so positions here differ from those in actions(): the refresh or
    // stop entry is title 6 but action 8, with two separators before it.
    const auto titles = [](QMenu *menu) {
        QStringList texts;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts.append(action->text());
        }
        return texts;
    };
    const QRect item = grid->visualRect(controller->model()->index(1));
    const QPoint artwork(item.center().x(), item.top() + item.height() / 3);

    // The clicked video is loading while the other one is selected, which tells apart what follows
    // the click (the entry's title) and what follows the selection (whether it is enabled).
    videos.at(1)->enterMetadataGroup();
    select({0});
    QMenu *menu = rightClick(artwork);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu), (QStringList{"Show Details", "Show Metadata", "Show Chapters", "Show Tracks",
                                         "Show in File Manager", "Show in Library", "Stop Loading Metadata", "Remove"}));
    EXPECT_EQ(menu->actions().size(), 11) << "three separators";
    EXPECT_TRUE(controller->selectionModel()->isRowSelected(0)) << "the menu leaves the selection alone";
    // Entry 7 is enabled by the selection (video 0, editable), not the clicked video.
    EXPECT_FALSE(menu->actions().at(8)->isEnabled());
    for (QAction *action : menu->actions())
        EXPECT_TRUE(action->shortcut().isEmpty());

    videos.at(1)->leaveMetadataGroup();
    // The video may become editable only some time after the group is left, and the title depends
    // on it.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videos.at(1)->isEditable()"), [&] { return videos.at(1)->isEditable(); }));
    menu = rightClick(artwork);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu).at(6), QStringLiteral("Refresh Metadata"));
    EXPECT_TRUE(menu->actions().at(8)->isEnabled());
    menu->actions().last()->trigger();
    EXPECT_EQ(controller->model()->rowCount(), 1) << "Remove removes the selected video";

    // Beside the artwork, inside the item's cell, and between items: no menu.
    const QRect first = grid->visualRect(controller->model()->index(0));
    // The rectangle was read after the removal, so it belongs to the one video left. The height is
    // the one that hit the artwork above; only the horizontal position differs.
    EXPECT_EQ(rightClick(QPoint(first.left() + 3, first.top() + first.height() / 3)), nullptr);
    EXPECT_EQ(rightClick(QPoint(first.right() + 6, first.top() + 40)), nullptr);
}
