#pragma once

#include "services/search/VLMetadataSearchResult.h"
#include "ui/editors/search/VLSearchPopover.h"

#include <QPointer>
#include <QSet>

#include <memory>

class VLMetaDataViewController;
class VLMetadataSearchSource;
class VLPopUpButton;

// The metadata search: looks a video up by hand in the database of its kind
// (the music-video database for kind 6, the TV-series database or the TV part
// of the movie database for kind 10 as the settings say, else the movie
// database), in the chosen language. Searches run on worker threads; results
// accumulate over every term searched in the popover and are ranked against
// the current text (best similarity first, then by title). OK writes the
// chosen candidate into every selected video, keeping what belongs to each
// file, and starts their lookups. Closing never waits for a search: results
// of a closed popover are dropped. Main thread only.
class VLSearchViewController : public VLSearchPopover {
    Q_OBJECT
public:
    VLSearchViewController(VLMetaDataViewController *delegate, qint64 videoKind, QWidget *parent = nullptr);
    ~VLSearchViewController() override;

    qint64 videoKind() const { return m_videoKind; }
    bool isFetchingResults() const { return m_isFetchingResults; }
    const std::shared_ptr<VLMetadataSearchSource> &source() const { return m_source; }
    // The rows of the table, in their order.
    QList<VLMetadataSearchResultPtr> searchResults() const { return m_searchResults; }
    VLPopUpButton *searchLanguage() const { return m_searchLanguage; }

    // Searches the field's text in the chosen language (terms already
    // searched in that language are not searched again).
    void updateFilter() override;
    // Forgets every search and result, then searches again.
    void clearResults() override;
    // Writes the selected candidate into every selected video.
    void ok() override;

signals:
    void fetchingResultsChanged(bool fetching);

private:
    void performSearch(const QString &term, const QString &language);
    void searchEnded();
    void refresh();
    void setFetchingResults(bool fetching);

    QPointer<VLMetaDataViewController> m_delegate;
    qint64 m_videoKind;
    std::shared_ptr<VLMetadataSearchSource> m_source;
    bool m_isFetchingResults = false;
    // Calls and term searches still running; the list is refreshed when the
    // last one ends.
    int m_running = 0;
    QSet<QString> m_performedSearches;
    // The text of a failed search since the results were last cleared.
    QString m_failure;
    QList<VLMetadataSearchResultPtr> m_allResults;
    QList<VLMetadataSearchResultPtr> m_searchResults;
    VLPopUpButton *m_searchLanguage = nullptr;
};
