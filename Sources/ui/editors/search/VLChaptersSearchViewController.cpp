#include "ui/editors/search/VLChaptersSearchViewController.h"

#include "core/video/VLVideo.h"
#include "services/chapterdb/VLChapterDbClient.h"
#include "ui/editors/chapters/VLChaptersViewController.h"

#include "VLLogger.h"

#include <VLMedia/VLMetaData.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace {

// One search's sets while the sets without chapters are fetched: the last
// fetch to answer hands the list on.
struct PendingSets {
    std::mutex lock;
    QList<VLChapterInfo> sets;
    int remaining = 0;
};

} // namespace

VLChaptersSearchViewController::VLChaptersSearchViewController(VLChaptersViewController *delegate, QWidget *parent)
    : VLPopover(parent), m_delegate(delegate), m_searchTerm(new QLineEdit(this)), m_progress(new QProgressBar(this)),
      m_tableView(new QTableWidget(this)), m_okButton(new QPushButton(tr("OK"), this)),
      m_cancelButton(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("VLChaptersSearchView"));
    setAccessibleName(tr("Search Chapters"));
    m_searchTerm->setAccessibleName(tr("Search"));
    m_searchTerm->setPlaceholderText(tr("Title"));
    m_searchTerm->setClearButtonEnabled(true);
    m_searchTerm->setMinimumWidth(260);
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);
    m_tableView->setAccessibleName(tr("Results"));
    m_tableView->setColumnCount(3);
    m_tableView->setHorizontalHeaderLabels({tr("Title"), tr("Chapters"), tr("Confirmations")});
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setMinimumSize(380, 220);
    m_okButton->setAccessibleName(tr("OK"));
    m_cancelButton->setAccessibleName(tr("Cancel"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_searchTerm);
    layout->addWidget(m_progress);
    layout->addWidget(m_tableView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);

    connect(m_searchTerm, &QLineEdit::returnPressed, this, &VLChaptersSearchViewController::updateFilter);
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, &VLChaptersSearchViewController::ok);
    connect(m_tableView, &QTableWidget::itemSelectionChanged, this, &VLChaptersSearchViewController::updateOkButton);
    connect(m_okButton, &QPushButton::clicked, this, &VLChaptersSearchViewController::ok);
    connect(m_cancelButton, &QPushButton::clicked, this, &VLChaptersSearchViewController::close);
    updateOkButton();

    const std::shared_ptr<VLVideo> video = delegate ? delegate->video() : nullptr;
    if (const std::shared_ptr<VLMetaData> record = video ? video->metaData() : nullptr) {
        const QString text = record->videoKind() == VLVideoKindTVShow ? record->show() : record->name();
        if (!text.isEmpty())
            m_searchTerm->setText(text);
    }
    updateFilter();
}

void VLChaptersSearchViewController::updateFilter()
{
    if (m_running++ == 0) {
        m_progress->setVisible(true);
        emit fetchingResultsChanged(true);
    }
    performSearch(m_searchTerm->text());
}

void VLChaptersSearchViewController::performSearch(const QString &text)
{
    QPointer<VLChaptersSearchViewController> self(this);
    // Every answer comes back to the main thread, to a popover still open.
    const auto finish = [self](const std::optional<QList<VLChapterInfo>> &results) {
        QMetaObject::invokeMethod(qApp, [self, results] {
            if (self)
                self->searchEnded(results);
        });
    };
    const std::shared_ptr<VLChapterDbClient> client = VLChapterDbClient::sharedClient();
    client->search(
        text,
        [client, finish](const QList<VLChapterInfo> &found) {
            auto pending = std::make_shared<PendingSets>();
            pending->sets = found;
            QList<int> incomplete;
            for (int index = 0; index < int(found.size()); ++index) {
                if (found.at(index).chapters.empty() && found.at(index).chapterSetId)
                    incomplete.append(index);
            }
            if (incomplete.isEmpty()) {
                finish(found);
                return;
            }
            pending->remaining = int(incomplete.size());
            // Counted down by the fetches' own callbacks: nothing waits here.
            const auto countDown = [pending, finish] {
                std::unique_lock lock(pending->lock);
                if (--pending->remaining > 0)
                    return;
                const QList<VLChapterInfo> sets = pending->sets;
                lock.unlock();
                finish(sets);
            };
            for (const int index : std::as_const(incomplete)) {
                client->chapterInfoById(
                    *found.at(index).chapterSetId,
                    [pending, index, countDown](const VLChapterInfo &complete) {
                        {
                            std::lock_guard lock(pending->lock);
                            pending->sets[index] = complete;
                        }
                        countDown();
                    },
                    [countDown](const VLServiceError &error) {
                        VLLogWarning(QStringLiteral("Failed to fetch chapter info by id: %1").arg(error.description()));
                        countDown();
                    });
            }
        },
        [finish](const VLServiceError &error) {
            VLLogWarning(QStringLiteral("Chapter search failed: %1").arg(error.description()));
            finish(std::nullopt);
        });
}

void VLChaptersSearchViewController::searchEnded(const std::optional<QList<VLChapterInfo>> &results)
{
    if (results)
        m_results = *results;
    if (--m_running > 0)
        return;
    m_running = 0;
    refresh();
    m_progress->setVisible(false);
    emit fetchingResultsChanged(false);
}

void VLChaptersSearchViewController::refresh()
{
    QList<VLChapterInfo> rows = m_results;
    std::stable_sort(rows.begin(), rows.end(), [](const VLChapterInfo &a, const VLChapterInfo &b) {
        return a.confirmations > b.confirmations;
    });
    m_searchResults = rows;
    m_tableView->clearContents();
    m_tableView->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        const VLChapterInfo &info = rows.at(row);
        auto *title = new QTableWidgetItem(info.title);
        title->setToolTip(info.displayDescription());
        m_tableView->setItem(row, 0, title);
        m_tableView->setItem(row, 1, new QTableWidgetItem(QString::number(info.chapters.size())));
        m_tableView->setItem(row, 2, new QTableWidgetItem(QString::number(info.confirmations)));
    }
    updateOkButton();
}

void VLChaptersSearchViewController::updateOkButton()
{
    const int row = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    // A set without chapters would only empty the list.
    m_okButton->setEnabled(row >= 0 && row < int(m_searchResults.size())
                           && !m_searchResults.at(row).chapters.empty());
}

void VLChaptersSearchViewController::ok()
{
    const int row = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    if (!m_delegate || row < 0 || row >= int(m_searchResults.size()))
        return;
    if (m_delegate->replaceChapters(m_searchResults.at(row).chapterTrack()))
        close();
}
