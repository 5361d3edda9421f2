#pragma once

#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"
#include "ui/editors/search/VLSearchPopover.h"

#include <QList>
#include <QPointer>

class VLPopUpButton;
class VLTracksViewController;

// The subtitle search: searches the subtitle service by text and language
// (the record's series with " SxxEyy", or its name, at first), lists the
// results of the search that answered last, and on OK downloads the chosen
// subtitle and attaches it to the tracks editor's video as a new subtitle
// track, then closes. Searches typed while others run join them and the list
// is refreshed once; a search started during a download shows its results
// only with a later refresh. A failed download leaves the popover open and
// idle. Callbacks hop to the main thread and are dropped once the popover has
// closed; the video is checked again before anything is attached. Main
// thread only.
class VLSubtitleSearchViewController : public VLSearchPopover {
    Q_OBJECT
public:
    explicit VLSubtitleSearchViewController(VLTracksViewController *delegate, QWidget *parent = nullptr);

    bool isFetchingResults() const { return m_running > 0 || m_downloading; }
    QList<VLOpenSubtitlesSubtitleInfo> searchResults() const { return m_searchResults; }
    VLPopUpButton *searchLanguage() const { return m_searchLanguage; }

    // The text for a record: the series name and " S%02lluE%02llu" for a TV
    // show (the numbers only when both are set), else the name.
    static QString initialText(const QString &name, qint64 videoKind, const QString &show, quint64 season,
                               quint64 episode);

    void updateFilter() override;
    // Downloads the selected subtitle and attaches it to the video.
    void ok() override;

signals:
    void fetchingResultsChanged(bool fetching);

private:
    // No results: the search failed, with `failure` as its text ("" when cancelled).
    void searchEnded(const std::optional<QList<VLOpenSubtitlesSubtitleInfo>> &results, const QString &failure = {});
    void downloadFailed();
    void refresh();
    void setBusy(bool wasFetching);
    bool canChoose(int row) const override;

    QPointer<VLTracksViewController> m_delegate;
    int m_running = 0;
    bool m_refreshPending = false;
    bool m_downloading = false;
    QList<VLOpenSubtitlesSubtitleInfo> m_results;
    QString m_failure;
    QList<VLOpenSubtitlesSubtitleInfo> m_searchResults;
    VLPopUpButton *m_searchLanguage = nullptr;
};
