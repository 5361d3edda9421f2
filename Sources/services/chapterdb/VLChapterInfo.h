#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/VLChapter.h>
#include <VLMedia/platform/VLTime.h>
#endif

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class VLChapterTrack;
class VLJSONModelMapper;

// One chapter set of the chapter database, read from the dictionary of one
// "chapterInfo" element (VLXMLDictionaryReader): attributes by their names,
// element texts by "<element>.text". Chapters that the set leaves all unnamed,
// or names only "Chapter N" / "chapter N" (N not 0), are given the localized
// generic names "Chapter 1", "Chapter 2"... by position. Filled once by map()
// and only read afterwards; copies share the chapter objects.
struct VLChapterInfo {
    QString lang;
    QString version;
    QString extractor;
    QString client;
    quint64 confirmations = 0;
    QString title;
    std::optional<qint64> chapterSetId; // "ref.chapterSetId"
    QString sourceName;
    QString sourceType;
    QString sourceHash;
    std::optional<double> sourceFps;
    VLTime sourceDuration; // invalid when absent or unreadable
    VLChapterList chapters;
    QString createdBy;
    QDateTime createdDate; // invalid when absent or unreadable
    QString updatedBy;
    QDateTime updatedDate;

    static VLChapterInfo map(VLJSONModelMapper &mapper);

    // The chapters of "chapters.chapter": one element (a dictionary) or many
    // (a list); anything else gives none.
    static VLChapterList chaptersFromValue(const QVariant &value);
    // "yyyy-MM-ddTHH:mm:ss" with a zone ("Z" or an offset), no fraction;
    // anything else gives an invalid date.
    static QDateTime dateFromString(const QString &text);

    // A new chapter track holding the set's chapters (the same objects) in order.
    std::shared_ptr<VLChapterTrack> chapterTrack() const;
    // Rich text (HTML) for display: the title in bold with the confirmations
    // as " N★", a line with the source's duration, type and language, an
    // empty line, then "time: title" per chapter.
    QString displayDescription() const;

    // Equal when both carry the same chapter set id.
    bool operator==(const VLChapterInfo &other) const { return chapterSetId == other.chapterSetId; }
};
