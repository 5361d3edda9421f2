#pragma once

#include "ui/grid/VLGridItemState.h"

#include <QRectF>
#include <QStyledItemDelegate>

#include <functional>

// Paints one video of the grid: artwork fitted into its square, title and
// subtitle below, and over the artwork the selection backdrop, the status
// badge (disc, blinking icon or spinner) and the progress bar with the time
// left. Geometry follows the artwork, so an item without artwork shows no
// spinner and no bar. Main thread only.
class VLCollectionItemView : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Seconds since 1970 with a fraction; blinking and the spinner follow it.
    using Clock = std::function<double()>;

    explicit VLCollectionItemView(QObject *parent = nullptr);

    void setItemSize(const QSizeF &size) { m_itemSize = size; }
    QSizeF itemSize() const { return m_itemSize; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    double now() const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Paints `state` into the cell; `selected` draws the backdrop.
    void paintItem(QPainter *painter, const QRectF &cell, const VLGridItemState &state, bool selected,
                   const QPalette &palette) const;

    // Geometry of a cell, in the cell's coordinate system (y downwards).
    static QRectF imageViewFrame(const QRectF &cell);
    static QRectF titleFrame(const QRectF &cell);
    static QRectF subtitleFrame(const QRectF &cell);
    static QRectF artworkFrame(const QRectF &imageView, const QSizeF &imageSize);
    static QRectF selectionFrame(const QRectF &artwork);
    // The WCAG contrast ratio of two opaque colours, 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);
    // The selection ring's outer band, which stands out from the grid: the
    // highlight colour where it does (3:1), else black or white.
    static QColor selectionRingColour(const QColor &grid, const QColor &highlight);
    // The ring's inner band, which stands out from the tile's edge: black or
    // white, whichever differs more.
    static QColor selectionInnerColour(const QImage &tile);
    static QRectF badgeFrame(const QRectF &artwork);
    static QRectF progressFrame(const QRectF &artwork);
    // Clicks count on the artwork, the title and the subtitle, each grown by 5.
    static bool hitTest(const QRectF &cell, const QSizeF &imageSize, const QPointF &point);
    // "%02li:%02li:%02li" of the whole seconds.
    static QString stringForTimeInterval(double seconds);
    // Whether the bar shows the time left.
    static bool showsTimeText(double timeLeft, double barWidth);

private:
    void paintBadge(QPainter *painter, const QRectF &artwork, const VLGridItemState &state) const;
    void paintProgress(QPainter *painter, const QRectF &artwork, const VLGridItemState &state) const;

    QSizeF m_itemSize{256, 284};
    Clock m_clock;
};
