/*
 * Turns a palette-based subtitle bitmap into a black-on-white image for text recognition. The
 * rectangle is first expanded to four bytes per pixel, and both the line measurement and the grey
 * conversion index that buffer by its fixed byte order. Preparation then flattens, inverts,
 * scales, thresholds and frames the picture in that sequence: the line height comes from the
 * unscaled pixels, the histogram from the scaled ones.
 */
#include "VLSubtitlePicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>

namespace {

// Otsu's threshold of a grey histogram: the level that best separates the
// two classes of pixels.
int otsuThreshold(const std::array<uint64_t, 256> &histogram, uint64_t total)
{
    // Sum of level times count over all pixels. The foreground's share is found by subtracting the
    // running background sum, so one pass over the levels is enough.
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(i) * double(histogram[i]);
    double sumBackground = 0;
    uint64_t weightBackground = 0;
    double best = -1;
    // Kept when all pixels share one level, as no split is ever scored then. A fully transparent
    // picture is 255 throughout after inversion, lies above 128 and so comes out white.
    int threshold = 128;
    for (int i = 0; i < 256; ++i) {
        weightBackground += histogram[i];
        if (weightBackground == 0)
            continue;
        const uint64_t weightForeground = total - weightBackground;
        // Above the highest level in use the foreground is empty, and its mean would divide by
        // zero.
        if (weightForeground == 0)
            break;
        sumBackground += double(i) * double(histogram[i]);
        const double meanBackground = sumBackground / double(weightBackground);
        const double meanForeground = (sum - sumBackground) / double(weightForeground);
        const double between = double(weightBackground) * double(weightForeground) * (meanBackground - meanForeground)
                               * (meanBackground - meanForeground);
        // Three pixels at level 10 and one at 250 score 3 * 1 * 240 * 240 = 172800 for every split
        // from 10 to 249; the strict comparison keeps the lowest, 10.
        if (between > best) {
            best = between;
            threshold = i;
        }
    }
    return threshold;
}

} // namespace

VLSubtitlePicture::VLSubtitlePicture(int width, int height, QByteArray argb)
    : m_width(width)
    , m_height(height)
    , m_argb(std::move(argb))
{
    // The product is widened to qsizetype before multiplying, so large dimensions do not overflow
    // an int. A buffer of the wrong size leaves a null picture, which lets the pixel loops index
    // without further checks.
    if (width <= 0 || height <= 0 || m_argb.size() != qsizetype(width) * height * 4)
        *this = VLSubtitlePicture();
}

VLSubtitlePicture VLSubtitlePicture::fromRect(const AVSubtitleRect &rect)
{
    if (rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1] || rect.linesize[0] < rect.w)
        return {};
    // An index is one byte and can address at most 256 entries; a negative count becomes 0 and
    // makes every pixel transparent.
    const int colours = std::clamp(rect.nb_colors, 0, 256);
    const auto *palette = reinterpret_cast<const uint32_t *>(rect.data[1]);
    QByteArray argb(qsizetype(rect.w) * rect.h * 4, Qt::Uninitialized);
    auto *out = reinterpret_cast<uint8_t *>(argb.data());
    for (int row = 0; row < rect.h; ++row) {
        const uint8_t *indices = rect.data[0] + qsizetype(row) * rect.linesize[0];
        for (int column = 0; column < rect.w; ++column) {
            const uint8_t index = indices[column];
            // FFmpeg's palette words are 0xAARRGGBB in native byte order.
            const uint32_t colour = index < colours ? palette[index] : 0;
            *out++ = uint8_t(colour >> 24);
            *out++ = uint8_t(colour >> 16);
            *out++ = uint8_t(colour >> 8);
            *out++ = uint8_t(colour);
        }
    }
    return VLSubtitlePicture(rect.w, rect.h, std::move(argb));
}

int VLSubtitlePicture::lineHeight() const
{
    int tallest = 0;
    int run = 0;
    const auto *in = reinterpret_cast<const uint8_t *>(m_argb.constData());
    for (int row = 0; row < m_height; ++row) {
        bool visible = false;
        for (int column = 0; column < m_width && !visible; ++column)
            visible = in[(qsizetype(row) * m_width + column) * 4] >= 128;
        // A row counts as visible when one pixel has an alpha of 128 or more. Two visible rows, an
        // empty one and three visible rows give runs of 2 and 3, so the result is 3.
        run = visible ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    return tallest;
}

QImage VLSubtitlePicture::prepared() const
{
    if (isNull())
        return {};
    // Flatten onto black and take the luma, then invert: light text becomes
    // dark, its outline and the transparent ground become light.
    QImage grey(m_width, m_height, QImage::Format_Grayscale8);
    const auto *in = reinterpret_cast<const uint8_t *>(m_argb.constData());
    for (int row = 0; row < m_height; ++row) {
        // QImage pads its rows to 32-bit boundaries, so each is fetched by scanLine, while the
        // source bytes are contiguous and `in` simply runs on.
        uchar *line = grey.scanLine(row);
        for (int column = 0; column < m_width; ++column, in += 4) {
            // The weights add up to 1000, so the luma stays within 0 to 255. White at alpha 128
            // gives 255 * 128 / 255 = 128 and is stored as 127.
            const unsigned luma = (299u * in[1] + 587u * in[2] + 114u * in[3]) / 1000u;
            line[column] = uchar(255 - luma * in[0] / 255);
        }
    }

    // A picture without a visible row measures 0, which must not become the divisor below.
    const int lines = std::max(lineHeight(), 1);
    // The division rounds up: 20 rows give 59 / 20 = 2, 40 rows give 79 / 40 = 1, and 10 rows give
    // 4, which is cut to 3.
    const int factor = std::clamp((MinimumLineHeight + lines - 1) / lines, 1, 3);
    if (factor > 1)
        grey = grey.scaled(m_width * factor, m_height * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // Counted after scaling, because smooth scaling creates levels the original did not have.
    std::array<uint64_t, 256> histogram{};
    for (int row = 0; row < grey.height(); ++row) {
        const uchar *line = grey.constScanLine(row);
        for (int column = 0; column < grey.width(); ++column)
            ++histogram[line[column]];
    }
    const int threshold = otsuThreshold(histogram, uint64_t(grey.width()) * uint64_t(grey.height()));

    QImage result(grey.width() + 2 * Margin, grey.height() + 2 * Margin, QImage::Format_Grayscale8);
    // A new QImage is uninitialised; this fill supplies the white margin that the copy below does
    // not touch.
    result.fill(255);
    for (int row = 0; row < grey.height(); ++row) {
        const uchar *line = grey.constScanLine(row);
        uchar *target = result.scanLine(row + Margin) + Margin;
        // The threshold level itself becomes black, as otsuThreshold counts it with the darker
        // class.
        for (int column = 0; column < grey.width(); ++column)
            target[column] = line[column] <= threshold ? 0 : 255;
    }
    return result;
}
