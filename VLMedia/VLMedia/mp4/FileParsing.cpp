// Parsing: the top-level boxes, moov and its tracks.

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

bool isFreeSpace(FourCC type)
{
    return type == fourCC("free") || type == fourCC("skip");
}

// Movie fragments are read for this check only up to this size.
constexpr int64_t maxCheckedFragmentSize = 64ll << 20;

uint32_t fragmentBigEndian32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// Whether a trun's sample count fits: its per-sample fields within the box,
// or, without any, no more samples than the file has bytes. Readers size
// their sample index by the count before they read a sample.
bool trackRunFits(const uint8_t *payload, uint64_t size, int64_t fileSize)
{
    if (size < 8)
        return false;
    const uint32_t flags = fragmentBigEndian32(payload) & 0xFFFFFF;
    const uint64_t count = fragmentBigEndian32(payload + 4);
    const uint64_t header = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
    const uint64_t perSample = 4 * uint64_t(((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0)
                                             + ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
    if (header > size)
        return false;
    if (perSample == 0)
        return count <= uint64_t(std::max<int64_t>(fileSize, 0));
    return count <= (size - header) / perSample;
}

// Calls `visit` with each well-formed box of a payload (type, offset of its
// payload within `data`, payload size); stops at the first bad size.
template <typename Visit>
void forEachFragmentBox(const uint8_t *data, uint64_t size, Visit visit)
{
    uint64_t offset = 0;
    while (size - offset >= 8) {
        uint64_t boxSize = fragmentBigEndian32(data + offset);
        const FourCC type = fragmentBigEndian32(data + offset + 4);
        uint64_t header = 8;
        if (boxSize == 1) {
            if (size - offset < 16)
                return;
            boxSize = uint64_t(fragmentBigEndian32(data + offset + 8)) << 32 | fragmentBigEndian32(data + offset + 12);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - offset;
        }
        if (boxSize < header || boxSize > size - offset)
            return;
        visit(type, offset, offset + header, boxSize - header);
        offset += boxSize;
    }
}

} // namespace

void File::Private::checkFragments()
{
    int64_t intact = -1;
    const auto damagedFrom = [&intact](int64_t offset) {
        if (intact < 0 || offset < intact)
            intact = offset;
    };
    for (const auto &box : root->children()) {
        if (box->type() != fourCC("moof"))
            continue;
        const int64_t header = box->headerForm() == Box::HeaderForm::Large ? 16 : 8;
        const int64_t payloadSize = int64_t(box->sourceSize()) - header;
        if (payloadSize <= 0 || payloadSize > maxCheckedFragmentSize)
            continue;
        std::vector<uint8_t> payload(static_cast<size_t>(payloadSize));
        if (!io.readAt(box->sourceOffset() + header, payload.data(), payload.size()))
            continue;
        const int64_t payloadOffset = box->sourceOffset() + header;
        const QString moofPath = box->path();
        forEachFragmentBox(payload.data(), payload.size(), [&](FourCC type, uint64_t, uint64_t trafPayload, uint64_t trafSize) {
            if (type != fourCC("traf"))
                return;
            forEachFragmentBox(payload.data() + trafPayload, trafSize,
                       [&](FourCC childType, uint64_t at, uint64_t runPayload, uint64_t runSize) {
                           if (childType != fourCC("trun")
                               || trackRunFits(payload.data() + trafPayload + runPayload, runSize, originalSize))
                               return;
                           const int64_t offset = payloadOffset + int64_t(trafPayload + at);
                           const QString runPath = moofPath + QStringLiteral(".traf.trun");
                           damage.add(DamageReport::InvalidCount, runPath, offset,
                                      QStringLiteral("sample count past the box"));
                           Log::write(Log::Error, QStringLiteral("invalid sample count for %1 at offset %2")
                                                      .arg(runPath)
                                                      .arg(offset));
                           damagedFrom(box->sourceOffset());
                       });
        });
    }
    // Damage the parser found inside a fragment, or a fragment whose own
    // size is bad, ends what is intact too.
    for (const DamageReport::Entry &entry : damage.entries()) {
        if (!entry.boxPath.startsWith(QLatin1String("moof")) || entry.offset < 0)
            continue;
        int64_t fragmentStart = entry.offset;
        for (const auto &box : root->children()) {
            if (box->type() == fourCC("moof") && box->sourceOffset() <= entry.offset
                && uint64_t(entry.offset - box->sourceOffset()) < box->sourceSize())
                fragmentStart = box->sourceOffset();
        }
        damagedFrom(fragmentStart);
    }
    damage.setIntactLength(intact);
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
    checkFragments();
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

} // namespace vl::mp4
