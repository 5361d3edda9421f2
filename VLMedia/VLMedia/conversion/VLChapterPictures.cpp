/*
 * Makes each chapter's JPEG by asking the generator for a picture at the stored size and encoding
 * it through a temporary VLChapter. The last JPEG and a black one are kept between calls, so
 * repeats cost no encoding.
 */
#include "VLChapterPictures.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/conversion/VLAssetImageGenerator.h>

#include <QImage>

VLChapterPictures::VLChapterPictures(std::shared_ptr<VLMovie> movie, std::function<void(const VLError &)> failed)
    : m_generator(std::make_unique<VLAssetImageGenerator>(std::move(movie)))
    , m_failed(std::move(failed))
{
}

VLChapterPictures::~VLChapterPictures() = default;

QByteArray VLChapterPictures::jpegAtTime(const VLTime &time, QSize size)
{
    if (size.isEmpty())
        return {};
    VLTime actual;
    VLError error;
    const QImage picture = m_generator->copyCGImageAtTime(time, &actual, &error, size);
    if (picture.isNull()) {
        if (!error.isNull() && m_failed)
            m_failed(error);
        return black(size);
    }
    // The actual time is compared, not the requested one: requests for 9.98 s and 10 s that both
    // get the picture at 10 s share one JPEG. The emptiness test covers the first call, when no
    // last time is set.
    if (!m_lastJpeg.isEmpty() && size == m_lastSize && VLTime::compare(actual, m_lastTime) == 0)
        return m_lastJpeg;

    // Already at its size: the chapter's own encoding only encodes it.
    VLChapter holder;
    holder.setImage(picture);
    const QByteArray data = holder.imageDataWithSize(size.width(), size.height());
    if (data.isEmpty())
        return {};
    ++m_made;
    m_lastTime = actual;
    m_lastSize = size;
    m_lastJpeg = data;
    return data;
}

QByteArray VLChapterPictures::black(QSize size)
{
    // Kept apart from the last picture, which stays reusable after a failure.
    if (m_blackJpeg.isEmpty() || m_blackSize != size) {
        // A chapter without a picture is written black.
        m_blackJpeg = VLChapter().imageDataWithSize(size.width(), size.height());
        m_blackSize = size;
    }
    return m_blackJpeg;
}
