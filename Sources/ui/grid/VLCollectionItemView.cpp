/*
 * Draws one grid cell from a snapshot of its video's state. paint() builds that snapshot and hands
 * it to paintItem(), which lays out the cell with the static frame functions and draws in layers:
 * selection bands, artwork, texts, then badge and progress bar. Badge and bar are placed from the
 * artwork's frame, so an empty one leaves both out. Blinking and the spinner are computed from
 * now() with no animation state held here, so they move only as the cell is painted again.
 */
#include "ui/grid/VLCollectionItemView.h"

#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"
#include "ui/resources/VLImages.h"

#include <VLMedia/VLJob.h>

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace {

constexpr double TextLineHeight = 14;
constexpr double ImageInset = 8;

QColor grey(double white, double alpha = 1.0)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

void drawCheck(QPainter *painter, const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.1, r.top() + r.height() * 0.55);
    path.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.85);
    path.lineTo(r.left() + r.width() * 0.9, r.top() + r.height() * 0.15);
    painter->setPen(QPen(Qt::white, std::max(1.0, r.width() * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
}

void drawExclamation(QPainter *painter, const QRectF &r)
{
    const double w = std::max(1.0, r.width() * 0.18);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    // For a 10 by 10 frame w is 1.8: the bar covers 0 to 6.2 and the dot 7.84 to 10, which leaves
    // a gap between them.
    painter->drawRoundedRect(QRectF(r.center().x() - w / 2, r.top(), w, r.height() * 0.62), w / 2, w / 2);
    painter->drawEllipse(QRectF(r.center().x() - w * 0.6, r.bottom() - w * 1.2, w * 1.2, w * 1.2));
}

} // namespace

VLCollectionItemView::VLCollectionItemView(QObject *parent) : QStyledItemDelegate(parent) {}

double VLCollectionItemView::now() const
{
    if (m_clock)
        return m_clock();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QSize VLCollectionItemView::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(int(std::ceil(m_itemSize.width())), int(std::ceil(m_itemSize.height())));
}

void VLCollectionItemView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto video = index.data(VLVideoListModel::VideoRole).value<std::shared_ptr<VLVideo>>();
    const VLGridItemState state = VLGridItemState::fromVideo(video);
    // Only the corner comes from the view; the size is m_itemSize, so a larger option.rect does
    // not stretch the layout.
    const QRectF cell(QPointF(option.rect.topLeft()), m_itemSize);
    paintItem(painter, cell, state, option.state & QStyle::State_Selected, option.palette);
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        QPen pen(option.palette.highlight().color(), 1, Qt::DotLine);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(titleFrame(cell).adjusted(2, 0, -2, 0));
        painter->restore();
    }
}

QRectF VLCollectionItemView::imageViewFrame(const QRectF &cell)
{
    // A 256 by 284 cell gives a 240 by 240 square at (8, 8), as the height left above the two text
    // lines, 284 - 28 - 8 = 248, is the larger. The max() calls keep tiny cells from giving
    // negative sizes.
    const double side = std::max(0.0, cell.width() - 2 * ImageInset);
    return QRectF(cell.left() + ImageInset, cell.top() + ImageInset, side,
                  std::max(0.0, std::min(side, cell.height() - 2 * TextLineHeight - ImageInset)));
}

QRectF VLCollectionItemView::titleFrame(const QRectF &cell)
{
    return QRectF(cell.left(), cell.bottom() - 2 * TextLineHeight, cell.width(), TextLineHeight);
}

QRectF VLCollectionItemView::subtitleFrame(const QRectF &cell)
{
    return QRectF(cell.left(), cell.bottom() - TextLineHeight, cell.width(), TextLineHeight);
}

QRectF VLCollectionItemView::artworkFrame(const QRectF &imageView, const QSizeF &imageSize)
{
    const double widthRatio = imageView.width() / imageSize.width();
    const double heightRatio = imageView.height() / imageSize.height();
    // The smaller ratio fits the whole picture: 1920 by 1080 in 240 by 240 takes 0.125, not 0.222,
    // and becomes 240 by 135, centred. Smaller pictures are enlarged likewise. A NaN width ratio
    // (0 / 0) is tested for because std::min() would return it.
    const double scale = std::isnan(widthRatio) ? heightRatio : std::min(widthRatio, heightRatio);
    const QSizeF size(scale * imageSize.width(), scale * imageSize.height());
    const QRectF frame(imageView.center().x() - size.width() / 2, imageView.center().y() - size.height() / 2,
                       size.width(), size.height());
    // In a view with an area, an image of zero by zero makes the ratios infinite and the products
    // NaN; the null rectangle keeps that out of the drawing.
    if (!std::isfinite(frame.x()) || !std::isfinite(frame.y()) || !std::isfinite(frame.width()) ||
        !std::isfinite(frame.height()))
        return QRectF();
    return frame;
}

QRectF VLCollectionItemView::selectionFrame(const QRectF &artwork)
{
    return artwork.adjusted(-5, -5, 5, 5);
}

double VLCollectionItemView::contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is made linear, then weighted. The 0.05 added below
    // keeps the division off zero; black against white gives 1.05 / 0.05 = 21.
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor VLCollectionItemView::selectionRingColour(const QColor &grid, const QColor &highlight)
{
    if (contrastRatio(highlight, grid) >= 3.0)
        return highlight;
    // The ratios of black and of white against one colour multiply to 21, so the larger is at
    // least the root of 21, about 4.6, and passes the 3:1 that the highlight failed.
    return contrastRatio(Qt::black, grid) >= contrastRatio(Qt::white, grid) ? QColor(Qt::black) : QColor(Qt::white);
}

QColor VLCollectionItemView::selectionInnerColour(const QImage &tile)
{
    if (tile.isNull())
        return Qt::white;
    // The mean of points along the four edges, where the band touches the tile.
    double red = 0, green = 0, blue = 0;
    int count = 0;
    const int steps = 8;
    // Last valid indices, not sizes. Nine positions on four edges make 36 samples; a tile 241 wide
    // is read at x = 0, 30, 60 and so on to 240.
    const int right = tile.width() - 1;
    const int bottom = tile.height() - 1;
    for (int i = 0; i <= steps; ++i) {
        const int x = right * i / steps;
        const int y = bottom * i / steps;
        for (const QPoint point : {QPoint(x, 0), QPoint(x, bottom), QPoint(0, y), QPoint(right, y)}) {
            const QColor colour = tile.pixelColor(point);
            // Transparent corners show the grid, not the tile.
            if (colour.alphaF() < 0.5)
                continue;
            red += colour.redF();
            green += colour.greenF();
            blue += colour.blueF();
            ++count;
        }
    }
    if (count == 0)
        return Qt::white;
    const QColor edge = QColor::fromRgbF(float(red / count), float(green / count), float(blue / count));
    return contrastRatio(Qt::black, edge) > contrastRatio(Qt::white, edge) ? QColor(Qt::black) : QColor(Qt::white);
}

QRectF VLCollectionItemView::badgeFrame(const QRectF &artwork)
{
    // The longer side sets the scale, so wide and tall artwork get equal badges. For 240 by 135, s
    // is 19.2: a square of 38.4, set in 9.6 from the top and the right.
    const double s = std::max(artwork.width(), artwork.height()) / 12.5;
    return QRectF(artwork.right() - 2.5 * s, artwork.top() + 0.5 * s, 2 * s, 2 * s);
}

QRectF VLCollectionItemView::progressFrame(const QRectF &artwork)
{
    if (artwork.isEmpty())
        return QRectF();
    // Leaves 15 at both ends and below. Artwork 30 wide or less gives a width of zero or less,
    // which paintProgress() takes as no bar.
    return QRectF(artwork.left() + 15, artwork.bottom() - 30, artwork.width() - 30, 15);
}

bool VLCollectionItemView::hitTest(const QRectF &cell, const QSizeF &imageSize, const QPointF &point)
{
    const QRectF artwork = artworkFrame(imageViewFrame(cell), imageSize);
    for (const QRectF &frame : {artwork, titleFrame(cell), subtitleFrame(cell)}) {
        // Tested before growing: a null frame grown by 5 would be a 10 by 10 box at the origin and
        // take clicks there.
        if (!frame.isNull() && frame.adjusted(-5, -5, 5, 5).contains(point))
            return true;
    }
    return false;
}

QString VLCollectionItemView::stringForTimeInterval(double seconds)
{
    // The fraction is cut off: 3725.9 gives 01:02:05. Hours do not wrap at a day.
    const long total = long(seconds);
    return QString::asprintf("%02li:%02li:%02li", total / 3600, (total / 60) % 60, total % 60);
}

bool VLCollectionItemView::showsTimeText(double timeLeft, double barWidth)
{
    // 360000 seconds are 100 hours, so the hours stay at two digits. A NaN time fails the
    // comparisons and shows nothing.
    return timeLeft > 0.5 && timeLeft < 360000 && barWidth > 60;
}

void VLCollectionItemView::paintItem(QPainter *painter, const QRectF &cell, const VLGridItemState &state, bool selected,
                                     const QPalette &palette) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF artwork =
        state.artwork.isNull() ? QRectF() : artworkFrame(imageViewFrame(cell), QSizeF(state.artwork.size()));

    if (selected) {
        // Two bands: the outer one is seen against the grid, the inner one
        // against the tile, whatever their colours.
        painter->setPen(Qt::NoPen);
        painter->setBrush(selectionRingColour(palette.color(QPalette::Base), palette.color(QPalette::Highlight)));
        // Drawn before the artwork, which then covers the middle: of the 5 around it, the outer 3
        // keep the ring colour and the inner band takes 2. Without artwork the whole image square
        // is filled.
        painter->drawRoundedRect(artwork.isNull() ? imageViewFrame(cell) : selectionFrame(artwork), 9, 9);
        if (!artwork.isNull()) {
            painter->setBrush(selectionInnerColour(state.artwork));
            painter->drawRoundedRect(artwork.adjusted(-2, -2, 2, 2), 4, 4);
        }
    }
    if (!artwork.isEmpty())
        painter->drawImage(artwork, state.artwork);

    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QFont font = painter->font();
    // Set before the metrics are taken, since elision has to measure the font that is drawn.
    font.setBold(true);
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    painter->drawText(titleFrame(cell), Qt::AlignCenter,
                      metrics.elidedText(state.title, Qt::ElideMiddle, cell.width() - 8));
    font.setBold(false);
    painter->setFont(font);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(subtitleFrame(cell), Qt::AlignCenter,
                      QFontMetricsF(font).elidedText(state.subtitle, Qt::ElideMiddle, cell.width() - 8));

    if (state.hasVideo) {
        paintBadge(painter, artwork, state);
        paintProgress(painter, artwork, state);
    }
    painter->restore();
}

void VLCollectionItemView::paintBadge(QPainter *painter, const QRectF &artwork, const VLGridItemState &state) const
{
    // Artwork without a size gives an empty badge, which the branches below test for before they
    // draw.
    const QRectF badge = badgeFrame(artwork);
    const auto disc = [&](const QColor &colour, bool check) {
        if (badge.isEmpty())
            return;
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawEllipse(badge);
        const QRectF inner = badge.adjusted(badge.width() / 5, badge.height() / 5, -badge.width() / 5, -badge.height() / 5);
        if (check)
            drawCheck(painter, inner);
        else
            drawExclamation(painter, inner);
    };
    const auto blinking = [&](const QImage &image) {
        const double time = now();
        // Shown in the second half of each second: at 12.7 yes, at 12.3 no.
        if (time - std::floor(time) > 0.5 && !badge.isEmpty())
            painter->drawImage(badge, image);
    };
    const QColor green = QColor::fromRgbF(0.1f, 0.45f, 0.0f, 0.7f);
    const QColor orange = QColor::fromRgbF(0.95f, 0.5f, 0.0f, 0.7f);
    const QColor red = QColor::fromRgbF(0.95f, 0.0f, 0.0f, 0.7f);

    // Only a new job goes on to the tests after the switch, and their order is their priority: the
    // spinner hides a waiting start, which hides an error. States not listed, processing among
    // them, get no badge.
    switch (state.status) {
    case VLJobStatusFinished:
        disc(state.jobHasError ? orange : green, true);
        return;
    case VLJobStatusFailed:
    case VLJobStatusCancelled:
        disc(red, false);
        return;
    case VLJobStatusOptimizing:
        blinking(VLImages::networkIcon());
        return;
    case VLJobStatusAddingToLibrary:
        blinking(VLImages::libraryIcon());
        return;
    case VLJobStatusNew:
        break;
    default:
        return;
    }
    if (!state.editable) {
        if (badge.isEmpty())
            return;
        // Eight of ten positions, faint to opaque, one step per tenth of a
        // second: one turn a second.
        const auto tick = static_cast<unsigned long long>(now() * 10);
        const double m = std::min(badge.width(), badge.height());
        // The fins reach from 0.189 to 0.489 of m from the centre, just within the badge's half
        // side of 0.5.
        const double finWidth = 0.095 * m;
        const double finHeight = 0.3 * m;
        const double inner = 0.63 * finHeight;
        painter->save();
        painter->translate(badge.center());
        painter->setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            painter->save();
            // At tick 3 the opaque last fin stands at position 0, upright, and the faintest at 3,
            // or 108 degrees; positions 1 and 2, ahead of the opaque one, stay empty. The save and
            // restore around each fin keep the turns from adding up.
            painter->rotate(double((tick + i) % 10) * 36.0);
            painter->setBrush(grey(0.75, double(i + 1) / 8.0));
            painter->drawRoundedRect(QRectF(-finWidth / 2, -inner - finHeight, finWidth, finHeight), finWidth / 2,
                                     finWidth / 2);
            painter->restore();
        }
        painter->restore();
        return;
    }
    if (state.startWaits) {
        if (!badge.isEmpty())
            painter->drawImage(badge, VLImages::networkIcon());
        return;
    }
    if (state.movieHasError || state.startFailed)
        disc(orange, false);
}

void VLCollectionItemView::paintProgress(QPainter *painter, const QRectF &artwork, const VLGridItemState &state) const
{
    if (state.status != VLJobStatusProcessing && state.status != VLJobStatusOptimizing)
        return;
    const QRectF bar = progressFrame(artwork);
    if (bar.isEmpty())
        return;
    const double fraction = std::clamp(state.fraction, 0.0, 1.0);
    // A light fill on the dark track, so that the part done reads at a
    // glance; the time is dark over the fill and white over the track.
    const QColor track = grey(0.15);
    const QColor done = grey(0.8);
    painter->setPen(QPen(grey(2.0 / 3.0), 1.5));
    painter->setBrush(track);
    painter->drawRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    // Inset by the border's width. On a bar 210 wide, half done, the fill is 207 * 0.5 = 103.5
    // wide.
    QRectF fill = bar.adjusted(1.5, 1.5, -1.5, -1.5);
    fill.setWidth(fill.width() * fraction);
    painter->setPen(Qt::NoPen);
    painter->setBrush(done);
    painter->drawRoundedRect(fill, fill.height() / 2, fill.height() / 2);
    // A paused job's time left stands still: the bar says why.
    if (showsTimeText(state.timeLeft, bar.width()) || (state.paused && bar.width() > 60)) {
        QFont font = painter->font();
        font.setBold(true);
        font.setPixelSize(11);
        painter->setFont(font);
        const QRectF text = bar.translated(0, 1);
        const QString left = state.paused ? VLGridItemState::statusText(state.status, state.editable, true)
                                          : stringForTimeInterval(state.timeLeft);
        painter->save();
        // The text is drawn twice in the same place, clipped to either side of the fill's end, so
        // a digit that crosses it is white on one part and dark on the other. The second
        // setClipRect() replaces the first.
        painter->setClipRect(QRectF(fill.right(), bar.top() - 2, bar.right() - fill.right() + 2, bar.height() + 4));
        painter->setPen(Qt::white);
        painter->drawText(text, Qt::AlignCenter, left);
        painter->setClipRect(QRectF(bar.left() - 2, bar.top() - 2, fill.right() - bar.left() + 2, bar.height() + 4));
        painter->setPen(grey(0.1));
        painter->drawText(text, Qt::AlignCenter, left);
        painter->restore();
    }
}
