/*
 * Shows the helper's watch folders in a table with an autostart check box for each and passes the
 * user's changes to the helper through watchFolderLink. The table is a copy of the helper's list:
 * after an add or a remove, updateWatchFolders asks for the list again and showFolders rebuilds
 * the rows from the reply. m_generation drops replies that a newer request has overtaken, and
 * m_filling keeps the rebuild from being taken for a user's click. Without a link the table stays
 * empty and both buttons are off.
 */
#include "ui/preferences/VLWatchFolderPreferencesViewController.h"

#include "core/application/VLApplication.h"

#include <QCollator>
#include <QCoreApplication>
#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Set on both cells of a row, since remove reads it from the path cell and autostartChanged from
// the check box cell.
constexpr int UuidRole = Qt::UserRole + 1;

} // namespace

VLWatchFolderPreferencesViewController::VLWatchFolderPreferencesViewController(const VLPreferencesContext &context,
                                                                               QWidget *parent)
    : VLPreferencesPane(parent), m_context(context.resolved())
{
    m_tableView = new QTableWidget(0, 2);
    m_tableView->setAccessibleName(text("Watch Folders"));
    m_tableView->setHorizontalHeaderLabels({text("Folder"), text("Autostart")});
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Stops text editing only; the check boxes still react, as they depend on the item's checkable
    // flag.
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the buttons; the arrow keys move within the table.
    m_tableView->setTabKeyNavigation(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setSectionResizeMode(PathColumn, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(AutostartColumn, QHeaderView::ResizeToContents);
    // Stays disabled until showFolders has run for the first time, which also keeps the Remove
    // button off.
    m_tableView->setEnabled(false);
    connect(m_tableView, &QTableWidget::itemChanged, this, &VLWatchFolderPreferencesViewController::autostartChanged);
    connect(m_tableView, &QTableWidget::itemSelectionChanged, this, &VLWatchFolderPreferencesViewController::updateButtons);

    QHBoxLayout *buttons =
        addRemoveButtons(m_addButton, text("Add Watch Folder"), m_removeButton, text("Remove Watch Folder"));
    connect(m_addButton, &QPushButton::clicked, this, &VLWatchFolderPreferencesViewController::add);
    connect(m_removeButton, &QPushButton::clicked, this, &VLWatchFolderPreferencesViewController::remove);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(m_tableView);
    layout->addLayout(buttons);
    setMinimumSize(520, 300);
    updateButtons();

    // Put off until the event loop runs. Without a link showFolders emits watchFoldersUpdated
    // straight away, and inside the constructor nobody could be connected to it yet.
    QTimer::singleShot(0, this, &VLWatchFolderPreferencesViewController::updateWatchFolders);
}

QIcon VLWatchFolderPreferencesViewController::toolbarItemImage() const
{
    return themeIcon(QStringLiteral("folder-saved-search"), QStyle::SP_DirIcon);
}

QString VLWatchFolderPreferencesViewController::toolbarItemLabel() const
{
    return text("Watch Folder");
}

QString VLWatchFolderPreferencesViewController::text(const char *key) const
{
    return QCoreApplication::translate("VLWatchFolderPreferencesView", key);
}

void VLWatchFolderPreferencesViewController::updateWatchFolders()
{
    m_tableView->setEnabled(false);
    // If requests 1 and 2 are both open, m_generation is 2, so reply 1 is ignored whether it
    // arrives before or after reply 2.
    const quint64 generation = ++m_generation;
    if (!m_context.watchFolderLink) {
        // Takes the normal route with an empty list, so the table is enabled and
        // watchFoldersUpdated is emitted here as well.
        showFolders({});
        return;
    }
    m_context.watchFolderLink->watchFolders(this, [this, generation](const QList<VLWatchFolderLink::Folder> &folders) {
        // Only the answer to the latest request counts.
        if (generation == m_generation)
            showFolders(folders);
    });
}

void VLWatchFolderPreferencesViewController::showFolders(const QList<VLWatchFolderLink::Folder> &folders)
{
    QList<VLWatchFolderLink::Folder> sorted = folders;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorts by the locale's rules without regard to case; being stable, it keeps the helper's
    // order for paths that compare equal.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto &a, const auto &b) {
        return collator.compare(a.path, b.path) < 0;
    });
    // autostartChanged returns at once while this is set; otherwise itemChanged signals from
    // filling the rows would be sent to the helper as new settings.
    m_filling = true;
    m_tableView->clearContents();
    m_tableView->setRowCount(int(sorted.size()));
    for (int row = 0; row < sorted.size(); ++row) {
        const VLWatchFolderLink::Folder &folder = sorted[row];
        auto *path = new QTableWidgetItem(folder.path);
        path->setData(UuidRole, folder.uuid);
        path->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto *autostart = new QTableWidgetItem();
        autostart->setData(UuidRole, folder.uuid);
        autostart->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        autostart->setCheckState(folder.autostart ? Qt::Checked : Qt::Unchecked);
        // The cell has no text of its own, so this gives screen readers a name for the check box.
        autostart->setData(Qt::AccessibleTextRole, text("Autostart"));
        m_tableView->setItem(row, PathColumn, path);
        m_tableView->setItem(row, AutostartColumn, autostart);
    }
    m_filling = false;
    // Must precede updateButtons, which reads the table's enabled state to decide on Remove.
    m_tableView->setEnabled(true);
    updateButtons();
    emit watchFoldersUpdated();
}

void VLWatchFolderPreferencesViewController::autostartChanged(QTableWidgetItem *item)
{
    if (m_filling || !item || item->column() != AutostartColumn || !m_context.watchFolderLink)
        return;
    // Only the row that changed goes to the helper.
    m_context.watchFolderLink->setAutostart(item->checkState() == Qt::Checked, item->data(UuidRole).toString());
}

void VLWatchFolderPreferencesViewController::add()
{
    if (!m_context.watchFolderLink)
        return;
    // Off for as long as a request or its alert is open, so a second one can't be started. Each
    // way out of this method has to enable it again: the success branch does so directly, the
    // alerts when they are closed.
    m_addButton->setEnabled(false);
    if (!VLApplication::isInApplicationsFolder()) {
        auto *alert = new QMessageBox(QMessageBox::Critical, text("Vidlore not located in Applications Folder!"),
                                      text("A watch folder can not created because Vidlore is not located in the "
                                           "Applications folder. Please move Vidlore to the correct location and retry."),
                                      QMessageBox::Ok, window());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        connect(alert, &QMessageBox::finished, this, [this] { m_addButton->setEnabled(true); });
        alert->open();
        return;
    }
    m_context.watchFolderLink->addWatchFolder(this, [this](const QString &failure) {
        // Reloads after a failure too, so the table shows what the helper has now.
        updateWatchFolders();
        // An empty text means that the helper answered, which includes the user choosing no
        // folder, so no alert is shown.
        if (failure.isEmpty()) {
            m_addButton->setEnabled(true);
            return;
        }
        auto *alert = new QMessageBox(QMessageBox::Warning, text("No watch folder was added"), failure,
                                      QMessageBox::Ok, window());
        alert->setObjectName(QStringLiteral("VLWatchFolderFailure"));
        // A helper switched off stays off until the program starts without "--no-helper".
        alert->setInformativeText(m_context.watchFolderLink->helperSwitchedOff()
                                      ? text("Start Vidlore without \u201c--no-helper\u201d to watch folders.")
                                      : text("Please try again later."));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        connect(alert, &QMessageBox::finished, this, [this] { m_addButton->setEnabled(true); });
        alert->open();
    });
}

void VLWatchFolderPreferencesViewController::remove()
{
    if (!m_context.watchFolderLink)
        return;
    QStringList identifiers;
    // Asking for the path column gives one index per selected row, so each folder is listed once
    // however many of its cells are selected.
    for (const QModelIndex &index : m_tableView->selectionModel()->selectedRows(PathColumn))
        identifiers.append(index.data(UuidRole).toString());
    if (identifiers.isEmpty())
        return;
    for (const QString &uuid : identifiers)
        m_context.watchFolderLink->removeWatchFolder(uuid);
    // The rows are not taken out here; they disappear when the new list arrives.
    updateWatchFolders();
}

void VLWatchFolderPreferencesViewController::updateButtons()
{
    const bool linked = m_context.watchFolderLink != nullptr;
    // Add is only switched off here, not on. This also runs on selection changes, and enabling it
    // would undo the lock that add() holds during a request.
    if (!linked)
        m_addButton->setEnabled(false);
    m_removeButton->setEnabled(linked && m_tableView->isEnabled() &&
                               !m_tableView->selectionModel()->selectedRows().isEmpty());
}
