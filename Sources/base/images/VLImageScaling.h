#pragma once

#include <QImage>
#include <QSize>

// Scaling helpers for artwork and menu icons.
namespace VLImageScaling {
// Artwork: fits the image into width x height keeping its proportions (a
// square image takes the given size) and encodes it as JPEG with `dpi` in
// both directions. Only ever shrinks: a target wider or higher than the
// source leaves a copy of the image unchanged.
QImage imageByScalingToSize(const QImage &image, int width, int height, int dpi);
// The JPEG data of the above, or empty when the image stayed unchanged.
QByteArray jpegDataByScalingToSize(const QImage &image, int width, int height, int dpi);
// Free scaling drawn with smooth interpolation at `fraction` opacity; with
// `proportional` a non-square image keeps its proportions.
QImage imageByScalingToSize(const QImage &image, const QSize &size, double fraction, bool proportional);
// The 14 x 14 proportional form used for menu icons.
QImage imageByScalingForMenuItem(const QImage &image);
} // namespace VLImageScaling
