/*
 * Keeps a vertical list of action rows and turns clicks in them into edits of that list. Rows come
 * in through setRows or insertRow, and makeRowWidget builds the widget for each. A row's pop-up
 * and buttons look up its current index, then call setActionAt, insertRow or removeRowAt. m_rows
 * and m_layout must stay in the same order, since one index serves both.
 */
#include "ruleseditor/actions/VLActionEditor.h"

#include "ruleseditor/VLRuleRowControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

VLActionEditor::VLActionEditor(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    m_layout = new QVBoxLayout;
    m_layout->setSpacing(2);
    // The rows get a layout of their own, so the stretch that pushes them to the top is not
    // counted and layout indexes equal row indexes.
    outer->addLayout(m_layout);
    outer->addStretch(1);
    setAccessibleName(tr("Actions"));
}

void VLActionEditor::setCriteria(const QList<VLRuleActionRow> &criteria)
{
    // Rows already shown keep the pop-up entries they were built with, so set the criteria before
    // the rows.
    m_delegate.setCriteria(criteria);
}

int VLActionEditor::indexOfWidget(const QWidget *widget) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].widget == widget)
            return int(i);
    return -1;
}

QWidget *VLActionEditor::makeRowWidget(Row &row)
{
    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("actionRow"));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);

    QComboBox *action = VLRuleRowControls::titledComboBox(tr("Action"), widget);
    action->setObjectName(QStringLiteral("action"));
    for (int i = 0; i < m_delegate.numberOfChildren(); ++i)
        action->addItem(m_delegate.child(i).title);
    int current = m_delegate.indexOfType(row.content.criterion.typeName);
    if (current < 0) {
        // An action the state does not offer stays as it is.
        action->addItem(row.content.criterion.title);
        current = action->count() - 1;
    }
    action->setCurrentIndex(current);
    // The handlers hold the widget, not an index, because inserting or removing other rows shifts
    // the indexes. The entry added for an action not offered lies past the offered ones: with 3
    // offered it has index 3, and choosing it does nothing.
    connect(action, &QComboBox::activated, this, [this, widget](int index) {
        const int rowIndex = indexOfWidget(widget);
        // Deferred to the event loop, since setActionAt deletes this combo box with its row, which
        // must not happen during its own signal.
        if (rowIndex >= 0 && index < m_delegate.numberOfChildren())
            QTimer::singleShot(0, this, [this, rowIndex, index] { setActionAt(rowIndex, index); });
    });
    layout->addWidget(action);

    if (!row.content.criterion.label.isEmpty()) {
        auto *label = new QLabel(row.content.criterion.label, widget);
        layout->addWidget(label);
    }
    if (row.content.displayValue) {
        row.content.displayValue->setParent(widget);
        // Changing the parent hides a widget, so it has to be shown again.
        row.content.displayValue->show();
        layout->addWidget(row.content.displayValue, 1);
    } else {
        layout->addStretch(1);
    }

    QToolButton *add = VLRuleRowControls::rowButton(QStringLiteral("+"), tr("Add Action"), widget);
    add->setObjectName(QStringLiteral("add"));
    connect(add, &QToolButton::clicked, this, [this, widget] {
        const int rowIndex = indexOfWidget(widget);
        if (rowIndex >= 0)
            insertRow(rowIndex + 1);
    });
    layout->addWidget(add);
    QToolButton *remove = VLRuleRowControls::rowButton(QStringLiteral("\u2212"), tr("Remove Action"), widget);
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QToolButton::clicked, this, [this, widget] {
        const int rowIndex = indexOfWidget(widget);
        // Waits until the click is handled, because the removal deletes the clicked button.
        if (rowIndex >= 0)
            QTimer::singleShot(0, this, [this, rowIndex] { removeRowAt(rowIndex); });
    });
    layout->addWidget(remove);
    return widget;
}

void VLActionEditor::setRows(const QList<VLActionEditorRow> &rows)
{
    for (Row &row : m_rows) {
        delete row.widget;
    }
    m_rows.clear();
    for (const VLActionEditorRow &content : rows) {
        Row row {content, nullptr};
        row.widget = makeRowWidget(row);
        m_layout->addWidget(row.widget);
        m_rows.append(row);
    }
    emit changed();
}

QList<VLActionEditorRow> VLActionEditor::rows() const
{
    QList<VLActionEditorRow> rows;
    for (const Row &row : m_rows)
        rows.append(row.content);
    return rows;
}

void VLActionEditor::insertRow(int index)
{
    if (m_delegate.numberOfChildren() == 0)
        return;
    // With 2 rows, index 5 becomes 2 and the new row goes to the end.
    index = std::clamp(index, 0, int(m_rows.size()));
    Row row;
    row.content.criterion = m_delegate.child(0);
    row.content.displayValue = VLRuleEditorDelegate::displayValueForCriterion(row.content.criterion, this);
    row.widget = makeRowWidget(row);
    m_layout->insertWidget(index, row.widget);
    m_rows.insert(index, row);
    emit changed();
}

void VLActionEditor::removeRowAt(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // Deleting the row widget also deletes the value control inside it and takes the row out of
    // the layout.
    delete m_rows.takeAt(index).widget;
    emit changed();
}

void VLActionEditor::setActionAt(int rowIndex, int criterionIndex)
{
    if (rowIndex < 0 || rowIndex >= m_rows.size() || criterionIndex < 0
        || criterionIndex >= m_delegate.numberOfChildren())
        return;
    Row &row = m_rows[rowIndex];
    // Choosing the same action again keeps the value already entered and emits nothing.
    if (row.content.criterion.typeName == m_delegate.child(criterionIndex).typeName)
        return;
    row.content.criterion = m_delegate.child(criterionIndex);
    row.content.displayValue = VLRuleEditorDelegate::displayValueForCriterion(row.content.criterion, this);
    replaceRowWidget(rowIndex);
    emit changed();
}

void VLActionEditor::replaceRowWidget(int index)
{
    Row &row = m_rows[index];
    QWidget *old = row.widget;
    row.widget = makeRowWidget(row);
    // The new widget takes the index first; deleting the old one, which still holds the former
    // value control, then closes the gap behind it.
    m_layout->insertWidget(index, row.widget);
    delete old;
}
