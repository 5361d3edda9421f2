#pragma once

#include <QListView>

#include <functional>
#include <memory>

class QMenu;
class VLImageBrowserViewController;
class VLVideo;

// The grid widget: an icon-mode list over the shared video list. Clicks
// count only on an item's artwork, title and subtitle; drags and drops go
// to the controller. Main thread only.
class VLImageBrowserView : public QListView {
    Q_OBJECT
public:
    // The menu for a right click on a video; the view pops it up and deletes
    // it when it closes.
    using ContextMenuProvider = std::function<QMenu *(const std::shared_ptr<VLVideo> &video)>;

    explicit VLImageBrowserView(VLImageBrowserViewController *controller, QWidget *parent = nullptr);

    void setContextMenuProvider(ContextMenuProvider provider) { m_contextMenuProvider = std::move(provider); }
    QModelIndex indexAt(const QPoint &point) const override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    VLImageBrowserViewController *m_controller;
    ContextMenuProvider m_contextMenuProvider;
};
