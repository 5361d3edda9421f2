/*
 * Builds a scrolling outline of groups and items from what its delegate supplies. reloadData
 * records a row for every group and item, but makes widgets just for the headers and the items of
 * expanded groups; setExpanded later makes or drops the item widgets in place. A row without a
 * rowView is therefore one that is not shown, and layout positions count the rows that have one.
 * Focus entering a watched control selects its row, and Tab moves through the same rows in order.
 * The delegate has to be set before reloadData, which otherwise does nothing.
 */
#include "ui/editors/controls/VLOutlineView.h"

#include "base/platform/VLUserDefaults.h"
#include "ui/editors/controls/VLOutlineHeader.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int GroupRowHeight = 25;
constexpr int SpacerRowHeight = 1;
constexpr const char *RowProperty = "vlOutlineRow";

} // namespace

VLOutlineView::VLOutlineView(QWidget *parent)
    : QScrollArea(parent), m_content(new QWidget), m_layout(new QVBoxLayout(m_content))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // The form is never scrolled sideways, which would cut its buttons in
    // half: the outline asks for the width its rows need instead.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_layout->setContentsMargins(4, 0, 4, 4);
    m_layout->setSpacing(0);
    // The stretch stays last, since rows are inserted before it by index; it takes the spare
    // height and keeps them at the top.
    m_layout->addStretch(1);
    setWidget(m_content);
    m_content->installEventFilter(this);
}

QSize VLOutlineView::minimumSizeHint() const
{
    QSize hint = QScrollArea::minimumSizeHint();
    // The scroll bar's width is counted whether or not it is shown, so the rows still fit when it
    // appears.
    const int rows = m_content->minimumSizeHint().width() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    hint.setWidth(std::max(hint.width(), rows));
    return hint;
}

QString VLOutlineView::expandedItemsKey(const QString &autosaveName)
{
    return QStringLiteral("NSOutlineView Items ") + autosaveName;
}

void VLOutlineView::setAutosaveName(const QString &name)
{
    m_autosaveName = name;
    // Changes the stored list alone: views already made are not opened or closed, so this belongs
    // before reloadData.
    if (!name.isEmpty())
        m_expanded = VLUserDefaults::standardUserDefaults()->objectForKey(expandedItemsKey(name)).toStringList();
}

void VLOutlineView::reloadData()
{
    if (!m_delegate)
        return;
    // Remembered by name, because the new data may put the item at another row.
    const QString selected = itemAtRow(m_selectedRow);
    for (Row &row : m_rows)
        dropRowView(row);
    m_rows.clear();
    for (const QString &group : m_delegate->outlineGroups()) {
        // Items of a closed group get rows too, so opening and closing never renumbers them. With
        // a closed group A of two items followed by group B, B is row 3.
        m_rows.push_back(Row{group, group, true, {}, {}, {}, {}});
        for (const QString &item : m_delegate->outlineItems(group))
            m_rows.push_back(Row{item, group, false, {}, {}, {}, {}});
    }
    // Counts the views inserted, not the rows: in a list where closed group A has two items, the
    // header of B is row 3 but layout index 1.
    int position = 0;
    for (Row &row : m_rows) {
        if (row.isGroup || isItemExpanded(row.group)) {
            makeRowView(row);
            m_layout->insertWidget(position++, row.rowView);
        }
    }
    // Restored without selectionChanged; it becomes -1 when the item is gone or was a spacer.
    m_selectedRow = rowForItem(selected);
}

void VLOutlineView::makeRowView(Row &row)
{
    ++m_madeViews;
    if (row.isGroup) {
        // Copied for the lambda below, which can outlive this Row reference when m_rows is
        // rebuilt.
        const QString group = row.item;
        auto *header = new VLOutlineHeader(m_delegate->outlineGroupTitle(group));
        // Comes before toggled is connected, so the initial state is not taken for a change by the
        // user.
        header->setOpen(isItemExpanded(group));
        // A group that opens and closes is reached with Tab and toggled with
        // Space; a fixed one is only a title.
        header->setFocusPolicy(m_delegate->outlineGroupCollapsible(group) ? Qt::TabFocus : Qt::NoFocus);
        header->setFixedHeight(GroupRowHeight);
        // A long title (a track's description) is cut, not made the form's
        // width.
        header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        header->setMinimumWidth(GroupRowHeight * 3);
        // Toggled, not clicked: accessibility toggles a checkable button
        // without clicking it.
        connect(header, &QToolButton::toggled, this, [this, group, header](bool on) {
            // Checking the header again calls this lambda once more with `on` true, and
            // setExpanded then returns at once if the group is already expanded.
            if (!on && !m_delegate->outlineGroupCollapsible(group))
                header->setChecked(true);
            else
                setExpanded(group, on);
        });
        row.header = header;
        row.rowView = header;
        if (QWidget *accessory = m_delegate->outlineHeaderAccessory(group)) {
            auto *container = new QWidget;
            auto *layout = new QHBoxLayout(container);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(2);
            layout->addWidget(header, 1);
            layout->addWidget(accessory);
            container->setFixedHeight(GroupRowHeight);
            // The container becomes the row's view, so dropping the row takes the accessory with
            // it; row.header still points at the button inside.
            row.rowView = container;
        }
        watchFocus(row.rowView);
        return;
    }
    auto *view = new QWidget;
    view->setProperty(RowProperty, row.item);
    if (row.item == QLatin1String(SpacerItem)) {
        view->setFixedHeight(SpacerRowHeight);
        row.rowView = view;
        return;
    }
    auto *layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(6);
    row.titleView = m_delegate->outlineTitleView(row.item);
    row.valueView = m_delegate->outlineValueView(row.item);
    if (row.titleView) {
        // The same fixed width in each row lines the values up in a column.
        row.titleView->setFixedWidth(m_titleWidth);
        layout->addWidget(row.titleView, 0, Qt::AlignTop);
    }
    if (row.valueView) {
        layout->addWidget(row.valueView, 1);
        watchFocus(row.valueView);
    }
    view->setFixedHeight(m_delegate->outlineRowHeight(row.item));
    row.rowView = view;
}

void VLOutlineView::dropRowView(Row &row)
{
    if (!row.rowView)
        return;
    // Edits in progress end with the view: its signals must not write back.
    const QList<QWidget *> children = row.rowView->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->blockSignals(true);
    if (row.rowView->isAncestorOf(QApplication::focusWidget()))
        row.rowView->clearFocus();
    row.rowView->hide();
    m_layout->removeWidget(row.rowView);
    // Deleted later, not now, because the call may come from a signal of a control inside this
    // very view.
    row.rowView->deleteLater();
    // Cleared by hand: the widgets live until the deferred deletion, and a null rowView is what
    // tells setExpanded that the view has to be made again.
    row.rowView = nullptr;
    row.header = nullptr;
    row.titleView = nullptr;
    row.valueView = nullptr;
}

void VLOutlineView::watchFocus(QWidget *widget)
{
    // Covers the children present now; a child that a control adds later is not watched.
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool VLOutlineView::eventFilter(QObject *watched, QEvent *event)
{
    // Rows made or dropped change the width the outline needs.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    if (event->type() == QEvent::FocusIn) {
        auto *widget = qobject_cast<QWidget *>(watched);
        const int row = rowForView(widget);
        // The first row is a group row; it is never selected this way.
        if (row > 0)
            selectRow(row);
        // A control reached by the keyboard is scrolled into view, however
        // the focus came to it.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (widget && row >= 0 && reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
            ensureWidgetVisible(widget);
    }
    // Passed on because QScrollArea follows its content widget's size through this same filter.
    return QScrollArea::eventFilter(watched, event);
}

void VLOutlineView::reloadItem(const QString &item)
{
    const int row = rowForItem(item);
    if (row < 0 || !m_delegate)
        return;
    // An item in a closed group has no value view and is skipped; its view is requested from the
    // delegate when the group opens.
    if (QWidget *view = m_rows.at(size_t(row)).valueView)
        m_delegate->outlineReloadValue(item, view);
}

void VLOutlineView::noteHeightOfRowChanged(const QString &item)
{
    const int row = rowForItem(item);
    if (row < 0 || !m_delegate)
        return;
    const Row &entry = m_rows.at(size_t(row));
    // Headers and spacers keep the constant heights they were made with.
    if (entry.rowView && !entry.isGroup && entry.item != QLatin1String(SpacerItem))
        entry.rowView->setFixedHeight(m_delegate->outlineRowHeight(entry.item));
}

void VLOutlineView::noteHeightOfAllRowsChanged()
{
    for (const Row &row : m_rows) {
        if (!row.isGroup && row.item != QLatin1String(SpacerItem))
            noteHeightOfRowChanged(row.item);
    }
}

void VLOutlineView::expandItem(const QString &group) { setExpanded(group, true); }

void VLOutlineView::collapseItem(const QString &group) { setExpanded(group, false); }

bool VLOutlineView::isItemExpanded(const QString &group) const { return m_expanded.contains(group); }

void VLOutlineView::setExpanded(const QString &group, bool expanded)
{
    if (expanded == isItemExpanded(group))
        return;
    // The list changes before the header does: setOpen can fire toggled, which calls back here,
    // and the comparison above then ends the round trip.
    if (expanded)
        m_expanded.append(group);
    else
        m_expanded.removeAll(group);
    int position = 0;
    for (Row &row : m_rows) {
        if (row.isGroup && row.item == group) {
            if (VLOutlineHeader *header = row.header)
                header->setOpen(expanded);
        } else if (!row.isGroup && row.group == group) {
            // The header has already been counted when its items are reached, so with the header
            // at index 0 the first item goes to 1 and the next to 2.
            if (expanded && !row.rowView) {
                makeRowView(row);
                m_layout->insertWidget(position, row.rowView);
            } else if (!expanded) {
                dropRowView(row);
            }
        }
        if (row.rowView)
            ++position;
    }
    // Closing a group that holds the selected row clears the selection without emitting
    // selectionChanged.
    if (m_selectedRow >= 0 && !m_rows.at(size_t(m_selectedRow)).rowView)
        m_selectedRow = -1;
    saveExpandedItems();
}

void VLOutlineView::saveExpandedItems() const
{
    if (!m_autosaveName.isEmpty())
        VLUserDefaults::standardUserDefaults()->setObject(m_expanded, expandedItemsKey(m_autosaveName));
}

int VLOutlineView::rowForItem(const QString &item) const
{
    // Spacers share one item name, so that name cannot point to a particular row.
    if (item.isEmpty() || item == QLatin1String(SpacerItem))
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        // Groups and items are searched in one list, and the first match wins if a name occurs
        // twice.
        if (m_rows[row].item == item)
            return int(row);
    }
    return -1;
}

QString VLOutlineView::itemAtRow(int row) const
{
    return row >= 0 && row < numberOfRows() ? m_rows.at(size_t(row)).item : QString();
}

bool VLOutlineView::isGroupRow(int row) const { return row >= 0 && row < numberOfRows() && m_rows.at(size_t(row)).isGroup; }

QWidget *VLOutlineView::viewAtRow(int row) const
{
    return row >= 0 && row < numberOfRows() ? m_rows.at(size_t(row)).rowView.data() : nullptr;
}

QWidget *VLOutlineView::valueViewForItem(const QString &item) const
{
    const int row = rowForItem(item);
    return row < 0 ? nullptr : m_rows.at(size_t(row)).valueView.data();
}

QWidget *VLOutlineView::titleViewForItem(const QString &item) const
{
    const int row = rowForItem(item);
    return row < 0 ? nullptr : m_rows.at(size_t(row)).titleView.data();
}

QWidget *VLOutlineView::headerForGroup(const QString &group) const
{
    const int row = rowForItem(group);
    // An unknown name gives row -1, which isGroupRow rejects before the row is read.
    return isGroupRow(row) ? m_rows.at(size_t(row)).header.data() : nullptr;
}

int VLOutlineView::rowForView(const QWidget *view) const
{
    // Climbs from a nested control through its parents until one is a row's view; reaching the
    // content or running out of parents means it is in no row.
    for (; view; view = view->parentWidget()) {
        if (view == m_content)
            return -1;
        for (size_t row = 0; row < m_rows.size(); ++row) {
            if (m_rows[row].rowView == view)
                return int(row);
        }
    }
    return -1;
}

void VLOutlineView::selectRow(int row)
{
    // Skipping the present row keeps focus moving between two controls of one row from announcing
    // the selection again.
    if (row < 0 || row >= numberOfRows() || m_rows.at(size_t(row)).isGroup || row == m_selectedRow)
        return;
    m_selectedRow = row;
    emit selectionChanged(m_rows.at(size_t(row)).item);
}

void VLOutlineView::setTitleColumnWidth(int width)
{
    // Kept for rows made later; those already shown are resized below. Their heights are then
    // asked for again, as the values have gained or lost width.
    m_titleWidth = width;
    for (const Row &row : m_rows) {
        if (row.titleView)
            row.titleView->setFixedWidth(width);
    }
    noteHeightOfAllRowsChanged();
}

int VLOutlineView::titleColumnWidthFor(const QStringList &titles, const QFont &font, int cap)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString &title : titles)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    // The cap includes the padding: with a cap of 100, a title 100 wide still gives at most 100.
    return std::min(widest + TitleColumnPadding, cap);
}

void VLOutlineView::sizeTitleColumnToFit(const QStringList &titles, const QFont &font, int cap)
{
    const int width = titleColumnWidthFor(titles, font, cap);
    if (width != m_titleWidth)
        setTitleColumnWidth(width);
}

int VLOutlineView::valueColumnWidth() const
{
    // 6 is the spacing between title and value, 8 the content's left and right margins of 4. A
    // viewport of 300 with titles of 100 leaves 186.
    return std::max(0, viewport()->width() - m_titleWidth - 6 - 8);
}

void VLOutlineView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Row heights may follow the width of the value column, so a change in height alone does not
    // ask for them again.
    if (event->size().width() != event->oldSize().width())
        noteHeightOfAllRowsChanged();
}

QList<QWidget *> VLOutlineView::focusableViews(QWidget *rowView)
{
    QList<QWidget *> focusable;
    if (!rowView)
        return focusable;
    // Visibility is judged relative to the row, so controls count even while the whole outline is
    // hidden. A widget with a focus proxy is left out, since it would hand the focus to another.
    const auto takesTab = [rowView](QWidget *widget) {
        return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(rowView)
            && !widget->focusProxy();
    };
    // A header is a row view of its own.
    if (takesTab(rowView))
        focusable.append(rowView);
    const QList<QWidget *> children = rowView->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (takesTab(child))
            focusable.append(child);
    }
    return focusable;
}

QList<QWidget *> VLOutlineView::keyViews() const
{
    QList<QWidget *> views;
    // A row that is not shown passes null and adds nothing, so closed groups are stepped over.
    for (const Row &row : m_rows)
        views += focusableViews(row.rowView);
    return views;
}

int VLOutlineView::keyViewIndex(const QList<QWidget *> &views, const QWidget *widget)
{
    // The focus may sit in a part of a listed control, such as the line edit of a combo box, so
    // its parents are tried too.
    for (; widget; widget = widget->parentWidget()) {
        const qsizetype index = views.indexOf(const_cast<QWidget *>(widget));
        if (index >= 0)
            return int(index);
    }
    return -1;
}

bool VLOutlineView::moveFocus(bool next)
{
    const QList<QWidget *> views = keyViews();
    int current = keyViewIndex(views, QApplication::focusWidget());
    if (current < 0) {
        // From the selected row when the focus is elsewhere.
        const QList<QWidget *> inRow = m_selectedRow >= 0 ? focusableViews(m_rows.at(size_t(m_selectedRow)).rowView)
                                                          : QList<QWidget *>();
        if (inRow.isEmpty())
            return false;
        // Starts at the row's end in the direction of travel, so the step below leaves the row:
        // with its controls at 4 and 5, next goes to 6 and previous to 3.
        current = int(views.indexOf(next ? inRow.last() : inRow.first()));
    }
    const int target = current + (next ? 1 : -1);
    // There is no wrapping round; false lets focusNextPrevChild carry the focus out of the
    // outline.
    if (target < 0 || target >= views.size())
        return false;
    QWidget *view = views.at(target);
    view->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Selected and scrolled here as well as in eventFilter, because setFocus sends no FocusIn
    // while the window is inactive.
    selectRow(rowForView(view));
    ensureWidgetVisible(view);
    return true;
}

void VLOutlineView::selectNextKeyView() { moveFocus(true); }

void VLOutlineView::selectPreviousKeyView() { moveFocus(false); }

bool VLOutlineView::focusNextPrevChild(bool next)
{
    // Row by row through the outline; past its first or last control the
    // focus goes on through the window.
    if (rowForView(QApplication::focusWidget()) >= 0 && moveFocus(next))
        return true;
    return QScrollArea::focusNextPrevChild(next);
}
