/*
 * Picks the class that will hold a box from its parent's type and its own. make() tries its rules
 * in a fixed order: children of ilst and stsd, then the lookup table, then the table and field
 * classes, then "data", and GenericBox when nothing else applies. create() and isContainer() both
 * go through make(), so parsing and building trees agree on what a type becomes.
 */
#include "BoxFactory.h"

#include "ByteReader.h"
#include "ContainerBox.h"
#include "GenericBox.h"
#include "boxes/AvcCBox.h"
#include "boxes/ChplBox.h"
#include "boxes/ColrBox.h"
#include "boxes/DataBox.h"
#include "boxes/EsdsBox.h"
#include "boxes/FieldBox.h"
#include "boxes/MetaBox.h"
#include "boxes/SampleEntryBox.h"
#include "boxes/StringFullBox.h"
#include "boxes/StszBox.h"
#include "boxes/TableBox.h"

#include <functional>
#include <map>

namespace vl::mp4 {

namespace {

constexpr FourCC anyParent = 0xFFFFFFFF;
using Maker = std::function<std::unique_ptr<Box>(FourCC parent, FourCC type)>;

std::unique_ptr<Box> container(FourCC, FourCC type)
{
    return std::make_unique<ContainerBox>(type);
}

// (parent, type) -> class. A parent of anyParent matches every parent.
// Never destroyed: a thread still reading a file as the process ends uses it.
const std::map<std::pair<FourCC, FourCC>, Maker> &table()
{
    // Filled on the first call; the language makes initialising a local static thread-safe, so
    // concurrent first readers see a complete map.
    static const auto *entries = new std::map<std::pair<FourCC, FourCC>, Maker>([] {
        std::map<std::pair<FourCC, FourCC>, Maker> t;
        for (const char *name : {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf", "mvex", "tref",
                                 "ilst", "gmhd", "moof", "traf", "mfra", "sinf", "schi", "wave"}) {
            // Packs the name with its first character in the top byte, so "moov" becomes
            // 0x6D6F6F76.
            FourCC type = 0;
            for (int i = 0; i < 4; ++i)
                type = (type << 8) | uint8_t(name[i]);
            t[{anyParent, type}] = container;
        }
        t[{anyParent, fourCC("stsd")}] = [](FourCC, FourCC type) {
            return std::make_unique<ContainerBox>(type, ContainerBox::Prefix::FullCounted);
        };
        // The maker takes the type as an argument, so the copy builds a dref, not an stsd.
        t[{anyParent, fourCC("dref")}] = t[{anyParent, fourCC("stsd")}];
        t[{anyParent, fourCC("meta")}] = [](FourCC, FourCC) { return std::make_unique<MetaBox>(); };
        t[{anyParent, fourCC("stsz")}] = [](FourCC, FourCC) { return std::make_unique<StszBox>(); };
        t[{anyParent, fourCC("avcC")}] = [](FourCC, FourCC) { return std::make_unique<AvcCBox>(); };
        t[{anyParent, fourCC("colr")}] = [](FourCC, FourCC) { return std::make_unique<ColrBox>(); };
        t[{anyParent, fourCC("esds")}] = [](FourCC, FourCC) { return std::make_unique<EsdsBox>(); };
        // Keyed to udta alone: a chpl under another parent falls through to the later rules.
        t[{fourCC("udta"), fourCC("chpl")}] = [](FourCC, FourCC) { return std::make_unique<ChplBox>(); };
        t[{fourCC("----"), fourCC("mean")}] = [](FourCC, FourCC type) { return std::make_unique<StringFullBox>(type); };
        t[{fourCC("----"), fourCC("name")}] = t[{fourCC("----"), fourCC("mean")}];
        return t;
    }());
    return *entries;
}

bool isTopLevelOnly(FourCC type)
{
    return type == fourCC("mdat") || type == fourCC("free") || type == fourCC("skip") || type == fourCC("wide");
}

} // namespace

std::unique_ptr<Box> BoxFactory::make(FourCC parentType, FourCC type)
{
    // Must come before the table lookup: an ilst child is a container whatever its type, even when
    // that type has an entry of its own.
    if (parentType == fourCC("ilst"))
        return std::make_unique<ContainerBox>(type);
    if (parentType == fourCC("stsd")) {
        // Only the yes or no of kindOf() matters here; the kind itself is dropped.
        SampleEntryBox::Kind kind;
        if (SampleEntryBox::kindOf(type, &kind))
            return std::make_unique<SampleEntryBox>(type);
        return std::make_unique<GenericBox>(type);
    }
    const auto &t = table();
    // The exact parent is tried before the wildcard, so an entry for one place wins over the
    // general one for the same type.
    auto it = t.find({parentType, type});
    if (it == t.end())
        it = t.find({anyParent, type});
    if (it != t.end())
        return it->second(parentType, type);
    if (TableBox::handles(parentType, type))
        return std::make_unique<TableBox>(type, parentType);
    if (FieldBox::handles(type))
        return std::make_unique<FieldBox>(type);
    // "data" is an item value wherever an item can stand (ilst children).
    if (type == fourCC("data") && parentType != 0 && !isTopLevelOnly(parentType))
        return std::make_unique<DataBox>();
    return std::make_unique<GenericBox>(type);
}

std::unique_ptr<Box> BoxFactory::create(FourCC parentType, FourCC type, const ByteReader &)
{
    // The payload is not consulted; the two types alone decide.
    return make(parentType, type);
}

bool BoxFactory::isContainer(FourCC parentType, FourCC type)
{
    // Builds a throwaway box and asks it, so the answer cannot drift from what make() returns.
    std::unique_ptr<Box> box = make(parentType, type);
    return box->asContainer() != nullptr;
}

} // namespace vl::mp4
