#pragma once

#include <QRect>
#include <QSize>

// Where the parts of the pattern, folder and artwork controls go when a
// control is placed at `frame` in a row `superviewWidth` wide. Part frames
// are in the control's own coordinates.
struct VLRuleActionViewGeometry {
    static QRect controlFrame(int superviewWidth, const QRect &frame);
    static QRect tokenFieldFrame(int superviewWidth, const QRect &frame);
    static QRect gearButtonFrame(int superviewWidth, const QRect &frame);
    static QRect folderButtonFrame(int superviewWidth, const QRect &frame);
    // An artwork preview: the image's size, scaled down in proportion so that
    // its larger side is at most 256.
    static QSize previewSize(const QSize &imageSize);
    // The palette's size for the width its tokens take in one line.
    static QSize paletteSize(int fittedWidth);
};
