/*
 * Searches chapter sets by title, lists them by confirmations and gives the chosen one to the
 * chapters editor. updateFilter() starts a search, performSearch() asks the service and fetches
 * the chapters of sets that came without them, and searchEnded() takes the answer on the main
 * thread. m_running counts searches under way, so the progress display and the list change only
 * around a whole run of overlapping searches. Each search must therefore reach searchEnded() once
 * while the popover lives.
 */
#include "ui/editors/search/VLChaptersSearchViewController.h"

#include "core/video/VLVideo.h"
#include "services/chapterdb/VLChapterDbClient.h"
#include "ui/editors/chapters/VLChaptersViewController.h"

#include "VLLogger.h"

#include <VLMedia/VLMetaData.h>

#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <mutex>

namespace {

// One search's sets while the sets without chapters are fetched: the last
// fetch to answer hands the list on.
struct PendingSets {
    // Guards both fields below, as the fetch callbacks may answer on different threads.
    std::mutex lock;
    QList<VLChapterInfo> sets;
    int remaining = 0;
};

} // namespace

VLChaptersSearchViewController::VLChaptersSearchViewController(VLChaptersViewController *delegate, QWidget *parent)
    : VLSearchPopover(tr("Search Chapters"), {tr("Title"), tr("Chapters"), tr("Confirmations")}, parent),
      m_delegate(delegate)
{
    setObjectName(QStringLiteral("VLChaptersSearchView"));
    searchTerm()->setPlaceholderText(tr("Title"));
    const std::shared_ptr<VLVideo> video = delegate ? delegate->video() : nullptr;
    if (const std::shared_ptr<VLMetaData> record = video ? video->metaData() : nullptr) {
        // A TV show is searched by its show's name, anything else by its own name; without either
        // the term stays empty.
        const QString text = record->videoKind() == VLVideoKindTVShow ? record->show() : record->name();
        if (!text.isEmpty())
            searchTerm()->setText(text);
    }
    updateFilter();
}

void VLChaptersSearchViewController::updateFilter()
{
    // Only the first of overlapping searches turns the progress on: a second one takes the count
    // from 1 to 2, and the list waits until both have ended.
    if (m_running++ == 0) {
        showProgress(true);
        emit fetchingResultsChanged(true);
    }
    performSearch(searchTerm()->text());
}

void VLChaptersSearchViewController::performSearch(const QString &text)
{
    QPointer<VLChaptersSearchViewController> self(this);
    // Every answer comes back to the main thread, to a popover still open.
    const auto finish = [self](const std::optional<QList<VLChapterInfo>> &results, const QString &failure) {
        // Posted to the application object rather than to the popover, which may be gone by then;
        // self is tested only once on the main thread.
        QMetaObject::invokeMethod(qApp, [self, results, failure] {
            if (self)
                self->searchEnded(results, failure);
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
                // A set without an id cannot be fetched, so it stays in the list as it is.
                if (found.at(index).chapters.empty() && found.at(index).chapterSetId)
                    incomplete.append(index);
            }
            if (incomplete.isEmpty()) {
                finish(found, QString());
                return;
            }
            // The full count is set before the first fetch starts. With three fetches, one that
            // answers at once leaves 2 and cannot end the search early.
            pending->remaining = int(incomplete.size());
            // Counted down by the fetches' own callbacks: nothing waits here.
            const auto countDown = [pending, finish] {
                std::unique_lock lock(pending->lock);
                if (--pending->remaining > 0)
                    return;
                // Copied under the lock, then released, so that finish() runs without holding it.
                const QList<VLChapterInfo> sets = pending->sets;
                lock.unlock();
                finish(sets, QString());
            };
            for (const int index : std::as_const(incomplete)) {
                client->chapterInfoById(
                    *found.at(index).chapterSetId,
                    [pending, index, countDown](const VLChapterInfo &complete) {
                        {
                            std::lock_guard lock(pending->lock);
                            // Written back at its old index, so the service's order holds
                            // whichever fetch answers first.
                            pending->sets[index] = complete;
                        }
                        countDown();
                    },
                    [countDown](const VLServiceError &error) {
                        VLLogWarning(QStringLiteral("Failed to fetch chapter info by id: %1").arg(error.description()));
                        // A failed fetch counts too, or the search would never end; its set keeps
                        // its empty chapters.
                        countDown();
                    });
            }
        },
        [finish](const VLServiceError &error) {
            VLLogWarning(QStringLiteral("Chapter search failed: %1").arg(error.description()));
            // No value means failure, unlike an empty list, which means nothing was found. A
            // cancelled search passes no text, so no message comes of it.
            finish(std::nullopt, error.isCancelled() ? QString() : error.userDescription(QStringLiteral("ChapterDb")));
        });
}

void VLChaptersSearchViewController::searchEnded(const std::optional<QList<VLChapterInfo>> &results,
                                                 const QString &failure)
{
    // A failed search leaves the earlier results in place.
    if (results)
        m_results = *results;
    else if (!failure.isEmpty())
        m_failure = failure;
    if (--m_running > 0)
        return;
    m_running = 0;
    refresh();
    showProgress(false);
    emit fetchingResultsChanged(false);
}

void VLChaptersSearchViewController::refresh()
{
    QList<VLChapterInfo> rows = m_results;
    // Stable, so sets with equal confirmations keep the service's order: counts 3, 7, 3 become 7,
    // then the two 3s as they came.
    std::stable_sort(rows.begin(), rows.end(), [](const VLChapterInfo &a, const VLChapterInfo &b) {
        return a.confirmations > b.confirmations;
    });
    // Kept in the order of the shown rows, because canChoose() and ok() use the row number as an
    // index here.
    m_searchResults = rows;
    QList<QStringList> texts;
    QStringList descriptions;
    for (const VLChapterInfo &info : std::as_const(rows)) {
        texts.append({info.title, QString::number(info.chapters.size()), QString::number(info.confirmations)});
        descriptions.append(info.displayDescription());
    }
    setRows(texts, descriptions);
    // Nothing found because the search could not run: say why.
    showFailure(texts.isEmpty() ? m_failure : QString());
    // Cleared after each refresh, so an old failure is not shown for a later search that finds
    // nothing.
    m_failure.clear();
}

bool VLChaptersSearchViewController::canChoose(int row) const
{
    // A set without chapters is listed but cannot be chosen.
    return row < int(m_searchResults.size()) && !m_searchResults.at(row).chapters.empty();
}

void VLChaptersSearchViewController::ok()
{
    const int row = selectedRow();
    if (!m_delegate || row < 0 || row >= int(m_searchResults.size()))
        return;
    // The popover stays open when the editor does not take the chapters.
    if (m_delegate->replaceChapters(m_searchResults.at(row).chapterTrack()))
        close();
}
