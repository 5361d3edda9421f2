/*
 * Keeps a menu as a one-column item model, with an item's tag or represented object in a role of
 * its own. Separators are rows too and count in row numbers, so the lookups by value test
 * isSeparator to step over them. Once a row is appended or inserted, the model owns its item.
 */
#include "ui/menus/VLMenu.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace {

// What QComboBox itself uses to tell a separator row.
const QString kSeparator = QStringLiteral("separator");

QStandardItem *newItem(const QString &title)
{
    auto *item = new QStandardItem(title);
    item->setEditable(false);
    return item;
}

} // namespace

VLMenu::VLMenu(QObject *parent) : QStandardItemModel(parent) {}

QStandardItem *VLMenu::addItem(const QString &title, qint64 tag)
{
    QStandardItem *item = newItem(title);
    item->setData(tag, TagRole);
    appendRow(item);
    return item;
}

QStandardItem *VLMenu::addItemWithObject(const QString &title, const QVariant &representedObject)
{
    QStandardItem *item = newItem(title);
    item->setData(representedObject, RepresentedObjectRole);
    appendRow(item);
    return item;
}

void VLMenu::addItemsInPlainOrder(const QMap<qint64, QString> &titleByTag)
{
    QList<std::pair<QString, qint64>> items;
    for (auto it = titleByTag.begin(); it != titleByTag.end(); ++it)
        items.append({it.value(), it.key()});
    // Pairs compare by title first and by tag second, so items with equal titles come in ascending
    // order of their tags.
    std::sort(items.begin(), items.end());
    for (const auto &[title, tag] : items)
        addItem(title, tag);
}

void VLMenu::addSeparator()
{
    insertSeparator(rowCount());
}

void VLMenu::insertSeparator(int row)
{
    auto *item = new QStandardItem();
    item->setData(kSeparator, Qt::AccessibleDescriptionRole);
    // Without flags the row is neither enabled nor selectable, which keeps a separator from being
    // chosen.
    item->setFlags(Qt::NoItemFlags);
    insertRow(row, item);
}

bool VLMenu::isSeparator(int row) const
{
    return index(row, 0).data(Qt::AccessibleDescriptionRole).toString() == kSeparator;
}

qint64 VLMenu::tagAt(int row) const
{
    // An item without a tag gives 0 here, the same as an item whose tag is 0.
    return index(row, 0).data(TagRole).toLongLong();
}

QVariant VLMenu::representedObjectAt(int row) const
{
    return index(row, 0).data(RepresentedObjectRole);
}

int VLMenu::rowForTag(qint64 tag) const
{
    for (int row = 0; row < rowCount(); ++row) {
        const QVariant value = index(row, 0).data(TagRole);
        // The validity test matters for tag 0: a missing tag converts to 0 as well, so an item
        // carrying only an object would match.
        if (!isSeparator(row) && value.isValid() && value.toLongLong() == tag)
            return row;
    }
    return -1;
}

int VLMenu::rowForObject(const QVariant &object) const
{
    // An invalid QVariant equals the missing object of a tagged item and would find that row. The
    // null object is a valid value, so it can be looked up.
    if (!object.isValid())
        return -1;
    for (int row = 0; row < rowCount(); ++row) {
        if (!isSeparator(row) && representedObjectAt(row) == object)
            return row;
    }
    return -1;
}

QStringList VLMenu::titles() const
{
    QStringList titles;
    for (int row = 0; row < rowCount(); ++row)
        titles.append(isSeparator(row) ? QStringLiteral("-") : index(row, 0).data().toString());
    return titles;
}

int VLMenu::itemForObject(const QVariant &)
{
    return -1;
}

void VLMenu::performAction(int, VLPopUpButton *) {}

QVariant VLMenu::nullObject()
{
    return QVariant::fromValue(VLNullObject{});
}

bool VLMenu::isNullObject(const QVariant &value)
{
    // The type alone decides, since all VLNullObject values are equal; an invalid QVariant is not
    // a null object.
    return value.metaType() == QMetaType::fromType<VLNullObject>();
}

QString VLMenu::localized(const char *text)
{
    return QCoreApplication::translate("Localizable", text);
}
