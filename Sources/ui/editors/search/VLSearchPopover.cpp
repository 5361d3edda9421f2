/*
 * Lays out the search popover and routes its controls to the virtual methods of the subclass.
 * Return in the field and a choice in the language pop-up run updateFilter, OK and a double click
 * run ok, and the again button runs clearResults. Answers come back through setRows and
 * showFailure, which trade the table for a text of the same minimum size. The state of the OK
 * button is worked out again by updateOkButton after a selection change and after new rows.
 */
#include "ui/editors/search/VLSearchPopover.h"

#include "ui/menus/VLPopUpButton.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

VLSearchPopover::VLSearchPopover(const QString &accessibleName, const QStringList &columns, QWidget *parent)
    : VLPopover(parent), m_searchTerm(new QLineEdit(this)), m_searchControls(new QHBoxLayout),
      m_progress(new QProgressBar(this)), m_tableView(new QTableWidget(this)), m_failureText(new QLabel(this)),
      m_okButton(new QPushButton(tr("OK"), this))
{
    setAccessibleName(accessibleName);
    m_searchTerm->setAccessibleName(tr("Search"));
    m_searchTerm->setClearButtonEnabled(true);
    m_searchTerm->setMinimumWidth(260);
    // An empty range turns the bar into a busy indicator, as no share of the work is known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);
    m_tableView->setAccessibleName(tr("Results"));
    m_tableView->setColumnCount(int(columns.size()));
    m_tableView->setHorizontalHeaderLabels(columns);
    m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all sections, which would overwrite it: the first column takes the
    // spare width, the others fit their contents.
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setMinimumSize(400, 220);
    m_failureText->setObjectName(QStringLiteral("VLSearchFailure"));
    m_failureText->setWordWrap(true);
    m_failureText->setAlignment(Qt::AlignCenter);
    m_failureText->setMinimumSize(400, 220);
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failureText->setVisible(false);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    m_okButton->setAccessibleName(tr("OK"));
    cancelButton->setAccessibleName(tr("Cancel"));

    auto *layout = new QVBoxLayout(this);
    m_searchControls->addWidget(m_searchTerm, 1);
    layout->addLayout(m_searchControls);
    layout->addWidget(m_progress);
    layout->addWidget(m_tableView, 1);
    layout->addWidget(m_failureText, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);

    connect(m_searchTerm, &QLineEdit::returnPressed, this, [this] { updateFilter(); });
    // A double click bypasses the OK button, so a disabled button does not stop it: ok has to
    // check for itself whether the row may be taken.
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, [this] { ok(); });
    connect(m_tableView, &QTableWidget::itemSelectionChanged, this, &VLSearchPopover::updateOkButton);
    connect(m_okButton, &QPushButton::clicked, this, [this] { ok(); });
    connect(cancelButton, &QPushButton::clicked, this, &VLSearchPopover::close);
    m_okButton->setEnabled(false);
}

void VLSearchPopover::addSearchControl(QWidget *control) { m_searchControls->addWidget(control); }

VLPopUpButton *VLSearchPopover::addLanguageControls(VLMenu *languages)
{
    auto *popUp = new VLPopUpButton(this);
    popUp->setMenu(languages);
    popUp->setTitle(tr("Language"));
    addSearchControl(popUp);
    auto *again = new QToolButton(this);
    again->setText(QStringLiteral("↻"));
    again->setAccessibleName(tr("Search Again"));
    again->setToolTip(tr("Forget the results and search again"));
    addSearchControl(again);
    connect(popUp, &VLPopUpButton::triggered, this, [this] { updateFilter(); });
    connect(again, &QToolButton::clicked, this, [this] { clearResults(); });
    return popUp;
}

void VLSearchPopover::showProgress(bool visible) { m_progress->setVisible(visible); }

void VLSearchPopover::showFailure(const QString &message)
{
    m_failureText->setText(message);
    m_failureText->setAccessibleName(message);
    m_failureText->setVisible(!message.isEmpty());
    m_tableView->setVisible(message.isEmpty());
}

int VLSearchPopover::selectedRow() const
{
    // The table can have a current cell while nothing is selected, so the selection is tested
    // first.
    return m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
}

void VLSearchPopover::setRows(const QList<QStringList> &rows, const QStringList &toolTips)
{
    // Drops the selection along with the old items; otherwise a selected row number would carry
    // over to a different result. The headers stay.
    m_tableView->clearContents();
    m_tableView->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        const QStringList &texts = rows.at(row);
        for (int column = 0; column < int(texts.size()); ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            // value gives an empty string past the end of the list, so toolTips may be shorter
            // than rows or left out.
            if (column == 0)
                item->setToolTip(toolTips.value(row));
            // The table takes ownership of the item.
            m_tableView->setItem(row, column, item);
        }
    }
    // Needed even when no selection signal was sent, because canChoose may depend on results that
    // have just changed. Subclasses therefore store their results before they call setRows.
    updateOkButton();
}

void VLSearchPopover::updateOkButton()
{
    const int row = selectedRow();
    m_okButton->setEnabled(row >= 0 && canChoose(row));
}

bool VLSearchPopover::canChoose(int) const { return true; }
