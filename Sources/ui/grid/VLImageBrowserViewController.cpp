/*
 * Runs the grid: ties the view and its delegate to the shared list and selection, keeps items
 * current, sizes them by the zoom and carries out drops. A listed video gets a watcher object
 * whose connections refresh its row or update the set of loading videos, and that set decides
 * whether the spinner timer runs. Watchers follow the model's reset, insert and remove signals.
 * For a drop, proposedTarget() finds the place, validateDrop() settles position and action, and
 * acceptDrop() moves rows, opens files or hands side files to a video.
 */
#include "ui/grid/VLImageBrowserViewController.h"

#include "base/platform/VLMainThread.h"
#include "base/platform/VLUserDefaults.h"
#include "core/controller/VLVideoController.h"
#include "core/controller/VLVideoListModel.h"
#include "core/video/VLDroppedFiles.h"
#include "core/video/VLVideo.h"
#include "ui/grid/VLCollectionItemView.h"
#include "ui/grid/VLGridItemState.h"
#include "ui/grid/VLImageBrowserView.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPalette>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

constexpr int GridSpacing = 12;

} // namespace

VLImageBrowserViewController::VLImageBrowserViewController(VLVideoController *videoController, QWidget *parent)
    : QWidget(parent), m_videoController(videoController)
{
    m_view = new VLImageBrowserView(this, this);
    m_itemView = new VLCollectionItemView(this);
    m_view->setItemDelegate(m_itemView);
    m_view->setModel(videoController->model());
    // setModel() gave the view a selection model of its own, which setSelectionModel() does not
    // delete. It is remembered before the shared one replaces it, and deleted after.
    QItemSelectionModel *ownSelection = m_view->selectionModel();
    m_view->setSelectionModel(videoController->selectionModel());
    delete ownSelection;

    // Over the grid, in one cell with it; drops and clicks pass through to it.
    m_emptyHint = new QLabel(this);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setMargin(24);
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 0, 0);
    layout->addWidget(m_emptyHint, 0, 0);

    // A darker backdrop than the window in a light appearance; the palette's
    // base colour in a dark one.
    QPalette palette = m_view->palette();
    if (palette.color(QPalette::Window).lightnessF() >= 0.5)
        palette.setColor(QPalette::Base, QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(190, 190, 190));
    m_view->setPalette(palette);
    QPalette hintPalette = m_emptyHint->palette();
    hintPalette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    m_emptyHint->setPalette(hintPalette);

    m_spinnerTimer.setParent(this);
    m_spinnerTimer.setObjectName(QStringLiteral("spinnerTimer"));
    m_spinnerTimer.setInterval(100);
    connect(&m_spinnerTimer, &QTimer::timeout, this, &VLImageBrowserViewController::spinnerTick);

    VLVideoListModel *model = videoController->model();
    connect(model, &QAbstractItemModel::modelReset, this, &VLImageBrowserViewController::watchAll);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { watchRows(first, last); });
    // Connected to the signal before the removal, because unwatchRows() finds the videos by row
    // and the rows must still hold them.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { unwatchRows(first, last); });
    model->setRoleProvider([](const VLVideo &video, int role) -> QVariant {
        switch (role) {
        case Qt::AccessibleTextRole:
            return VLGridItemState::displayTitle(video);
        case Qt::AccessibleDescriptionRole:
            return VLGridItemState::accessibleDescription(video);
        case Qt::ToolTipRole:
            return VLGridItemState::toolTip(video);
        default:
            return QVariant();
        }
    });
    watchAll();
    // The hint counts rows, so unlike the watchers it waits for rowsRemoved, when the count has
    // already gone down.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &VLImageBrowserViewController::updateEmptyHint);
    connect(model, &QAbstractItemModel::modelReset, this, &VLImageBrowserViewController::updateEmptyHint);
    connect(videoController, &VLVideoController::queueVisibleChanged, this, &VLImageBrowserViewController::updateEmptyHint);
    // The queue changes while the list is shown too (its videos removed).
    connect(videoController, &VLVideoController::videoRemoved, this, &VLImageBrowserViewController::updateEmptyHint);
    updateEmptyHint();
    // Paused and resumed jobs read so in the grid and to a screen reader.
    connect(videoController, &VLVideoController::pausedChanged, this, [this] {
        for (auto it = m_watchers.cbegin(); it != m_watchers.cend(); ++it)
            m_videoController->model()->refreshVideo(it.key());
    });

    // Comes last because setZoom() uses the view and the delegate. A value that is no number reads
    // as 0, which setZoom() turns into 1.
    setZoom(float(VLUserDefaults::standardUserDefaults()->objectForKey(QString::fromLatin1(ZoomKey)).toDouble()));
}

VLImageBrowserViewController::~VLImageBrowserViewController()
{
    // The list is shared and outlives the grid, so the texts are taken back from it. The video
    // controller must still exist at this point.
    m_videoController->model()->setRoleProvider({});
}

void VLImageBrowserViewController::registerDefaults()
{
    VLUserDefaults::standardUserDefaults()->registerDefaults({{QString::fromLatin1(ZoomKey), 1.0}});
}

// MARK: zoom

void VLImageBrowserViewController::setZoom(float zoom)
{
    // NaN, infinity, zero and negative values become 1. The zoom limits are applied by zoomIn()
    // and zoomOut(), not here.
    if (!std::isfinite(zoom) || zoom <= 0)
        zoom = 1.0f;
    m_zoom = zoom;
    // itemSize() reads m_zoom, so the zoom is set first. At 1.05 an item is 268.8 by 296.8;
    // rounded up and with the spacing of 12 added, the grid cell is 281 by 309.
    const QSizeF size = itemSize();
    m_itemView->setItemSize(size);
    m_view->setGridSize(QSize(int(std::ceil(size.width())) + GridSpacing, int(std::ceil(size.height())) + GridSpacing));
    m_view->doItemsLayout();
    emit zoomChanged(m_zoom);
}

QSizeF VLImageBrowserViewController::itemSize() const
{
    // Only the square part grows with the zoom; the extra height of 28 stays. At 0.5 an item is
    // 128 by 156.
    const float side = 256.0f * m_zoom;
    return QSizeF(double(side), double(side + 28.0f));
}

void VLImageBrowserViewController::zoomIn()
{
    setZoom(std::clamp(m_zoom + 0.05f, MinimumZoom, MaximumZoom));
    storeZoom();
}

void VLImageBrowserViewController::zoomOut()
{
    setZoom(std::clamp(m_zoom - 0.05f, MinimumZoom, MaximumZoom));
    storeZoom();
}

void VLImageBrowserViewController::storeZoom()
{
    // Stored as the single-precision value it is.
    VLUserDefaults::standardUserDefaults()->setObject(double(m_zoom), QString::fromLatin1(ZoomKey));
}

// MARK: keeping items up to date

void VLImageBrowserViewController::watchAll()
{
    for (QObject *watcher : std::as_const(m_watchers))
        delete watcher;
    m_watchers.clear();
    m_loading.clear();
    // For an empty list this is watchRows(0, -1): no row is visited, but the spinner timer is
    // still stopped.
    watchRows(0, m_videoController->model()->rowCount() - 1);
}

void VLImageBrowserViewController::watchRows(int first, int last)
{
    VLVideoListModel *model = m_videoController->model();
    for (int row = first; row <= last; ++row) {
        if (const std::shared_ptr<VLVideo> video = model->videoAt(row))
            watch(video);
    }
    if (m_loading.isEmpty())
        m_spinnerTimer.stop();
    else if (!m_spinnerTimer.isActive())
        m_spinnerTimer.start();
}

void VLImageBrowserViewController::unwatchRows(int first, int last)
{
    VLVideoListModel *model = m_videoController->model();
    for (int row = first; row <= last; ++row) {
        if (const std::shared_ptr<VLVideo> video = model->videoAt(row))
            unwatch(video.get());
    }
}

void VLImageBrowserViewController::watch(const std::shared_ptr<VLVideo> &video)
{
    VLVideo *raw = video.get();
    if (m_watchers.contains(raw))
        return;
    // The connections use the watcher, or its child from watchMetadata(), as their context, so
    // deleting it ends them together. The lambdas hold a bare pointer, so watching keeps no video
    // alive.
    auto *watcher = new QObject(this);
    m_watchers.insert(raw, watcher);
    connect(raw, &VLVideo::isEditableChanged, watcher, [this, raw] {
        updateLoading(raw);
        refresh(raw);
    });
    connect(raw, &VLVideo::statusChanged, watcher, [this, raw] { updateLoading(raw); });
    connect(raw, &VLVideo::metaDataChanged, watcher, [this, raw, watcher] {
        watchMetadata(raw, watcher);
        refresh(raw);
    });
    watchMetadata(raw, watcher);
    updateLoading(raw);
}

// On the first call there is no "record" child: findChild() returns null, and deleting null does
// nothing. Without the renewal, a replaced record that lives on would keep refreshing the item.
void VLImageBrowserViewController::watchMetadata(VLVideo *video, QObject *watcher)
{
    // The record's signals go to a context of their own, renewed with the record.
    delete watcher->findChild<QObject *>(QStringLiteral("record"), Qt::FindDirectChildrenOnly);
    const std::shared_ptr<VLMetaData> record = video->metaData();
    if (!record)
        return;
    auto *context = new QObject(watcher);
    context->setObjectName(QStringLiteral("record"));
    // These are the values the title, subtitle and picture are made of. A new source for them
    // needs its signal here, or the item keeps its old look when that source changes.
    for (const auto signal : {&VLMetaData::artworksChanged, &VLMetaData::nameChanged, &VLMetaData::showChanged,
                              &VLMetaData::videoKindChanged, &VLMetaData::seasonNumberChanged,
                              &VLMetaData::episodeNumberChanged, &VLMetaData::releaseDateChanged})
        connect(record.get(), signal, context, [this, video] { refresh(video); });
}

void VLImageBrowserViewController::unwatch(const VLVideo *video)
{
    delete m_watchers.take(video);
    m_loading.remove(video);
    if (m_loading.isEmpty())
        m_spinnerTimer.stop();
}

void VLImageBrowserViewController::updateLoading(VLVideo *video)
{
    // Keeps a late call from putting an unwatched video back into m_loading, where its pointer
    // could outlive it.
    if (!m_watchers.contains(video))
        return;
    // The same test by which statusText() says "Loading metadata": a new job whose video is not
    // editable yet.
    if (!video->isEditable() && video->status() == VLJobStatusNew)
        m_loading.insert(video);
    else
        m_loading.remove(video);
    // start() on a running timer would begin its interval anew, so frequent changes could hold
    // back the tick.
    if (m_loading.isEmpty())
        m_spinnerTimer.stop();
    else if (!m_spinnerTimer.isActive())
        m_spinnerTimer.start();
}

void VLImageBrowserViewController::refresh(VLVideo *video)
{
    if (m_watchers.contains(video))
        m_videoController->model()->refreshVideo(video);
}

void VLImageBrowserViewController::spinnerTick()
{
    VLVideoListModel *model = m_videoController->model();
    for (const VLVideo *video : std::as_const(m_loading)) {
        const int row = model->rowOfVideo(video);
        if (row >= 0)
            m_view->update(model->index(row));
    }
}

void VLImageBrowserViewController::updateEmptyHint()
{
    const bool empty = m_videoController->model()->rowCount() == 0;
    // The videos already started are only in the queue: an empty list says
    // where they are rather than that there are none.
    const qsizetype started = m_videoController->queueVideos().size();
    // A visible queue goes first, then the started videos: with the list shown and 3 started, the
    // text says that 3 are in the queue. The label is filled even when rows exist; its visibility
    // is settled at the end.
    if (m_videoController->queueVisible() != 0)
        m_emptyHint->setText(tr("No videos are queued. Start converts the videos waiting in the list."));
    else if (started == 1)
        m_emptyHint->setText(tr("No videos are waiting. The video you started is in the queue, which the Queue "
                                "button shows. Drop video files or folders here to add more."));
    else if (started > 1)
        m_emptyHint->setText(tr("No videos are waiting. The %1 videos you started are in the queue, which the Queue "
                                "button shows. Drop video files or folders here to add more.")
                                 .arg(started));
    else
        m_emptyHint->setText(tr("No videos yet. Drop video files or folders here, or choose Add Videos (%1).")
                                 .arg(QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)));
    m_emptyHint->setVisible(empty);
}

// MARK: drops

VLImageBrowserViewController::DropTarget VLImageBrowserViewController::proposedTarget(const QPoint &point) const
{
    QAbstractItemModel *model = m_view->model();
    const int count = model->rowCount();
    for (int row = 0; row < count; ++row) {
        const QRect rect = m_view->visualRect(model->index(row, 0));
        if (!rect.contains(point))
            continue;
        // Inside a cell the point may still lie beside the picture and texts. There the half
        // decides: for item 4, spanning x from 0 to 255, x 100 gives row 4 and x 200 gives row 5.
        if (m_view->indexAt(point).isValid())
            return {row, DropPosition::On};
        return {point.x() < rect.center().x() ? row : row + 1, DropPosition::Before};
    }
    // Between items: before the first item that follows the point in
    // reading order.
    for (int row = 0; row < count; ++row) {
        const QRect rect = m_view->visualRect(model->index(row, 0));
        if (rect.top() > point.y() || (rect.top() <= point.y() && point.y() <= rect.bottom() && rect.left() > point.x()))
            return {row, DropPosition::Before};
    }
    // Past the last item, or in an empty list, where count is 0: append.
    return {count, DropPosition::Before};
}

Qt::DropAction VLImageBrowserViewController::validateDrop(const QMimeData *data, DropTarget &target) const
{
    // Rows of this grid's own drag go before the item even when dropped on it: letting go on item
    // 4 puts them before row 4.
    if (isDragging() && data && data->hasFormat(QString::fromLatin1(RowsMimeType))) {
        target.position = DropPosition::Before;
        return Qt::MoveAction;
    }
    if (target.position == DropPosition::Before)
        return Qt::CopyAction;
    // Files on an item default to the place before it; only side files over an existing video set
    // On again.
    target.position = DropPosition::Before;

    // Subtitle files, chapter files and pictures on a video go to it: taken,
    // or told why not (the video is converting, queued, being looked up),
    // never opened as videos. Any other file is opened before the video.
    if (!VLDroppedFiles::areSideFiles(data ? data->urls() : QList<QUrl>()) ||
        !m_videoController->model()->videoAt(target.row))
        return Qt::CopyAction;
    target.position = DropPosition::On;
    return Qt::LinkAction;
}

// Expects a target that validateDrop() has settled. The result says whether the drop was taken;
// the grid's own rows give true even if moveRows() skips some of them.
bool VLImageBrowserViewController::acceptDrop(const QMimeData *data, const DropTarget &target)
{
    if (isDragging() && data && data->hasFormat(QString::fromLatin1(RowsMimeType))) {
        moveRows(m_draggedRows, target.row);
        return true;
    }
    if (target.position == DropPosition::Before) {
        if (!data) {
            VLLogWarning(QStringLiteral("No pasteboard received: %1").arg(target.row));
            return false;
        }
        // While the queue is shown the row under the pointer is not used, and new videos go to the
        // end.
        const int index = m_videoController->queueVisible() ? VLVideoController::EndIndex : target.row;
        return m_videoController->openVideosFromMimeData(data, index);
    }

    const std::shared_ptr<VLVideo> video = m_videoController->model()->videoAt(target.row);
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (!video || !VLDroppedFiles::areSideFiles(urls))
        return false;
    // Applied to the video if it takes them by the time they are read; what
    // is not taken is told in one message.
    VLDroppedFiles::readAndApply(video, urls, [](const QList<VLDroppedFiles::Refused> &refused) {
        if (const QString message = VLDroppedFiles::notAddedMessage(refused); !message.isEmpty())
            VLUserPrompt::shared()->presentError(message);
    });
    QItemSelectionModel *selection = m_videoController->selectionModel();
    // Leaves the target as the only selected video; NoUpdate below then moves the current index
    // without touching that selection.
    selection->select(m_videoController->model()->index(target.row), QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(m_videoController->model()->index(target.row), QItemSelectionModel::NoUpdate);
    return true;
}

// Turns the rows into single moves that, run one after the other, leave them together and in order
// at the gap. Rows 0, 1 and 5 before row 3 give (0,3), (0,3), (5,3): the first move shifts row 1
// to 0, and ABCDEF ends as CABFDE.
QList<QPair<int, int>> VLImageBrowserViewController::internalMoves(QList<int> rows, int beforeRow)
{
    std::sort(rows.begin(), rows.end());
    QList<QPair<int, int>> moves;
    int up = 0;
    int down = 0;
    for (int item : std::as_const(rows)) {
        int source = 0;
        int target = 0;
        // Moves towards the front do not shift the rows behind their source, so the source needs
        // no correction; each one lands a place further on.
        if (item > beforeRow) {
            source = item;
            target = beforeRow + up;
            ++up;
        } else if (item < beforeRow) {
            // Each earlier move towards the back pulled this row one place forward, so their
            // number is taken off the source, while the final place stays just before the gap.
            source = item - down;
            target = beforeRow - 1;
            ++down;
        } else {
            // A row already at the gap stays, but later ones must land behind it: rows 3 and 5
            // before row 3 give only (5,4).
            ++up;
            continue;
        }
        // The list counts the target before the video is taken out.
        moves.append({source, target > source ? target + 1 : target});
    }
    return moves;
}

void VLImageBrowserViewController::moveRows(const QList<int> &rows, int beforeRow)
{
    const int count = m_videoController->model()->rowCount();
    for (const auto &[source, index] : internalMoves(rows, beforeRow)) {
        // An index equal to count is allowed and means behind the last video. Moves leave the
        // count as it is, so one reading serves the loop. A move out of range is logged and
        // skipped, and the rest still run.
        if (source < 0 || source >= count || index < 0 || index > count) {
            VLLogError(QStringLiteral("Failed moving video from index %1 to %2 in %3 videos").arg(source).arg(index).arg(count));
            continue;
        }
        m_videoController->moveObjectAtArrangedObjectIndex(source, index);
    }
}
