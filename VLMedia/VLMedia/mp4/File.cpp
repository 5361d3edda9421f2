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

constexpr int64_t maxInMemoryTopLevelBox = 512ll << 20;

__extension__ typedef unsigned __int128 UInt128;

const QByteArray identityMatrix = QByteArray::fromHex("000100000000000000000000000000000001000000000000000000000000000040000000");

bool isFreeSpace(FourCC type)
{
    return type == fourCC("free") || type == fourCC("skip");
}

uint64_t rescale(uint64_t value, uint32_t from, uint32_t to)
{
    if (from == 0 || from == to)
        return value;
    const UInt128 scaled = UInt128(value) * to + from / 2;
    return uint64_t(scaled / from);
}

FieldBox *fieldBox(ContainerBox *parent, FourCC type)
{
    return parent ? dynamic_cast<FieldBox *>(parent->child(type)) : nullptr;
}

uint16_t packLanguage(const QString &code)
{
    const QByteArray latin = code.toLatin1().toLower();
    if (latin.size() != 3)
        return 0x55C4; // "und"
    uint16_t packed = 0;
    for (char c : latin) {
        if (c < 'a' || c > 'z')
            return 0x55C4;
        packed = uint16_t((packed << 5) | ((c - 0x60) & 0x1F));
    }
    return packed;
}

QString unpackLanguage(uint16_t packed)
{
    if (packed == 0 || packed == 0x7FFF)
        return QStringLiteral("und");
    // QuickTime Macintosh language codes are below 0x400; only ISO codes are read.
    if (packed < 0x400)
        return QStringLiteral("und");
    const char text[3] = {char(((packed >> 10) & 0x1F) + 0x60), char(((packed >> 5) & 0x1F) + 0x60),
                          char((packed & 0x1F) + 0x60)};
    return QString::fromLatin1(text, 3);
}

bool splitReferencePath(const QString &path, FourCC *type)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() != 2 || parts[0].compare(QLatin1String("tref"), Qt::CaseInsensitive) != 0)
        return false;
    *type = fourCCFromString(parts[1]);
    return *type != 0;
}

std::unique_ptr<SampleEntryBox> visualEntry(FourCC type, uint16_t width, uint16_t height)
{
    auto entry = std::make_unique<SampleEntryBox>(type);
    FieldSet &f = entry->fields();
    f.setInteger("dataReferenceIndex", 1);
    f.setInteger("width", width);
    f.setInteger("height", height);
    f.setInteger("hResolution", 0x00480000);
    f.setInteger("vResolution", 0x00480000);
    f.setInteger("frameCount", 1);
    f.setInteger("depth", 0x18);
    f.setInteger("colorTableId", 0xFFFF);
    return entry;
}

std::unique_ptr<SampleEntryBox> audioEntry(FourCC type, uint32_t sampleRate, uint16_t channels)
{
    auto entry = std::make_unique<SampleEntryBox>(type);
    FieldSet &f = entry->fields();
    f.setInteger("dataReferenceIndex", 1);
    f.setInteger("channels", channels);
    f.setInteger("sampleSize", 16);
    // Rates above 65535 do not fit 16.16; the media time scale carries them.
    f.setInteger("timeScale", sampleRate <= 0xFFFF ? uint64_t(sampleRate) << 16 : 0);
    return entry;
}

std::unique_ptr<GenericBox> rawBox(FourCC type, const QByteArray &content)
{
    auto box = std::make_unique<GenericBox>(type);
    box->setContent(content);
    return box;
}

ItmfItem itemFromBox(const ContainerBox *box)
{
    ItmfItem item;
    const FourCC type = box->type();
    item.code = QByteArray(1, char(type >> 24)) + char(type >> 16) + char(type >> 8) + char(type);
    for (const auto &child : box->children()) {
        if (auto *text = dynamic_cast<const StringFullBox *>(child.get())) {
            if (child->type() == fourCC("mean"))
                item.mean = QString::fromUtf8(text->text);
            else if (child->type() == fourCC("name"))
                item.name = QString::fromUtf8(text->text);
        } else if (auto *data = dynamic_cast<const DataBox *>(child.get())) {
            item.dataList.push_back({data->typeIndicator & 0xFFFFFF, data->locale, data->value});
        }
    }
    return item;
}

std::unique_ptr<ContainerBox> boxFromItem(const ItmfItem &item)
{
    auto box = std::make_unique<ContainerBox>(fourCCFromBytes(item.code));
    if (item.code == "----") {
        auto mean = std::make_unique<StringFullBox>(fourCC("mean"));
        mean->text = item.mean.toUtf8();
        box->addChild(std::move(mean));
        auto name = std::make_unique<StringFullBox>(fourCC("name"));
        name->text = item.name.toUtf8();
        box->addChild(std::move(name));
    }
    for (const ItmfItem::Data &entry : item.dataList) {
        auto data = std::make_unique<DataBox>();
        data->typeIndicator = entry.typeCode & 0xFFFFFF;
        data->locale = entry.locale;
        data->value = entry.value;
        box->addChild(std::move(data));
    }
    return box;
}

} // namespace

// ---------------------------------------------------------------- Private

bool File::Private::fail(Result::Code code, const QString &message, const QString &boxPath, int64_t offset)
{
    last = Result(code, message, boxPath, offset);
    return false;
}

void File::Private::parse()
{
    const int64_t size = io.size();
    originalSize = size;
    int64_t offset = 0;
    ParseContext context;
    context.damage = &damage;
    while (offset < size) {
        const int64_t left = size - offset;
        uint8_t header[16] = {};
        if (left < 8 || !io.readAt(offset, header, size_t(std::min<int64_t>(left, 16)))) {
            damage.add(DamageReport::InvalidSize, {}, offset, QStringLiteral("invalid atom size: %1 stray bytes at the end").arg(left));
            Log::write(Log::Error, QStringLiteral("invalid atom size: %1 stray bytes at offset %2").arg(left).arg(offset));
            break;
        }
        ByteReader reader(header, size_t(std::min<int64_t>(left, 16)), offset);
        uint64_t boxSize = reader.u32();
        const FourCC type = reader.u32();
        int64_t headerSize = 8;
        Box::HeaderForm form = Box::HeaderForm::Compact;
        if (boxSize == 1) {
            boxSize = left >= 16 ? reader.u64() : 0;
            headerSize = 16;
            form = Box::HeaderForm::Large;
        } else if (boxSize == 0) {
            boxSize = uint64_t(left);
            form = Box::HeaderForm::ToEnd;
        }
        if (boxSize < uint64_t(headerSize) || boxSize > uint64_t(left)) {
            damage.add(DamageReport::InvalidSize, fourCCToPrintable(type), offset, QStringLiteral("invalid atom size %1").arg(boxSize));
            Log::write(Log::Error, QStringLiteral("invalid atom size %1 for %2 at offset %3 (%4 bytes left in file)")
                                       .arg(boxSize)
                                       .arg(fourCCToPrintable(type))
                                       .arg(offset)
                                       .arg(left));
            break;
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            const uint8_t byte = uint8_t(type >> shift);
            if (byte != 0xA9 && (byte < 0x20 || byte > 0x7E)) {
                damage.add(DamageReport::SuspectType, fourCCToPrintable(type), offset,
                           QStringLiteral("atom type %1 is suspect").arg(fourCCToPrintable(type)));
                Log::write(Log::Warning, QStringLiteral("atom type %1 is suspect").arg(fourCCToPrintable(type)));
                break;
            }
        }
        const int64_t payloadSize = int64_t(boxSize) - headerSize;
        std::unique_ptr<Box> box;
        const bool keepInFile = type == fourCC("mdat") || isFreeSpace(type) || type == fourCC("wide")
            || (type != fourCC("moov") && payloadSize > (1 << 20)) || payloadSize > maxInMemoryTopLevelBox;
        if (keepInFile) {
            auto generic = std::make_unique<GenericBox>(type);
            generic->setSourceRange(offset + headerSize, payloadSize);
            box = std::move(generic);
        } else {
            std::vector<uint8_t> payload(static_cast<size_t>(payloadSize));
            if (!io.readAt(offset + headerSize, payload.data(), payload.size())) {
                damage.add(DamageReport::Unreadable, fourCCToPrintable(type), offset, QStringLiteral("read error"));
                break;
            }
            box = BoxFactory::make(0, type);
            box->setParent(root.get());
            ByteReader body(payload.data(), payload.size(), offset + headerSize);
            if (!box->parsePayload(body, context) || body.failed() || !body.atEnd()) {
                auto generic = std::make_unique<GenericBox>(type);
                ByteReader again(payload.data(), payload.size(), offset + headerSize);
                generic->parsePayload(again, context);
                box = std::move(generic);
            }
        }
        box->setHeaderForm(form);
        box->setSourceOffset(offset);
        box->setSourceSize(boxSize);
        root->addChild(std::move(box));
        offset += int64_t(boxSize);
    }
    moov = root->childContainer(fourCC("moov"));
    if (!moov) {
        damage.add(DamageReport::NoMovie, {}, -1, QStringLiteral("no moov box"));
        Log::write(Log::Error, QStringLiteral("no moov box in %1").arg(path));
    }
    collectTracks();
}

bool File::Private::isFragmented() const
{
    return root->child(fourCC("moof")) || (moov && moov->child(fourCC("mvex")));
}

void File::Private::moovRegion(size_t *first, size_t *last) const
{
    const auto &top = root->children();
    *first = *last = 0;
    for (size_t i = 0; i < top.size(); ++i) {
        if (top[i].get() == moov)
            *first = *last = i;
    }
    while (*first > 0 && isFreeSpace(top[*first - 1]->type()))
        --*first;
    while (*last + 1 < top.size() && isFreeSpace(top[*last + 1]->type()))
        ++*last;
}

void File::Private::collectTracks()
{
    tracks.clear();
    if (!moov)
        return;
    for (const auto &child : moov->children()) {
        if (child->type() != fourCC("trak") || !child->asContainer())
            continue;
        auto track = std::make_unique<Track>();
        track->trak = child->asContainer();
        track->sourceFileSize = uint64_t(std::max<int64_t>(originalSize, 0));
        if (FieldBox *tkhd = fieldBox(track->trak, fourCC("tkhd")))
            track->id = uint32_t(tkhd->fields().integer("trackId"));
        if (ContainerBox *mdia = track->trak->childContainer(fourCC("mdia"))) {
            if (FieldBox *mdhd = fieldBox(mdia, fourCC("mdhd")))
                track->timeScale = uint32_t(mdhd->fields().integer("timeScale"));
        }
        tracks.push_back(std::move(track));
    }
}

Track *File::Private::track(TrackId id) const
{
    if (id == invalidTrackId)
        return nullptr;
    for (const auto &track : tracks) {
        if (track->id == id)
            return track.get();
    }
    return nullptr;
}

ContainerBox *File::Private::stbl(const Track *track) const
{
    return track ? dynamic_cast<ContainerBox *>(BoxPath::findBox(track->trak, QStringLiteral("mdia.minf.stbl"))) : nullptr;
}

SampleEntryBox *File::Private::firstSampleEntry(const Track *track) const
{
    ContainerBox *table = stbl(track);
    ContainerBox *stsd = table ? table->childContainer(fourCC("stsd")) : nullptr;
    return stsd ? dynamic_cast<SampleEntryBox *>(stsd->child(0)) : nullptr;
}

Box *File::Private::mvhd() const
{
    return moov ? moov->child(fourCC("mvhd")) : nullptr;
}

uint32_t File::Private::movieTimeScale() const
{
    auto *header = dynamic_cast<FieldBox *>(mvhd());
    return header ? uint32_t(header->fields().integer("timeScale")) : 0;
}

TrackId File::Private::allocateTrackId()
{
    auto *header = dynamic_cast<FieldBox *>(mvhd());
    TrackId id = header ? TrackId(header->fields().integer("nextTrackId")) : 1;
    for (const auto &track : tracks)
        id = std::max<TrackId>(id, track->id + 1);
    if (id == 0 || id == 0xFFFFFFFF)
        return invalidTrackId;
    if (header)
        header->fields().setInteger("nextTrackId", id + 1);
    return id;
}

Track *File::Private::addTrack(FourCC handler, uint32_t timeScale, uint64_t sampleDuration, std::unique_ptr<Box> sampleEntry)
{
    if (mode == Mode::Read || !moov) {
        fail(Result::ReadOnly, QStringLiteral("the file is not open for writing"));
        return nullptr;
    }
    if (timeScale == 0) {
        fail(Result::InvalidArgument, QStringLiteral("a track needs a time scale"));
        return nullptr;
    }
    const TrackId id = allocateTrackId();
    if (id == invalidTrackId) {
        fail(Result::InvalidArgument, QStringLiteral("no track id left"));
        return nullptr;
    }
    auto trak = std::make_unique<ContainerBox>(fourCC("trak"));
    auto tkhd = std::make_unique<FieldBox>(fourCC("tkhd"));
    tkhd->setFlags(handler == fourCC("text") ? 2 : 3);
    tkhd->fields().setInteger("trackId", id);
    tkhd->fields().setBytes("matrix", identityMatrix);
    if (handler == fourCC("soun"))
        tkhd->fields().setInteger("volume", 0x0100);
    trak->addChild(std::move(tkhd));
    auto mdia = std::make_unique<ContainerBox>(fourCC("mdia"));
    auto mdhd = std::make_unique<FieldBox>(fourCC("mdhd"));
    mdhd->fields().setInteger("timeScale", timeScale);
    mdhd->fields().setInteger("language", 0x55C4);
    mdia->addChild(std::move(mdhd));
    auto hdlr = std::make_unique<FieldBox>(fourCC("hdlr"));
    hdlr->fields().setInteger("handlerType", handler);
    QByteArray handlerName = handler == fourCC("vide")   ? "VideoHandler"
        : handler == fourCC("soun")                      ? "SoundHandler"
        : handler == fourCC("sbtl")                      ? "SubtitleHandler"
                                                         : "TextHandler";
    hdlr->setRest(handlerName + '\0');
    mdia->addChild(std::move(hdlr));
    auto minf = std::make_unique<ContainerBox>(fourCC("minf"));
    if (handler == fourCC("vide")) {
        auto vmhd = std::make_unique<FieldBox>(fourCC("vmhd"));
        vmhd->setFlags(1);
        minf->addChild(std::move(vmhd));
    } else if (handler == fourCC("soun")) {
        minf->addChild(std::make_unique<FieldBox>(fourCC("smhd")));
    } else if (handler == fourCC("text")) {
        auto gmhd = std::make_unique<ContainerBox>(fourCC("gmhd"));
        auto gmin = std::make_unique<FieldBox>(fourCC("gmin"));
        gmin->fields().setInteger("graphicsMode", 0x40);
        gmin->fields().setBytes("opColor", QByteArray::fromHex("800080008000"));
        gmhd->addChild(std::move(gmin));
        // QuickTime's text media information, as QuickTime writes it for chapter tracks.
        gmhd->addChild(rawBox(fourCC("text"), QByteArray::fromHex("000100000000000000000000000000000001000000000000000000000000000040000000")));
        minf->addChild(std::move(gmhd));
    } else {
        minf->addChild(std::make_unique<FieldBox>(fourCC("nmhd")));
    }
    auto dinf = std::make_unique<ContainerBox>(fourCC("dinf"));
    auto dref = std::make_unique<ContainerBox>(fourCC("dref"), ContainerBox::Prefix::FullCounted);
    auto url = std::make_unique<FieldBox>(fourCC("url "));
    url->setFlags(1);
    dref->addChild(std::move(url));
    dinf->addChild(std::move(dref));
    minf->addChild(std::move(dinf));
    auto stblBox = std::make_unique<ContainerBox>(fourCC("stbl"));
    auto stsd = std::make_unique<ContainerBox>(fourCC("stsd"), ContainerBox::Prefix::FullCounted);
    stsd->addChild(std::move(sampleEntry));
    stblBox->addChild(std::move(stsd));
    minf->addChild(std::move(stblBox));
    mdia->addChild(std::move(minf));
    trak->addChild(std::move(mdia));

    // Tracks stay together after mvhd/iods and before udta and the rest.
    size_t position = 0;
    for (size_t i = 0; i < moov->children().size(); ++i) {
        const FourCC t = moov->children()[i]->type();
        if (t == fourCC("mvhd") || t == fourCC("iods") || t == fourCC("trak"))
            position = i + 1;
    }
    auto *inserted = moov->insertChild(position, std::move(trak))->asContainer();
    auto track = std::make_unique<Track>();
    track->trak = inserted;
    track->id = id;
    track->isNew = true;
    track->timeScale = timeScale;
    track->fixedSampleDuration = sampleDuration == invalidDuration ? 0 : sampleDuration;
    tracks.push_back(std::move(track));
    Track *result = tracks.back().get();
    result->writeTables(false);
    return result;
}

ContainerBox *File::Private::ilst(bool create)
{
    if (!moov)
        return nullptr;
    if (!create)
        return dynamic_cast<ContainerBox *>(BoxPath::findBox(moov, QStringLiteral("udta.meta.ilst")));
    ContainerBox *udta = moov->childContainer(fourCC("udta"));
    if (!udta)
        udta = moov->addChild(std::make_unique<ContainerBox>(fourCC("udta")))->asContainer();
    ContainerBox *meta = udta->childContainer(fourCC("meta"));
    if (!meta) {
        meta = udta->addChild(BoxFactory::make(fourCC("udta"), fourCC("meta")))->asContainer();
        auto hdlr = std::make_unique<FieldBox>(fourCC("hdlr"));
        hdlr->fields().setInteger("handlerType", fourCC("mdir"));
        hdlr->fields().setBytes("reserved", QByteArray("appl") + QByteArray(8, '\0'));
        hdlr->setRest(QByteArray(1, '\0'));
        meta->addChild(std::move(hdlr));
    }
    ContainerBox *list = meta->childContainer(fourCC("ilst"));
    if (!list)
        list = meta->addChild(std::make_unique<ContainerBox>(fourCC("ilst")))->asContainer();
    return list;
}

bool File::Private::closeOpenEndedBox()
{
    // A last box of size 0 runs to the end of the file and would swallow
    // whatever is appended: give it its real size first.
    for (const auto &box : root->children()) {
        if (box->headerForm() != Box::HeaderForm::ToEnd || box->sourceOffset() < 0)
            continue;
        if (box->sourceSize() > 0xFFFFFFFFull)
            return fail(Result::InvalidArgument, QStringLiteral("a box running to the end of the file is too large to close"),
                        box->path(), box->sourceOffset());
        const uint8_t size[4] = {uint8_t(box->sourceSize() >> 24), uint8_t(box->sourceSize() >> 16),
                                 uint8_t(box->sourceSize() >> 8), uint8_t(box->sourceSize())};
        if (!io.writeAt(box->sourceOffset(), size, 4))
            return fail(Result::WriteFailed, QStringLiteral("cannot write a box size"), box->path(), box->sourceOffset());
        closedBoxSizes.push_back(box->sourceOffset());
        box->setHeaderForm(Box::HeaderForm::Compact);
    }
    return true;
}

bool File::Private::restoreOriginal()
{
    // Nothing of the original file is overwritten before the save but the
    // sizes of boxes that ran to its end; everything else is appended.
    static const uint8_t toEnd[4] = {0, 0, 0, 0};
    bool restored = io.truncate(originalSize);
    for (const int64_t offset : closedBoxSizes)
        restored = io.writeAt(offset, toEnd, sizeof toEnd) && restored;
    return restored;
}

bool File::Private::ensureMdat()
{
    if (mdatOpen)
        return true;
    if (mode == Mode::Read)
        return fail(Result::ReadOnly, QStringLiteral("the file is not open for writing"));
    if (mode == Mode::Modify && !closeOpenEndedBox())
        return false;
    // A free box then an mdat reaching to the end of the file: valid as it
    // stands, and turned into one 64-bit mdat header if the data needs it.
    mdatStart = mode == Mode::Modify ? originalSize : mdatStart;
    io.beginAppend(mdatStart);
    static const uint8_t header[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
    if (!io.append(header, sizeof header))
        return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    mdatOpen = true;
    return true;
}

bool File::Private::writeChunk(Track &track)
{
    if (track.chunkSamples == 0)
        return true;
    if (&track == streamingTrack) {
        track.recordChunk(uint64_t(streamingChunkStart));
        streamingTrack = nullptr;
        return true;
    }
    // This chunk goes after the streamed one, which therefore ends here.
    if (streamingTrack) {
        streamingTrack->recordChunk(uint64_t(streamingChunkStart));
        streamingTrack = nullptr;
    }
    const int64_t offset = io.appendPosition();
    if (!io.append(track.chunkBuffer.data(), track.chunkBuffer.size()))
        return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    track.recordChunk(uint64_t(offset));
    return true;
}

bool File::Private::writeSample(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration,
                                int64_t renderingOffset, bool isSync, std::optional<uint8_t> dependency)
{
    Track *t = track(id);
    if (!t)
        return fail(Result::NotFound, QStringLiteral("no track %1").arg(id));
    if (!t->isNew)
        return fail(Result::InvalidArgument, QStringLiteral("samples can only be added to tracks made in this session"));
    if (size > 0 && !data)
        return fail(Result::InvalidArgument, QStringLiteral("no sample data"));
    if (!ensureMdat())
        return false;
    if (duration == invalidDuration)
        duration = t->fixedSampleDuration;
    // While no chunk is open at the end of the media data, this track's chunk
    // can continue there: big samples then skip the copy into the buffer.
    // A big sample takes the end over from a track of small ones, whose chunk
    // then ends there: copying big samples through the buffer would cost more
    // than the extra chunk.
    if (streamingTrack && streamingTrack != t && size >= bigSampleSize) {
        streamingTrack->recordChunk(uint64_t(streamingChunkStart));
        streamingTrack = nullptr;
    }
    if (!streamingTrack) {
        const int64_t chunkStart = io.appendPosition();
        if (!t->chunkBuffer.empty() && !io.append(t->chunkBuffer.data(), t->chunkBuffer.size()))
            return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
        t->chunkBuffer.clear();
        streamingTrack = t;
        streamingChunkStart = chunkStart;
    }
    if (streamingTrack == t) {
        if (size > 0 && !io.append(data, size))
            return fail(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    } else {
        t->chunkBuffer.insert(t->chunkBuffer.end(), data, data + size);
    }
    t->recordSample(size, duration, renderingOffset, isSync, dependency);
    const uint64_t threshold = t->durationPerChunkSet ? t->durationPerChunk : t->timeScale;
    if (t->chunkDuration >= threshold)
        return writeChunk(*t);
    return true;
}

uint64_t File::Private::trackMovieDuration(const Track &track) const
{
    if (auto *elst = dynamic_cast<TableBox *>(BoxPath::findBox(track.trak, QStringLiteral("edts.elst")))) {
        if (elst->entryCount() > 0) {
            uint64_t total = 0;
            for (size_t i = 0; i < elst->entryCount(); ++i)
                total += uint64_t(elst->value(i, 0));
            return total;
        }
    }
    return rescale(track.mediaDuration, track.timeScale, movieTimeScale());
}

void File::Private::finishTracks(bool computeBitrates)
{
    const bool force64 = createFlags & createData64Bit;
    for (const auto &t : tracks) {
        if (!t->isNew)
            continue;
        t->writeTables(force64 || t->needs64BitOffsets());
        auto *mdhd = dynamic_cast<FieldBox *>(BoxPath::findBox(t->trak, QStringLiteral("mdia.mdhd")));
        if (mdhd)
            mdhd->setProperty(QStringLiteral("duration"), PropertyValue::fromInteger(int64_t(t->mediaDuration)));
        if (auto *tkhd = fieldBox(t->trak, fourCC("tkhd")))
            tkhd->setProperty(QStringLiteral("duration"), PropertyValue::fromInteger(int64_t(trackMovieDuration(*t))));
        if (!computeBitrates || t->mediaDuration == 0 || t->timeScale == 0)
            continue;
        const uint64_t average = uint64_t(UInt128(t->totalBytes) * 8 * t->timeScale / t->mediaDuration);
        uint64_t peak = 0;
        for (uint64_t bytes : t->bytesPerSecond)
            peak = std::max(peak, bytes * 8);
        if (SampleEntryBox *entry = firstSampleEntry(t.get())) {
            if (auto *esds = dynamic_cast<EsdsBox *>(entry->child(fourCC("esds")))) {
                esds->avgBitrate = uint32_t(std::min<uint64_t>(average, 0xFFFFFFFF));
                esds->maxBitrate = uint32_t(std::min<uint64_t>(std::max(peak, average), 0xFFFFFFFF));
                esds->bufferSizeDB = std::min<uint32_t>(t->largestSample, 0xFFFFFF);
                esds->markChanged();
            }
            if (auto *btrt = dynamic_cast<FieldBox *>(entry->child(fourCC("btrt")))) {
                btrt->fields().setInteger("avgBitrate", std::min<uint64_t>(average, 0xFFFFFFFF));
                btrt->fields().setInteger("maxBitrate", std::min<uint64_t>(std::max(peak, average), 0xFFFFFFFF));
                btrt->fields().setInteger("bufferSizeDB", t->largestSample);
            }
        }
    }
    uint64_t movieDuration = 0;
    for (const auto &t : tracks) {
        if (auto *tkhd = fieldBox(t->trak, fourCC("tkhd")))
            movieDuration = std::max<uint64_t>(movieDuration, tkhd->fields().integer("duration"));
    }
    if (auto *header = dynamic_cast<FieldBox *>(mvhd())) {
        header->setProperty(QStringLiteral("duration"), PropertyValue::fromInteger(int64_t(movieDuration)));
        TrackId next = TrackId(header->fields().integer("nextTrackId"));
        for (const auto &t : tracks)
            next = std::max<TrackId>(next, t->id + 1);
        header->fields().setInteger("nextTrackId", next);
    }
}

bool File::Private::flushChunks()
{
    for (const auto &t : tracks) {
        if (t->isNew && !writeChunk(*t))
            return false;
    }
    return true;
}

Result File::Private::finishMdat()
{
    if (!mdatOpen)
        return {};
    if (!io.flush())
        return Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write media data"));
    const int64_t end = io.appendPosition();
    const uint64_t size = uint64_t(end - mdatStart);
    uint8_t header[16];
    QByteArray bytes;
    ByteWriter writer(bytes);
    if ((createFlags & createData64Bit) || size - 8 > 0xFFFFFFFFull) {
        writer.u32(1);
        writer.u32(fourCC("mdat"));
        writer.u64(size);
    } else {
        writer.u32(8);
        writer.u32(fourCC("free"));
        writer.u32(uint32_t(size - 8));
        writer.u32(fourCC("mdat"));
    }
    memcpy(header, bytes.constData(), 16);
    if (!io.writeAt(mdatStart, header, 16))
        return Result(Result::WriteFailed, QStringLiteral("cannot write the mdat header"), QStringLiteral("mdat"), mdatStart);
    io.beginAppend(end);
    return {};
}

Result File::Private::finishCreated()
{
    Result result = finishMdat();
    if (!result)
        return result;
    QByteArray bytes;
    ByteWriter writer(bytes);
    if (!moov->write(writer))
        return Result(Result::WriteFailed, QStringLiteral("moov could not be serialised"), QStringLiteral("moov"));
    const int64_t end = mdatOpen ? io.appendPosition() : io.size();
    if (!io.writeAt(end, bytes.constData(), size_t(bytes.size())) || !io.truncate(end + bytes.size()))
        return Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed, QStringLiteral("cannot write moov"),
                      QStringLiteral("moov"), end);
    return {};
}

namespace {

QByteArray freeBox(int64_t size)
{
    QByteArray bytes;
    ByteWriter writer(bytes);
    if (size > 0xFFFFFFFFll) {
        writer.u32(1);
        writer.u32(fourCC("free"));
        writer.u64(uint64_t(size));
    } else {
        writer.u32(uint32_t(size));
        writer.u32(fourCC("free"));
    }
    return bytes;
}

} // namespace

Result File::Private::saveInPlace()
{
    auto rollBack = [this](Result result) {
        // A failed save leaves the file as it was: the old moov is still
        // the one readers find, and the appended bytes are cut off.
        restoreOriginal();
        return result;
    };
    Result result = finishMdat();
    if (!result)
        return rollBack(result);
    QByteArray bytes;
    ByteWriter writer(bytes);
    if (!moov->write(writer))
        return rollBack(Result(Result::WriteFailed, QStringLiteral("moov could not be serialised"), QStringLiteral("moov")));

    // The old moov plus the free boxes right before and after it.
    const auto &top = root->children();
    size_t first = 0;
    size_t last = 0;
    moovRegion(&first, &last);
    const int64_t regionStart = top[first]->sourceOffset();
    const int64_t regionEnd = top[last]->sourceOffset() + int64_t(top[last]->sourceSize());
    const int64_t available = regionEnd - regionStart;
    const int64_t needed = bytes.size();
    const int64_t gap = available - needed;
    const int64_t oldMoovOffset = moov->sourceOffset();
    // Readers of a fragmented file need moov before the first fragment.
    bool beforeFragments = true;
    for (size_t i = 0; i < first; ++i)
        beforeFragments = beforeFragments && top[i]->type() != fourCC("moof");

    if ((gap == 0 || gap >= 8) && beforeFragments) {
        if (mdatOpen && !io.sync())
            return rollBack(Result(Result::WriteFailed, QStringLiteral("cannot flush media data")));
        const QByteArray free = gap > 0 ? freeBox(gap) : QByteArray();
        // The free header goes first: until moov is whole, a reader that
        // walks the boxes still finds sizes that add up.
        if (gap > 0 && !io.writeAt(regionStart + needed, free.constData(), size_t(free.size())))
            return Result(Result::WriteFailed, QStringLiteral("cannot write free space"), QString(), regionStart + needed);
        if (!io.writeAt(regionStart, bytes.constData(), size_t(bytes.size())))
            return Result(Result::WriteFailed, QStringLiteral("cannot write moov"), QStringLiteral("moov"), regionStart);
        io.sync();
        return {};
    }

    if (isFragmented()) {
        // Appending moov would put it behind the fragments: the file is
        // rewritten with moov in front, or left as it was.
        Result copied = FragmentedCopy::run(*this, path, moovPadding, {});
        if (!copied) {
            return rollBack(Result(copied.code(),
                                   QStringLiteral("cannot rewrite the fragmented file with its new moov in front: %1").arg(copied.message()),
                                   copied.boxPath(), copied.offset()));
        }
        return {};
    }

    if (!mdatOpen && regionEnd == originalSize) {
        // moov ends the file: it grows where it stands, with some free space
        // after it for the next edits. The part past the old end is written
        // first, so that a full disk fails before the old moov is touched.
        const QByteArray rewritten = bytes + freeBox(moovPadding) + QByteArray(qsizetype(moovPadding - 8), '\0');
        const int64_t inside = originalSize - regionStart;
        if (!io.writeAt(originalSize, rewritten.constData() + inside, size_t(rewritten.size() - inside)) || !io.sync())
            return rollBack(Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed,
                                   QStringLiteral("cannot write moov"), QStringLiteral("moov"), regionStart));
        if (!io.writeAt(regionStart, rewritten.constData(), size_t(inside)))
            return Result(Result::WriteFailed, QStringLiteral("cannot write moov"), QStringLiteral("moov"), regionStart);
        io.sync();
        return {};
    }

    const int64_t end = mdatOpen ? io.appendPosition() : originalSize;
    if (!closeOpenEndedBox())
        return rollBack(this->last);
    if (!io.writeAt(end, bytes.constData(), size_t(bytes.size())) || !io.sync())
        return rollBack(Result(io.error() == ENOSPC ? Result::DiskFull : Result::WriteFailed,
                               QStringLiteral("cannot append moov"), QStringLiteral("moov"), end));
    // Only now is the old moov given up.
    static const char freeType[4] = {'f', 'r', 'e', 'e'};
    if (!io.writeAt(oldMoovOffset + 4, freeType, 4))
        return Result(Result::WriteFailed, QStringLiteral("cannot free the old moov"), QStringLiteral("moov"), oldMoovOffset);
    io.sync();
    return {};
}

// ---------------------------------------------------------------- File

File::File() : d(std::make_unique<Private>()) {}

File::~File()
{
    if (!d->closed && d->mode != Private::Mode::Read)
        close(closeDoNotComputeBitrate);
}

std::unique_ptr<File> File::read(const QString &path, Result *result)
{
    std::unique_ptr<File> file(new File);
    file->d->path = path;
    if (!file->d->io.open(path, FileHandle::Mode::ReadOnly)) {
        if (result)
            *result = Result(Result::OpenFailed, QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(file->d->io.error()))));
        return nullptr;
    }
    file->d->parse();
    const DamageReport &damage = file->d->damage;
    // Boxes nested past the cap are not followed: such a file is refused
    // like one with broken sizes rather than half read.
    if (damage.has(DamageReport::InvalidSize) || damage.has(DamageReport::NoMovie) || damage.has(DamageReport::Unreadable)
        || damage.has(DamageReport::NestingTooDeep)) {
        if (result) {
            const DamageReport::Entry &entry = damage.entries().front();
            *result = Result(damage.has(DamageReport::NoMovie) && !damage.has(DamageReport::InvalidSize) ? Result::NoMovie : Result::Damaged,
                             entry.message, entry.boxPath, entry.offset);
        }
        return nullptr;
    }
    if (result)
        *result = Result();
    return file;
}

std::unique_ptr<File> File::modify(const QString &path, Result *result)
{
    Result readResult;
    std::unique_ptr<File> file = read(path, &readResult);
    if (!file) {
        if (result)
            *result = readResult;
        return nullptr;
    }
    if (!file->d->io.open(path, FileHandle::Mode::ReadWrite)) {
        if (result)
            *result = Result(Result::OpenFailed, QStringLiteral("cannot open %1 for writing").arg(path));
        return nullptr;
    }
    file->d->mode = Private::Mode::Modify;
    return file;
}

std::unique_ptr<File> File::create(const QString &path, const CreateOptions &options, Result *result)
{
    std::unique_ptr<File> file(new File);
    Private &p = *file->d;
    p.path = path;
    p.mode = Private::Mode::Create;
    p.createFlags = options.flags;
    if (!p.io.open(path, FileHandle::Mode::Create)) {
        if (result)
            *result = Result(Result::OpenFailed, QStringLiteral("cannot create %1").arg(path));
        return nullptr;
    }
    QByteArray ftyp;
    ByteWriter writer(ftyp);
    writer.u32(uint32_t(16 + 4 * options.compatibleBrands.size()));
    writer.u32(fourCC("ftyp"));
    QByteArray major = options.majorBrand.leftJustified(4, ' ', true);
    writer.bytes(major);
    writer.u32(options.minorVersion);
    for (const QByteArray &brand : options.compatibleBrands)
        writer.bytes(brand.leftJustified(4, ' ', true));
    if (!p.io.writeAt(0, ftyp.constData(), size_t(ftyp.size()))) {
        if (result)
            *result = Result(Result::WriteFailed, QStringLiteral("cannot write %1").arg(path));
        return nullptr;
    }
    auto ftypBox = std::make_unique<GenericBox>(fourCC("ftyp"));
    ftypBox->setContent(ftyp.mid(8));
    ftypBox->setSourceOffset(0);
    p.root->addChild(std::move(ftypBox));
    p.mdatStart = ftyp.size();

    auto moov = std::make_unique<ContainerBox>(fourCC("moov"));
    auto mvhd = std::make_unique<FieldBox>(fourCC("mvhd"));
    mvhd->fields().setInteger("timeScale", options.timeScale ? options.timeScale : 1000);
    mvhd->fields().setInteger("rate", 0x00010000);
    mvhd->fields().setInteger("volume", 0x0100);
    mvhd->fields().setBytes("matrix", identityMatrix);
    mvhd->fields().setInteger("nextTrackId", 1);
    moov->addChild(std::move(mvhd));
    if (options.addIods) {
        // Initial object descriptor: id 1, no inline profiles, every profile level "none required" (0xFF).
        moov->addChild(rawBox(fourCC("iods"), QByteArray::fromHex("000000001007004FFFFFFFFFFF")));
    }
    p.moov = p.root->addChild(std::move(moov))->asContainer();
    p.io.beginAppend(p.mdatStart);
    if (!p.ensureMdat()) {
        if (result)
            *result = p.last;
        return nullptr;
    }
    if (result)
        *result = Result();
    return file;
}

Result File::optimize(const QString &source, const QString &destination, const ProgressCallback &progress)
{
    return Optimizer::run(source, destination, progress);
}

DamageReport File::checkDamage(const QString &path)
{
    std::unique_ptr<File> file(new File);
    file->d->path = path;
    if (!file->d->io.open(path, FileHandle::Mode::ReadOnly)) {
        DamageReport report;
        report.add(DamageReport::Unreadable, {}, -1, QStringLiteral("cannot open the file"));
        return report;
    }
    file->d->parse();
    return file->d->damage;
}

Result File::close(uint32_t flags)
{
    if (d->closed)
        return d->last;
    d->closed = true;
    Result result;
    // The last chunk of every track goes out before the tables are built.
    const bool flushed = d->mode == Private::Mode::Read || d->flushChunks();
    if (!flushed) {
        result = d->last;
        if (d->mode == Private::Mode::Modify)
            d->restoreOriginal();
    } else if (d->mode == Private::Mode::Modify) {
        d->finishTracks(!(flags & closeDoNotComputeBitrate));
        result = d->saveInPlace();
    } else if (d->mode == Private::Mode::Create) {
        d->finishTracks(!(flags & closeDoNotComputeBitrate));
        result = d->finishCreated();
    }
    d->io.close();
    if (!result)
        Log::write(Log::Error, QStringLiteral("cannot save %1: %2").arg(d->path, result.description()));
    d->last = result;
    return result;
}

Result File::discard()
{
    if (d->closed)
        return d->last;
    d->closed = true;
    Result result;
    if (d->mode == Private::Mode::Modify) {
        if (!d->restoreOriginal())
            result = Result(Result::WriteFailed, QStringLiteral("cannot put the file back as it was"));
    }
    d->io.close();
    d->last = result;
    return result;
}

QString File::path() const { return d->path; }
bool File::isWritable() const { return d->mode != Private::Mode::Read && !d->closed; }
const DamageReport &File::damage() const { return d->damage; }
const Result &File::lastResult() const { return d->last; }
ContainerBox *File::root() const { return d->root.get(); }

uint32_t File::timeScale() const { return d->movieTimeScale(); }

bool File::setTimeScale(uint32_t timeScale)
{
    auto *header = dynamic_cast<FieldBox *>(d->mvhd());
    if (!header || !isWritable() || timeScale == 0)
        return false;
    header->fields().setInteger("timeScale", timeScale);
    return true;
}

uint64_t File::duration() const
{
    auto *header = dynamic_cast<FieldBox *>(d->mvhd());
    return header ? header->fields().integer("duration") : 0;
}

static bool setIodsProfile(File::Private &p, int byteIndex, uint8_t level)
{
    auto *iods = p.moov ? dynamic_cast<GenericBox *>(p.moov->child(fourCC("iods"))) : nullptr;
    if (!iods || p.mode == File::Private::Mode::Read)
        return false;
    QByteArray content = iods->content();
    // full-box header (4), tag, length, 2 bytes of id and flags, then OD, scene, audio, visual, graphics.
    const int at = 4 + 2 + 2 + byteIndex;
    if (content.size() <= at || uint8_t(content[4]) != 0x10)
        return false;
    content[at] = char(level);
    iods->setContent(content);
    return true;
}

bool File::setVideoProfileLevel(uint8_t level) { return setIodsProfile(*d, 3, level); }
bool File::setAudioProfileLevel(uint8_t level) { return setIodsProfile(*d, 2, level); }

bool File::getIntegerProperty(const QString &path, int64_t *value) const
{
    const BoxPath::Resolution r = BoxPath::resolve(d->root.get(), path);
    PropertyValue v;
    if (!r.box || r.property.isEmpty() || !r.box->getProperty(r.property, &v) || v.kind != PropertyValue::Integer)
        return false;
    *value = v.integer;
    return true;
}

bool File::setIntegerProperty(const QString &path, int64_t value)
{
    if (!isWritable())
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(d->root.get(), path);
    return r.box && !r.property.isEmpty() && r.box->setProperty(r.property, PropertyValue::fromInteger(value));
}

uint32_t File::trackCount() const { return uint32_t(d->tracks.size()); }

TrackId File::findTrackId(uint16_t index, const QByteArray &type) const
{
    uint16_t seen = 0;
    for (const auto &track : d->tracks) {
        if (!type.isEmpty() && trackType(track->id).compare(type, Qt::CaseInsensitive) != 0)
            continue;
        if (seen++ == index)
            return track->id;
    }
    return invalidTrackId;
}

QByteArray File::trackType(TrackId id) const
{
    Track *track = d->track(id);
    auto *hdlr = track ? dynamic_cast<FieldBox *>(BoxPath::findBox(track->trak, QStringLiteral("mdia.hdlr"))) : nullptr;
    if (!hdlr)
        return {};
    return fourCCToString(FourCC(hdlr->fields().integer("handlerType"))).toLatin1();
}

QByteArray File::trackMediaDataName(TrackId id) const
{
    Track *track = d->track(id);
    ContainerBox *table = d->stbl(track);
    ContainerBox *stsd = table ? table->childContainer(fourCC("stsd")) : nullptr;
    Box *entry = stsd ? stsd->child(0) : nullptr;
    return entry ? fourCCToString(entry->type()).toLatin1() : QByteArray();
}

uint32_t File::trackTimeScale(TrackId id) const
{
    Track *track = d->track(id);
    return track ? track->timeScale : 0;
}

uint64_t File::trackDuration(TrackId id) const
{
    Track *track = d->track(id);
    if (!track)
        return 0;
    if (track->isNew)
        return track->mediaDuration;
    auto *mdhd = dynamic_cast<FieldBox *>(BoxPath::findBox(track->trak, QStringLiteral("mdia.mdhd")));
    return mdhd ? mdhd->fields().integer("duration") : 0;
}

uint32_t File::trackSampleCount(TrackId id) const
{
    Track *track = d->track(id);
    if (!track)
        return 0;
    if (track->isNew)
        return uint32_t(track->sizes.size());
    return uint32_t(track->index().sizes.size());
}

uint64_t File::convertFromTrackDuration(TrackId id, uint64_t duration, uint32_t timeScale) const
{
    return rescale(duration, trackTimeScale(id), timeScale);
}

TrackId File::nextTrackId() const
{
    auto *header = dynamic_cast<FieldBox *>(d->mvhd());
    return header ? TrackId(header->fields().integer("nextTrackId")) : invalidTrackId;
}

bool File::haveTrackAtom(TrackId id, const QString &path) const
{
    Track *track = d->track(id);
    if (!track)
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(track->trak, path);
    return r.box && r.property.isEmpty();
}

namespace {

bool getTrackProperty(File::Private &p, TrackId id, const QString &path, PropertyValue *value)
{
    Track *track = p.track(id);
    if (!track)
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(track->trak, path);
    return r.box && !r.property.isEmpty() && r.box->getProperty(r.property, value);
}

bool setTrackProperty(File::Private &p, TrackId id, const QString &path, const PropertyValue &value)
{
    Track *track = p.track(id);
    if (!track || p.mode == File::Private::Mode::Read)
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(track->trak, path);
    return r.box && !r.property.isEmpty() && r.box->setProperty(r.property, value);
}

} // namespace

bool File::getTrackIntegerProperty(TrackId id, const QString &path, int64_t *value) const
{
    PropertyValue v;
    if (!getTrackProperty(*d, id, path, &v) || v.kind != PropertyValue::Integer)
        return false;
    *value = v.integer;
    return true;
}

bool File::setTrackIntegerProperty(TrackId id, const QString &path, int64_t value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromInteger(value));
}

bool File::getTrackFloatProperty(TrackId id, const QString &path, double *value) const
{
    PropertyValue v;
    if (!getTrackProperty(*d, id, path, &v) || (v.kind != PropertyValue::Float && v.kind != PropertyValue::Integer))
        return false;
    *value = v.real;
    return true;
}

bool File::setTrackFloatProperty(TrackId id, const QString &path, double value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromFloat(value));
}

bool File::getTrackStringProperty(TrackId id, const QString &path, QByteArray *value) const
{
    PropertyValue v;
    if (!getTrackProperty(*d, id, path, &v) || v.kind != PropertyValue::String)
        return false;
    *value = v.bytes;
    return true;
}

bool File::setTrackStringProperty(TrackId id, const QString &path, const QByteArray &value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromString(value));
}

bool File::getTrackBytesProperty(TrackId id, const QString &path, QByteArray *value) const
{
    PropertyValue v;
    if (!getTrackProperty(*d, id, path, &v) || (v.kind != PropertyValue::Bytes && v.kind != PropertyValue::String))
        return false;
    *value = v.bytes;
    return true;
}

bool File::setTrackBytesProperty(TrackId id, const QString &path, const QByteArray &value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromBytes(value));
}

QByteArray File::trackName(TrackId id) const
{
    Track *track = d->track(id);
    auto *name = track ? dynamic_cast<GenericBox *>(BoxPath::findBox(track->trak, QStringLiteral("udta.name"))) : nullptr;
    return name ? name->content() : QByteArray();
}

bool File::setTrackName(TrackId id, const QByteArray &name)
{
    Track *track = d->track(id);
    if (!track || !isWritable())
        return false;
    auto *udta = dynamic_cast<ContainerBox *>(BoxPath::findBox(track->trak, QStringLiteral("udta"), true));
    if (!udta)
        return false;
    udta->removeChildren(fourCC("name"));
    udta->addChild(rawBox(fourCC("name"), name));
    return true;
}

QString File::trackLanguage(TrackId id) const
{
    int64_t packed = 0;
    if (!getTrackIntegerProperty(id, QStringLiteral("mdia.mdhd.language"), &packed))
        return QStringLiteral("und");
    return unpackLanguage(uint16_t(packed));
}

bool File::setTrackLanguage(TrackId id, const QString &code)
{
    return setTrackIntegerProperty(id, QStringLiteral("mdia.mdhd.language"), packLanguage(code));
}

bool File::addPixelAspectRatio(TrackId id, uint32_t hSpacing, uint32_t vSpacing)
{
    SampleEntryBox *entry = d->firstSampleEntry(d->track(id));
    if (!entry || !isWritable())
        return false;
    entry->removeChildren(fourCC("pasp"));
    auto pasp = std::make_unique<FieldBox>(fourCC("pasp"));
    pasp->fields().setInteger("hSpacing", hSpacing);
    pasp->fields().setInteger("vSpacing", vSpacing);
    entry->addChild(std::move(pasp));
    return true;
}

bool File::addColr(TrackId id, uint16_t primaries, uint16_t transfer, uint16_t matrix, bool fullRange)
{
    SampleEntryBox *entry = d->firstSampleEntry(d->track(id));
    if (!entry || !isWritable())
        return false;
    entry->removeChildren(fourCC("colr"));
    auto colr = std::make_unique<ColrBox>();
    colr->colorParameterType = fourCC("nclx");
    colr->primariesIndex = primaries;
    colr->transferFunctionIndex = transfer;
    colr->matrixIndex = matrix;
    colr->fullRange = fullRange;
    entry->addChild(std::move(colr));
    return true;
}

std::vector<TrackId> File::trackReferences(TrackId id, const QByteArray &type) const
{
    std::vector<TrackId> ids;
    Track *track = d->track(id);
    ContainerBox *tref = track ? track->trak->childContainer(fourCC("tref")) : nullptr;
    auto *table = tref ? dynamic_cast<TableBox *>(tref->child(fourCCFromBytes(type))) : nullptr;
    if (table) {
        for (size_t i = 0; i < table->entryCount(); ++i)
            ids.push_back(TrackId(table->value(i, 0)));
    }
    return ids;
}

bool File::addTrackReference(const QString &referencePath, TrackId target, TrackId owner)
{
    FourCC type = 0;
    Track *track = d->track(owner);
    if (!track || target == invalidTrackId || !isWritable() || !splitReferencePath(referencePath, &type))
        return false;
    ContainerBox *tref = track->trak->childContainer(fourCC("tref"));
    if (!tref) {
        // tref follows tkhd (and edts) as QuickTime expects.
        size_t position = 0;
        for (size_t i = 0; i < track->trak->children().size(); ++i) {
            const FourCC t = track->trak->children()[i]->type();
            if (t == fourCC("tkhd") || t == fourCC("edts"))
                position = i + 1;
        }
        tref = track->trak->insertChild(position, std::make_unique<ContainerBox>(fourCC("tref")))->asContainer();
    }
    auto *table = dynamic_cast<TableBox *>(tref->child(type));
    if (!table)
        table = static_cast<TableBox *>(tref->addChild(std::make_unique<TableBox>(type, fourCC("tref"))));
    for (size_t i = 0; i < table->entryCount(); ++i) {
        if (TrackId(table->value(i, 0)) == target)
            return true;
    }
    table->append({target});
    return true;
}

bool File::removeAllTrackReferences(const QString &referencePath, TrackId owner)
{
    FourCC type = 0;
    Track *track = d->track(owner);
    if (!track || !isWritable() || !splitReferencePath(referencePath, &type))
        return false;
    ContainerBox *tref = track->trak->childContainer(fourCC("tref"));
    if (!tref)
        return true;
    tref->removeChildren(type);
    if (tref->children().empty())
        track->trak->takeChild(tref);
    return true;
}

TrackId File::addH264VideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height,
                                uint8_t profile, uint8_t profileCompatibility, uint8_t level, uint8_t lengthSizeMinusOne)
{
    auto entry = visualEntry(fourCC("avc1"), width, height);
    auto avcC = std::make_unique<AvcCBox>();
    avcC->profile = profile;
    avcC->profileCompatibility = profileCompatibility;
    avcC->level = level;
    avcC->lengthSizeByte = uint8_t(0xFC | (lengthSizeMinusOne & 3));
    entry->addChild(std::move(avcC));
    Track *track = d->addTrack(fourCC("vide"), timeScale, sampleDuration, std::move(entry));
    if (!track)
        return invalidTrackId;
    auto *tkhd = fieldBox(track->trak, fourCC("tkhd"));
    tkhd->fields().setInteger("width", uint64_t(width) << 16);
    tkhd->fields().setInteger("height", uint64_t(height) << 16);
    return track->id;
}

static bool addParameterSet(File::Private &p, TrackId id, const QByteArray &nal, bool sequence)
{
    SampleEntryBox *entry = p.firstSampleEntry(p.track(id));
    auto *avcC = entry ? dynamic_cast<AvcCBox *>(entry->child(fourCC("avcC"))) : nullptr;
    if (!avcC || nal.isEmpty() || nal.size() > 0xFFFF || p.mode == File::Private::Mode::Read)
        return false;
    QList<QByteArray> &list = sequence ? avcC->sequenceParameterSets : avcC->pictureParameterSets;
    if (!list.contains(nal))
        list << nal;
    return true;
}

bool File::addH264SequenceParameterSet(TrackId id, const QByteArray &nal) { return addParameterSet(*d, id, nal, true); }
bool File::addH264PictureParameterSet(TrackId id, const QByteArray &nal) { return addParameterSet(*d, id, nal, false); }

TrackId File::addHEVCVideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height, const QByteArray &hvcC)
{
    auto entry = visualEntry(fourCC("hvc1"), width, height);
    entry->addChild(rawBox(fourCC("hvcC"), hvcC));
    Track *track = d->addTrack(fourCC("vide"), timeScale, sampleDuration, std::move(entry));
    if (!track)
        return invalidTrackId;
    auto *tkhd = fieldBox(track->trak, fourCC("tkhd"));
    tkhd->fields().setInteger("width", uint64_t(width) << 16);
    tkhd->fields().setInteger("height", uint64_t(height) << 16);
    return track->id;
}

TrackId File::addAudioTrack(uint32_t timeScale, uint64_t sampleDuration, uint8_t audioType)
{
    auto entry = audioEntry(fourCC("mp4a"), timeScale, 2);
    auto esds = std::make_unique<EsdsBox>();
    esds->objectTypeId = audioType;
    esds->streamType = 5;
    esds->markChanged();
    entry->addChild(std::move(esds));
    Track *track = d->addTrack(fourCC("soun"), timeScale, sampleDuration, std::move(entry));
    return track ? track->id : invalidTrackId;
}

bool File::setTrackESConfiguration(TrackId id, const QByteArray &config)
{
    SampleEntryBox *entry = d->firstSampleEntry(d->track(id));
    auto *esds = entry ? dynamic_cast<EsdsBox *>(entry->child(fourCC("esds"))) : nullptr;
    if (!esds || !isWritable())
        return false;
    esds->decoderSpecificInfo = config;
    esds->markChanged();
    return true;
}

namespace {
uint16_t ac3Channels(uint8_t acmod, uint8_t lfeon)
{
    static const uint8_t channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    return uint16_t(channels[acmod & 7] + (lfeon ? 1 : 0));
}
} // namespace

TrackId File::addAC3AudioTrack(uint32_t sampleRate, uint8_t fscod, uint8_t bsid, uint8_t bsmod, uint8_t acmod,
                               uint8_t lfeon, uint8_t bitRateCode)
{
    auto entry = audioEntry(fourCC("ac-3"), sampleRate, ac3Channels(acmod, lfeon));
    const uint32_t bits = (uint32_t(fscod & 3) << 22) | (uint32_t(bsid & 0x1F) << 17) | (uint32_t(bsmod & 7) << 14)
        | (uint32_t(acmod & 7) << 11) | (uint32_t(lfeon & 1) << 10) | (uint32_t(bitRateCode & 0x1F) << 5);
    const char dac3[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
    entry->addChild(rawBox(fourCC("dac3"), QByteArray(dac3, 3)));
    Track *track = d->addTrack(fourCC("soun"), sampleRate, 1536, std::move(entry));
    return track ? track->id : invalidTrackId;
}

TrackId File::addEAC3AudioTrack(uint32_t sampleRate, const QByteArray &dec3)
{
    uint16_t channels = 2;
    // The first independent substream's acmod and lfeon give the channel count.
    if (dec3.size() >= 4)
        channels = ac3Channels(uint8_t((uint8_t(dec3[3]) >> 1) & 7), uint8_t(dec3[3]) & 1);
    auto entry = audioEntry(fourCC("ec-3"), sampleRate, channels);
    entry->addChild(rawBox(fourCC("dec3"), dec3));
    Track *track = d->addTrack(fourCC("soun"), sampleRate, 1536, std::move(entry));
    return track ? track->id : invalidTrackId;
}

TrackId File::addSubtitleTrack(uint32_t timeScale, uint16_t width, uint16_t height)
{
    auto entry = std::make_unique<SampleEntryBox>(fourCC("tx3g"));
    FieldSet &f = entry->fields();
    f.setInteger("dataReferenceIndex", 1);
    f.setInteger("horizontalJustification", 1);
    f.setInteger("verticalJustification", 0xFF);
    f.setInteger("bgColorAlpha", 0xFF);
    f.setInteger("defTextBoxBottom", height);
    f.setInteger("defTextBoxRight", width);
    f.setInteger("fontID", 1);
    f.setInteger("fontSize", 24);
    for (const char *name : {"fontColorRed", "fontColorGreen", "fontColorBlue", "fontColorAlpha"})
        f.setInteger(name, 0xFF);
    // Font table: one entry, id 1, "Sans-Serif".
    entry->addChild(rawBox(fourCC("ftab"), QByteArray::fromHex("000100010A") + "Sans-Serif"));
    Track *track = d->addTrack(fourCC("sbtl"), timeScale, 0, std::move(entry));
    if (!track)
        return invalidTrackId;
    auto *tkhd = fieldBox(track->trak, fourCC("tkhd"));
    tkhd->fields().setInteger("width", uint64_t(width) << 16);
    tkhd->fields().setInteger("height", uint64_t(height) << 16);
    return track->id;
}

TrackId File::addJpegVideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height)
{
    auto entry = visualEntry(fourCC("jpeg"), width, height);
    Track *track = d->addTrack(fourCC("vide"), timeScale, sampleDuration, std::move(entry));
    if (!track)
        return invalidTrackId;
    auto *tkhd = fieldBox(track->trak, fourCC("tkhd"));
    tkhd->fields().setInteger("width", uint64_t(width) << 16);
    tkhd->fields().setInteger("height", uint64_t(height) << 16);
    return track->id;
}

TrackId File::addChapterTextTrack(TrackId referenceTrack, uint32_t timeScale)
{
    Track *reference = d->track(referenceTrack);
    if (!reference) {
        d->fail(Result::NotFound, QStringLiteral("no track %1").arg(referenceTrack));
        return invalidTrackId;
    }
    if (timeScale == 0)
        timeScale = reference->timeScale;
    auto entry = std::make_unique<SampleEntryBox>(fourCC("text"));
    entry->fields().setInteger("dataReferenceIndex", 1);
    entry->fields().setInteger("textJustification", 1);
    entry->setExtension(QByteArray(1, '\0'));
    Track *track = d->addTrack(fourCC("text"), timeScale, 0, std::move(entry));
    if (!track)
        return invalidTrackId;
    addTrackReference(QStringLiteral("tref.chap"), track->id, referenceTrack);
    return track->id;
}

bool File::deleteTrack(TrackId id)
{
    Track *track = d->track(id);
    if (!track || !isWritable())
        return false;
    d->moov->takeChild(track->trak);
    std::erase_if(d->tracks, [track](const std::unique_ptr<Track> &t) { return t.get() == track; });
    return true;
}

bool File::writeSample(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration, int64_t renderingOffset, bool isSync)
{
    return d->writeSample(id, data, size, duration, renderingOffset, isSync, std::nullopt);
}

bool File::writeSampleDependency(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration,
                                 int64_t renderingOffset, bool isSync, uint8_t dependencyFlags)
{
    return d->writeSample(id, data, size, duration, renderingOffset, isSync, dependencyFlags);
}

bool File::readSample(TrackId id, uint32_t sampleId, QByteArray *data, SampleInfo *info) const
{
    Track *track = d->track(id);
    if (!track || track->isNew || sampleId == 0)
        return false;
    const Track::Index &index = track->index();
    if (sampleId > index.sizes.size())
        return false;
    const size_t i = sampleId - 1;
    if (info) {
        info->decodeTime = index.decodeTimes[i];
        info->duration = index.durations[i];
        info->renderingOffset = index.renderingOffsets.empty() ? 0 : index.renderingOffsets[i];
        info->size = index.sizes[i];
        info->fileOffset = index.offsets[i];
        info->isSync = index.sync.empty() || index.sync[i];
        info->dependencyFlags = index.dependencyFlags.empty() ? 0 : index.dependencyFlags[i];
    }
    if (data) {
        if (int64_t(index.offsets[i]) + int64_t(index.sizes[i]) > d->io.size())
            return false;
        data->resize(qsizetype(index.sizes[i]));
        if (!d->io.readAt(int64_t(index.offsets[i]), data->data(), size_t(data->size())))
            return false;
    }
    return true;
}

bool File::setTrackDurationPerChunk(TrackId id, uint64_t duration)
{
    Track *track = d->track(id);
    if (!track || duration == 0)
        return false;
    track->durationPerChunk = duration;
    track->durationPerChunkSet = true;
    return true;
}

bool File::getTrackDurationPerChunk(TrackId id, uint64_t *duration) const
{
    Track *track = d->track(id);
    if (!track || !track->durationPerChunkSet)
        return false;
    *duration = track->durationPerChunk;
    return true;
}

EditId File::addTrackEdit(TrackId id, EditId editId, int64_t mediaStart, uint64_t duration, bool dwell)
{
    Track *track = d->track(id);
    if (!track || !isWritable())
        return invalidEditId;
    auto *edts = dynamic_cast<ContainerBox *>(BoxPath::findBox(track->trak, QStringLiteral("edts"), true));
    if (!edts)
        return invalidEditId;
    auto *elst = dynamic_cast<TableBox *>(edts->child(fourCC("elst")));
    if (!elst) {
        // edts follows tkhd.
        track->trak->takeChild(edts).release();
        size_t position = 0;
        for (size_t i = 0; i < track->trak->children().size(); ++i) {
            if (track->trak->children()[i]->type() == fourCC("tkhd"))
                position = i + 1;
        }
        track->trak->insertChild(position, std::unique_ptr<Box>(edts));
        elst = static_cast<TableBox *>(edts->addChild(std::make_unique<TableBox>(fourCC("elst"))));
    }
    const bool wide = duration > 0xFFFFFFFFull || mediaStart > 0x7FFFFFFF || mediaStart < -1;
    if (wide && elst->version() == 0) {
        std::vector<int64_t> values = elst->rawValues();
        elst->setVersion(1);
        elst->rawValues() = values;
    }
    const int64_t rate = dwell ? 0 : 1;
    const size_t count = elst->entryCount();
    if (editId == invalidEditId || editId > count) {
        elst->append({int64_t(duration), mediaStart, rate, 0});
        return EditId(elst->entryCount());
    }
    // Insert before the given edit, as libmp4v2 does.
    std::vector<int64_t> &values = elst->rawValues();
    const size_t at = (editId - 1) * elst->columnCount();
    values.insert(values.begin() + std::ptrdiff_t(at), {int64_t(duration), mediaStart, rate, 0});
    return editId;
}

uint32_t File::trackEditCount(TrackId id) const
{
    Track *track = d->track(id);
    auto *elst = track ? dynamic_cast<TableBox *>(BoxPath::findBox(track->trak, QStringLiteral("edts.elst"))) : nullptr;
    return elst ? uint32_t(elst->entryCount()) : 0;
}

// ---------------------------------------------------------------- chapters

namespace {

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
    if (sample.size() < 2)
        return {};
    const int length = (uint8_t(sample[0]) << 8) | uint8_t(sample[1]);
    const QByteArray text = sample.mid(2, length);
    if (text.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder(text.mid(2));
    }
    return QString::fromUtf8(text);
}

} // namespace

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
                const uint64_t start = chpl->entries[i].start / 10000;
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
        for (const Chapter &chapter : list)
            chpl->entries.push_back({chapter.start * 10000, chapter.title.toUtf8().left(255)});
        udta->addChild(std::move(chpl));
        return true;
    }
    if (type != ChapterType::QuickTime)
        return false;
    deleteChapters(ChapterType::QuickTime);
    TrackId reference = findTrackId(0, "vide");
    if (!reference)
        reference = findTrackId(0);
    const TrackId chapterTrack = addChapterTextTrack(reference, 1000);
    if (!chapterTrack)
        return false;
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
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    QByteArray sample;
    ByteWriter writer(sample);
    writer.u16(uint16_t(text.size()));
    writer.bytes(text);
    writer.bytes(QByteArray::fromHex("0000000C656E636400000100"));
    return writeSample(chapterTrack, reinterpret_cast<const uint8_t *>(sample.constData()), uint32_t(sample.size()),
                       duration, 0, true);
}

ChapterType File::deleteChapters(ChapterType type, TrackId chapterTrack)
{
    if (!isWritable())
        return ChapterType::None;
    bool deletedQuickTime = false;
    bool deletedNero = false;
    if (type == ChapterType::Any || type == ChapterType::QuickTime) {
        if (!chapterTrack)
            chapterTrack = findChapterTrack(*this);
        if (chapterTrack && trackType(chapterTrack) == "text") {
            for (const auto &track : d->tracks) {
                std::vector<TrackId> refs = trackReferences(track->id, "chap");
                if (std::find(refs.begin(), refs.end(), chapterTrack) == refs.end())
                    continue;
                ContainerBox *tref = track->trak->childContainer(fourCC("tref"));
                auto *table = static_cast<TableBox *>(tref->child(fourCC("chap")));
                std::vector<int64_t> kept;
                for (size_t i = 0; i < table->entryCount(); ++i) {
                    if (TrackId(table->value(i, 0)) != chapterTrack)
                        kept.push_back(table->value(i, 0));
                }
                if (kept.empty())
                    removeAllTrackReferences(QStringLiteral("tref.chap"), track->id);
                else
                    table->rawValues() = kept;
            }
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

// ---------------------------------------------------------------- items

std::vector<ItmfItem> File::itmfItems() const
{
    std::vector<ItmfItem> items;
    ContainerBox *list = d->ilst(false);
    if (!list)
        return items;
    for (const auto &child : list->children()) {
        if (const ContainerBox *item = child->asContainer())
            items.push_back(itemFromBox(item));
    }
    return items;
}

std::vector<ItmfItem> File::itmfItemsByCode(const QByteArray &code) const
{
    std::vector<ItmfItem> items = itmfItems();
    std::erase_if(items, [&](const ItmfItem &item) { return item.code != code; });
    return items;
}

std::vector<ItmfItem> File::itmfItemsByMeaning(const QString &mean, const QString &name) const
{
    std::vector<ItmfItem> items = itmfItemsByCode("----");
    std::erase_if(items, [&](const ItmfItem &item) { return item.mean != mean || (!name.isEmpty() && item.name != name); });
    return items;
}

bool File::itmfAddItem(const ItmfItem &item)
{
    if (!isWritable() || item.code.size() != 4)
        return false;
    ContainerBox *list = d->ilst(true);
    if (!list)
        return false;
    list->addChild(boxFromItem(item));
    return true;
}

bool File::itmfRemoveItem(const ItmfItem &item)
{
    ContainerBox *list = isWritable() ? d->ilst(false) : nullptr;
    if (!list)
        return false;
    std::vector<Box *> doomed;
    for (const auto &child : list->children()) {
        if (const ContainerBox *box = child->asContainer(); box && itemFromBox(box) == item)
            doomed.push_back(child.get());
    }
    for (Box *box : doomed)
        list->takeChild(box);
    return !doomed.empty();
}

bool File::itmfRemoveItems(const QByteArray &code, const QString &mean, const QString &name)
{
    ContainerBox *list = isWritable() ? d->ilst(false) : nullptr;
    if (!list)
        return false;
    const FourCC type = fourCCFromBytes(code);
    std::vector<Box *> doomed;
    for (const auto &child : list->children()) {
        if (child->type() != type || !child->asContainer())
            continue;
        if (code == "----") {
            const ItmfItem item = itemFromBox(child->asContainer());
            if ((!mean.isEmpty() && item.mean != mean) || (!name.isEmpty() && item.name != name))
                continue;
        }
        doomed.push_back(child.get());
    }
    for (Box *box : doomed)
        list->takeChild(box);
    return !doomed.empty();
}

} // namespace vl::mp4
