#pragma once

#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLTime.h>

#include <QByteArray>
#include <QSize>

#include <functional>
#include <memory>

class VLAssetImageGenerator;
class VLMovie;

// The chapter pictures of one job run, made as the chapters are written:
// each picture is decoded straight to the size it is stored at, encoded as
// JPEG and handed on, so no more than one picture is held at a time.
// Chapters that fall on the same picture share one decode and one JPEG.
// Asked in time order, as the writers ask, a run decodes each stretch of the
// movie about once (VLAssetImageGenerator).
//
// A chapter whose picture cannot be made gets a black one; the generator's
// error goes to `failed`, which the job stores as its error. One user at a
// time: the chapter input's process queue, or the in-place update.
class VLChapterPictures {
public:
    // Past this many chapters a job writes its chapters without pictures.
    static constexpr int MaximumChapters = 500;

    VLChapterPictures(std::shared_ptr<VLMovie> movie, std::function<void(const VLError &)> failed);
    ~VLChapterPictures();
    VLChapterPictures(const VLChapterPictures &) = delete;
    VLChapterPictures &operator=(const VLChapterPictures &) = delete;

    // JPEG data of the picture at `time`, `size` pixels large (stretched);
    // empty only when `size` is empty or the encoder fails.
    QByteArray jpegAtTime(const VLTime &time, QSize size);

    // How many pictures were decoded and encoded, for the log.
    int picturesMade() const { return m_made; }

private:
    QByteArray black(QSize size);

    std::unique_ptr<VLAssetImageGenerator> m_generator;
    std::function<void(const VLError &)> m_failed;
    // The last picture handed out.
    VLTime m_lastTime;
    QSize m_lastSize;
    QByteArray m_lastJpeg;
    QByteArray m_blackJpeg;
    QSize m_blackSize;
    int m_made = 0;
};
