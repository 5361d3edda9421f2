#include "ui/editors/controls/VLOutlineView.h"

#include "base/platform/VLUserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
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
    m_layout->setContentsMargins(4, 0, 4, 4);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setWidget(m_content);
}

QString VLOutlineView::expandedItemsKey(const QString &autosaveName)
{
    return QStringLiteral("NSOutlineView Items ") + autosaveName;
}

void VLOutlineView::setAutosaveName(const QString &name)
{
    m_autosaveName = name;
    if (!name.isEmpty())
        m_expanded = VLUserDefaults::standardUserDefaults()->objectForKey(expandedItemsKey(name)).toStringList();
}

void VLOutlineView::reloadData()
{
    if (!m_delegate)
        return;
    const QString selected = itemAtRow(m_selectedRow);
    for (Row &row : m_rows)
        dropRowView(row);
    m_rows.clear();
    for (const QString &group : m_delegate->outlineGroups()) {
        m_rows.push_back(Row{group, group, true, {}, {}, {}, {}});
        for (const QString &item : m_delegate->outlineItems(group))
            m_rows.push_back(Row{item, group, false, {}, {}, {}, {}});
    }
    int position = 0;
    for (Row &row : m_rows) {
        if (row.isGroup || isItemExpanded(row.group)) {
            makeRowView(row);
            m_layout->insertWidget(position++, row.rowView);
        }
    }
    m_selectedRow = rowForItem(selected);
}

void VLOutlineView::makeRowView(Row &row)
{
    ++m_madeViews;
    if (row.isGroup) {
        auto *header = new QToolButton;
        header->setObjectName(QStringLiteral("HeaderView"));
        const QString title = m_delegate->outlineGroupTitle(row.item);
        // "&" is a mnemonic marker in a button's text; titles show it as it is.
        header->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        header->setAccessibleName(title);
        header->setCheckable(true);
        header->setChecked(isItemExpanded(row.item));
        header->setAutoRaise(true);
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setArrowType(header->isChecked() ? Qt::DownArrow : Qt::RightArrow);
        header->setFocusPolicy(Qt::NoFocus);
        header->setFixedHeight(GroupRowHeight);
        // A long title (a track's description) is cut, not made the form's
        // width: the whole of it is in the tool tip.
        header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        header->setMinimumWidth(GroupRowHeight * 3);
        header->setToolTip(title);
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);
        const QString group = row.item;
        // Toggled, not clicked: accessibility toggles a checkable button
        // without clicking it.
        connect(header, &QToolButton::toggled, this, [this, group, header](bool on) {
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
            row.rowView = container;
        }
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
    row.rowView->deleteLater();
    row.rowView = nullptr;
    row.header = nullptr;
    row.titleView = nullptr;
    row.valueView = nullptr;
}

void VLOutlineView::watchFocus(QWidget *widget)
{
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool VLOutlineView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        const int row = rowForView(qobject_cast<QWidget *>(watched));
        // The first row is a group row; it is never selected this way.
        if (row > 0)
            selectRow(row);
    }
    return QScrollArea::eventFilter(watched, event);
}

void VLOutlineView::reloadItem(const QString &item)
{
    const int row = rowForItem(item);
    if (row < 0 || !m_delegate)
        return;
    if (QWidget *view = m_rows.at(size_t(row)).valueView)
        m_delegate->outlineReloadValue(item, view);
}

void VLOutlineView::noteHeightOfRowChanged(const QString &item)
{
    const int row = rowForItem(item);
    if (row < 0 || !m_delegate)
        return;
    const Row &entry = m_rows.at(size_t(row));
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
    if (expanded)
        m_expanded.append(group);
    else
        m_expanded.removeAll(group);
    int position = 0;
    for (Row &row : m_rows) {
        if (row.isGroup && row.item == group) {
            if (QToolButton *header = row.header) {
                header->setChecked(expanded);
                header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
            }
        } else if (!row.isGroup && row.group == group) {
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
    if (item.isEmpty() || item == QLatin1String(SpacerItem))
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row) {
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
    return isGroupRow(row) ? m_rows.at(size_t(row)).header.data() : nullptr;
}

int VLOutlineView::rowForView(const QWidget *view) const
{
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
    if (row < 0 || row >= numberOfRows() || m_rows.at(size_t(row)).isGroup || row == m_selectedRow)
        return;
    m_selectedRow = row;
    emit selectionChanged(m_rows.at(size_t(row)).item);
}

void VLOutlineView::setTitleColumnWidth(int width)
{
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
    return std::max(0, viewport()->width() - m_titleWidth - 6 - 8);
}

void VLOutlineView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        noteHeightOfAllRowsChanged();
}

QList<QWidget *> VLOutlineView::focusableViews(QWidget *rowView)
{
    QList<QWidget *> focusable;
    if (!rowView)
        return focusable;
    const QList<QWidget *> children = rowView->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(rowView)
            && !child->focusProxy())
            focusable.append(child);
    }
    return focusable;
}

void VLOutlineView::moveFocus(bool next)
{
    const int count = numberOfRows();
    int start = rowForView(QApplication::focusWidget());
    if (start < 0)
        start = m_selectedRow;
    if (start < 0 || count == 0)
        return;
    // A compound control (text and its search button) is walked through first.
    const QList<QWidget *> inRow = focusableViews(m_rows.at(size_t(start)).rowView);
    const qsizetype current = inRow.indexOf(QApplication::focusWidget());
    if (current >= 0 && (next ? current + 1 < inRow.size() : current > 0)) {
        inRow.at(next ? current + 1 : current - 1)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
    // One full turn at most: without any focusable row the focus stays.
    for (int step = 1; step <= count; ++step) {
        const int row = ((start + (next ? step : -step)) % count + count) % count;
        const QList<QWidget *> focusable = focusableViews(m_rows.at(size_t(row)).rowView);
        if (focusable.isEmpty())
            continue;
        QWidget *target = focusable.first();
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        selectRow(row);
        ensureWidgetVisible(target);
        return;
    }
}

void VLOutlineView::selectNextKeyView() { moveFocus(true); }

void VLOutlineView::selectPreviousKeyView() { moveFocus(false); }

bool VLOutlineView::focusNextPrevChild(bool next)
{
    if (rowForView(QApplication::focusWidget()) < 0)
        return QScrollArea::focusNextPrevChild(next);
    moveFocus(next);
    return true;
}
