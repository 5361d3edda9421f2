/*
 * Holds one chapter's title, picture and start time, and converts them to SMPTE text, JPEG bytes
 * and an archive. Setters emit change signals, while copying and decoding write the fields of a
 * new object directly. Ordering looks at the time alone, and equality at title and time.
 */
#include "VLChapter.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/platform/VLSmpteTime.h>

#include <QBuffer>
#include <QImageWriter>

#include <cmath>

VLChapter::VLChapter() = default;

VLChapter::VLChapter(const QString &title, const VLTime &timestamp)
    : m_title(title), m_timestamp(timestamp)
{
}

std::shared_ptr<VLChapter> VLChapter::copy() const
{
    auto chapter = std::make_shared<VLChapter>(m_title, m_timestamp);
    // QImage shares its pixels until one side writes, so the copy is cheap and a later change to
    // either chapter does not reach the other.
    chapter->m_image = m_image;
    return chapter;
}

void VLChapter::setTitle(const QString &title)
{
    // A null and an empty title are different states; QString's == does not
    // tell them apart.
    if (title == m_title && title.isNull() == m_title.isNull())
        return;
    m_title = title;
    emit titleChanged();
}

void VLChapter::setImage(const QImage &image)
{
    m_image = image;
    emit imageChanged();
}

void VLChapter::setTimestamp(const VLTime &timestamp)
{
    // Times that compare equal can still differ in form: 1/1 and 1000/1000 are both one second.
    // The timescale and flags are checked too, so observers hear of such a change.
    const bool same = VLTime::compare(timestamp, m_timestamp) == 0 && timestamp.timescale == m_timestamp.timescale
        && timestamp.flags == m_timestamp.flags;
    m_timestamp = timestamp;
    if (!same)
        emit timestampChanged();
}

QString VLChapter::smpte() const { return CMTimeCopySmpteDescription(m_timestamp); }

// Goes through setTimestamp, so the smpte property shares its change signal.
void VLChapter::setSmpte(const QString &smpte) { setTimestamp(CMTimeFromSmpteString(smpte)); }

int VLChapter::compare(const VLChapter &other) const
{
    const int c = VLTime::compare(m_timestamp, other.m_timestamp);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool VLChapter::isEqualToChapter(const VLChapter &other) const
{
    // Needed because QString's == treats null and empty as equal, which would make an untitled
    // chapter match one titled "".
    if (m_title.isNull() || other.m_title.isNull())
        return false;
    return m_title == other.m_title && VLTime::compare(m_timestamp, other.m_timestamp) == 0;
}

QString VLChapter::description() const { return vlFormat(QStringLiteral("%@: %@"), smpte(), m_title); }

QByteArray VLChapter::imageDataWithSize(double width, double height) const
{
    // Sizes are cut to whole pixels before the range test, so 0.9 becomes 0 and is refused, while
    // 65535.9 becomes 65535 and passes. The test is written as a negated "in range" so that NaN,
    // which fails every comparison, is refused before the casts to int.
    const double w = std::trunc(width), h = std::trunc(height);
    // JPEG holds at most 65535 pixels per side.
    if (!(w >= 1 && h >= 1 && w <= 65535 && h <= 65535))
        return {};
    const QSize size{int(w), int(h)};

    QImage bitmap;
    if (m_image.isNull()) {
        bitmap = QImage(size, QImage::Format_ARGB32);
        bitmap.fill(Qt::transparent);
    } else {
        // Stretched to the full size: the picture fills the track's frame.
        bitmap = m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32);
    }

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.write(bitmap)) {
        VLMEDIA_LOG_WARN("Could not encode chapter picture: %@", writer.errorString());
        return {};
    }
    return data;
}

VLArchive VLChapter::encode() const
{
    VLArchive archive(QStringLiteral("VLChapter"), 1);
    archive.setTime(QStringLiteral("timestamp"), m_timestamp);
    // The key is left out for a null title, and decode takes its absence to mean "no title".
    if (!m_title.isNull())
        archive.setString(QStringLiteral("title"), m_title);
    archive.setImage(QStringLiteral("image"), m_image);
    return archive;
}

std::shared_ptr<VLChapter> VLChapter::decode(const VLArchive &archive)
{
    auto chapter = std::make_shared<VLChapter>();
    chapter->m_timestamp = archive.timeValue(QStringLiteral("timestamp"), VLTime::zero());
    if (archive.contains(QStringLiteral("title"))) {
        chapter->m_title = archive.stringValue(QStringLiteral("title"));
        // An archived empty title stays a title.
        if (chapter->m_title.isNull())
            chapter->m_title = QStringLiteral("");
    }
    chapter->m_image = archive.imageValue(QStringLiteral("image"));
    return chapter;
}
