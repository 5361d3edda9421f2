// What the window shows can be read: the progress bar and its time stand
// out from what is under them, unlit rating stars from the window, and a
// path or a track's title that does not fit is cut with "…" in the middle,
// whole in its tool tip.
#include "../mainwindow/UiTestSupport.h"

#include "ui/editors/controls/VLElidedLabel.h"
#include "ui/editors/controls/VLLevelIndicator.h"
#include "ui/editors/controls/VLOutlineHeader.h"
#include "ui/editors/controls/VLSearchTextView.h"
#include "ui/editors/details/VLPathControl.h"
#include "ui/grid/VLCollectionItemView.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QToolButton>

#include <map>

namespace {

double contrast(const QColor &a, const QColor &b)
{
    return VLCollectionItemView::contrastRatio(a, b);
}

// The most common colour of the pixels in `area`, and the one that differs
// most from it.
std::pair<QColor, QColor> backgroundAndInk(const QImage &image, const QRect &area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    const auto most = std::max_element(counts.cbegin(), counts.cend(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
    const QColor background = QColor::fromRgb(most->first);
    QColor ink = background;
    for (const auto &[rgb, count] : counts) {
        if (contrast(QColor::fromRgb(rgb), background) > contrast(ink, background))
            ink = QColor::fromRgb(rgb);
    }
    return {background, ink};
}

} // namespace

TEST(ReadableText, ProgressBarAndTimeStandOutOnAnyArtwork)
{
    VLCollectionItemView view;
    const QRectF cell(QPointF(0, 0), view.itemSize());
    for (const QColor artworkColour : {QColor(Qt::black), QColor(Qt::white), QColor(90, 90, 90)}) {
        SCOPED_TRACE(artworkColour.name().toStdString());
        VLGridItemState state;
        state.hasVideo = true;
        state.status = 2;
        state.fraction = 0.5;
        state.timeLeft = 3725; // "01:02:05", across the end of the fill
        QImage artwork(200, 200, QImage::Format_RGB32);
        artwork.fill(artworkColour);
        state.artwork = artwork;
        QImage canvas(view.itemSize().toSize(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        {
            QPainter painter(&canvas);
            view.paintItem(&painter, cell, state, false, QPalette());
        }
        const QRectF bar = VLCollectionItemView::progressFrame(
            VLCollectionItemView::artworkFrame(VLCollectionItemView::imageViewFrame(cell), QSizeF(200, 200)));
        const int middle = int(bar.center().x());
        // Beside the text, left (done) and right (to do) of the fill's end.
        const QRect done(int(bar.left()) + 9, int(bar.top()) + 4, 8, int(bar.height()) - 8);
        const QRect toDo(int(bar.right()) - 17, int(bar.top()) + 4, 8, int(bar.height()) - 8);
        const QColor fill = backgroundAndInk(canvas, done).first;
        const QColor track = backgroundAndInk(canvas, toDo).first;
        EXPECT_GE(contrast(fill, track), 3.0) << fill.name().toStdString() << " on " << track.name().toStdString();

        // The time's letters on either side of the fill's end.
        const QRect textOnFill(middle - 26, int(bar.top()) + 2, 24, int(bar.height()) - 3);
        const QRect textOnTrack(middle + 3, int(bar.top()) + 2, 24, int(bar.height()) - 3);
        const auto [fillUnderText, inkOnFill] = backgroundAndInk(canvas, textOnFill);
        const auto [trackUnderText, inkOnTrack] = backgroundAndInk(canvas, textOnTrack);
        EXPECT_EQ(fillUnderText, fill);
        EXPECT_EQ(trackUnderText, track);
        EXPECT_GE(contrast(inkOnFill, fill), 4.5) << inkOnFill.name().toStdString();
        EXPECT_GE(contrast(inkOnTrack, track), 4.5) << inkOnTrack.name().toStdString();
    }
}

TEST(ReadableText, UnlitRatingStarsStandOutFromTheWindow)
{
    VLLevelIndicator rating;
    rating.resize(rating.minimumWidth(), 22);
    rating.setObjectValue(40); // two stars lit, three not
    const QImage image = rating.grab().toImage();
    const QColor window = rating.palette().color(QPalette::Window);
    const int starWidth = (rating.minimumWidth() - 4) / 5;
    for (int star = 0; star < 5; ++star) {
        const QRect cell(star * starWidth + 1, 2, starWidth - 2, image.height() - 4);
        QColor ink = window;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (contrast(image.pixelColor(x, y), window) > contrast(ink, window))
                    ink = image.pixelColor(x, y);
        EXPECT_GE(contrast(ink, window), 3.0) << "star " << star + 1;
    }
}

// A path is cut in the middle (its start and file name stay), a track's
// title and description at the end (its codec and duration stay); the whole
// text is always in the tool tip.
// The drawn magnifier of the Name and Show search buttons, on the button,
// in a light and in a dark scheme.
TEST(ReadableText, SearchButtonGlyphsStandOutInLightAndDarkSchemes)
{
    if (QIcon::hasThemeIcon(QStringLiteral("edit-find")) || QIcon::hasThemeIcon(QStringLiteral("system-search")))
        GTEST_SKIP() << "the icon theme draws the magnifier";
    const QPalette saved = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    for (const QPalette &palette : {saved, dark}) {
        QApplication::setPalette(palette);
        VLSearchTextView view(QStringLiteral("Name"), 9);
        const QImage glyph = view.searchButton()->icon().pixmap(32, 32).toImage();
        const QColor button = palette.color(QPalette::Button);
        double best = 1;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) {
                const QColor pixel = glyph.pixelColor(x, y);
                if (pixel.alpha() > 200)
                    best = std::max(best, contrast(pixel, button));
            }
        EXPECT_GE(best, 4.5) << palette.color(QPalette::Window).name().toStdString();
    }
    QApplication::setPalette(saved);
}

TEST(ReadableText, CutTextShowsAnEllipsisAndKeepsWhatMatters)
{
    const QString path = QStringLiteral("/home/someone/Videos/A Long Folder Name/Another Folder/"
                                        "The Movie With A Long Name (2021) 1080p.mkv");
    const QString track = QStringLiteral("H.264 (High@4.1), 01:58:41.000, 8000kbps, 1920x1080@23.976fps");
    VLPathControl pathControl;
    pathControl.setObjectValue(QUrl::fromLocalFile(path));
    VLElidedLabel description(Qt::ElideRight);
    description.setFullText(track);
    VLOutlineHeader header(track);
    struct Case {
        const char *name;
        QWidget *widget;
        QString whole;
        std::function<QString()> shown;
        QString kept; // what must stay readable
    };
    const Case cases[] = {
        {"path", &pathControl, path, [&] { return pathControl.text(); }, QStringLiteral("1080p.mkv")},
        {"track description", &description, track, [&] { return description.text(); }, QStringLiteral("01:58:41")},
        {"track header", &header, track, [&] { return header.text(); }, QStringLiteral("01:58:41")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.widget->toolTip(), c.whole);
        c.widget->show();
        c.widget->resize(1400, 24);
        EXPECT_EQ(c.shown(), c.whole) << "whole when it fits";

        c.widget->resize(300, 24);
        const QString shown = c.shown();
        ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        const QStringList ends = shown.split(QChar(0x2026));
        EXPECT_TRUE(c.whole.startsWith(ends.first())) << shown.toStdString();
        EXPECT_TRUE(c.whole.endsWith(ends.last())) << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.kept)) << shown.toStdString();
        EXPECT_LE(c.widget->fontMetrics().horizontalAdvance(shown), 300);
        EXPECT_EQ(c.widget->toolTip(), c.whole);
    }
    EXPECT_EQ(pathControl.path(), path);
    EXPECT_EQ(pathControl.accessibleDescription(), path);
    EXPECT_EQ(header.accessibleName(), track);
    // The header's text fits beside its arrow.
    EXPECT_LE(header.sizeHint().width(), header.width());
}
