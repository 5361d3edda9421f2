/*
 * Draws small images with QPainter and hands them out as QImage or QIcon. Each drawing goes
 * through one helper, which prepares a transparent canvas and lets a callback paint on it.
 * Placeholders, the library icon and the network icon are kept in function-local statics after the
 * first call, while themed icons are looked up or drawn anew on each call. Where the desktop theme
 * is asked, a drawing is only the fallback.
 */
#include "ui/resources/VLImages.h"

#include <QIcon>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <functional>

namespace {

constexpr int64_t MusicVideoKind = 6;
constexpr int64_t TVShowKind = 10;

QImage drawn(const QSize &size, const std::function<void(QPainter &)> &draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size holds uninitialised pixels, so it is cleared before anything is
    // drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are filled without an outline by default; a callback that needs strokes sets its own
    // pen.
    painter.setPen(Qt::NoPen);
    draw(painter);
    return image;
}

// A poster-shaped card with a glyph of the kind: a film strip, a screen or a note.
QImage drawPlaceholder(int64_t kind)
{
    return drawn(QSize(180, 256), [kind](QPainter &painter) {
        painter.setBrush(QColor(72, 76, 84));
        painter.drawRoundedRect(QRectF(0, 0, 180, 256), 10, 10);
        painter.setBrush(QColor(150, 156, 166));
        if (kind == TVShowKind) {
            painter.drawRoundedRect(QRectF(30, 90, 120, 76), 6, 6);
            painter.drawRect(QRectF(80, 166, 20, 10));
            painter.drawRect(QRectF(60, 176, 60, 6));
        } else if (kind == MusicVideoKind) {
            painter.drawEllipse(QRectF(52, 150, 36, 28));
            painter.drawRect(QRectF(80, 84, 8, 80));
            painter.drawRect(QRectF(80, 84, 40, 10));
        } else {
            painter.drawRect(QRectF(50, 80, 80, 96));
            // The holes are painted in the card's colour over the strip. Their tops run from y 86
            // to 158 in steps of 18, so the last ends at 168, inside the strip's 80 to 176.
            painter.setBrush(QColor(72, 76, 84));
            for (int i = 0; i < 5; ++i) {
                painter.drawRect(QRectF(55, 86 + i * 18, 8, 10));
                painter.drawRect(QRectF(117, 86 + i * 18, 8, 10));
            }
        }
    });
}

} // namespace

namespace VLImages {

QImage placeholder(int64_t videoKind)
{
    // The first call draws all three, whichever kind it asks for. Kind 0 matches neither constant
    // and so takes the film strip branch, and unknown kinds get that picture too.
    static const QImage movie = drawPlaceholder(0);
    static const QImage show = drawPlaceholder(TVShowKind);
    static const QImage music = drawPlaceholder(MusicVideoKind);
    if (videoKind == TVShowKind)
        return show;
    if (videoKind == MusicVideoKind)
        return music;
    return movie;
}

QImage libraryIcon()
{
    // A stack of two cards with a play triangle.
    static const QImage icon = drawn(QSize(64, 64), [](QPainter &painter) {
        painter.setBrush(QColor(120, 60, 200));
        painter.drawRoundedRect(QRectF(10, 4, 50, 40), 6, 6);
        // The second card is painted later and so lies in front; the triangle is drawn on it.
        painter.setBrush(QColor(170, 90, 240));
        painter.drawRoundedRect(QRectF(4, 18, 50, 40), 6, 6);
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF({QPointF(22, 28), QPointF(22, 48), QPointF(40, 38)}));
    });
    return icon;
}

QImage networkIcon()
{
    // The choice between theme and drawing is made once, so a later theme change does not alter
    // this image.
    static const QImage icon = [] {
        const QIcon theme = QIcon::fromTheme(QStringLiteral("network-workgroup"));
        if (!theme.isNull())
            return theme.pixmap(64, 64).toImage();
        return drawn(QSize(64, 64), [](QPainter &painter) {
            painter.setPen(QPen(QColor(60, 120, 220), 4));
            painter.setBrush(QColor(200, 220, 250));
            painter.drawEllipse(QRectF(6, 6, 52, 52));
            painter.drawLine(QPointF(6, 32), QPointF(58, 32));
            painter.drawEllipse(QRectF(20, 6, 24, 52));
        });
    }();
    return icon;
}

QIcon themedIcon(const QStringList &names, Glyph fallback)
{
    for (const QString &name : names) {
        // Names are tried in order of preference, and an empty list goes straight to the glyph.
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    // Drawn in the palette's button text colour, so that the glyph reads on
    // a dark scheme as on a light one.
    const QColor ink = QGuiApplication::palette().color(QPalette::Active, QPalette::ButtonText);
    const QImage glyph = drawn(QSize(32, 32), [fallback, ink](QPainter &painter) {
        painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        switch (fallback) {
        case Glyph::Search:
            painter.drawEllipse(QRectF(5, 5, 15, 15));
            painter.drawLine(QPointF(18, 18), QPointF(27, 27));
            break;
        case Glyph::Add:
            painter.drawLine(QPointF(16, 6), QPointF(16, 26));
            // Add has drawn the vertical stroke and takes the horizontal one from Remove, which
            // makes a plus.
            [[fallthrough]];
        case Glyph::Remove:
            painter.drawLine(QPointF(6, 16), QPointF(26, 16));
            break;
        case Glyph::Open:
            // drawPolyline does not close the shape, so the first point is repeated at the end.
            painter.drawPolyline(QPolygonF({QPointF(4, 26), QPointF(4, 7), QPointF(12, 7), QPointF(15, 10),
                                            QPointF(27, 10), QPointF(27, 26), QPointF(4, 26)}));
            break;
        case Glyph::Refresh:
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // The arc starts at the top, (16, 6), and sweeps 270 degrees by the left and the
            // bottom to the right; the two lines below put the arrowhead at its start.
            painter.drawArc(QRectF(6, 6, 20, 20), 90 * 16, 270 * 16);
            painter.drawLine(QPointF(16, 6), QPointF(21, 2));
            painter.drawLine(QPointF(16, 6), QPointF(21, 10));
            break;
        case Glyph::Queue:
            for (int y : {8, 16, 24})
                painter.drawLine(QPointF(6, y), QPointF(26, y));
            break;
        case Glyph::Sidebar:
            painter.drawRect(QRectF(4, 6, 24, 20));
            painter.drawLine(QPointF(19, 6), QPointF(19, 26));
            break;
        }
    });
    return QIcon(QPixmap::fromImage(glyph));
}

} // namespace VLImages
