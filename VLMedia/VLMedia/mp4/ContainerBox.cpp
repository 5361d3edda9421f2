/*
 * Reads, writes and edits a box that owns other boxes. Parsing takes the optional prefix, then
 * loops over the child headers: the factory picks a class for each child, which parses its own
 * slice of the bytes, recursing for nested containers. A child whose class rejects its bytes is
 * kept as a GenericBox instead. One context, with its depth, damage report and budget, serves the
 * whole recursion. Writing emits prefix, children and trailing bytes in that order.
 */
#include "ContainerBox.h"

#include "BoxFactory.h"
#include "ByteReader.h"
#include "ByteWriter.h"
#include "DamageReport.h"
#include "GenericBox.h"
#include "Log.h"

namespace vl::mp4 {

namespace {

bool isSuspectTypeByte(uint8_t byte)
{
    return byte != 0xA9 && (byte < 0x20 || byte > 0x7E);
}

bool allZero(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i])
            return false;
    }
    return true;
}

} // namespace

bool ContainerBox::parsePrefix(ByteReader &reader)
{
    if (m_prefix == Prefix::None)
        return true;
    m_version = reader.u8();
    m_flags = reader.u24();
    if (m_prefix == Prefix::FullCounted)
        reader.u32(); // the count is recomputed from the children when writing
    return !reader.failed();
}

void ContainerBox::writePrefix(ByteWriter &writer) const
{
    if (m_prefix == Prefix::None)
        return;
    writer.u8(m_version);
    writer.u24(m_flags);
    if (m_prefix == Prefix::FullCounted)
        writer.u32(uint32_t(m_children.size()));
}

uint64_t ContainerBox::prefixSize() const
{
    switch (m_prefix) {
    case Prefix::None:
        return 0;
    case Prefix::Full:
        // One byte of version and three of flags; FullCounted adds a 32-bit count. The sizes must
        // match what writePrefix() emits, or Box::write() reports a mismatch.
        return 4;
    case Prefix::FullCounted:
        return 8;
    }
    return 0;
}

bool ContainerBox::parsePayload(ByteReader &reader, ParseContext &context)
{
    if (!parsePrefix(reader))
        return false;
    parseChildren(reader, context);
    return true;
}

// The context must carry a damage report here: it is used without a null check, unlike in
// ParseContext::charge().
void ContainerBox::parseChildren(ByteReader &reader, ParseContext &context)
{
    // Paths are only needed for damage: working them out for every box
    // would cost a walk over the siblings of every ancestor. The path is
    // worked out once, and the walk is charged to the budget like the boxes
    // it visits (damage in each of many fragments would walk all of them).
    QString cachedPath;
    bool pathKnown = false;
    auto ownPath = [this, &context, &cachedPath, &pathKnown] {
        if (!pathKnown) {
            int64_t walked = 0;
            // path() scans the children of each ancestor, so the charge is the sum of their
            // current counts: 4 in a moof and 200 at the root make 204.
            for (const Box *box = this; box->parent(); box = box->parent())
                walked += int64_t(box->parent()->children().size());
            context.charge(CostBudget::Item::Box, walked);
            cachedPath = path();
            pathKnown = true;
        }
        return cachedPath;
    };
    auto childPath = [&](FourCC type) {
        const QString name = fourCCToPrintable(type);
        const QString own = ownPath();
        // A root of type 0 has an empty path; the child's name then stands alone, with no leading
        // dot.
        return own.isEmpty() ? name : own + QLatin1Char('.') + name;
    };
    while (!reader.atEnd() && !context.damage->isOverBudget()) {
        // Taken before the header is read: the box size includes the header, and bytes kept as
        // trailing must start with it.
        const int64_t offset = reader.fileOffset();
        const size_t left = reader.remaining();
        const uint8_t *start = reader.current();
        // Too short for a header. The bytes are kept either way, but only non-zero ones are
        // reported as damage.
        if (left < 8) {
            // QuickTime ends some udta lists with a zero 32-bit word.
            if (!allZero(start, left)
                && context.damage->add(DamageReport::InvalidSize, ownPath(), offset,
                                       QStringLiteral("invalid atom size: %1 stray bytes").arg(left))) {
                Log::write(Log::Error, QStringLiteral("invalid atom size: %1 stray bytes at offset %2 in %3")
                                           .arg(left)
                                           .arg(offset)
                                           .arg(ownPath()));
            }
            m_trailing = reader.rest();
            return;
        }
        uint64_t size = reader.u32();
        const FourCC type = reader.u32();
        uint64_t header = 8;
        HeaderForm form = HeaderForm::Compact;
        if (size == 1) {
            if (reader.remaining() < 8) {
                // No room for the 64-bit size: the largest value makes the range check below fail,
                // so this case is reported like other bad sizes.
                size = 0xFFFFFFFFFFFFFFFFull;
            } else {
                size = reader.u64();
                header = 16;
                form = HeaderForm::Large;
            }
        } else if (size == 0) {
            // Size 0 means the box runs to the end of its container. With 100 bytes left, header
            // included, the size becomes 100 and the payload 92.
            size = left;
            form = HeaderForm::ToEnd;
        }
        // The lower bound keeps size - header from wrapping, as a size of 4 would with an 8-byte
        // header. The upper bound keeps the child inside its parent, so sub() below finds all its
        // bytes.
        if (size < header || size > left) {
            if (context.damage->add(DamageReport::InvalidSize, childPath(type), offset,
                                    QStringLiteral("invalid atom size %1").arg(size)))
                Log::write(Log::Error, QStringLiteral("invalid atom size %1 for %2 at offset %3 (%4 bytes left in %5)")
                                           .arg(size)
                                           .arg(childPath(type))
                                           .arg(offset)
                                           .arg(left)
                                           .arg(ownPath().isEmpty() ? QStringLiteral("file") : ownPath()));
            // The rest is kept as it was, so that writing the tree back loses nothing.
            m_trailing = QByteArray(reinterpret_cast<const char *>(start), qsizetype(left));
            return;
        }
        const uint8_t typeBytes[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
        // An odd type is only noted; the box is still parsed and kept.
        if (isSuspectTypeByte(typeBytes[0]) || isSuspectTypeByte(typeBytes[1]) || isSuspectTypeByte(typeBytes[2])
            || isSuspectTypeByte(typeBytes[3])) {
            if (context.damage->add(DamageReport::SuspectType, childPath(type), offset,
                                    QStringLiteral("atom type %1 is suspect").arg(fourCCToPrintable(type))))
                Log::write(Log::Warning, QStringLiteral("atom type %1 is suspect").arg(fourCCToPrintable(type)));
        }

        // Moves this reader past the whole child at once, so the next header is found correctly
        // however much the child's parser consumes.
        ByteReader payload = reader.sub(size_t(size - header));
        std::unique_ptr<Box> box;
        // With maxDepth 32, a child met at depth 31 skips the factory and becomes a GenericBox
        // whatever its type.
        if (context.depth + 1 >= ParseContext::maxDepth) {
            if (context.damage->add(DamageReport::NestingTooDeep, childPath(type), offset,
                                    QStringLiteral("boxes nested deeper than %1").arg(ParseContext::maxDepth)))
                Log::write(Log::Error, QStringLiteral("boxes nested deeper than %1 at offset %2")
                                       .arg(ParseContext::maxDepth)
                                       .arg(offset));
            box = std::make_unique<GenericBox>(type);
        } else {
            box = BoxFactory::create(this->type(), type, payload);
        }
        // Every box costs its object, and a box that is no container its
        // bytes again. Once the file's budget is spent nothing more is read:
        // the file is refused (and never written back).
        if (!context.charge(CostBudget::Item::Box) || (!box->asContainer() && !context.allocate(size - header)))
            return;
        box->setHeaderForm(form);
        box->setSourceOffset(offset);
        box->setSourceSize(size);
        // Needed before parsing: damage found inside the child is reported under a path that
        // climbs through its parent.
        box->setParent(this);
        ++context.depth;
        // Parsing uses a copy, so that payload still stands at the first byte if a second attempt
        // is needed.
        ByteReader attempt = payload;
        // Leftover bytes count as a rejection too: a class that understood only part of its
        // payload would lose the rest on writing.
        bool parsed = box->parsePayload(attempt, context) && !attempt.failed() && attempt.atEnd();
        --context.depth;
        // Tested before the fallback, because a parser stopped by the budget says nothing about
        // whether the layout fits.
        if (context.damage->isOverBudget())
            return;
        if (!parsed) {
            // The second try starts from the first payload byte and needs the header facts and
            // parent set again, as it is a new object.
            auto generic = std::make_unique<GenericBox>(type);
            ByteReader again = payload;
            generic->parsePayload(again, context);
            generic->setHeaderForm(form);
            generic->setSourceOffset(offset);
            generic->setSourceSize(size);
            generic->setParent(this);
            // Destroys the rejected box together with any children it had already parsed.
            box = std::move(generic);
        }
        m_children.push_back(std::move(box));
    }
}

void ContainerBox::writePayload(ByteWriter &writer) const
{
    writePrefix(writer);
    for (const auto &child : m_children)
        child->write(writer);
    writer.bytes(m_trailing);
}

uint64_t ContainerBox::payloadSize() const
{
    // Must cover the same parts as writePayload(), since Box::write() puts this sum in the header
    // before the payload is written.
    uint64_t total = prefixSize() + uint64_t(m_trailing.size());
    for (const auto &child : m_children)
        total += child->size();
    return total;
}

bool ContainerBox::getProperty(const QString &name, PropertyValue *value) const
{
    // A plain container has no version or flags field in the file, so it offers no properties.
    if (m_prefix == Prefix::None)
        return false;
    if (propertyNameEquals(name, "version")) {
        *value = PropertyValue::fromInteger(m_version);
        return true;
    }
    if (propertyNameEquals(name, "flags")) {
        *value = PropertyValue::fromInteger(m_flags);
        return true;
    }
    if (m_prefix == Prefix::FullCounted && propertyNameEquals(name, "entryCount")) {
        *value = PropertyValue::fromInteger(int64_t(m_children.size()));
        return true;
    }
    return false;
}

bool ContainerBox::setProperty(const QString &name, const PropertyValue &value)
{
    // Flags are the only field that can be set by name; the entry count follows from the children.
    if (m_prefix != Prefix::None && propertyNameEquals(name, "flags")) {
        // The file holds 24 bits of flags, so 0x01000001 is stored as 1.
        m_flags = uint32_t(value.integer) & 0xFFFFFF;
        return true;
    }
    return false;
}

QStringList ContainerBox::propertyNames() const
{
    if (m_prefix == Prefix::None)
        return {};
    QStringList names{QStringLiteral("version"), QStringLiteral("flags")};
    if (m_prefix == Prefix::FullCounted)
        names << QStringLiteral("entryCount");
    return names;
}

Box *ContainerBox::child(FourCC type, int index) const
{
    for (const auto &box : m_children) {
        if (type == 0 || box->type() == type) {
            // The index counts down at each match: with index 1 the first match is passed over and
            // the second returned. A negative index finds nothing.
            if (index-- == 0)
                return box.get();
        }
    }
    return nullptr;
}

ContainerBox *ContainerBox::childContainer(FourCC type, int index) const
{
    Box *box = child(type, index);
    // Null both when there is no such child and when it is not a container, for instance after its
    // parse failed and it was kept as a GenericBox.
    return box ? box->asContainer() : nullptr;
}

int ContainerBox::childCount(FourCC type) const
{
    int count = 0;
    for (const auto &box : m_children)
        count += (type == 0 || box->type() == type) ? 1 : 0;
    return count;
}

Box *ContainerBox::addChild(std::unique_ptr<Box> box)
{
    return insertChild(m_children.size(), std::move(box));
}

Box *ContainerBox::insertChild(size_t position, std::unique_ptr<Box> box)
{
    // The box must not be null. The container takes ownership, and the pointer returned is valid
    // only while the child stays in the tree.
    box->setParent(this);
    Box *raw = box.get();
    // A position past the end is clamped and so appends.
    position = std::min(position, m_children.size());
    m_children.insert(m_children.begin() + std::ptrdiff_t(position), std::move(box));
    return raw;
}

std::unique_ptr<Box> ContainerBox::takeChild(Box *box)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() == box) {
            // Moved out before the erase, which would otherwise destroy the box along with its
            // slot.
            std::unique_ptr<Box> taken = std::move(*it);
            m_children.erase(it);
            // The caller now owns the box, so it must not keep pointing at a container that may be
            // destroyed first.
            taken->setParent(nullptr);
            return taken;
        }
    }
    return nullptr;
}

void ContainerBox::removeChildren(FourCC type)
{
    // Type 0 is no wildcard here, unlike in child() and childCount(). Matching boxes are
    // destroyed, so pointers to them must be dropped beforehand.
    std::erase_if(m_children, [type](const std::unique_ptr<Box> &box) { return box->type() == type; });
}

Box *ContainerBox::replaceChild(Box *old, std::unique_ptr<Box> box)
{
    box->setParent(this);
    Box *raw = box.get();
    for (auto &child : m_children) {
        if (child.get() == old) {
            // The assignment destroys the old box, leaving the caller's pointer to it dangling.
            child = std::move(box);
            return raw;
        }
    }
    // Also reached when the old box is not null but is no child of this container.
    m_children.push_back(std::move(box));
    return raw;
}

} // namespace vl::mp4
