#pragma once

#include "services/chapterdb/VLChapterInfo.h"
#include "ui/editors/search/VLSearchPopover.h"

#include <QList>
#include <QPointer>

class VLChaptersViewController;

// The chapter search: finds chapter names in the chapter database by a
// title (the series of a TV show, else the name), completes sets that come
// without chapters by fetching them, and on OK replaces the video's chapter
// list by the chosen set. Searches typed while others run join them: the list
// is refreshed once, when the last has ended, with the answer that came last.
// A failed search keeps the previous list. Callbacks hop to the main thread
// and are dropped once the popover has closed. Main thread only.
class VLChaptersSearchViewController : public VLSearchPopover {
    Q_OBJECT
public:
    explicit VLChaptersSearchViewController(VLChaptersViewController *delegate, QWidget *parent = nullptr);

    bool isFetchingResults() const { return m_running > 0; }
    // The searches started and not answered yet.
    int runningSearches() const { return m_running; }
    // The rows of the table, in their order.
    QList<VLChapterInfo> searchResults() const { return m_searchResults; }

    void updateFilter() override;
    // Replaces the chapters of the editor's video by the selected set and closes.
    void ok() override;

signals:
    void fetchingResultsChanged(bool fetching);

private:
    void performSearch(const QString &text);
    // No results: the search failed, with `failure` as its text ("" when cancelled).
    void searchEnded(const std::optional<QList<VLChapterInfo>> &results, const QString &failure = {});
    void refresh();
    // A set without chapters would only empty the list.
    bool canChoose(int row) const override;

    QPointer<VLChaptersViewController> m_delegate;
    int m_running = 0;
    QList<VLChapterInfo> m_results;
    QList<VLChapterInfo> m_searchResults;
    QString m_failure;
};
