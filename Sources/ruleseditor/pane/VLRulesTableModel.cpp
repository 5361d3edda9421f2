/*
 * Turns a drag inside the list into a request to move one rule. mimeData() packs the topmost
 * dragged row as a decimal number, canDropMimeData() admits only move drops that carry that
 * format, and dropMimeData() decodes the row and emits moveRequested() from the event loop. No
 * item changes place here; the reordering is left to the receiver of the signal.
 */
#include "ruleseditor/pane/VLRulesTableModel.h"

#include <QMimeData>
#include <QTimer>

QStringList VLRulesTableModel::mimeTypes() const
{
    return {QString::fromLatin1(MimeType)};
}

QMimeData *VLRulesTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    int first = indexes.first().row();
    for (const QModelIndex &index : indexes)
        first = std::min(first, index.row());
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(MimeType), QByteArray::number(first));
    return data;
}

Qt::ItemFlags VLRulesTableModel::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags flags = QStandardItemModel::flags(index);
    // Drops go between rows, never onto one.
    return index.isValid() ? (flags | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled : flags | Qt::ItemIsDropEnabled;
}

bool VLRulesTableModel::canDropMimeData(
    const QMimeData *data, Qt::DropAction action, int, int, const QModelIndex &) const
{
    return action == Qt::MoveAction && data->hasFormat(QString::fromLatin1(MimeType));
}

bool VLRulesTableModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    bool ok = false;
    const int from = data->data(QString::fromLatin1(MimeType)).toInt(&ok);
    if (!ok)
        return false;
    // A negative row means the drop fell between no two rows: it takes the parent's row if there
    // is one, else the end. With 5 rows, a drop on the empty area gives 5.
    const int dropRow = row < 0 ? (parent.isValid() ? parent.row() : rowCount()) : row;
    // The move rebuilds the model: not while the view is still in its drop.
    QTimer::singleShot(0, this, [this, from, dropRow] { emit moveRequested(from, dropRow); });
    // False: the view must not remove the dragged rows itself.
    return false;
}
