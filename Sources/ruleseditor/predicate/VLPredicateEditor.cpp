/*
 * Shows a row model as widgets and writes the user's edits back into it. The widget tree is
 * disposable: rebuild() discards it and makes it again from the model, and the row handlers find
 * their row by a path of child indexes, not by a stored Row pointer. Edits to an operator, value
 * or match type change the model in place, while adding or removing rows or picking another
 * criterion also needs a rebuild, since paths or controls change. objectValue() reads the model
 * alone, so it does not depend on what the widgets show.
 */
#include "ruleseditor/predicate/VLPredicateEditor.h"

#include "ruleseditor/VLRuleRowControls.h"
#include "ruleseditor/predicate/VLPredicateRowTemplates.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>

namespace {

// Pixels of left margin per nesting level: a row at depth 2 starts at 40.
constexpr int IndentStep = 20;

QString numberText(const VLPredicateCriterion &criterion, const QVariant &value)
{
    if (!criterion.isDecimalType())
        return QString::number(value.toLongLong());
    // The text is rounded for display only: 3.14159 shows as 3.14 while the model keeps the full
    // value until the user types.
    QString text = QString::number(value.toDouble(), 'f', 2);
    // At least one and at most two fraction digits: "5.0", "5.25".
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

} // namespace

VLPredicateEditor::VLPredicateEditor(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_rows = new QWidget(this);
    outer->addWidget(m_rows);
    outer->addStretch(1);
    setAccessibleName(tr("Condition"));
    rebuild();
}

void VLPredicateEditor::loadRowTemplatesForState(const QString &state)
{
    // Taken before the model is replaced, because the new model starts empty. Reading it again
    // under other criteria can turn a comparison into a raw row, or a raw row into a comparison.
    // m_edited stays as it was and changed() is not emitted.
    const VLPredicate::Pointer current = objectValue();
    m_model = VLPredicateRowModel(VLPredicateRowTemplates::criteriaForState(state));
    m_model.setPredicate(current);
    rebuild();
}

void VLPredicateEditor::setObjectValue(const VLPredicate::Pointer &predicate)
{
    m_model.setPredicate(predicate);
    // Loading is not an edit: the flag is cleared and changed() is not emitted, so setting a value
    // from a handler of changed() causes no loop.
    m_edited = false;
    rebuild();
}

VLPredicate::Pointer VLPredicateEditor::objectValue() const
{
    return m_model.predicate();
}

bool VLPredicateEditor::hasAcceptableInput() const
{
    // Asks the live fields, since number text that fails its validator is not written to the
    // model. Fields without a validator pass.
    const QList<QLineEdit *> fields = m_rows->findChildren<QLineEdit *>();
    return std::all_of(fields.begin(), fields.end(), [](const QLineEdit *field) {
        return !field->validator() || field->hasAcceptableInput();
    });
}

// Walks the child indexes down from the root: {} is the root and {2, 1} the second child of its
// third child. The pointer is good only until a children list changes, so handlers look it up
// afresh for each edit; an index out of range gives null.
VLPredicateEditor::Row *VLPredicateEditor::rowAt(const QList<int> &path)
{
    Row *row = &m_model.root();
    for (int index : path) {
        if (index < 0 || index >= row->children.size())
            return nullptr;
        row = &row->children[index];
    }
    return row;
}

// The model must already be changed when this is called. After a structural edit, changed() goes
// out before the delayed rebuild, so listeners see the new predicate through objectValue() while
// the old widgets are still there.
void VLPredicateEditor::edited(bool structural)
{
    m_edited = true;
    if (structural)
        // The sender is among the widgets a rebuild replaces.
        QTimer::singleShot(0, this, &VLPredicateEditor::rebuild);
    emit changed();
}

void VLPredicateEditor::addCondition(const QList<int> &compoundPath)
{
    Row *compound = rowAt(compoundPath);
    // newComparison(0) needs at least one criterion, so without criteria nothing is added and
    // changed() is not emitted.
    if (!compound || compound->kind != Row::Kind::Compound || m_model.criteria().isEmpty())
        return;
    compound->children.append(m_model.newComparison(0));
    m_edited = true;
    rebuild();
    emit changed();
}

void VLPredicateEditor::addCompoundCondition(const QList<int> &compoundPath)
{
    Row *compound = rowAt(compoundPath);
    if (!compound || compound->kind != Row::Kind::Compound || m_model.criteria().isEmpty())
        return;
    compound->children.append(newCompound());
    m_edited = true;
    rebuild();
    emit changed();
}

// A new group starts with one comparison on the first criterion instead of being empty, so callers
// check beforehand that there are criteria.
VLPredicateEditor::Row VLPredicateEditor::newCompound() const
{
    Row row;
    row.kind = Row::Kind::Compound;
    row.compoundType = VLPredicate::Type::And;
    row.children.append(m_model.newComparison(0));
    return row;
}

QToolButton *VLPredicateEditor::makeAddButton(QWidget *parent)
{
    QToolButton *add = VLRuleRowControls::rowButton(QStringLiteral("+"), tr("Add Condition"), parent);
    add->setObjectName(QStringLiteral("add"));
    add->setToolTip(tr("Add a condition. Alt-click to add a group of conditions (all, any or none of them)."));
    add->installEventFilter(this);
    return add;
}

bool VLPredicateEditor::takeCompoundRequest()
{
    // Either source may report Alt: the stored modifiers come from the mouse event, and the global
    // state covers a click made from the keyboard. The store is then cleared so that one Alt-click
    // does not affect the next add.
    const Qt::KeyboardModifiers modifiers = m_addModifiers | QGuiApplication::keyboardModifiers();
    m_addModifiers = {};
    return modifiers & Qt::AltModifier;
}

bool VLPredicateEditor::eventFilter(QObject *watched, QEvent *event)
{
    // The modifiers of the click on "+", read before the button's clicked().
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
        && watched->objectName() == QLatin1StringView("add"))
        m_addModifiers = static_cast<QMouseEvent *>(event)->modifiers();
    return QWidget::eventFilter(watched, event);
}

void VLPredicateEditor::removeRow(const QList<int> &path)
{
    // An empty path is the root, which has to stay. For {0, 2} the parent is row {0}, and its
    // child 2 is removed.
    if (path.isEmpty())
        return;
    Row *parent = rowAt(path.first(path.size() - 1));
    if (!parent || path.last() >= parent->children.size())
        return;
    parent->children.removeAt(path.last());
    edited(true);
}

void VLPredicateEditor::rebuild()
{
    // A widget holds one layout at a time, so the old one must go before a new one can be set. On
    // the first call there is none, and deleting null does nothing.
    delete m_rows->layout();
    for (QWidget *child : m_rows->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Detaching at once keeps old fields out of the search in hasAcceptableInput(), while
        // deleteLater() lets a widget whose signal is still being handled finish first.
        child->setParent(nullptr);
        child->deleteLater();
    }
    m_layout = new QVBoxLayout(m_rows);
    m_layout->setContentsMargins(4, 4, 4, 4);
    m_layout->setSpacing(2);
    addRowWidgets(m_layout, m_model.root(), {}, 0);
}

void VLPredicateEditor::addRowWidgets(QVBoxLayout *layout, const Row &row, const QList<int> &path, int depth)
{
    switch (row.kind) {
    // A hidden row gets no widget but still counts as a child, so paths stay equal to model
    // indexes: after a hidden first child, the first visible row has path {1}.
    case Row::Kind::Hidden:
        return;
    case Row::Kind::Raw:
        layout->addWidget(makeRawRow(row, path, depth));
        return;
    case Row::Kind::Comparison:
        layout->addWidget(makeComparisonRow(row, path, depth));
        return;
    case Row::Kind::Compound:
        layout->addWidget(makeCompoundRow(row, path, depth));
        for (qsizetype i = 0; i < row.children.size(); ++i)
            addRowWidgets(layout, row.children[i], path + QList<int> {int(i)}, depth + 1);
        return;
    }
}

QWidget *VLPredicateEditor::makeCompoundRow(const Row &row, const QList<int> &path, int depth)
{
    auto *widget = new QWidget(m_rows);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(depth * IndentStep, 0, 0, 0);
    QComboBox *match = VLRuleRowControls::titledComboBox(tr("Match"), widget);
    match->setObjectName(QStringLiteral("match"));
    for (VLPredicate::Type type : VLPredicateRowTemplates::compoundTypes())
        match->addItem(VLPredicateRowTemplates::compoundTitle(type), int(type));
    match->setCurrentIndex(match->findData(int(row.compoundType)));
    // activated() fires only on a user's choice, so the setCurrentIndex() above does not count as
    // an edit.
    connect(match, &QComboBox::activated, this, [this, match, path](int) {
        if (Row *target = rowAt(path)) {
            target->compoundType = VLPredicate::Type(match->currentData().toInt());
            // "None" is written NOT (a OR b), the shape it is read back in.
            target->notOfOr = target->compoundType == VLPredicate::Type::Not;
            edited(false);
        }
    });
    layout->addWidget(match);
    auto *text = new QLabel(tr("of the following are true"), widget);
    text->setBuddy(match);
    layout->addWidget(text);
    layout->addStretch(1);
    QToolButton *add = makeAddButton(widget);
    // A compound row's own "+" adds inside it.
    connect(add, &QToolButton::clicked, this, [this, path] {
        const bool compound = takeCompoundRequest();
        Row *target = rowAt(path);
        if (!target || m_model.criteria().isEmpty())
            return;
        target->children.append(compound ? newCompound() : m_model.newComparison(0));
        edited(true);
    });
    layout->addWidget(add);
    if (!path.isEmpty()) {
        QToolButton *remove = VLRuleRowControls::rowButton(QStringLiteral("\u2212"), tr("Remove Condition"), widget);
        remove->setObjectName(QStringLiteral("remove"));
        connect(remove, &QToolButton::clicked, this, [this, path] { removeRow(path); });
        layout->addWidget(remove);
    }
    return widget;
}

QWidget *VLPredicateEditor::makeRawRow(const Row &row, const QList<int> &path, int depth)
{
    auto *widget = new QWidget(m_rows);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(depth * IndentStep, 0, 0, 0);
    auto *text = new QLabel(row.predicate->format(), widget);
    text->setObjectName(QStringLiteral("raw"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text, 1);
    QToolButton *remove = VLRuleRowControls::rowButton(QStringLiteral("\u2212"), tr("Remove Condition"), widget);
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QToolButton::clicked, this, [this, path] { removeRow(path); });
    layout->addWidget(remove);
    return widget;
}

QWidget *VLPredicateEditor::makeComparisonRow(const Row &row, const QList<int> &path, int depth)
{
    const VLPredicateCriterion &criterion = m_model.criteria().at(row.criterion);
    auto *widget = new QWidget(m_rows);
    widget->setObjectName(QStringLiteral("comparison"));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(depth * IndentStep, 0, 0, 0);

    QComboBox *criterionBox = VLRuleRowControls::titledComboBox(tr("Criterion"), widget);
    criterionBox->setObjectName(QStringLiteral("criterion"));
    for (const VLPredicateCriterion &c : m_model.criteria())
        criterionBox->addItem(c.name);
    criterionBox->setCurrentIndex(row.criterion);
    connect(criterionBox, &QComboBox::activated, this, [this, path](int index) {
        Row *target = rowAt(path);
        // activated() also fires when the same entry is picked again; leaving here keeps the
        // value, which newComparison() would reset.
        if (!target || index == target->criterion)
            return;
        const int previousOperator = target->operatorNumber;
        *target = m_model.newComparison(index);
        // The value starts afresh, but the operator survives if the new criterion offers it: "is"
        // (4) stays when 4 is listed, otherwise the first listed operator is used.
        if (m_model.criteria().at(index).operators.contains(previousOperator))
            target->operatorNumber = previousOperator;
        edited(true);
    });
    layout->addWidget(criterionBox);

    QComboBox *operatorBox = VLRuleRowControls::titledComboBox(tr("Operator"), widget);
    operatorBox->setObjectName(QStringLiteral("operator"));
    for (int number : criterion.operators)
        operatorBox->addItem(QCoreApplication::translate("VLRuleWindow",
                                 VLPredicateCriterion::operatorTitle(number).toLatin1().constData()),
            number);
    operatorBox->setCurrentIndex(operatorBox->findData(row.operatorNumber));
    connect(operatorBox, &QComboBox::activated, this, [this, operatorBox, path](int) {
        if (Row *target = rowAt(path)) {
            target->operatorNumber = operatorBox->currentData().toInt();
            edited(false);
        }
    });
    layout->addWidget(operatorBox);

    // Adding the control to the layout moves it from m_rows into this row's widget, so it is
    // deleted along with the row.
    layout->addWidget(makeValueControl(row, path));
    layout->addStretch(1);

    QToolButton *add = makeAddButton(widget);
    connect(add, &QToolButton::clicked, this, [this, path] {
        const bool compound = takeCompoundRequest();
        // The new row goes right after this one in its parent: from {0, 2} it is inserted at index
        // 3 of row {0}. The root is a compound row, so a comparison's path is not empty.
        Row *parent = rowAt(path.first(path.size() - 1));
        if (!parent)
            return;
        parent->children.insert(path.last() + 1, compound ? newCompound() : m_model.newComparison(0));
        edited(true);
    });
    layout->addWidget(add);
    QToolButton *remove = VLRuleRowControls::rowButton(QStringLiteral("\u2212"), tr("Remove Condition"), widget);
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QToolButton::clicked, this, [this, path] { removeRow(path); });
    layout->addWidget(remove);
    return widget;
}

QWidget *VLPredicateEditor::makeValueControl(const Row &row, const QList<int> &path)
{
    const VLPredicateCriterion &criterion = m_model.criteria().at(row.criterion);
    const QString title = tr("Value");
    if (criterion.isValueList()) {
        QComboBox *values = VLRuleRowControls::titledComboBox(title, m_rows);
        for (const VLPredicateCriterion::Value &entry : criterion.criteria)
            values->addItem(entry.text, entry.representedObject);
        for (int i = 0; i < values->count(); ++i)
            if (VLPredicateExpression::constant(values->itemData(i)) == VLPredicateExpression::constant(row.value))
                values->setCurrentIndex(i);
        connect(values, &QComboBox::activated, this, [this, values, path](int) {
            if (Row *target = rowAt(path)) {
                target->value = values->currentData();
                edited(false);
            }
        });
        values->setObjectName(QStringLiteral("value"));
        return values;
    }
    if (criterion.rightExpressionType == VLPredicateCriterion::Date) {
        auto *date = new QDateEdit(row.value.toDateTime().date(), m_rows);
        date->setCalendarPopup(true);
        date->setAccessibleName(title);
        date->setObjectName(QStringLiteral("value"));
        // Connected after the initial date is set, so building the control is no edit. The stored
        // value keeps its time of day until the user changes the date, and then becomes midnight
        // of the chosen day.
        connect(date, &QDateEdit::dateChanged, this, [this, path](QDate day) {
            if (Row *target = rowAt(path)) {
                target->value = QDateTime(day, QTime(0, 0));
                edited(false);
            }
        });
        return date;
    }
    auto *field = new QLineEdit(m_rows);
    field->setAccessibleName(title);
    field->setObjectName(QStringLiteral("value"));
    if (criterion.isNumberType()) {
        field->setFixedWidth(100);
        if (criterion.isDecimalType()) {
            auto *validator = new QDoubleValidator(field);
            validator->setDecimals(2);
            validator->setNotation(QDoubleValidator::StandardNotation);
            validator->setLocale(QLocale::c());
            field->setValidator(validator);
        } else {
            // Eighteen digits are the most that are sure to fit a qint64, whose maximum has
            // nineteen.
            field->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{1,18}")), field));
        }
        field->setText(numberText(criterion, row.value));
        const bool decimal = criterion.isDecimalType();
        connect(field, &QLineEdit::textEdited, this, [this, field, path, decimal](const QString &text) {
            Row *target = rowAt(path);
            // Half-typed text such as "-" is not stored: the row keeps its last accepted value and
            // changed() is not emitted, while hasAcceptableInput() returns false.
            if (!target || !field->hasAcceptableInput())
                return;
            target->value = decimal ? QVariant(text.toDouble()) : QVariant::fromValue<qint64>(text.toLongLong());
            edited(false);
        });
    } else {
        field->setFixedWidth(350);
        field->setText(row.value.toString());
        connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) {
            if (Row *target = rowAt(path)) {
                target->value = text;
                edited(false);
            }
        });
    }
    return field;
}
