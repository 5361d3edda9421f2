#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLTime.h>
#endif

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class VLChapter;

// Chapter lists hold shared chapter objects; one object may stand in a list
// more than once, and removal goes by object identity.
using VLChapterList = QList<std::shared_ptr<VLChapter>>;

// One chapter: a start time, an optional title and an optional picture.
// A null title means "no title"; an empty one is a title. Not locked: the
// owner of the list decides on which thread a chapter is edited.
class VLChapter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(VLTime timestamp READ timestamp WRITE setTimestamp NOTIFY timestampChanged)
    Q_PROPERTY(QString smpte READ smpte WRITE setSmpte NOTIFY timestampChanged)

public:
    // A chapter at time zero without title or picture.
    VLChapter();
    VLChapter(const QString &title, const VLTime &timestamp);

    // A new chapter with this one's time, sharing its title and picture.
    std::shared_ptr<VLChapter> copy() const;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    VLTime timestamp() const { return m_timestamp; }
    void setTimestamp(const VLTime &timestamp);

    // The start time as "hh:mm:ss.mmm". Setting a text that does not parse
    // leaves the invalid time (and a logged warning).
    QString smpte() const;
    void setSmpte(const QString &smpte);

    // -1, 0 or 1 by start time in the media time order.
    int compare(const VLChapter &other) const;
    // Equal titles and equal times; pictures are not compared, and a chapter
    // without a title equals no chapter.
    bool isEqualToChapter(const VLChapter &other) const;
    // "smpte: title"
    QString description() const;

    // The picture stretched to width x height (fractions cut off), encoded as
    // JPEG at the encoder's default quality; black without a picture. Empty
    // when a size is below one pixel or the JPEG encoder fails.
    QByteArray imageDataWithSize(double width, double height) const;

    // Keyed archive with "timestamp", "title" and "image".
    VLArchive encode() const;
    static std::shared_ptr<VLChapter> decode(const VLArchive &archive);

signals:
    void titleChanged();
    void imageChanged();
    void timestampChanged();

private:
    QString m_title;
    QImage m_image;
    VLTime m_timestamp = VLTime::zero();
};
