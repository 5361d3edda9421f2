/*
 * Paints a selected item for each pairing of three grid palettes and two tiles, then samples three
 * pixels in one column at the top edge of the artwork. The outer part of the ring is compared with
 * the grid colour and the inner part with the tile, so a ring of one colour that suits only one
 * side fails.
 */
#include "../mainwindow/UiTestSupport.h"

#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLGridItemState.h"

#include <QPainter>
#include <QPalette>

namespace {

// Sets just the grid's background and highlight; the other roles keep their defaults.
QPalette gridPalette(const QColor &base, const QColor &highlight)
{
    QPalette palette;
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Highlight, highlight);
    return palette;
}

} // namespace

// The selected item's ring is seen against the grid around it and against
// the tile inside it (3:1 at least), on light and dark grids, with the dark
// placeholder card and with a light picture.
TEST(SelectionRing, StandsOutFromTheGridAndTheTile)
{
    const struct {
        const char *name;
        QPalette palette;
    } grids[] = {{"light grid", gridPalette(Qt::white, QColor(48, 140, 198))},
                 {"dark grid", gridPalette(QColor(42, 42, 42), QColor(42, 130, 218))},
                 {"grey grid, pale highlight", gridPalette(QColor(200, 200, 200), QColor(190, 210, 230))}};
    QImage picture(180, 256, QImage::Format_RGB32);
    picture.fill(QColor(245, 245, 240));
    const struct {
        const char *name;
        QImage tile;
    } tiles[] = {{"placeholder", VLGridItemState::placeholderImage(9)}, {"light picture", picture}};

    VLCollectionItemView view;
    const QRectF cell(QPointF(0, 0), view.itemSize());
    for (const auto &grid : grids) {
        for (const auto &tile : tiles) {
            VLGridItemState state;
            state.hasVideo = false;
            state.artwork = tile.tile;
            QImage canvas(view.itemSize().toSize(), QImage::Format_RGB32);
            const QColor background = grid.palette.color(QPalette::Base);
            canvas.fill(background);
            {
                // The painter has to end before the canvas is read, hence the inner scope.
                QPainter painter(&canvas);
                view.paintItem(&painter, cell, state, true, grid.palette);
            }
            const QRectF artwork = VLCollectionItemView::artworkFrame(VLCollectionItemView::imageViewFrame(cell),
                                                                       QSizeF(tile.tile.size()));
            const int x = int(artwork.center().x());
            // Rows count downwards: 4 and 1 above the artwork's top lie in the ring, 1 below it
            // lies in the tile.
            const int top = int(std::floor(artwork.top()));
            const QColor outer = canvas.pixelColor(x, top - 4);
            const QColor inner = canvas.pixelColor(x, top - 1);
            const QColor edge = canvas.pixelColor(x, top + 1);
            const std::string name = std::string(grid.name) + ", " + tile.name;
            EXPECT_GE(VLCollectionItemView::contrastRatio(outer, background), 3.0) << name;
            EXPECT_GE(VLCollectionItemView::contrastRatio(inner, edge), 3.0) << name;
        }
    }
}
