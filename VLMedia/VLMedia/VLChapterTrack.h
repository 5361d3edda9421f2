#pragma once

#ifndef Q_MOC_RUN
#include <VLMedia/VLChapter.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLTime.h>
#endif

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct AVFormatContext;

// A movie's chapter list. Every change stores a new list through
// setChapters, so observers of `chapters` see each change and a reader
// holding an earlier list never sees it change. No lock is taken: callers
// keep one thread at a time on a list (the application imports on a
// background queue and shows the result on the main thread).
class VLChapterTrack : public QObject {
    Q_OBJECT
    Q_PROPERTY(int trackID READ trackID WRITE setTrackID NOTIFY trackIDChanged)
    Q_PROPERTY(VLChapterList chapters READ chapters WRITE setChapters NOTIFY chaptersChanged)
    Q_PROPERTY(VLChapterList originalChapters READ originalChapters WRITE setOriginalChapters NOTIFY originalChaptersChanged)
    Q_PROPERTY(qulonglong chapterCount READ chapterCount NOTIFY chaptersChanged)
    Q_PROPERTY(bool isModified READ isModified NOTIFY modifiedChanged)

public:
    // An empty list with track id 0 (the container's own chapters or made here).
    VLChapterTrack();

    // The container's chapters as FFmpeg reports them, in its order; untitled
    // ones are named "Chapter n" by their 1-based position. The result's
    // originalChapters hold copies of them.
    static std::shared_ptr<VLChapterTrack> initWithFormatContext(const AVFormatContext *formatContext);
    // The same, with trackID set to the id of the stream at streamIndex (the
    // chapter text track it came from); 0 when there is no such stream.
    static std::shared_ptr<VLChapterTrack> initWithFormatContextStreamIndex(const AVFormatContext *formatContext,
                                                                            int streamIndex);
    // The same from (start, title) pairs; a null title counts as untitled.
    static std::shared_ptr<VLChapterTrack> initWithContainerChapters(
        const std::vector<std::pair<VLTime, QString>> &containerChapters);

    int trackID() const { return m_trackID; }
    void setTrackID(int trackID);
    VLChapterList chapters() const { return m_chapters; }
    void setChapters(const VLChapterList &chapters);
    VLChapterList originalChapters() const { return m_originalChapters; }
    void setOriginalChapters(const VLChapterList &originalChapters);
    qulonglong chapterCount() const { return qulonglong(m_chapters.size()); }

    // Whether chapters differ from originalChapters in length, or pairwise by
    // VLChapter::isEqualToChapter.
    bool isModified() const;

    void addChapter(const std::shared_ptr<VLChapter> &chapter);
    // Appends a new chapter and returns it. On an empty list a time other than
    // zero is preceded by the automatic "Chapter 1" at zero.
    std::shared_ptr<VLChapter> addChapterWithTimestamp(const QString &title, const VLTime &timestamp);
    // Removes every entry that is this very object.
    void removeChapter(const std::shared_ptr<VLChapter> &chapter);
    void clearChapters();
    // Stable sort by start time.
    void sortChapters();
    bool hasChapterAt(const VLTime &time) const;
    // Appends "Chapter n" at each multiple of interval seconds (rounded to
    // milliseconds) below duration where no chapter starts yet; n counts
    // every step. Does nothing for an interval below one millisecond or a
    // duration that is not a finite valid time.
    void addChaptersEvery(double interval, const VLTime &duration);

    // Imports a chapter file by its extension, compared case-sensitively:
    // "chapters", "xml" (Matroska) or "txt". The chapters read replace the
    // list only when at least one was read; otherwise the list is unchanged
    // and false is returned, with an error when the file could not be read
    // or parsed (none for an unknown extension or a file without chapters).
    // originalChapters is not changed.
    bool importChaptersFromURL(const QString &path, VLError *error = nullptr);
    bool importChaptersFromChapters(const QString &path, VLError *error = nullptr);
    bool importChaptersFromXML(const QString &path, VLError *error = nullptr);
    bool importChaptersFromTXT(const QString &path, VLError *error = nullptr);

    // Keyed archive with "trackID", "chapters" and "originalChapters".
    VLArchive encode() const;
    static std::shared_ptr<VLChapterTrack> decode(const VLArchive &archive);

    // The localized word of automatic chapter titles.
    static QString chapterWord();

signals:
    void trackIDChanged();
    void chaptersChanged();
    void originalChaptersChanged();
    void modifiedChanged();

private:
    enum class FileForm { ChapterInfo, Matroska, Text };
    bool importChapters(FileForm form, const QString &path, VLError *error);

    int m_trackID = 0;
    VLChapterList m_chapters;
    VLChapterList m_originalChapters;
};
