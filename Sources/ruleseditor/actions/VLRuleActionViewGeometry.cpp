/*
 * Computes the parts' positions from the row width and the control's x, so the width in the given
 * frame is ignored.
 */
#include "ruleseditor/actions/VLRuleActionViewGeometry.h"

#include <cmath>

QRect VLRuleActionViewGeometry::controlFrame(int superviewWidth, const QRect &frame)
{
    return QRect(frame.x(), frame.y(), superviewWidth - frame.x() - 50, frame.height());
}

QRect VLRuleActionViewGeometry::tokenFieldFrame(int superviewWidth, const QRect &frame)
{
    // For a row 400 wide and x = 100 the field is 198 wide and ends just before the gear button at
    // 200; the folder button follows at 225.
    return QRect(1, 1, superviewWidth - frame.x() - 102, frame.height() - 2);
}

QRect VLRuleActionViewGeometry::gearButtonFrame(int superviewWidth, const QRect &frame)
{
    return QRect(superviewWidth - frame.x() - 100, 0, 20, 20);
}

QRect VLRuleActionViewGeometry::folderButtonFrame(int superviewWidth, const QRect &frame)
{
    return QRect(superviewWidth - frame.x() - 75, 0, 20, 20);
}

QSize VLRuleActionViewGeometry::previewSize(const QSize &imageSize)
{
    // An image of 1024 by 512 becomes 256 by 128. Empty sizes return early, so the division never
    // sees zero.
    const int larger = std::max(imageSize.width(), imageSize.height());
    if (larger <= 256)
        return imageSize;
    return QSize(int(std::lround(imageSize.width() * 256.0 / larger)),
        int(std::lround(imageSize.height() * 256.0 / larger)));
}

QSize VLRuleActionViewGeometry::paletteSize(int fittedWidth)
{
    return QSize(350, int(std::ceil(13.0 * fittedWidth / 300.0)));
}
