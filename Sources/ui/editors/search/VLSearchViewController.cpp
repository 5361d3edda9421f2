/*
 * Looks up metadata by title and writes the chosen candidate into the selected videos.
 * updateFilter turns the text into terms, performSearch runs each new term on a pool thread, and
 * its answer returns to the main thread to be added to m_allResults. m_running counts the calls
 * and terms under way; when searchEnded brings it to zero, refresh ranks what was collected and
 * fills the table. ok then merges the selected row into the records and informs the delegate.
 * Workers get copies of their input and leave the members alone.
 */
#include "ui/editors/search/VLSearchViewController.h"

#include "base/platform/VLUserDefaults.h"
#include "base/text/VLTitleSimilarity.h"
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
#include <QLineEdit>
#include <QThreadPool>

#include <algorithm>

namespace {

// Asked once, by the constructor, so a changed database setting takes effect in the next popover
// opened.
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
    : VLSearchPopover(tr("Search Metadata"), {tr("Title"), tr("Year")}, parent), m_delegate(delegate),
      m_videoKind(videoKind), m_source(sourceForKind(videoKind))
{
    setObjectName(QStringLiteral("VLSearchView"));
    searchTerm()->setPlaceholderText(tr("Title"));
    m_searchLanguage = addLanguageControls(new VLMetadataLanguagesMenu);

    // Opening: the record's language and its title (the series for a TV show).
    const std::shared_ptr<VLMetaData> record = delegate ? delegate->metaData() : nullptr;
    if (record) {
        m_searchLanguage->setObjectValue(record->languageCode());
        const QString text = videoKind == VLVideoKindTVShow ? record->show() : record->name();
        if (!text.isEmpty())
            searchTerm()->setText(text);
    }
    // Comes last because the first search reads the language and the text set above.
    updateFilter();
}

VLSearchViewController::~VLSearchViewController() = default;

void VLSearchViewController::setFetchingResults(bool fetching)
{
    // Overlapping searches thus give one signal when the first starts and one when the last has
    // ended.
    if (m_isFetchingResults == fetching)
        return;
    m_isFetchingResults = fetching;
    showProgress(fetching);
    emit fetchingResultsChanged(fetching);
}

void VLSearchViewController::updateFilter()
{
    const QString text = searchTerm()->text();
    const QVariant language = m_searchLanguage->selectedObject();
    // Leaves before anything is counted, so without a chosen language the table stays as it is.
    if (!language.isValid() || VLMenu::isNullObject(language))
        return;
    // Searches that overlap are joined: the list is refreshed once, when the
    // last of them has ended.
    ++m_running;
    setFetchingResults(true);
    // Only this source gets the phrase split into several terms; the others search the text as
    // typed.
    const QStringList terms = dynamic_cast<VLTheTVDBMetadataSource *>(m_source.get())
                                  ? VLMetadataSearchSource::searchTermsForPhrase(text)
                                  : QStringList{text};
    for (const QString &term : terms)
        performSearch(term, language.toString());
    // Ends the count taken for the call itself, so the list is ranked against the new text even
    // when no term needed a search. With three terms, one of them already searched, m_running
    // rises to 3 (the call and two searches) and falls to 0 after this queued call and two
    // answers.
    QMetaObject::invokeMethod(this, &VLSearchViewController::searchEnded, Qt::QueuedConnection);
}

void VLSearchViewController::performSearch(const QString &term, const QString &language)
{
    if (term.trimmed().isEmpty() || m_performedSearches.contains(searchKey(term, language)))
        return;
    // Balanced by the searchEnded call in the answer. A return placed after this line would keep
    // the count above zero and the progress bar showing.
    ++m_running;
    const bool adult = VLUserDefaults::standardUserDefaults()->boolForKey(QLatin1String(VLIncludeAdultContent));
    QPointer<VLSearchViewController> self(this);
    // The worker's share keeps the source alive when the popover closes during the search.
    const std::shared_ptr<VLMetadataSearchSource> source = m_source;
    QThreadPool::globalInstance()->start([self, source, term, language, adult] {
        const QList<VLMetadataSearchResultPtr> results = source->search(term, language, QDate(), adult);
        // The call names no search, so it is made on the same thread straight after the one it
        // asks about.
        const QString failure = VLMetadataSearchSource::lastSearchFailure();
        // Posted to qApp rather than to the popover, which may be destroyed on the main thread
        // while the worker runs; self is tested only once back there.
        QMetaObject::invokeMethod(qApp, [self, term, language, results, failure] {
            // A closed popover drops what its searches found.
            if (!self)
                return;
            // A search that failed and found nothing is tried again with the next Return.
            if (failure.isEmpty() || !results.isEmpty())
                self->m_performedSearches.insert(searchKey(term, language));
            else
                self->m_failure = failure;
            for (const VLMetadataSearchResultPtr &result : results) {
                // Several terms can find the same entry. The one found first stays and later
                // equals are dropped.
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
    // The text as it stands now, not the one searched: results of earlier terms stay in the list
    // and are ranked anew.
    const QString text = searchTerm()->text();
    QList<VLMetadataSearchResultPtr> rows;
    for (const VLMetadataSearchResultPtr &result : std::as_const(m_allResults)) {
        if (!result->title().isEmpty())
            result->setSimilarity(similarityToString(text, result->title()));
        // A copy of another type casts to null and gets no row.
        if (auto copy = std::dynamic_pointer_cast<VLMetadataSearchResult>(result->copy()))
            rows.append(copy);
    }
    // Two equally similar results titled Beta and Alpha come out as Alpha, Beta; if the titles
    // compare equal too, they keep the order in which they were found.
    std::stable_sort(rows.begin(), rows.end(), [](const VLMetadataSearchResultPtr &a, const VLMetadataSearchResultPtr &b) {
        if (a->similarity() != b->similarity())
            return a->similarity() > b->similarity();
        return a->title().localeAwareCompare(b->title()) < 0;
    });
    // Table row n shows entry n of this list, and ok relies on that, so both are replaced
    // together.
    m_searchResults = rows;
    QList<QStringList> texts;
    for (const VLMetadataSearchResultPtr &result : std::as_const(rows)) {
        const QDateTime released = result->releaseDate();
        texts.append({result->title(), released.isValid() ? QString::number(released.date().year()) : QString()});
    }
    setRows(texts);
    // Nothing found because a search could not run: say why.
    showFailure(rows.isEmpty() ? m_failure : QString());
    m_failure.clear();
    // Sent last, so that a receiver of the signal finds the new rows in place.
    setFetchingResults(false);
}

void VLSearchViewController::clearResults()
{
    // m_running is not reset here: searches still under way will each lower it when they end, and
    // their results join the new list.
    m_performedSearches.clear();
    m_allResults.clear();
    m_searchResults.clear();
    m_failure.clear();
    // Empties the table at once, as updateFilter may return without a refresh when no language is
    // chosen.
    setRows({});
    updateFilter();
}

void VLSearchViewController::ok()
{
    const int row = selectedRow();
    // The popover stays open after a choice, so another candidate can be taken afterwards.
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
        // Merged before the setters below, which then overwrite what the candidate brought. An
        // episode recorded as season 2, episode 5 keeps these numbers whatever the candidate
        // holds.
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
        // Changes the video's existing record in place instead of exchanging it, so others that
        // hold the same record see the new entries.
        current->addEntriesFromMetaData(*record);
        changed = true;
    }
    // One update serves all changed videos; if every one was skipped, the delegate is not called.
    if (changed) {
        m_delegate->updateUI();
        m_delegate->updateMetadata();
    }
}
