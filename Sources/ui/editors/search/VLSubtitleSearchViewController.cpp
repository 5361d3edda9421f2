#include "ui/editors/search/VLSubtitleSearchViewController.h"

#include "core/video/VLVideo.h"
#include "services/opensubtitles/VLOpenSubtitlesClient.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLSubtitleLanguagesMenu.h"

#include "VLLogger.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

VLSubtitleSearchViewController::VLSubtitleSearchViewController(VLTracksViewController *delegate, QWidget *parent)
    : VLPopover(parent), m_delegate(delegate), m_searchTerm(new QLineEdit(this)),
      m_searchLanguage(new VLPopUpButton(this)), m_progress(new QProgressBar(this)),
      m_tableView(new QTableWidget(this)), m_okButton(new QPushButton(tr("OK"), this)),
      m_cancelButton(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("VLSubtitleSearchViewController"));
    setAccessibleName(tr("Search Subtitles"));
    m_searchTerm->setAccessibleName(tr("Search"));
    m_searchTerm->setClearButtonEnabled(true);
    m_searchTerm->setMinimumWidth(260);
    m_searchLanguage->setMenu(new VLSubtitleLanguagesMenu);
    m_searchLanguage->setTitle(tr("Language"));
    auto *again = new QToolButton(this);
    again->setText(QStringLiteral("↻"));
    again->setAccessibleName(tr("Search Again"));
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);
    m_tableView->setAccessibleName(tr("Results"));
    m_tableView->setColumnCount(4);
    m_tableView->setHorizontalHeaderLabels({tr("File"), tr("Language"), tr("Format"), tr("Downloads")});
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        m_tableView->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setMinimumSize(420, 220);
    m_okButton->setAccessibleName(tr("OK"));
    m_cancelButton->setAccessibleName(tr("Cancel"));

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(m_searchTerm, 1);
    top->addWidget(m_searchLanguage);
    top->addWidget(again);
    layout->addLayout(top);
    layout->addWidget(m_progress);
    layout->addWidget(m_tableView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);

    connect(m_searchTerm, &QLineEdit::returnPressed, this, &VLSubtitleSearchViewController::updateFilter);
    connect(m_searchLanguage, &VLPopUpButton::triggered, this, &VLSubtitleSearchViewController::updateFilter);
    connect(again, &QToolButton::clicked, this, &VLSubtitleSearchViewController::clearResults);
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, &VLSubtitleSearchViewController::ok);
    connect(m_tableView, &QTableWidget::itemSelectionChanged, this, &VLSubtitleSearchViewController::updateOkButton);
    connect(m_okButton, &QPushButton::clicked, this, &VLSubtitleSearchViewController::ok);
    connect(m_cancelButton, &QPushButton::clicked, this, &VLSubtitleSearchViewController::close);
    updateOkButton();

    const std::shared_ptr<VLVideo> video = delegate ? delegate->video() : nullptr;
    if (const std::shared_ptr<VLMetaData> record = video ? video->metaData() : nullptr) {
        m_searchLanguage->setObjectValue(record->languageCode());
        m_searchTerm->setText(initialText(record->name(), record->videoKind(), record->show(), record->seasonNumber(),
                                          record->episodeNumber()));
    }
    updateFilter();
}

QString VLSubtitleSearchViewController::initialText(const QString &name, qint64 videoKind, const QString &show,
                                                    quint64 season, quint64 episode)
{
    if (videoKind != VLVideoKindTVShow)
        return name;
    if (show.isEmpty())
        return QString();
    if (season == 0 || episode == 0)
        return show;
    return QStringLiteral("%1 S%2E%3").arg(show).arg(season, 2, 10, QLatin1Char('0')).arg(episode, 2, 10, QLatin1Char('0'));
}

void VLSubtitleSearchViewController::setBusy(bool wasFetching)
{
    const bool fetching = isFetchingResults();
    m_progress->setVisible(fetching);
    if (fetching != wasFetching)
        emit fetchingResultsChanged(fetching);
}

void VLSubtitleSearchViewController::updateFilter()
{
    const QString text = m_searchTerm->text();
    const QVariant language = m_searchLanguage->selectedObject();
    const bool wasFetching = isFetchingResults();
    // A search that starts while nothing runs refreshes the list when the
    // last overlapping search has ended; one that joins running work does not.
    if (!wasFetching)
        m_refreshPending = true;
    ++m_running;
    setBusy(wasFetching);

    QPointer<VLSubtitleSearchViewController> self(this);
    const auto finish = [self](const std::optional<QList<VLOpenSubtitlesSubtitleInfo>> &results) {
        QMetaObject::invokeMethod(qApp, [self, results] {
            if (self)
                self->searchEnded(results);
        });
    };
    const QString code = language.isValid() && !VLMenu::isNullObject(language) ? language.toString() : QString();
    VLOpenSubtitlesClient::sharedClient()->searchSubtitlesQuery(
        code, text,
        [finish](const QList<VLOpenSubtitlesSubtitleInfo> &found) {
            QStringList names;
            for (const VLOpenSubtitlesSubtitleInfo &info : found)
                names.append(info.subFileName);
            VLLogVerbose(QStringLiteral("%1").arg(names.join(QStringLiteral(", "))));
            finish(found);
        },
        [finish](const VLError &error) {
            VLLogWarning(QStringLiteral("Subtitle search failed: %1").arg(error.localizedDescription()));
            finish(std::nullopt);
        });
}

void VLSubtitleSearchViewController::clearResults() { updateFilter(); }

void VLSubtitleSearchViewController::searchEnded(const std::optional<QList<VLOpenSubtitlesSubtitleInfo>> &results)
{
    const bool wasFetching = isFetchingResults();
    if (results)
        m_results = *results;
    if (--m_running > 0)
        return;
    m_running = 0;
    if (m_refreshPending) {
        m_refreshPending = false;
        refresh();
    }
    setBusy(wasFetching);
}

void VLSubtitleSearchViewController::refresh()
{
    m_searchResults = m_results;
    m_tableView->clearContents();
    m_tableView->setRowCount(int(m_searchResults.size()));
    for (int row = 0; row < int(m_searchResults.size()); ++row) {
        const VLOpenSubtitlesSubtitleInfo &info = m_searchResults.at(row);
        auto *file = new QTableWidgetItem(info.subFileName.isEmpty() ? info.movieReleaseName : info.subFileName);
        file->setToolTip(info.movieName);
        m_tableView->setItem(row, 0, file);
        m_tableView->setItem(row, 1, new QTableWidgetItem(info.languageName));
        m_tableView->setItem(row, 2, new QTableWidgetItem(info.subFormat));
        m_tableView->setItem(row, 3, new QTableWidgetItem(info.subDownloadCounts));
    }
    updateOkButton();
}

void VLSubtitleSearchViewController::updateOkButton()
{
    const int row = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    m_okButton->setEnabled(row >= 0 && row < int(m_searchResults.size()) && !m_downloading);
}

void VLSubtitleSearchViewController::ok()
{
    const int row = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    const std::shared_ptr<VLVideo> video = m_delegate ? m_delegate->video() : nullptr;
    if (row < 0 || row >= int(m_searchResults.size()) || m_downloading || !VLEditorSupport::canEditVideo(video)
        || !video->job()->canAttachSubtitles())
        return;
    const bool wasFetching = isFetchingResults();
    m_downloading = true;
    setBusy(wasFetching);
    updateOkButton();

    QPointer<VLSubtitleSearchViewController> self(this);
    const std::weak_ptr<VLVideo> weakVideo = video;
    VLOpenSubtitlesClient::sharedClient()->downloadSubtitles(
        m_searchResults.at(row),
        [self, weakVideo](const QUrl &file) {
            QMetaObject::invokeMethod(qApp, [self, weakVideo, file] {
                // The video may have gone or started processing meanwhile.
                const std::shared_ptr<VLVideo> target = weakVideo.lock();
                if (target && VLEditorSupport::canEditVideo(target) && target->job()->canAttachSubtitles())
                    target->job()->attachSubtitleTracksWithURLs({file});
                if (self)
                    self->close();
            });
        },
        [self](const VLError &error) {
            VLLogError(QStringLiteral("%1").arg(error.localizedDescription()));
            QMetaObject::invokeMethod(qApp, [self] {
                if (self)
                    self->downloadFailed();
            });
        });
}

void VLSubtitleSearchViewController::downloadFailed()
{
    const bool wasFetching = isFetchingResults();
    m_downloading = false;
    setBusy(wasFetching);
    updateOkButton();
}
