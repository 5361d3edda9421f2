#pragma once

#include "ruleseditor/actions/VLActionEditorRow.h"
#include "ruleseditor/actions/VLRuleEditorDelegate.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

// The action editor of the rule sheet: a flat list of rows, each an action
// chosen from the actions the delegate offers, the action's label, its value
// control and "+" / "-" buttons. Rows in and out are the rows of
// VLActionEditorRows, in order. Main thread only.
class VLActionEditor : public QWidget {
    Q_OBJECT
public:
    explicit VLActionEditor(QWidget *parent = nullptr);

    VLRuleEditorDelegate &delegate() { return m_delegate; }
    void setCriteria(const QList<VLRuleActionRow> &criteria);

    // Takes the rows' controls over.
    void setRows(const QList<VLActionEditorRow> &rows);
    QList<VLActionEditorRow> rows() const;
    int numberOfRows() const { return int(m_rows.size()); }

    // Inserts a row of the first offered action at the index.
    void insertRow(int index);
    void removeRowAt(int index);
    // Changes a row's action; its value control is made anew.
    void setActionAt(int row, int criterionIndex);

signals:
    void changed();

private:
    struct Row {
        VLActionEditorRow content;
        QWidget *widget = nullptr;
    };
    QWidget *makeRowWidget(Row &row);
    void replaceRowWidget(int index);
    int indexOfWidget(const QWidget *widget) const;

    VLRuleEditorDelegate m_delegate;
    QList<Row> m_rows;
    QVBoxLayout *m_layout = nullptr;
};
