/*
 * Shows the video list as a wrapping grid and passes drags and drops to the controller, which
 * decides what they do. indexAt() narrows an item to its picture and texts, so context menus and
 * drop targets agree on what is hit. An outgoing drag lends its rows to the controller for as long
 * as it lasts. For an incoming one a target is proposed, then validated and, on a drop, accepted,
 * in that order.
 */
#include "ui/grid/VLImageBrowserView.h"

#include "core/controller/VLVideoListModel.h"
#include "core/video/VLVideo.h"
#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLGridItemState.h"
#include "ui/grid/VLImageBrowserViewController.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

VLImageBrowserView::VLImageBrowserView(VLImageBrowserViewController *controller, QWidget *parent)
    : QListView(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("VLImageBrowserView"));
    setAccessibleName(tr("Videos"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // setMovement(Static) turns off dragging and the viewport's drops, so the drag and drop
    // settings have to come after it.
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    viewport()->setAcceptDrops(true);
}

QModelIndex VLImageBrowserView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QListView::indexAt(point);
    if (!index.isValid())
        return index;
    const auto video = index.data(VLVideoListModel::VideoRole).value<std::shared_ptr<VLVideo>>();
    const QSizeF imageSize = video ? QSizeF(VLGridItemState::imageRepresentation(*video).size()) : QSizeF();
    // The corner comes from the view but the size from the delegate, which follows the zoom. A
    // point that misses the picture and texts yields an invalid index, as empty space does.
    const QRectF cell(QPointF(visualRect(index).topLeft()), m_controller->itemView()->itemSize());
    return VLCollectionItemView::hitTest(cell, imageSize, QPointF(point)) ? index : QModelIndex();
}

void VLImageBrowserView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    const auto video = index.data(VLVideoListModel::VideoRole).value<std::shared_ptr<VLVideo>>();
    if (!video || !m_contextMenuProvider) {
        QListView::contextMenuEvent(event);
        return;
    }
    QMenu *menu = m_contextMenuProvider(video);
    if (!menu)
        return;
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void VLImageBrowserView::startDrag(Qt::DropActions)
{
    QModelIndexList indexes = selectionModel()->selectedRows();
    // Selection order need not be row order: rows 5 and 2 picked in turn are carried as 2,5, and
    // the lowest row supplies the drag picture.
    std::sort(indexes.begin(), indexes.end());
    if (indexes.isEmpty())
        return;
    QList<int> rows;
    QList<QUrl> urls;
    QStringList rowTexts;
    for (const QModelIndex &index : std::as_const(indexes)) {
        rows.append(index.row());
        rowTexts.append(QString::number(index.row()));
        const QUrl url = index.data(VLVideoListModel::FileURLRole).toUrl();
        if (!url.isEmpty())
            urls.append(url);
    }
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setData(QString::fromLatin1(VLImageBrowserViewController::RowsMimeType), rowTexts.join(u',').toLatin1());
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect first = visualRect(indexes.first());
    QPixmap pixmap(first.size());
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setOpacity(0.7);
        // render() takes widget coordinates while visualRect() gives viewport ones, hence the
        // shift. The block ends the painter before the pixmap is handed on.
        render(&painter, QPoint(), QRegion(first.translated(viewport()->pos())));
    }
    drag->setPixmap(pixmap);
    // exec() returns only once the drag has ended, so the rows must be set before it for a drop on
    // this grid to move them, and are taken back after it.
    m_controller->setDraggedRows(rows);
    // Files leave the grid as copies or links only: a move would let another
    // program take away the source of a queued video.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    m_controller->setDraggedRows({});
}

void VLImageBrowserView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat(QString::fromLatin1(VLImageBrowserViewController::RowsMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void VLImageBrowserView::dragMoveEvent(QDragMoveEvent *event)
{
    VLImageBrowserViewController::DropTarget target = m_controller->proposedTarget(event->position().toPoint());
    const Qt::DropAction action = m_controller->validateDrop(event->mimeData(), target);
    event->setDropAction(action);
    event->accept();
}

void VLImageBrowserView::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void VLImageBrowserView::dropEvent(QDropEvent *event)
{
    VLImageBrowserViewController::DropTarget target = m_controller->proposedTarget(event->position().toPoint());
    // validateDrop() may rewrite the target, so it has to run before acceptDrop(). A video file
    // dropped on an item starts as On and would be refused without the change to Before.
    const Qt::DropAction action = m_controller->validateDrop(event->mimeData(), target);
    event->setDropAction(action);
    if (m_controller->acceptDrop(event->mimeData(), target))
        event->accept();
    else
        event->ignore();
}
