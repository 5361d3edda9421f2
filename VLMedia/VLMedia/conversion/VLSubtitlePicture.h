#pragma once

#include <QByteArray>
#include <QImage>

struct AVSubtitleRect;

// One picture of a bitmap subtitle (DVD, Blu-ray, DVB), made ready for text
// recognition.
//
// fromRect() expands the rectangle's palette indices into 32-bit pixels
// stored as the bytes alpha, red, green, blue. prepared() turns those pixels
// into what an OCR engine reads well: subtitle text is usually light with a
// dark outline on transparency, so the picture is flattened onto black,
// reduced to grey, inverted to dark text on a light ground, scaled up when its
// lines are small (DVD pictures), binarised and given a white margin.
//
// Indices outside the palette read as transparent, and rows are taken
// `linesize` bytes apart, so a malformed rectangle never reads beyond its
// planes. A picture without pixels is null.
class VLSubtitlePicture {
public:
    VLSubtitlePicture() = default;
    VLSubtitlePicture(int width, int height, QByteArray argb);

    // Null when the rectangle is empty, has no planes or its row stride is
    // shorter than its width.
    static VLSubtitlePicture fromRect(const AVSubtitleRect &rect);

    bool isNull() const { return m_width <= 0 || m_height <= 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // width x height pixels, 4 bytes each: alpha, red, green, blue.
    const QByteArray &argb() const { return m_argb; }

    // An 8-bit grey image of black text on white; null for a null picture.
    QImage prepared() const;

    // The height of its tallest line of text: the longest run of rows that
    // hold a visible pixel.
    int lineHeight() const;

    // Pictures whose lines are lower than this are scaled up (at most three
    // times) before recognition; bigger ones are read as they are, which is
    // faster and no less exact.
    static constexpr int MinimumLineHeight = 40;
    static constexpr int Margin = 16;

private:
    int m_width = 0;
    int m_height = 0;
    QByteArray m_argb;
};
