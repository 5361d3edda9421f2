// Chapters: the Nero chapter list and the chapter text track.

#include "File.h"

#include "BoxFactory.h"
#include "BoxPath.h"
#include "ByteReader.h"
#include "ByteWriter.h"
#include "FilePrivate.h"
#include "FragmentedCopy.h"
#include "GenericBox.h"
#include "Log.h"
#include "Optimizer.h"
#include "boxes/AvcCBox.h"
#include "boxes/ChplBox.h"
#include "boxes/ColrBox.h"
#include "boxes/DataBox.h"
#include "boxes/EsdsBox.h"
#include "boxes/FieldBox.h"
#include "boxes/SampleEntryBox.h"
#include "boxes/StringFullBox.h"
#include "boxes/TableBox.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace vl::mp4 {

namespace {

// Walks the tracks in file order and takes the first chap reference whose target still exists. An
// empty trackType() means there is no such track, so a reference left pointing at a removed track
// is passed over. The handler type itself isn't tested here; deleteChapters() does that before it
// deletes.
TrackId findChapterTrack(const File &file)
{
    for (uint32_t i = 0; i < file.trackCount(); ++i) {
        const TrackId owner = file.findTrackId(uint16_t(i));
        for (TrackId target : file.trackReferences(owner, "chap")) {
            if (!file.trackType(target).isEmpty())
                return target;
        }
    }
    return invalidTrackId;
}

QString decodeChapterTitle(const QByteArray &sample)
{
    // The sample starts with a 16-bit big-endian byte count, so anything shorter than two bytes
    // has no title. Bytes 00 03 41 62 63 give length 3 and the title "Abc". A count larger than
    // the sample is harmless because mid() stops at the end, and whatever follows the counted text
    // is ignored.
    if (sample.size() < 2)
        return {};
    const int length = (uint8_t(sample[0]) << 8) | uint8_t(sample[1]);
    const QByteArray text = sample.mid(2, length);
    // A leading big-endian byte order mark selects UTF-16 and is dropped before decoding; text
    // without it is taken as UTF-8.
    if (text.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder(text.mid(2));
    }
    return QString::fromUtf8(text);
}

} // namespace

// Fills the list with starts and durations in milliseconds and answers which kind was found. With
// Any, the Nero list is consulted only if the chapter track yields nothing. The list pointer must
// not be null, and its old content is lost even when the answer is None.
ChapterType File::chapters(std::vector<Chapter> *list, ChapterType type) const
{
    list->clear();
    if (type == ChapterType::Any || type == ChapterType::QuickTime) {
        const TrackId chapterTrack = findChapterTrack(*this);
        const uint32_t scale = trackTimeScale(chapterTrack);
        if (chapterTrack && scale) {
            const uint32_t count = trackSampleCount(chapterTrack);
            for (uint32_t n = 1; n <= count; ++n) {
                QByteArray data;
                SampleInfo info;
                // An unreadable sample ends the list but keeps the chapters before it. If the
                // first one fails, the list is still empty and control goes on to the Nero branch.
                if (!readSample(chapterTrack, n, &data, &info))
                    break;
                list->push_back({rescale(info.decodeTime, scale, 1000), rescale(info.duration, scale, 1000), decodeChapterTitle(data)});
            }
            if (!list->empty())
                return ChapterType::QuickTime;
        }
    }
    if (type == ChapterType::Any || type == ChapterType::Nero) {
        auto *chpl = d->moov ? dynamic_cast<ChplBox *>(BoxPath::findBox(d->moov, QStringLiteral("udta.chpl"))) : nullptr;
        if (chpl && !chpl->entries.empty()) {
            const uint64_t movieEnd = rescale(duration(), timeScale(), 1000);
            for (size_t i = 0; i < chpl->entries.size(); ++i) {
                // Nero starts count in units of 100 ns, so dividing by 10000 gives milliseconds:
                // 50000000 becomes 5000.
                const uint64_t start = chpl->entries[i].start / 10000;
                // Nero entries carry no duration, so each chapter lasts until the next one starts
                // and the last until the movie ends. Starts of 0 and 5000 ms in a 12000 ms movie
                // give durations of 5000 and 7000. Where the end isn't after the start, the
                // duration is 0 instead of wrapping around as an unsigned value.
                const uint64_t end = i + 1 < chpl->entries.size() ? chpl->entries[i + 1].start / 10000 : movieEnd;
                list->push_back({start, end > start ? end - start : 0, QString::fromUtf8(chpl->entries[i].title)});
            }
            return ChapterType::Nero;
        }
    }
    return ChapterType::None;
}

bool File::setChapters(const std::vector<Chapter> &list, ChapterType type)
{
    if (!isWritable())
        return false;
    if (type == ChapterType::Nero) {
        deleteChapters(ChapterType::Nero);
        auto *udta = dynamic_cast<ContainerBox *>(BoxPath::findBox(d->moov, QStringLiteral("udta"), true));
        auto chpl = std::make_unique<ChplBox>();
        chpl->setVersion(1);
        // Only start and title are stored; chapters() works the durations out again from
        // neighbouring starts.
        for (const Chapter &chapter : list)
            chpl->entries.push_back({chapter.start * 10000, chapter.title.toUtf8().left(255)});
        udta->addChild(std::move(chpl));
        return true;
    }
    if (type != ChapterType::QuickTime)
        return false;
    // Deleting comes before the search for a reference track, so that the fallback to the first
    // track of any type can't pick the text track being replaced.
    deleteChapters(ChapterType::QuickTime);
    TrackId reference = findTrackId(0, "vide");
    if (!reference)
        reference = findTrackId(0);
    // A time scale of 1000 makes one track unit a millisecond, so chapter durations can be passed
    // on unconverted.
    const TrackId chapterTrack = addChapterTextTrack(reference, 1000);
    if (!chapterTrack)
        return false;
    // The text track stores durations, not starts: a chapter begins where the durations before it
    // add up to. Durations of 2000 and 3000 put the third chapter at 5000 ms, whatever its start
    // field says.
    for (const Chapter &chapter : list) {
        if (!addChapter(chapterTrack, chapter.duration, chapter.title))
            return false;
    }
    return true;
}

bool File::addChapter(TrackId chapterTrack, uint64_t duration, const QString &title)
{
    QByteArray text = title.toUtf8();
    if (text.size() > 1023) {
        // Cut on a character boundary: continuation bytes are 10xxxxxx.
        qsizetype cut = 1023;
        // text[cut] is the first byte to be dropped. If it is a continuation byte, its character
        // began earlier and must go as a whole: with a two-byte character at 1022 and 1023, cut
        // moves back to 1022 and 1022 bytes remain.
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    QByteArray sample;
    ByteWriter writer(sample);
    writer.u16(uint16_t(text.size()));
    writer.bytes(text);
    // These twelve bytes follow the title and aren't included in the length written before it, so
    // decodeChapterTitle() never sees them as text.
    writer.bytes(QByteArray::fromHex("0000000C656E636400000100"));
    return writeSample(chapterTrack, reinterpret_cast<const uint8_t *>(sample.constData()), uint32_t(sample.size()),
                       duration, 0, true);
}

// Answers Any when both kinds were deleted, and None when nothing was or the file isn't writable.
// A chapterTrack that is passed in matters only when the type includes QuickTime.
ChapterType File::deleteChapters(ChapterType type, TrackId chapterTrack)
{
    if (!isWritable())
        return ChapterType::None;
    bool deletedQuickTime = false;
    bool deletedNero = false;
    if (type == ChapterType::Any || type == ChapterType::QuickTime) {
        if (!chapterTrack)
            chapterTrack = findChapterTrack(*this);
        // Only a track with the text handler is deleted, so a chap reference to some other kind of
        // track leaves both the track and the reference in place.
        if (chapterTrack && trackType(chapterTrack) == "text") {
            for (const auto &track : d->tracks) {
                std::vector<TrackId> refs = trackReferences(track->id, "chap");
                if (std::find(refs.begin(), refs.end(), chapterTrack) == refs.end())
                    continue;
                // The id was just found among this track's chap references, so both tref and its
                // chap table exist here.
                ContainerBox *tref = track->trak->childContainer(fourCC("tref"));
                auto *table = static_cast<TableBox *>(tref->child(fourCC("chap")));
                std::vector<int64_t> kept;
                for (size_t i = 0; i < table->entryCount(); ++i) {
                    if (TrackId(table->value(i, 0)) != chapterTrack)
                        kept.push_back(table->value(i, 0));
                }
                // Other ids in the table survive in their order: removing 3 from 3, 5 leaves 5.
                // When none is left, the chap box goes as well instead of staying behind empty.
                if (kept.empty())
                    removeAllTrackReferences(QStringLiteral("tref.chap"), track->id);
                else
                    table->rawValues() = kept;
            }
            // The track goes last, after each reference to it has been removed, so none is left
            // dangling.
            deletedQuickTime = deleteTrack(chapterTrack);
        }
    }
    if (type == ChapterType::Any || type == ChapterType::Nero) {
        if (auto *udta = d->moov->childContainer(fourCC("udta"))) {
            deletedNero = udta->childCount(fourCC("chpl")) > 0;
            udta->removeChildren(fourCC("chpl"));
        }
    }
    if (deletedQuickTime && deletedNero)
        return ChapterType::Any;
    if (deletedQuickTime)
        return ChapterType::QuickTime;
    return deletedNero ? ChapterType::Nero : ChapterType::None;
}

} // namespace vl::mp4
