// Metadata items of the ilst box.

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

// Reads one child of ilst into a plain value. Children are told apart by the class the parser gave
// them and then by type, so a child that is neither a StringFullBox nor a DataBox is skipped.
// Several data boxes keep their order in dataList.
ItmfItem itemFromBox(const ContainerBox *box)
{
    ItmfItem item;
    const FourCC type = box->type();
    // A FourCC holds its first character in the top byte, so the bytes are taken from high to low:
    // 0x636F7672 gives "covr".
    item.code = QByteArray(1, char(type >> 24)) + char(type >> 16) + char(type >> 8) + char(type);
    for (const auto &child : box->children()) {
        if (auto *text = dynamic_cast<const StringFullBox *>(child.get())) {
            if (child->type() == fourCC("mean"))
                item.mean = QString::fromUtf8(text->text);
            else if (child->type() == fourCC("name"))
                item.name = QString::fromUtf8(text->text);
        } else if (auto *data = dynamic_cast<const DataBox *>(child.get())) {
            // Only the low 24 bits are kept as the type code, so 0x0100000D is read as 13.
            // boxFromItem applies the same mask, which leaves the top byte zero in what is
            // written.
            item.dataList.push_back({data->typeIndicator & 0xFFFFFF, data->locale, data->value});
        }
    }
    return item;
}

// The reverse of itemFromBox. Mean and name are written only for the code "----", ahead of the
// data boxes; for other codes whatever the item holds in them is dropped.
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

// Without `create` this is a pure lookup that gives null when a level is absent; with it, each
// absent level under moov is added. Both give null without a moov. The tree owns the returned box.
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
        // In ISO files meta carries version and flags before its children, so it comes from the
        // factory, which goes by parent and type; udta and ilst are plain containers.
        meta = udta->addChild(BoxFactory::make(fourCC("udta"), fourCC("meta")))->asContainer();
        // Only a new meta gets this handler box, and it goes in before ilst is added; an existing
        // meta keeps what it has. "mdir" with "appl" marks iTunes-style metadata, and the single
        // zero byte at the end is an empty handler name.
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

// An empty name matches every name, but the mean is compared in all cases: an empty mean finds
// only items whose mean is empty.
std::vector<ItmfItem> File::itmfItemsByMeaning(const QString &mean, const QString &name) const
{
    std::vector<ItmfItem> items = itmfItemsByCode("----");
    std::erase_if(items, [&](const ItmfItem &item) { return item.mean != mean || (!name.isEmpty() && item.name != name); });
    return items;
}

// Appends without looking for an item of the same code, so adding one twice leaves two. The code
// becomes the box type, hence exactly four bytes. Only the tree in memory changes here.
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

// Removes every item that equals the given one once decoded by itemFromBox, and returns false when
// none did. The lookup does not create an ilst, so a failed removal leaves the tree as it was.
bool File::itmfRemoveItem(const ItmfItem &item)
{
    ContainerBox *list = isWritable() ? d->ilst(false) : nullptr;
    if (!list)
        return false;
    // Taking a child out changes the list being walked, so the matches are gathered first and
    // removed afterwards.
    std::vector<Box *> doomed;
    for (const auto &child : list->children()) {
        if (const ContainerBox *box = child->asContainer(); box && itemFromBox(box) == item)
            doomed.push_back(child.get());
    }
    for (Box *box : doomed)
        list->takeChild(box);
    return !doomed.empty();
}

// Mean and name narrow the choice only for the code "----", where an empty one matches anything:
// with both empty, all "----" items go. This differs from itmfItemsByMeaning, which compares the
// mean even when it is empty.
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
