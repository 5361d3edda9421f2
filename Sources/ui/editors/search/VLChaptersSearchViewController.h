#pragma once

#include "services/chapterdb/VLChapterInfo.h"
#include "ui/editors/search/VLPopover.h"

#include <QList>
#include <QPointer>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class VLChaptersViewController;

// The chapter search: finds chapter names in the chapter database by a
// title (the series of a TV show, else the name), completes sets that come
// without chapters by fetching them, and on OK replaces the video's chapter
// list by the chosen set. Searches typed while others run join them: the list
// is refreshed once, when the last has ended, with the answer that came last.
// A failed search keeps the previous list. Callbacks hop to the main thread
// and are dropped once the popover has closed. Main thread only.
class VLChaptersSearchViewController : public VLPopover {
    Q_OBJECT
public:
    explicit VLChaptersSearchViewController(VLChaptersViewController *delegate, QWidget *parent = nullptr);

    bool isFetchingResults() const { return m_running > 0; }
    // The rows of the table, in their order.
    QList<VLChapterInfo> searchResults() const { return m_searchResults; }
    QLineEdit *searchTerm() const { return m_searchTerm; }
    QTableWidget *tableView() const { return m_tableView; }
    QPushButton *okButton() const { return m_okButton; }

    void updateFilter();
    // Replaces the chapters of the editor's video by the selected set and closes.
    void ok();

signals:
    void fetchingResultsChanged(bool fetching);

private:
    void performSearch(const QString &text);
    void searchEnded(const std::optional<QList<VLChapterInfo>> &results);
    void refresh();
    void updateOkButton();

    QPointer<VLChaptersViewController> m_delegate;
    int m_running = 0;
    QList<VLChapterInfo> m_results;
    QList<VLChapterInfo> m_searchResults;
    QLineEdit *m_searchTerm;
    QProgressBar *m_progress;
    QTableWidget *m_tableView;
    QPushButton *m_okButton;
    QPushButton *m_cancelButton;
};
