#include "ui/editors/search/VLSearchViewController.h"

#include "core/platform/VLUserDefaults.h"
#include "core/text/VLTitleSimilarity.h"
#include "core/video/VLVideo.h"
#include "services/imvdb/VLIMVDbMetadataSource.h"
#include "services/themoviedb/VLTheMovieDBMetadataSource.h"
#include "services/themoviedb/VLTheMovieDBTVMetadataSource.h"
#include "services/thetvdb/VLTheTVDBMetadataSource.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/menus/VLMetadataLanguagesMenu.h"
#include "ui/menus/VLPopUpButton.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

std::shared_ptr<VLMetadataSearchSource> sourceForKind(qint64 videoKind)
{
    if (videoKind == VLVideoKindMusicVideo)
        return std::make_shared<VLIMVDbMetadataSource>();
    if (videoKind == VLVideoKindTVShow) {
        if (VLUserDefaults::standardUserDefaults()->integerForKey(QLatin1String(VLDatabaseForTVShow)) == 1)
            return std::make_shared<VLTheTVDBMetadataSource>();
        return std::make_shared<VLTheMovieDBTVMetadataSource>();
    }
    return std::make_shared<VLTheMovieDBMetadataSource>();
}

// Terms are remembered per language: switching the language searches again.
QString searchKey(const QString &term, const QString &language) { return language + QLatin1Char('\n') + term; }

} // namespace

VLSearchViewController::VLSearchViewController(VLMetaDataViewController *delegate, qint64 videoKind, QWidget *parent)
    : VLPopover(parent), m_delegate(delegate), m_videoKind(videoKind), m_source(sourceForKind(videoKind)),
      m_searchTerm(new QLineEdit(this)), m_searchLanguage(new VLPopUpButton(this)),
      m_clearButton(new QToolButton(this)), m_progress(new QProgressBar(this)), m_tableView(new QTableWidget(this)),
      m_okButton(new QPushButton(tr("OK"), this)), m_cancelButton(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("VLSearchView"));
    setAccessibleName(tr("Search Metadata"));
    m_searchTerm->setAccessibleName(tr("Search"));
    m_searchTerm->setPlaceholderText(tr("Title"));
    m_searchTerm->setClearButtonEnabled(true);
    m_searchTerm->setMinimumWidth(260);
    m_searchLanguage->setMenu(new VLMetadataLanguagesMenu);
    m_searchLanguage->setTitle(tr("Language"));
    m_clearButton->setText(QStringLiteral("↻"));
    m_clearButton->setAccessibleName(tr("Search Again"));
    m_clearButton->setToolTip(tr("Forget the results and search again"));
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);
    m_tableView->setAccessibleName(tr("Results"));
    m_tableView->setColumnCount(2);
    m_tableView->setHorizontalHeaderLabels({tr("Title"), tr("Year")});
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setMinimumSize(360, 220);
    m_okButton->setAccessibleName(tr("OK"));
    m_cancelButton->setAccessibleName(tr("Cancel"));

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(m_searchTerm, 1);
    top->addWidget(m_searchLanguage);
    top->addWidget(m_clearButton);
    layout->addLayout(top);
    layout->addWidget(m_progress);
    layout->addWidget(m_tableView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);

    connect(m_searchTerm, &QLineEdit::returnPressed, this, &VLSearchViewController::updateFilter);
    connect(m_searchLanguage, &VLPopUpButton::triggered, this, &VLSearchViewController::updateFilter);
    connect(m_clearButton, &QToolButton::clicked, this, &VLSearchViewController::clearResults);
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, &VLSearchViewController::ok);
    connect(m_tableView, &QTableWidget::itemSelectionChanged, this, &VLSearchViewController::updateOkButton);
    connect(m_okButton, &QPushButton::clicked, this, &VLSearchViewController::ok);
    connect(m_cancelButton, &QPushButton::clicked, this, &VLSearchViewController::close);
    updateOkButton();

    // Opening: the record's language and its title (the series for a TV show).
    const std::shared_ptr<VLMetaData> record = delegate ? delegate->metaData() : nullptr;
    if (record) {
        m_searchLanguage->setObjectValue(record->languageCode());
        const QString text = videoKind == VLVideoKindTVShow ? record->show() : record->name();
        if (!text.isEmpty())
            m_searchTerm->setText(text);
    }
    updateFilter();
}

VLSearchViewController::~VLSearchViewController() = default;

void VLSearchViewController::setFetchingResults(bool fetching)
{
    if (m_isFetchingResults == fetching)
        return;
    m_isFetchingResults = fetching;
    m_progress->setVisible(fetching);
    emit fetchingResultsChanged(fetching);
}

void VLSearchViewController::updateFilter()
{
    const QString text = m_searchTerm->text();
    const QVariant language = m_searchLanguage->selectedObject();
    if (!language.isValid() || VLMenu::isNullObject(language))
        return;
    // Searches that overlap are joined: the list is refreshed once, when the
    // last of them has ended.
    ++m_running;
    setFetchingResults(true);
    const QStringList terms = dynamic_cast<VLTheTVDBMetadataSource *>(m_source.get())
                                  ? VLMetadataSearchSource::searchTermsForPhrase(text)
                                  : QStringList{text};
    for (const QString &term : terms)
        performSearch(term, language.toString());
    QMetaObject::invokeMethod(this, &VLSearchViewController::searchEnded, Qt::QueuedConnection);
}

void VLSearchViewController::performSearch(const QString &term, const QString &language)
{
    if (term.trimmed().isEmpty() || m_performedSearches.contains(searchKey(term, language)))
        return;
    ++m_running;
    const bool adult = VLUserDefaults::standardUserDefaults()->boolForKey(QLatin1String(VLIncludeAdultContent));
    QPointer<VLSearchViewController> self(this);
    const std::shared_ptr<VLMetadataSearchSource> source = m_source;
    QThreadPool::globalInstance()->start([self, source, term, language, adult] {
        const QList<VLMetadataSearchResultPtr> results = source->search(term, language, QDate(), adult);
        QMetaObject::invokeMethod(qApp, [self, term, language, results] {
            // A closed popover drops what its searches found.
            if (!self)
                return;
            self->m_performedSearches.insert(searchKey(term, language));
            for (const VLMetadataSearchResultPtr &result : results) {
                const bool known = std::any_of(self->m_allResults.cbegin(), self->m_allResults.cend(),
                                               [&](const VLMetadataSearchResultPtr &other) {
                                                   return other->isEqualToSearchResult(*result);
                                               });
                if (!known)
                    self->m_allResults.append(result);
            }
            self->searchEnded();
        });
    });
}

void VLSearchViewController::searchEnded()
{
    if (--m_running > 0)
        return;
    m_running = 0;
    refresh();
}

void VLSearchViewController::refresh()
{
    const QString text = m_searchTerm->text();
    QList<VLMetadataSearchResultPtr> rows;
    for (const VLMetadataSearchResultPtr &result : std::as_const(m_allResults)) {
        if (!result->title().isEmpty())
            result->setSimilarity(similarityToString(text, result->title()));
        if (auto copy = std::dynamic_pointer_cast<VLMetadataSearchResult>(result->copy()))
            rows.append(copy);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const VLMetadataSearchResultPtr &a, const VLMetadataSearchResultPtr &b) {
        if (a->similarity() != b->similarity())
            return a->similarity() > b->similarity();
        return a->title().localeAwareCompare(b->title()) < 0;
    });
    m_searchResults = rows;
    m_tableView->clearContents();
    m_tableView->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        const VLMetadataSearchResultPtr &result = rows.at(row);
        m_tableView->setItem(row, 0, new QTableWidgetItem(result->title()));
        const QDateTime released = result->releaseDate();
        m_tableView->setItem(row, 1, new QTableWidgetItem(released.isValid() ? QString::number(released.date().year())
                                                                              : QString()));
    }
    updateOkButton();
    setFetchingResults(false);
}

void VLSearchViewController::clearResults()
{
    m_performedSearches.clear();
    m_allResults.clear();
    m_searchResults.clear();
    m_tableView->setRowCount(0);
    updateOkButton();
    updateFilter();
}

void VLSearchViewController::updateOkButton()
{
    m_okButton->setEnabled(m_tableView->currentRow() >= 0 && !m_tableView->selectedItems().isEmpty());
}

void VLSearchViewController::ok()
{
    const int row = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    if (!m_delegate || row < 0 || row >= int(m_searchResults.size()))
        return;
    const VLMetadataSearchResultPtr candidate = m_searchResults.at(row);
    bool changed = false;
    for (const std::shared_ptr<VLVideo> &video : m_delegate->selectedVideos()) {
        // A video that is being looked up or converted keeps its record.
        if (!VLEditorSupport::canEditVideo(video))
            continue;
        const std::shared_ptr<VLMetaData> current = video->metaData();
        auto record = std::make_shared<VLMetaData>();
        record->mergeMetaData(*candidate);
        // What belongs to the file, not to the title, stays the video's own.
        if (m_videoKind == VLVideoKindTVShow) {
            record->setSeasonNumber(current->seasonNumber());
            record->setEpisodeNumber(current->episodeNumber());
        }
        record->setArtworkType(current->artworkType());
        record->setHd(current->hd());
        record->setPurchaseDate(current->purchaseDate());
        record->setCreationDate(current->creationDate());
        record->setEncodedBy(current->encodedBy());
        record->setEncodingTool(current->encodingTool());
        current->addEntriesFromMetaData(*record);
        changed = true;
    }
    if (changed) {
        m_delegate->updateUI();
        m_delegate->updateMetadata();
    }
}
