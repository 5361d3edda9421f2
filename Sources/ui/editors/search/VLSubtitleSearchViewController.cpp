/*
 * Searches subtitles by text and language, downloads the chosen one and attaches its tracks to the
 * video's job. A search runs from updateFilter through the client to searchEnded, which keeps the
 * latest answer and calls refresh once the overlapping searches are over. A download runs from ok
 * through the client to the reading of the file, and ends in close or downloadFailed. Client
 * callbacks hop to the main thread before they touch the popover. Methods that change m_running or
 * m_downloading note isFetchingResults first and hand it to setBusy.
 */
#include "ui/editors/search/VLSubtitleSearchViewController.h"

#include "core/video/VLVideo.h"
#include "services/opensubtitles/VLOpenSubtitlesClient.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/tracks/VLTracksViewController.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLSubtitleLanguagesMenu.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>

VLSubtitleSearchViewController::VLSubtitleSearchViewController(VLTracksViewController *delegate, QWidget *parent)
    : VLSearchPopover(tr("Search Subtitles"), {tr("File"), tr("Language"), tr("Format"), tr("Downloads")}, parent),
      m_delegate(delegate)
{
    setObjectName(QStringLiteral("VLSubtitleSearchViewController"));
    m_searchLanguage = addLanguageControls(new VLSubtitleLanguagesMenu);

    const std::shared_ptr<VLVideo> video = delegate ? delegate->video() : nullptr;
    if (const std::shared_ptr<VLMetaData> record = video ? video->metaData() : nullptr) {
        m_searchLanguage->setObjectValue(record->languageCode());
        searchTerm()->setText(initialText(record->name(), record->videoKind(), record->show(), record->seasonNumber(),
                                          record->episodeNumber()));
    }
    // Runs even without a video or record; the field is then empty and the language is the
    // pop-up's own.
    updateFilter();
}

QString VLSubtitleSearchViewController::initialText(const QString &name, qint64 videoKind, const QString &show,
                                                    quint64 season, quint64 episode)
{
    if (videoKind != VLVideoKindTVShow)
        return name;
    // The episode's name is not used in place of a missing series.
    if (show.isEmpty())
        return QString();
    // Zero counts as not set: half a number would not name an episode, so the series alone is
    // searched.
    if (season == 0 || episode == 0)
        return show;
    // Two digits are a minimum, not a limit: season 1, episode 5 ends in S01E05, and season 12,
    // episode 103 in S12E103.
    return QStringLiteral("%1 S%2E%3").arg(show).arg(season, 2, 10, QLatin1Char('0')).arg(episode, 2, 10, QLatin1Char('0'));
}

void VLSubtitleSearchViewController::setBusy(bool wasFetching)
{
    const bool fetching = isFetchingResults();
    showProgress(fetching);
    // The signal marks changes only. A second search that joins a running one finds both values
    // true and sends nothing.
    if (fetching != wasFetching)
        emit fetchingResultsChanged(fetching);
}

void VLSubtitleSearchViewController::updateFilter()
{
    const QString text = searchTerm()->text();
    const QVariant language = m_searchLanguage->selectedObject();
    const bool wasFetching = isFetchingResults();
    // A search that starts while nothing runs refreshes the list when the
    // last overlapping search has ended; one that joins running work does not.
    if (!wasFetching)
        m_refreshPending = true;
    // Raised before the client is called: a callback arriving on the main thread would run
    // searchEnded at once, and that lowers the count.
    ++m_running;
    setBusy(wasFetching);

    QPointer<VLSubtitleSearchViewController> self(this);
    // Each search has to reach this once, by success or by error, or m_running would not return to
    // zero.
    const auto finish = [self](const std::optional<QList<VLOpenSubtitlesSubtitleInfo>> &results,
                               const QString &failure) {
        QMetaObject::invokeMethod(qApp, [self, results, failure] {
            if (self)
                self->searchEnded(results, failure);
        });
    };
    // Without a chosen language the search still runs, with an empty code.
    const QString code = language.isValid() && !VLMenu::isNullObject(language) ? language.toString() : QString();
    VLOpenSubtitlesClient::sharedClient()->searchSubtitlesQuery(
        code, text,
        [finish](const QList<VLOpenSubtitlesSubtitleInfo> &found) {
            QStringList names;
            for (const VLOpenSubtitlesSubtitleInfo &info : found)
                names.append(info.subFileName);
            VLLogVerbose(QStringLiteral("%1").arg(names.join(QStringLiteral(", "))));
            finish(found, QString());
        },
        [finish](const VLError &error) {
            VLLogWarning(QStringLiteral("Subtitle search failed: %1").arg(error.localizedDescription()));
            // A cancelled search passes an empty text, which searchEnded does not store, so no
            // message appears for it.
            const bool cancelled = error.domain() == QLatin1String(VLCocoaErrorDomain) && error.code() == VLUserCancelledError;
            finish(std::nullopt, cancelled ? QString() : error.localizedDescription());
        });
}

void VLSubtitleSearchViewController::searchEnded(const std::optional<QList<VLOpenSubtitlesSubtitleInfo>> &results,
                                                 const QString &failure)
{
    const bool wasFetching = isFetchingResults();
    // A later answer replaces an earlier one instead of adding to it, and a failed search leaves
    // the previous results.
    if (results)
        m_results = *results;
    else if (!failure.isEmpty())
        m_failure = failure;
    // With two overlapping searches, the first answer takes the count from 2 to 1 and is only
    // stored; the second takes it to 0 and goes on to the refresh.
    if (--m_running > 0)
        return;
    m_running = 0;
    if (m_refreshPending) {
        m_refreshPending = false;
        refresh();
    }
    // After the refresh, so that a receiver of the signal finds the new rows.
    setBusy(wasFetching);
}

void VLSubtitleSearchViewController::refresh()
{
    // Set before setRows, which asks canChoose through updateOkButton, and canChoose reads the
    // size of this list.
    m_searchResults = m_results;
    QList<QStringList> texts;
    QStringList movies;
    for (const VLOpenSubtitlesSubtitleInfo &info : std::as_const(m_searchResults)) {
        // The release name stands in for a missing file name, so that the row can still be
        // recognised.
        texts.append({info.subFileName.isEmpty() ? info.movieReleaseName : info.subFileName, info.languageName,
                      info.subFormat, info.subDownloadCounts});
        // One entry for each row, even an empty one, because setRows matches tool tips to rows by
        // position.
        movies.append(info.movieName);
    }
    setRows(texts, movies);
    // Nothing found because the search could not run: say why.
    showFailure(texts.isEmpty() ? m_failure : QString());
    // Forgotten whether shown or not, so that an old failure does not turn up under a later
    // search.
    m_failure.clear();
}

bool VLSubtitleSearchViewController::canChoose(int row) const
{
    // One download at a time: while it runs no row can be chosen, which keeps OK disabled.
    return row < int(m_searchResults.size()) && !m_downloading;
}

void VLSubtitleSearchViewController::ok()
{
    const int row = selectedRow();
    const std::shared_ptr<VLVideo> video = m_delegate ? m_delegate->video() : nullptr;
    // Repeats the tests of canChoose because a double click arrives here even while OK is
    // disabled. The job is asked only after canEditVideo has accepted the video.
    if (row < 0 || row >= int(m_searchResults.size()) || m_downloading || !VLEditorSupport::canEditVideo(video)
        || !video->job()->canAttachSubtitles())
        return;
    const bool wasFetching = isFetchingResults();
    m_downloading = true;
    setBusy(wasFetching);
    updateOkButton();

    QPointer<VLSubtitleSearchViewController> self(this);
    // The download must not keep a video alive that has been removed meanwhile.
    const std::weak_ptr<VLVideo> weakVideo = video;
    VLOpenSubtitlesClient::sharedClient()->downloadSubtitles(
        m_searchResults.at(row),
        [self, weakVideo](const QUrl &file) {
            // Read here, off the main thread: the cache may lie on a drive
            // that does not answer.
            QList<VLJob::RefusedFile> refused;
            const QList<std::shared_ptr<VLMovie>> read = VLJob::readSubtitleFiles({file}, &refused);
            for (const VLJob::RefusedFile &unread : std::as_const(refused))
                VLLogError(QStringLiteral("The downloaded subtitle file %1 cannot be read: %2")
                               .arg(unread.url.toLocalFile(), unread.reason));
            // Only one file was passed in, so a single refusal means that nothing could be read;
            // it travels along as failed.
            QMetaObject::invokeMethod(qApp, [self, weakVideo, read, failed = !refused.isEmpty()] {
                // The video may have gone or started processing meanwhile.
                const std::shared_ptr<VLVideo> target = weakVideo.lock();
                if (target && VLEditorSupport::canEditVideo(target) && target->job()->canAttachSubtitles()) {
                    target->job()->attachSubtitleTracks(read);
                } else if (target && !read.isEmpty()) {
                    // Too late for the output: told, not dropped in silence.
                    VLUserPrompt::shared()->presentError(
                        tr("The downloaded subtitles were not added: \u201c%1\u201d cannot be changed now: %2")
                            .arg(QFileInfo(target->fileURL().toLocalFile()).fileName(), target->changeRefusal()));
                }
                // Tested only after the tracks were attached: closing the popover during the
                // download does not lose the subtitles.
                if (!self)
                    return;
                // An unreadable file leaves the popover open for another choice. Otherwise it
                // closes, also when the video could no longer take the tracks; m_downloading needs
                // no reset then, as closing deletes the popover.
                if (failed)
                    self->downloadFailed();
                else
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
    // Cleared before updateOkButton, which reads it through canChoose. Rows and selection are
    // untouched, so OK becomes available again for a row still selected.
    m_downloading = false;
    setBusy(wasFetching);
    updateOkButton();
}
