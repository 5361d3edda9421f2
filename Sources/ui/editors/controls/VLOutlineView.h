#pragma once

#include <QFont>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <vector>

class QVBoxLayout;
class VLOutlineHeader;

// What an outline shows: groups of items, a title view and a value view per
// item. Views are made by the delegate when a row is made (and the outline
// owns them from then on); reloading a value hands the existing view back.
class VLOutlineDelegate {
public:
    virtual ~VLOutlineDelegate() = default;
    virtual QStringList outlineGroups() const = 0;
    virtual QStringList outlineItems(const QString &group) const = 0;
    virtual QString outlineGroupTitle(const QString &group) const { return group; }
    // nullptr: no title cell (the value view then spans the row).
    virtual QWidget *outlineTitleView(const QString &item) = 0;
    virtual QWidget *outlineValueView(const QString &item) = 0;
    virtual void outlineReloadValue(const QString &item, QWidget *view) = 0;
    virtual int outlineRowHeight(const QString &item) const = 0;
    virtual void outlineSelectionChanged(const QString &item) { Q_UNUSED(item); }
    // A group that cannot be collapsed ignores clicks on its header.
    virtual bool outlineGroupCollapsible(const QString &group) const
    {
        Q_UNUSED(group);
        return true;
    }
    // A control shown at the trailing end of a group's header (a remove
    // button); the outline owns it.
    virtual QWidget *outlineHeaderAccessory(const QString &group)
    {
        Q_UNUSED(group);
        return nullptr;
    }
};

// The sidebar editors' outline: collapsible groups from the delegate's table,
// a title cell and a value control per row, thin spacer rows and rows of any
// height. Group headers toggle on a click or Space and are never selected; a
// control selects its row when it takes the focus. Tab / Back-tab move from
// row to row, and on past the first or last row through the rest of the
// window. With an autosave name the expanded groups are kept
// in the user defaults under "NSOutlineView Items <name>". Main thread only.
class VLOutlineView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr const char *SpacerItem = "SpacerItem";
    // Room beside the widest title: the row's leading margin, the spacing
    // around the title and ten points of air.
    static constexpr int TitleColumnPadding = 12 + 10;

    explicit VLOutlineView(QWidget *parent = nullptr);

    void setDelegate(VLOutlineDelegate *delegate) { m_delegate = delegate; }
    void setAutosaveName(const QString &name);
    QString autosaveName() const { return m_autosaveName; }
    static QString expandedItemsKey(const QString &autosaveName);

    // Makes every row anew.
    void reloadData();
    // Hands the row's existing value view to the delegate again.
    void reloadItem(const QString &item);
    void noteHeightOfRowChanged(const QString &item);
    void noteHeightOfAllRowsChanged();

    void expandItem(const QString &group);
    void collapseItem(const QString &group);
    bool isItemExpanded(const QString &group) const;

    int numberOfRows() const { return int(m_rows.size()); }
    int rowForItem(const QString &item) const;
    QString itemAtRow(int row) const;
    bool isGroupRow(int row) const;
    // The row's views; nullptr for rows of closed groups (they are not made).
    QWidget *viewAtRow(int row) const;
    QWidget *valueViewForItem(const QString &item) const;
    QWidget *titleViewForItem(const QString &item) const;
    // The group's header button.
    QWidget *headerForGroup(const QString &group) const;
    // The row that holds the widget, or -1.
    int rowForView(const QWidget *view) const;

    int selectedRow() const { return m_selectedRow; }
    void selectRow(int row);
    int titleColumnWidth() const { return m_titleWidth; }
    void setTitleColumnWidth(int width);
    // The title column's width for `titles` set in `font`: the widest title
    // with room for the row's margins and spacing, at most `cap`.
    static int titleColumnWidthFor(const QStringList &titles, const QFont &font, int cap);
    // Sizes the title column by `titleColumnWidthFor` when that differs.
    void sizeTitleColumnToFit(const QStringList &titles, const QFont &font, int cap);
    int valueColumnWidth() const;
    // Widgets made by the reloads since the outline was made (views of rows,
    // headers and spacers).
    int madeViewCount() const { return m_madeViews; }

    // The controls Tab reaches, row by row: the headers of groups that open
    // and close, and the controls of the rows shown.
    QList<QWidget *> keyViews() const;
    // Moves the focus to the next (previous) control of `keyViews`; false,
    // and the focus stays, past the last (first) one.
    void selectNextKeyView();
    void selectPreviousKeyView();

    // At least as wide as the rows need, beside the vertical scroll bar.
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged(const QString &item);

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Row {
        QString item;
        QString group;
        bool isGroup = false;
        QPointer<QWidget> rowView;
        QPointer<VLOutlineHeader> header;
        QPointer<QWidget> titleView;
        QPointer<QWidget> valueView;
    };

    void makeRowView(Row &row);
    void dropRowView(Row &row);
    void watchFocus(QWidget *widget);
    void setExpanded(const QString &group, bool expanded);
    void saveExpandedItems() const;
    bool moveFocus(bool next);
    static QList<QWidget *> focusableViews(QWidget *rowView);
    // The index in `views` of the widget or of the nearest parent there, or -1.
    static int keyViewIndex(const QList<QWidget *> &views, const QWidget *widget);

    VLOutlineDelegate *m_delegate = nullptr;
    QWidget *m_content;
    QVBoxLayout *m_layout;
    std::vector<Row> m_rows;
    QStringList m_expanded;
    QString m_autosaveName;
    int m_selectedRow = -1;
    int m_titleWidth = 110;
    int m_madeViews = 0;
};
