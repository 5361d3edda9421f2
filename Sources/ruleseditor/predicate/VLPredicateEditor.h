#pragma once

#include "ruleseditor/predicate/VLPredicateRowModel.h"

#include <QList>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

// The condition editor of the rule sheet: a compound row ("None", "All",
// "Any" of the following are true) holding comparison rows made from the
// criteria of one rule state and nested compound rows (Alt-click on "+"). Parts of a predicate that no criterion matches
// are shown read-only and written back unchanged. Main thread only.
class VLPredicateEditor : public QWidget {
    Q_OBJECT
public:
    explicit VLPredicateEditor(QWidget *parent = nullptr);

    // Replaces the criteria by those of the state; the rows are read again.
    void loadRowTemplatesForState(const QString &state);
    const QList<VLPredicateCriterion> &criteria() const { return m_model.criteria(); }

    void setObjectValue(const VLPredicate::Pointer &predicate);
    VLPredicate::Pointer objectValue() const;
    bool hasUnmatchedRows() const { return m_model.hasUnmatchedRows(); }
    // Whether the user changed the condition since it was last set.
    bool isEdited() const { return m_edited; }
    // False while a number field holds text that is no number.
    bool hasAcceptableInput() const;

    // Adds a comparison row with the first criterion to a compound row (the
    // root when the path is empty).
    void addCondition(const QList<int> &compoundPath = {});
    // Adds a compound row ("All" of one comparison) inside a compound row:
    // what Alt-click on "+" does.
    void addCompoundCondition(const QList<int> &compoundPath = {});

signals:
    void changed();

private:
    using Row = VLPredicateRowModel::Row;

    bool eventFilter(QObject *watched, QEvent *event) override;
    Row *rowAt(const QList<int> &path);
    Row newCompound() const;
    QToolButton *makeAddButton(QWidget *parent);
    // Whether the "+" just clicked was Alt-clicked.
    bool takeCompoundRequest();
    void rebuild();
    void addRowWidgets(QVBoxLayout *layout, const Row &row, const QList<int> &path, int depth);
    QWidget *makeCompoundRow(const Row &row, const QList<int> &path, int depth);
    QWidget *makeComparisonRow(const Row &row, const QList<int> &path, int depth);
    QWidget *makeRawRow(const Row &row, const QList<int> &path, int depth);
    QWidget *makeValueControl(const Row &row, const QList<int> &path);
    void removeRow(const QList<int> &path);
    void edited(bool structural);

    VLPredicateRowModel m_model;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_layout = nullptr;
    bool m_edited = false;
    Qt::KeyboardModifiers m_addModifiers;
};
