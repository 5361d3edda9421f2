#pragma once

#include <QStandardItemModel>

// The rules list's model: rows dragged inside the list travel as their row
// number under `MimeType`; a drop asks for the move instead of moving items.
class VLRulesTableModel : public QStandardItemModel {
    Q_OBJECT
public:
    static constexpr const char *MimeType = "application/x-vidlore-moved-rule";

    using QStandardItemModel::QStandardItemModel;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
        const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
        const QModelIndex &parent) override;

signals:
    // The first dragged row, dropped above `dropRow` (rowCount(): at the end).
    void moveRequested(int row, int dropRow);
};
