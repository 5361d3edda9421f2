/*
 * Keeps a movie's working chapter list beside the original list it is compared with. Container
 * chapters and interval chapters both pass through addChapterWithTimestamp, which makes sure a
 * list started that way begins at zero. File imports are read into a separate track and replace
 * the working list only on success. The modified state is not stored but worked out by comparing
 * the two lists, so the list setters also announce it.
 */
#include "VLChapterTrack.h"

#include <VLMedia/metadata/VLChapterFileReader.h>
#include <VLMedia/VLMedia.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// Copies the chapter objects, not just the pointers. With shared objects, editing a title in the
// working list would change the original as well, and isModified would miss the edit.
VLChapterList copiesOf(const VLChapterList &chapters)
{
    VLChapterList copies;
    copies.reserve(chapters.size());
    for (const auto &chapter : chapters)
        copies.append(chapter->copy());
    return copies;
}

QCborArray encodeList(const VLChapterList &chapters)
{
    QCborArray array;
    for (const auto &chapter : chapters)
        array.append(chapter->encode().map());
    return array;
}

VLChapterList decodeList(const QCborArray &array)
{
    VLChapterList chapters;
    // Values that are not maps are skipped, so the result can be shorter than the array.
    for (const QCborValue &value : array) {
        if (value.isMap())
            chapters.append(VLChapter::decode(VLArchive::fromMap(value.toMap())));
    }
    return chapters;
}

} // namespace

VLChapterTrack::VLChapterTrack() = default;

QString VLChapterTrack::chapterWord() { return QCoreApplication::translate("VLChapterTrack", "Chapter"); }

std::shared_ptr<VLChapterTrack>
VLChapterTrack::initWithContainerChapters(const std::vector<std::pair<VLTime, QString>> &containerChapters)
{
    auto track = std::make_shared<VLChapterTrack>();
    int position = 0;
    for (const auto &[start, title] : containerChapters) {
        // Counted before the validity check, so a skipped chapter still uses up its number: an
        // invalid first entry followed by an untitled one at 5 s gives the latter the name
        // "Chapter 2".
        ++position;
        if (!start.isNumeric()) {
            VLMEDIA_LOG_WARN("Skipping container chapter %d with start %@", position, start);
            continue;
        }
        // Matroska chapters often have no display string; the point is still
        // a chapter, and a made-up name keeps it.
        const QString name = title.isEmpty() ? vlFormat(QStringLiteral("%@ %d"), chapterWord(), position) : title;
        track->addChapterWithTimestamp(name, start);
    }
    // Taken after the loop so that a "Chapter 1" inserted at zero is part of the originals too.
    // The names are never null here, so the new track starts out unmodified.
    track->setOriginalChapters(copiesOf(track->m_chapters));
    return track;
}

std::shared_ptr<VLChapterTrack> VLChapterTrack::initWithFormatContext(const AVFormatContext *formatContext)
{
    std::vector<std::pair<VLTime, QString>> containerChapters;
    if (formatContext) {
        for (unsigned i = 0; i < formatContext->nb_chapters; ++i) {
            const AVChapter *chapter = formatContext->chapters[i];
            const AVDictionaryEntry *entry = av_dict_get(chapter->metadata, "title", nullptr, 0);
            const QString title = entry && entry->value && *entry->value ? QString::fromUtf8(entry->value) : QString();
            VLTime start = VLTime::invalid();
            // Turns the start from time base ticks into a count over the denominator: with a base
            // of 1001/30000, a start of 30 becomes 30030/30000, or 1.001 s. The product is formed
            // in 128 bits because it may not fit in 64. If it does not fit, or the denominator is
            // not positive, the start stays invalid and initWithContainerChapters skips that
            // chapter.
            __extension__ const __int128 value = __int128(chapter->time_base.num) * chapter->start;
            if (chapter->time_base.den > 0 && value >= std::numeric_limits<int64_t>::min()
                && value <= std::numeric_limits<int64_t>::max())
                start = VLTime::make(int64_t(value), chapter->time_base.den);
            containerChapters.emplace_back(start, title);
        }
    }
    return initWithContainerChapters(containerChapters);
}

std::shared_ptr<VLChapterTrack> VLChapterTrack::initWithFormatContextStreamIndex(const AVFormatContext *formatContext,
                                                                                 int streamIndex)
{
    auto track = initWithFormatContext(formatContext);
    // The sign is tested first, since a negative index would turn into a large unsigned number.
    if (formatContext && streamIndex >= 0 && unsigned(streamIndex) < formatContext->nb_streams)
        track->setTrackID(formatContext->streams[streamIndex]->id);
    return track;
}

void VLChapterTrack::setTrackID(int trackID)
{
    if (trackID == m_trackID)
        return;
    m_trackID = trackID;
    emit trackIDChanged();
}

// The list must not hold null pointers, because isModified, sortChapters, hasChapterAt and encode
// dereference its entries unchecked.
void VLChapterTrack::setChapters(const VLChapterList &chapters)
{
    m_chapters = chapters;
    emit chaptersChanged();
    emit modifiedChanged();
}

void VLChapterTrack::setOriginalChapters(const VLChapterList &originalChapters)
{
    m_originalChapters = originalChapters;
    emit originalChaptersChanged();
    emit modifiedChanged();
}

bool VLChapterTrack::isModified() const
{
    if (m_chapters.size() != m_originalChapters.size())
        return true;
    // Compared by position, so the same chapters in another order count as modified. A chapter
    // without a title equals nothing, not even its own copy, so a list holding one reports
    // modified.
    for (qsizetype i = 0; i < m_chapters.size(); ++i) {
        if (!m_chapters[i]->isEqualToChapter(*m_originalChapters[i]))
            return true;
    }
    return false;
}

// A list obtained earlier from chapters() stays as it was, because QList is implicitly shared and
// detaches before the append.
void VLChapterTrack::addChapter(const std::shared_ptr<VLChapter> &chapter)
{
    if (!chapter)
        return;
    // In place: a list read from a file may hold hundreds of thousands of
    // chapters, and a copy of the list per chapter would cost their square.
    m_chapters.append(chapter);
    emit chaptersChanged();
    emit modifiedChanged();
}

std::shared_ptr<VLChapter> VLChapterTrack::addChapterWithTimestamp(const QString &title, const VLTime &timestamp)
{
    // The nested call goes one level deep at most, as its own time is zero. Adding "Intro" at 5 s
    // to an empty list therefore gives "Chapter 1" at 0 and "Intro" at 5 s, and the return value
    // is "Intro".
    if (m_chapters.isEmpty() && VLTime::compare(timestamp, VLTime::zero()) != 0)
        addChapterWithTimestamp(vlFormat(QStringLiteral("%@ 1"), chapterWord()), VLTime::zero());
    auto chapter = std::make_shared<VLChapter>(title, timestamp);
    addChapter(chapter);
    return chapter;
}

void VLChapterTrack::removeChapter(const std::shared_ptr<VLChapter> &chapter)
{
    // Works on a copy and stores it through setChapters, so the signals are sent even when the
    // chapter was not in the list.
    VLChapterList chapters = m_chapters;
    chapters.removeAll(chapter);
    setChapters(chapters);
}

void VLChapterTrack::clearChapters() { setChapters({}); }

void VLChapterTrack::sortChapters()
{
    // Chapters with equal start times keep their present order.
    VLChapterList chapters = m_chapters;
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const auto &a, const auto &b) { return a->compare(*b) < 0; });
    setChapters(chapters);
}

bool VLChapterTrack::hasChapterAt(const VLTime &time) const
{
    return std::any_of(m_chapters.cbegin(), m_chapters.cend(),
                       [&](const auto &chapter) { return VLTime::compare(chapter->timestamp(), time) == 0; });
}

void VLChapterTrack::addChaptersEvery(double interval, const VLTime &duration)
{
    const VLTime step = VLTime::makeWithSeconds(interval, 1000);
    // A step that does not move forward, or an end that is never reached,
    // would loop forever.
    if (!std::isfinite(interval) || !step.isNumeric() || step.value <= 0 || !duration.isNumeric())
        return;
    // With an interval of 60 and a duration of 150 s, the steps are 0, 60 and 120. If the list
    // holds just a chapter at 60 s, "Chapter 1" and "Chapter 3" are appended and the order becomes
    // 60, 0, 120; call sortChapters afterwards when time order matters.
    VLTime t = VLTime::zero();
    long n = 1;
    while (VLTime::compare(t, duration) < 0) {
        if (!hasChapterAt(t))
            addChapterWithTimestamp(vlFormat(QStringLiteral("%@ %ld"), chapterWord(), n), t);
        ++n;
        t = t + step;
        // Adding can leave the numeric range, and the comparison with duration could then no
        // longer be relied on to end the loop.
        if (!t.isNumeric())
            break;
    }
}

bool VLChapterTrack::importChaptersFromURL(const QString &path, VLError *error)
{
    // The suffix is lowercased before the comparisons, so "Movie.XML" is read as Matroska. It is
    // the part after the last dot. An unknown suffix returns false and leaves error untouched.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("chapters"))
        return importChapters(FileForm::ChapterInfo, path, error);
    if (extension == QLatin1String("xml"))
        return importChapters(FileForm::Matroska, path, error);
    if (extension == QLatin1String("txt"))
        return importChapters(FileForm::Text, path, error);
    return false;
}

bool VLChapterTrack::importChaptersFromChapters(const QString &path, VLError *error)
{
    return importChapters(FileForm::ChapterInfo, path, error);
}

bool VLChapterTrack::importChaptersFromXML(const QString &path, VLError *error)
{
    return importChapters(FileForm::Matroska, path, error);
}

bool VLChapterTrack::importChaptersFromTXT(const QString &path, VLError *error)
{
    return importChapters(FileForm::Text, path, error);
}

bool VLChapterTrack::importChapters(FileForm form, const QString &path, VLError *error)
{
    // Read into a list of its own: a file that fails part way, or holds no
    // chapter, must not cost the user the chapters they have.
    VLChapterTrack read;
    bool ok = false;
    // Reading the file is charged to its budget.
    const std::shared_ptr<vl::mp4::CostBudget> budget = vl::mp4::CostBudget::forFile(QFileInfo(path).size());
    vl::mp4::CostScope::run(budget, [&] {
        switch (form) {
        case FileForm::ChapterInfo: ok = VLChapterFileReader::readChapterInfo(path, read, error); break;
        case FileForm::Matroska: ok = VLChapterFileReader::readMatroska(path, read, error); break;
        case FileForm::Text: ok = VLChapterFileReader::readText(path, read, error); break;
        }
    });
    // Tested before ok, so an import that used up its budget is refused even if the reader
    // reported success.
    if (budget->isSpent()) {
        vlSetError(error, VLMedia::errorWithCode(
                              VLMediaErrorOpenFileFailed,
                              {{QString::fromLatin1(VLFilePathErrorKey), path},
                               {QString::fromLatin1(VLLocalizedDescriptionKey),
                                QStringLiteral("The chapter file \u201c%1\u201d cannot be read: %2.").arg(path, budget->refusal())}}));
        return false;
    }
    // The signals come from this track, once, after the whole file has been read.
    if (ok)
        setChapters(read.m_chapters);
    return ok;
}

// Both lists are stored so that isModified can still be worked out after decoding. They are
// written by value: an object standing twice in a list comes back as two objects, and
// removeChapter then treats them separately.
VLArchive VLChapterTrack::encode() const
{
    VLArchive archive(QStringLiteral("VLChapterTrack"), 1);
    archive.setInt(QStringLiteral("trackID"), m_trackID);
    archive.setArray(QStringLiteral("chapters"), encodeList(m_chapters));
    archive.setArray(QStringLiteral("originalChapters"), encodeList(m_originalChapters));
    return archive;
}

std::shared_ptr<VLChapterTrack> VLChapterTrack::decode(const VLArchive &archive)
{
    auto track = std::make_shared<VLChapterTrack>();
    track->m_trackID = int(archive.intValue(QStringLiteral("trackID")));
    track->m_chapters = decodeList(archive.arrayValue(QStringLiteral("chapters")));
    track->m_originalChapters = decodeList(archive.arrayValue(QStringLiteral("originalChapters")));
    return track;
}
