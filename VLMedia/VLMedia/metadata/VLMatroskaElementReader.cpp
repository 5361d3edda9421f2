#include "VLMedia/metadata/VLMatroskaElementReader.h"

#include <ebml/EbmlElement.h>
#include <ebml/EbmlMaster.h>
#include <ebml/EbmlStream.h>
#include <ebml/EbmlString.h>
#include <ebml/EbmlUnicodeString.h>
#include <ebml/IOCallback.h>
#include <matroska/KaxBlock.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

using namespace libebml;
using namespace libmatroska;
using Item = vl::mp4::CostBudget::Item;

namespace {

// How far libebml's master reader searches for the next child of a master
// of unknown size.
constexpr std::uint64_t kUnknownSizeSearch = 0x7FFFFFFF;

// Default children a master makes when it is made (mandatory and unique in
// its context), with theirs.
std::int64_t defaultChildren(const EbmlSemanticContext &context, int depth = 0)
{
    std::int64_t count = 0;
    if (depth > 8)
        return count;
    for (size_t i = 0; i < EBML_CTX_SIZE(context); ++i) {
        const EbmlSemantic &semantic = EBML_CTX_IDX(context, i);
        if (semantic.IsMandatory() && semantic.IsUnique())
            count += 1 + defaultChildren(EBML_SEM_CONTEXT(semantic), depth + 1);
    }
    return count;
}

} // namespace

std::uint64_t VLMatroskaElementReader::dataStart(const EbmlElement &element)
{
    return element.GetElementPosition() + element.HeadSize();
}

VLMatroskaElementReader::VLMatroskaElementReader(EbmlStream &stream, IOCallback &file, std::uint64_t fileSize,
                                                 vl::mp4::CostBudget &budget)
    : m_stream(stream), m_file(file), m_fileSize(fileSize), m_budget(budget)
{
}

void VLMatroskaElementReader::charge(Item item, std::int64_t count)
{
    if (!m_budget.charge(item, count))
        throw BudgetSpent{};
}

void VLMatroskaElementReader::chargeSearch(std::uint64_t from)
{
    const std::uint64_t to = m_file.getFilePointer();
    if (to > from)
        charge(Item::Bytes, std::int64_t(std::min<std::uint64_t>(to - from, std::numeric_limits<std::int64_t>::max())));
}

void VLMatroskaElementReader::chargeElement(const EbmlElement &element)
{
    std::int64_t count = 1;
    if (element.IsMaster())
        count += defaultChildren(EBML_CONTEXT(&element));
    charge(Item::Box, count);
}

VLMatroskaElementReader::Verdict VLMatroskaElementReader::checkData(const EbmlElement &element)
{
    // Sizes were checked against the file: no overflow below.
    const auto bytes = std::int64_t(element.GetSize());
    // libebml reads a Unicode string into a buffer, copies it into a string
    // twice and widens it into a wide string that grows by doubling (up to
    // 8 bytes a byte beside the 4 of its last half) before it is copied into
    // wide characters of its own: 16 bytes a byte at its peak. A string is
    // kept as read and as a string.
    std::int64_t copies = 1;
    if (dynamic_cast<const EbmlUnicodeString *>(&element))
        copies = 16;
    else if (dynamic_cast<const EbmlString *>(&element))
        copies = 2;
    charge(Item::Bytes, bytes * copies);

    if (!dynamic_cast<const KaxInternalBlock *>(&element))
        return Verdict::Read;
    // libmatroska makes an object per frame of a laced block, up to 256 for
    // a block of a few bytes; and it counts the frames of a lace of 256 in
    // an 8-bit loop that never ends (libmatroska 1.7).
    std::array<unsigned char, 6> head{};
    m_file.setFilePointer(std::int64_t(dataStart(element)));
    const size_t got = m_file.read(head.data(), size_t(std::min<std::uint64_t>(head.size(), element.GetSize())));
    const size_t flags = (head[0] & 0x80) ? 3 : (head[0] & 0x40) ? 4 : head.size();
    std::int64_t frames = 1;
    if (flags + 1 < got && (head[flags] & 0x06) != 0) {
        if (head[flags + 1] == 0xFF)
            return Verdict::LaceTooLong;
        frames = std::int64_t(head[flags + 1]) + 1;
    }
    charge(Item::Box, frames);
    return Verdict::Read;
}

EbmlElement *VLMatroskaElementReader::findNextID(const EbmlCallbacks &info, std::uint64_t maxDataSize)
{
    const std::uint64_t from = m_file.getFilePointer();
    std::unique_ptr<EbmlElement> element(m_stream.FindNextID(info, maxDataSize));
    chargeSearch(from);
    if (element)
        chargeElement(*element);
    return element.release();
}

EbmlElement *VLMatroskaElementReader::findNextElement(const EbmlSemanticContext &context, int &upperLevel,
                                                      std::uint64_t maxDataSize)
{
    const std::uint64_t from = m_file.getFilePointer();
    std::unique_ptr<EbmlElement> element(m_stream.FindNextElement(context, upperLevel, maxDataSize, true));
    chargeSearch(from);
    if (element)
        chargeElement(*element);
    return element.release();
}

VLMatroskaElementReader::Verdict VLMatroskaElementReader::check(const EbmlElement &top, std::uint64_t parentEnd)
{
    const std::uint64_t limit = std::min(parentEnd, m_fileSize);
    const std::uint64_t start = dataStart(top);
    if (start > limit || (top.IsFiniteSize() && top.GetSize() > limit - start))
        return Verdict::PastItsParent;
    chargeElement(top);
    if (!top.IsMaster())
        return checkData(top);

    // The masters being gone through, outermost first. Only the top may be
    // of unknown size: it then reaches as far as its children do.
    struct Level {
        const EbmlSemanticContext *context;
        std::uint64_t end;
        bool finite;
    };
    std::vector<Level> levels{{&EBML_CONTEXT(&top), top.IsFiniteSize() ? start + top.GetSize() : limit, top.IsFiniteSize()}};
    m_file.setFilePointer(std::int64_t(start));
    while (!levels.empty()) {
        const Level level = levels.back();
        const std::uint64_t position = m_file.getFilePointer();
        if (level.finite && position >= level.end) {
            levels.pop_back();
            m_file.setFilePointer(std::int64_t(level.end));
            continue;
        }
        // The limit libebml's master reader gives each search.
        const std::uint64_t maxDataSize = level.finite ? level.end - position : kUnknownSizeSearch;
        int upperLevel = 0;
        const std::unique_ptr<EbmlElement> child(findNextElement(*level.context, upperLevel, maxDataSize));
        if (!child || (upperLevel > 0 && levels.size() == 1)) {
            // The master's children end here; one of an outer level found at
            // the top is handed back to the caller unread.
            levels.pop_back();
            if (level.finite)
                m_file.setFilePointer(std::int64_t(level.end));
            continue;
        }
        // libebml would read it as a child of an outer master, its size
        // unchecked, wherever it lies.
        if (upperLevel > 0)
            return Verdict::OuterElementInside;
        if (!child->IsFiniteSize())
            return Verdict::UnknownSizeInside;
        const std::uint64_t childStart = dataStart(*child);
        if (childStart > level.end || child->GetSize() > level.end - childStart)
            return Verdict::PastItsParent;
        const std::uint64_t childEnd = childStart + child->GetSize();
        chargeElement(*child);
        if (child->IsMaster()) {
            if (int(levels.size()) >= maximumDepth)
                return Verdict::NestsTooDeep;
            levels.push_back({&EBML_CONTEXT(child.get()), childEnd, true});
            m_file.setFilePointer(std::int64_t(childStart));
        } else {
            if (const Verdict verdict = checkData(*child); verdict != Verdict::Read)
                return verdict;
            m_file.setFilePointer(std::int64_t(childEnd));
        }
    }
    return Verdict::Read;
}

VLMatroskaElementReader::Verdict VLMatroskaElementReader::readWhole(EbmlElement &element, std::uint64_t parentEnd,
                                                                    int &upperLevel, EbmlElement *&found)
{
    const Verdict verdict = check(element, parentEnd);
    if (verdict != Verdict::Read)
        return verdict;
    m_file.setFilePointer(std::int64_t(dataStart(element)));
    element.Read(m_stream, EBML_CONTEXT(&element), upperLevel, found, true);
    return Verdict::Read;
}

const char *VLMatroskaElementReader::reason(Verdict verdict)
{
    static_assert(maximumDepth == 64, "the reason names the depth");
    switch (verdict) {
    case Verdict::Read: return "";
    case Verdict::NestsTooDeep: return "its elements nest deeper than 64 levels";
    case Verdict::PastItsParent: return "it or an element in it reaches past its parent or the end of the file";
    case Verdict::UnknownSizeInside: return "an element in it has no size";
    case Verdict::OuterElementInside: return "an element of an outer level lies inside it";
    case Verdict::LaceTooLong: return "a block in it laces 256 frames, which libmatroska cannot read";
    }
    return "";
}
