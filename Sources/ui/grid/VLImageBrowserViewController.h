#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QMimeData;
class QPoint;
class VLCollectionItemView;
class QLabel;
class VLImageBrowserView;
class VLVideo;
class VLVideoController;

// The grid of the visible videos: zoom, drops of files between items (opened
// as videos) and on an item (subtitle, chapter and artwork files attached to
// it), reordering by dragging, and dragging files out. The grid shows the
// video controller's model with its selection model, so the grid, the
// sidebar and the commands share one selection. Main thread only.
class VLImageBrowserViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *ZoomKey = "VLImageBrowserZoom";
    // Rows dragged within the grid, as text "0,3,4".
    static constexpr const char *RowsMimeType = "application/x-vidlore-grid-rows";
    static constexpr float MinimumZoom = 0.25f;
    static constexpr float MaximumZoom = 4.0f;

    enum class DropPosition { Before, On };
    struct DropTarget {
        int row = 0;  // the item, or the index it goes before
        DropPosition position = DropPosition::Before;
    };

    explicit VLImageBrowserViewController(VLVideoController *videoController, QWidget *parent = nullptr);
    ~VLImageBrowserViewController() override;

    // Registers VLImageBrowserZoom = 1.0.
    static void registerDefaults();

    VLImageBrowserView *collectionView() const { return m_view; }
    // The words over an empty grid on how videos get into it; hidden while
    // it shows videos.
    QLabel *emptyHint() const { return m_emptyHint; }
    VLCollectionItemView *itemView() const { return m_itemView; }
    VLVideoController *videoController() const { return m_videoController; }

    float zoom() const { return m_zoom; }
    // Item size (256·zoom, 256·zoom + 28); does not store the zoom.
    void setZoom(float zoom);
    QSizeF itemSize() const;

    // Drag and drop, with the proposed target worked out from the pointer.
    DropTarget proposedTarget(const QPoint &viewportPoint) const;
    // The operation a drop would get; may turn `target` from on into before.
    Qt::DropAction validateDrop(const QMimeData *data, DropTarget &target) const;
    bool acceptDrop(const QMimeData *data, const DropTarget &target);
    // Reorders as if the rows were dragged before `beforeRow`.
    void moveRows(const QList<int> &rows, int beforeRow);
    // (source item, list index) of each step of a move; see moveRows.
    static QList<QPair<int, int>> internalMoves(QList<int> rows, int beforeRow);
    bool isDragging() const { return !m_draggedRows.isEmpty(); }
    void setDraggedRows(const QList<int> &rows) { m_draggedRows = rows; }
    QList<int> draggedRows() const { return m_draggedRows; }

public slots:
    void zoomIn();
    void zoomOut();

signals:
    void zoomChanged(float zoom);

private:
    void storeZoom();
    void watchRows(int first, int last);
    void unwatchRows(int first, int last);
    void watchAll();
    void watch(const std::shared_ptr<VLVideo> &video);
    void watchMetadata(VLVideo *video, QObject *watcher);
    void unwatch(const VLVideo *video);
    void updateLoading(VLVideo *video);
    void refresh(VLVideo *video);
    void spinnerTick();
    void updateEmptyHint();

    VLVideoController *m_videoController;
    VLImageBrowserView *m_view = nullptr;
    VLCollectionItemView *m_itemView = nullptr;
    QLabel *m_emptyHint = nullptr;
    float m_zoom = 1.0f;
    QList<int> m_draggedRows;
    // Videos whose metadata is loading: their items redraw ten times a second
    // from this one timer.
    QSet<const VLVideo *> m_loading;
    // One context object per shown video; deleting it ends the watching.
    QHash<const VLVideo *, QObject *> m_watchers;
    QTimer m_spinnerTimer;
};
