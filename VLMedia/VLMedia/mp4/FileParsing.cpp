// Parsing: the top-level boxes, moov and its tracks.

#include "File.h"

#include "BoxFactory.h"
#include "BoxPath.h"
#include "ByteReader.h"
#include "ByteWriter.h"
#include "CostScope.h"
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

// Applies to moov too: one with a payload above 512 MiB stays a byte range in the file and is not
// parsed into the tree.
constexpr int64_t maxInMemoryTopLevelBox = 512ll << 20;

// "wide" is not counted here: parseBoxes leaves it in the file by a test of its own, and
// moovRegion stops at it.
bool isFreeSpace(FourCC type)
{
    return type == fourCC("free") || type == fourCC("skip");
}

} // namespace

void File::Private::parse()
{
    originalSize = io.size();
    // A budget set before parsing is kept; otherwise one is made from the file's size.
    if (!damage.budget())
        damage.setBudget(CostBudget::forFile(originalSize));
    // What parsing allocates is charged to the file's budget (see
    // CostScope), whoever asked for it: a file whose tables would take more
    // is refused, whatever the route.
    CostScope::run(damage.budget(), [this] { parseBoxes(); });
    if (damage.isOverBudget()) {
        // Nothing read so far is handed on: the file is refused.
        damage.noteSpentBudget();
        Log::write(Log::Error, QStringLiteral("%1 is refused: %2").arg(path, damage.budget()->refusal()));
        // moov and the tracks point into the tree that is destroyed here, so they must be reset
        // along with it.
        root = std::make_unique<ContainerBox>(0);
        moov = nullptr;
        tracks.clear();
    }
}

// Each turn reads one header, settles the box's size, keeps the payload as a file range or parses
// it, and moves on by that size. A size that cannot be right ends the walk, since the next header
// could not be found; the boxes before it stay in the tree.
void File::Private::parseBoxes()
{
    const int64_t size = originalSize;
    int64_t offset = 0;
    ParseContext context;
    context.damage = &damage;
    while (offset < size && context.charge(CostBudget::Item::Box)) {
        const int64_t left = size - offset;
        uint8_t header[16] = {};
        // Sixteen bytes cover the longest header in one read, but the last box may have only 8 to
        // 15 bytes left. Fewer than 8 cannot hold a header.
        if (left < 8 || !io.readAt(offset, header, size_t(std::min<int64_t>(left, 16)))) {
            if (damage.add(DamageReport::InvalidSize, {}, offset, QStringLiteral("invalid atom size: %1 stray bytes at the end").arg(left)))
                Log::write(Log::Error, QStringLiteral("invalid atom size: %1 stray bytes at offset %2").arg(left).arg(offset));
            break;
        }
        ByteReader reader(header, size_t(std::min<int64_t>(left, 16)), offset);
        uint64_t boxSize = reader.u32();
        const FourCC type = reader.u32();
        int64_t headerSize = 8;
        Box::HeaderForm form = Box::HeaderForm::Compact;
        // Size 1 means that a 64-bit size follows the type, and size 0 that the box runs to the
        // end of the file. With size 1 and only 12 bytes left, boxSize becomes 0 and the check
        // below rejects it as smaller than the 16-byte header.
        if (boxSize == 1) {
            boxSize = left >= 16 ? reader.u64() : 0;
            headerSize = 16;
            form = Box::HeaderForm::Large;
        } else if (boxSize == 0) {
            boxSize = uint64_t(left);
            form = Box::HeaderForm::ToEnd;
        }
        // The lower bound keeps payloadSize from going negative and moves the walk on by at least
        // 8 bytes a turn. The upper bound is compared unsigned, so a huge 64-bit size is caught
        // before it is cast to int64_t.
        if (boxSize < uint64_t(headerSize) || boxSize > uint64_t(left)) {
            if (damage.add(DamageReport::InvalidSize, fourCCToPrintable(type), offset, QStringLiteral("invalid atom size %1").arg(boxSize)))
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
                if (damage.add(DamageReport::SuspectType, fourCCToPrintable(type), offset,
                               QStringLiteral("atom type %1 is suspect").arg(fourCCToPrintable(type))))
                    Log::write(Log::Warning, QStringLiteral("atom type %1 is suspect").arg(fourCCToPrintable(type)));
                break;
            }
        }
        const int64_t payloadSize = int64_t(boxSize) - headerSize;
        std::unique_ptr<Box> box;
        // Above 1 MiB only moov is read into memory: a 3 MiB moof stays a range in the file, a 3
        // MiB moov is parsed.
        const bool keepInFile = type == fourCC("mdat") || isFreeSpace(type) || type == fourCC("wide")
            || (type != fourCC("moov") && payloadSize > (1 << 20)) || payloadSize > maxInMemoryTopLevelBox;
        if (keepInFile) {
            auto generic = std::make_unique<GenericBox>(type);
            generic->setSourceRange(offset + headerSize, payloadSize);
            box = std::move(generic);
        } else {
            // The declared size is charged before the vector is allocated, so a box beyond the
            // budget costs no memory.
            if (!context.allocate(uint64_t(payloadSize)))
                break;
            std::vector<uint8_t> payload(static_cast<size_t>(payloadSize));
            if (!io.readAt(offset + headerSize, payload.data(), payload.size())) {
                damage.add(DamageReport::Unreadable, fourCCToPrintable(type), offset, QStringLiteral("read error"));
                break;
            }
            box = BoxFactory::make(0, type);
            // The box joins root only after it is parsed, so its parent is set by hand for the
            // time of parsing.
            box->setParent(root.get());
            ByteReader body(payload.data(), payload.size(), offset + headerSize);
            // Parsing counts as done only when the payload was used up exactly; bytes left over
            // are treated like a failure.
            const bool parsed = box->parsePayload(body, context) && !body.failed() && body.atEnd();
            if (damage.isOverBudget())
                break;
            // The payload is kept raw instead, through a fresh reader because the first has
            // already moved on. checkSampleCounts can still walk such a box. The budget is tested
            // before this, so an exhausted one does not lead to a second pass.
            if (!parsed) {
                auto generic = std::make_unique<GenericBox>(type);
                ByteReader again(payload.data(), payload.size(), offset + headerSize);
                generic->parsePayload(again, context);
                box = std::move(generic);
            }
        }
        // checkSampleCounts relies on these offsets and sizes to bound the media data and to place
        // damage.
        box->setHeaderForm(form);
        box->setSourceOffset(offset);
        box->setSourceSize(boxSize);
        root->addChild(std::move(box));
        offset += int64_t(boxSize);
    }
    if (damage.isOverBudget())
        return;
    moov = root->childContainer(fourCC("moov"));
    if (!moov && damage.add(DamageReport::NoMovie, {}, -1, QStringLiteral("no moov box")))
        Log::write(Log::Error, QStringLiteral("no moov box in %1").arg(path));
    // The sample counts come last, as they need the finished tree and the damage found so far.
    // They are checked without a moov too, since fragments claim samples of their own.
    collectTracks();
    checkSampleCounts();
}

bool File::Private::isFragmented() const
{
    return root->child(fourCC("moof")) || (moov && moov->child(fourCC("mvex")));
}

// For ftyp, free, moov, free, mdat the result is 1 and 3. The indexes are meaningful only when
// moov is among root's children, as both start at 0 otherwise.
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

// Builds the list anew in the order of moov's children, so pointers to earlier Track objects end
// here. Each Track points to its trak inside the tree and must not outlive it. Without tkhd or
// mdhd, the id or time scale keeps its default.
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
        // A negative size is raised to 0 first; cast directly, -1 would become the largest 64-bit
        // number.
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
