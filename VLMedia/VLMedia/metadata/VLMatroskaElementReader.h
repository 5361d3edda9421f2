#pragma once

#include <VLMedia/mp4/CostBudget.h>

#include <cstdint>

namespace libebml {
class EbmlCallbacks;
class EbmlElement;
class EbmlSemanticContext;
class EbmlStream;
class IOCallback;
} // namespace libebml

// The one way the Matroska walk reaches libebml: every element it looks for
// and every element it reads whole goes through here, and pays for itself
// out of the file's budget first (elements made, bytes searched and read,
// frames of laced blocks); once the budget is spent every further step
// throws BudgetSpent, which the walk's entry turns into a logged refusal.
//
// Before libebml reads an element whole, its subtree is gone through one
// element at a time, each freed before the next is looked for, in the
// contexts and with the limits libebml's master reader uses, and the element
// is left unread when one below it reaches past its parent or the end of
// the file (libebml would allocate what it declares), has no size below the
// top (libebml reads those only to the end of its contexts, which a hostile
// file can place anywhere), belongs to an outer level, is a block lacing 256
// frames (libmatroska's reader never ends on one), or when masters nest
// deeper than `maximumDepth` below it (libebml reads, finds in and frees a
// master's children recursively).
//
// The file is read by one thread; the budget may be shared with other
// readers of the same file.
class VLMatroskaElementReader {
public:
    static constexpr int maximumDepth = 64;

    struct BudgetSpent {};

    enum class Verdict {
        Read,
        NestsTooDeep,
        PastItsParent,
        UnknownSizeInside,
        OuterElementInside,
        LaceTooLong,
    };

    VLMatroskaElementReader(libebml::EbmlStream &stream, libebml::IOCallback &file, std::uint64_t fileSize,
                            vl::mp4::CostBudget &budget);

    std::uint64_t fileSize() const { return m_fileSize; }
    const vl::mp4::CostBudget &budget() const { return m_budget; }

    // libebml's FindNextID and FindNextElement (dummies allowed), charged.
    // The caller owns the element.
    libebml::EbmlElement *findNextID(const libebml::EbmlCallbacks &info, std::uint64_t maxDataSize);
    libebml::EbmlElement *findNextElement(const libebml::EbmlSemanticContext &context, int &upperLevel,
                                          std::uint64_t maxDataSize);

    // Reads `element` (just found, its data not read) whole with all its
    // data, as libebml's Read with dummies allowed does, when it and what it
    // holds fit in `parentEnd` and in the file; `upperLevel` and `found` as
    // libebml's Read gives them. Otherwise reads nothing and tells why.
    Verdict readWhole(libebml::EbmlElement &element, std::uint64_t parentEnd, int &upperLevel,
                      libebml::EbmlElement *&found);
    static const char *reason(Verdict verdict);
    // Where the element's data starts.
    static std::uint64_t dataStart(const libebml::EbmlElement &element);

    // Charges `count` items; throws BudgetSpent once the budget is spent.
    void charge(vl::mp4::CostBudget::Item item, std::int64_t count);

private:
    Verdict check(const libebml::EbmlElement &element, std::uint64_t parentEnd);
    void chargeElement(const libebml::EbmlElement &element);
    Verdict checkData(const libebml::EbmlElement &element);
    void chargeSearch(std::uint64_t from);

    libebml::EbmlStream &m_stream;
    libebml::IOCallback &m_file;
    const std::uint64_t m_fileSize;
    vl::mp4::CostBudget &m_budget;
};
