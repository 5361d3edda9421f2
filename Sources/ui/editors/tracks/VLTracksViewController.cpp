/*
 * Shows the tracks of the selected videos as an outline and writes edits back to them. updateUI
 * takes the hub's selection, caches what may be edited, lists the groups and reloads the outline,
 * which then asks the outline... methods for titles, controls and values. Rows are plain strings
 * such as "T_2_language", whose number is a position in the job's track list or in m_downloads, so
 * they hold until the next updateUI. A control's edit goes through setOptimize, setUse64BitData or
 * setTrackValue, which test the cached flags again before they write. Track and download groups
 * exist while exactly one video is selected; the General group works on the whole selection.
 */
#include "ui/editors/tracks/VLTracksViewController.h"

#include "base/platform/VLOperation.h"
#include "base/vocabulary/VLVocabularies.h"
#include "core/video/VLSubtitleSourceOperation.h"
#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLElidedLabel.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLTrackLanguagesMenu.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/metadata/VLSubtitleTextDetector.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/ucnv.h>

#include <algorithm>

namespace {

// The outline's own spacer item as a QString, so the key lists below can hold it and outlineItems
// can pass it on without an index prefix.
const QString TracksSpacer = QString::fromLatin1(VLOutlineView::SpacerItem);
// The first group's item, not its shown text, which outlineGroupTitle translates. It starts with
// neither "T_" nor "S_", so both parse methods refuse it.
const QString General = QStringLiteral("General");
// The property of a header's remove button naming what it removes.
constexpr const char *TrackProperty = "vlRemovesTrack";
// Kept apart from TrackProperty because both count from 0: track 0 and download 0 can each have a
// button at the same time.
constexpr const char *DownloadProperty = "vlRemovesDownload";

// An empty pointer gives false, here and in isSubtitle, since casting it yields an empty pointer
// again.
bool isAudio(const std::shared_ptr<VLTrack> &track) { return std::dynamic_pointer_cast<VLAudioTrack>(track) != nullptr; }

bool isSubtitle(const std::shared_ptr<VLTrack> &track)
{
    return std::dynamic_pointer_cast<VLSubtitleTrack>(track) != nullptr;
}

// The keys whose value is another track of the same job. Their menus carry that track's QObject
// pointer, which trackForObject turns back into a shared pointer.
bool isReferenceKey(const QString &key)
{
    return key == QLatin1String("fallback_track") || key == QLatin1String("subtitle_track")
           || key == QLatin1String("forced_track");
}

// Decides both that a row gets a pop-up and that it is 28 high instead of 24. A key added here
// also needs a menu in makePopUp, a value in outlineReloadValue and a branch in setTrackValue.
bool isPopUpKey(const QString &key)
{
    return isReferenceKey(key) || key == QLatin1String("language") || key == QLatin1String("profile")
           || key == QLatin1String("level") || key == QLatin1String("encoding") || key == QLatin1String("forcedFlag");
}

// The text encodings the subtitle reader can decode, by the numbers stored
// in subtitle tracks (and so in archives and rules): they never change.
const uint64_t TextEncodings[] = {
    1,          3,          4,          5,          8,          9,          10,         11,         12,
    13,         14,         15,         21,         30,         0x80000007, 0x8000001D, 0x80000203, 0x80000204,
    0x80000205, 0x80000206, 0x80000207, 0x80000208, 0x80000209, 0x8000020A, 0x8000020B, 0x8000020D, 0x8000020F,
    0x80000412, 0x80000413, 0x8000041B, 0x8000041D, 0x80000422, 0x80000505, 0x80000506, 0x80000507, 0x80000508,
    0x80000632, 0x80000930, 0x80000931, 0x80000940, 0x80000A02, 0x80000A03, 0x80000A07, 0x80000A08, 0x8c000100,
    0x90000100, 0x94000100, 0x98000100, 0x9c000100,
};

// The first numbers of the encoding families (Mac, ISO, DOS and Windows,
// East Asian, Unicode forms): a separator goes before each.
const uint64_t EncodingFamilyStarts[] = {0x80000001, 0x80000203, 0x80000400, 0x80000628, 0x84000100};

// Asks ICU for the converter's name in the interface language. Where ICU has no converter or no
// name for it, the charset's own name is shown, so a menu entry keeps some text.
QString encodingName(uint64_t encoding)
{
    const QString charset = VLSubtitleTextDetector::charsetForEncoding(encoding);
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(charset.toLatin1().constData(), &status);
    if (U_FAILURE(status) || !converter)
        return charset;
    UChar name[128] = {};
    // Opening can leave a warning in the status even when it succeeds; it is reset so that the
    // next test speaks of the name alone.
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_getDisplayName(converter, VLVocabularies::interfaceLocale().name().toLatin1().constData(), name, 128, &status);
    // Closed before the result is tested, so that both ways out below have released the converter.
    ucnv_close(converter);
    if (U_FAILURE(status) || length <= 0)
        return charset;
    // A name longer than the buffer is reported as a failure and has left above. One of exactly
    // 128 units fits without its terminator and gives just a warning, so 127 is the most that is
    // taken.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(name), std::min(length, 127));
}

// A pop-up as narrow as the sidebar lets it be: the longest language or
// encoding name would otherwise widen the whole form.
VLPopUpButton *narrowPopUp()
{
    auto *popUp = new VLPopUpButton;
    popUp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popUp->setMinimumContentsLength(12);
    return popUp;
}

} // namespace

// The outline gets its delegate before the first updateUI, because reloadData needs somebody to
// ask for groups and rows. Without a hub the selection is empty: the General group is shown with
// its boxes disabled, and so are the two buttons.
VLTracksViewController::VLTracksViewController(VLSelectionHub *hub, QWidget *parent)
    : QWidget(parent), m_hub(hub), m_outlineView(new VLOutlineView(this)), m_addButton(new QToolButton(this)),
      m_searchButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("VLTracksViewController"));
    setAccessibleName(tr("Tracks"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_outlineView);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 2, 4, 4);
    m_addButton->setText(tr("Add Subtitles…"));
    m_addButton->setAccessibleName(tr("Add Subtitles..."));
    m_searchButton->setText(tr("Search Subtitles…"));
    m_searchButton->setAccessibleName(tr("Search Subtitles"));
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_searchButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(m_addButton, &QToolButton::clicked, this, &VLTracksViewController::add);
    connect(m_searchButton, &QToolButton::clicked, this, &VLTracksViewController::search);
    m_outlineView->setDelegate(this);
    autoSizeFirstColumn();
    if (m_hub) {
        // A new selection rebuilds the rows without any comparison; the connection below first
        // checks whether a rebuild is needed.
        connect(m_hub, &VLSelectionHub::selectionChanged, this, &VLTracksViewController::updateUI);
        // Rows are made anew only when the selection or what may be edited
        // changed (a busy video, a download ending, a job that started).
        connect(m_hub, &VLSelectionHub::changed, this, [this] {
            const auto videos = m_hub->selectedVideos();
            // What the rows on screen were built with, as cached by the last updateUI. The braces
            // fill the struct by position, so the order has to follow its fields.
            const Flags shown{m_optimizable, m_editable, m_largeFilePossible};
            if (videos != m_selectedVideos || flagsOf(videos) != shown) {
                updateUI();
                return;
            }
            // Options changed elsewhere (a rule, a script) show at once.
            for (const QString &item : trackDetails().value(QStringLiteral("track")))
                m_outlineView->reloadItem(item);
        });
    }
    updateUI();
}

// Runs in the destructor's body, where the members and child controls still exist, so an edit that
// ends here still finds them.
VLTracksViewController::~VLTracksViewController() { VLEditorSupport::finishEditing(this); }

// Covers the keys of every kind of track, not just those on show, so the width of the title column
// does not depend on what is selected.
QStringList VLTracksViewController::rowTitles()
{
    QStringList titles;
    for (const QStringList &keys : trackDetails()) {
        for (const QString &key : keys)
            titles.append(displayValueForKey(key));
    }
    return titles;
}

void VLTracksViewController::autoSizeFirstColumn()
{
    m_outlineView->sizeTitleColumnToFit(rowTitles(), m_outlineView->font(), TitleColumnCap);
}

void VLTracksViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The column was measured in the old font and would cut or waste space in the new one.
    if (event->type() == QEvent::FontChange)
        autoSizeFirstColumn();
}

// The static table holds the source texts and the translation is looked up at each call, so the
// first language used is not frozen into it. A key without an entry, such as "progress", comes
// back unchanged.
QString VLTracksViewController::displayValueForKey(const QString &key)
{
    static const QMap<QString, const char *> titles = {
        {QStringLiteral("optimize"), "Optimize"},
        {QStringLiteral("use64BitData"), "64-bit Data"},
        {QStringLiteral("name"), "Track Name"},
        {QStringLiteral("input"), "Input"},
        {QStringLiteral("output"), "Output"},
        {QStringLiteral("profile"), "H.264 Profile"},
        {QStringLiteral("level"), "H.264 Level"},
        {QStringLiteral("enabled"), "Enabled"},
        {QStringLiteral("language"), "Language"},
        {QStringLiteral("fallback_track"), "Fallback Track"},
        {QStringLiteral("subtitle_track"), "Subtitle Track"},
        {QStringLiteral("encoding"), "Text Encoding"},
        {QStringLiteral("forced_track"), "Forced Track"},
        {QStringLiteral("forcedFlag"), "Forced"},
    };
    const auto found = titles.constFind(key);
    return found == titles.cend() ? key : QCoreApplication::translate("VLTracksView", found.value());
}

// Maps a kind of group to its rows in display order: "track" for General, the codec number as text
// for a track, and the operation's class name for a download. A codec missing here yields an empty
// list, and its group then shows a header without rows. Each track list has to begin with a
// spacer, because outlineItems drops the first entry and puts a spacer and the name row in its
// place.
const QMap<QString, QStringList> &VLTracksViewController::trackDetails()
{
    static const QMap<QString, QStringList> details = [] {
        const QStringList video{TracksSpacer, QStringLiteral("input"), QStringLiteral("output"), TracksSpacer};
        const QStringList image{TracksSpacer, QStringLiteral("input"), TracksSpacer};
        // For the AC-3 and E-AC-3 codecs, whose tracks can name a fallback track; the AAC list
        // further down has no such row.
        const QStringList surround{TracksSpacer,
                                   QStringLiteral("input"),
                                   QStringLiteral("output"),
                                   QStringLiteral("enabled"),
                                   QStringLiteral("language"),
                                   QStringLiteral("fallback_track"),
                                   QStringLiteral("subtitle_track"),
                                   TracksSpacer};
        const QStringList text{TracksSpacer,
                               QStringLiteral("input"),
                               QStringLiteral("enabled"),
                               QStringLiteral("language"),
                               QStringLiteral("encoding"),
                               QStringLiteral("forced_track"),
                               QStringLiteral("forcedFlag"),
                               TracksSpacer};
        // The decimal text must match what outlineItems builds from codec_id(), or the lookup
        // finds nothing.
        const auto key = [](qint32 codec) { return QString::number(codec); };
        return QMap<QString, QStringList>{
            {QStringLiteral("track"), {TracksSpacer, QStringLiteral("optimize"), QStringLiteral("use64BitData"), TracksSpacer}},
            {key(CodecH264),
             {TracksSpacer, QStringLiteral("input"), QStringLiteral("output"), QStringLiteral("profile"),
              QStringLiteral("level"), TracksSpacer}},
            {key(CodecHEVC), video},
            {key(CodecProtectedVideo), image},
            {key(CodecAC3), surround},
            {key(CodecEAC3), surround},
            {key(CodecAAC),
             {TracksSpacer, QStringLiteral("input"), QStringLiteral("output"), QStringLiteral("enabled"),
              QStringLiteral("language"), QStringLiteral("subtitle_track"), TracksSpacer}},
            {key(CodecProtectedAudio),
             {TracksSpacer, QStringLiteral("input"), QStringLiteral("enabled"), QStringLiteral("language"), TracksSpacer}},
            {key(CodecTimedText), text},
            {key(CodecProtectedText), text},
            {key(CodecMJPEG), image},
            {key(CodecPNG), image},
            {key(CodecBMP), image},
            {QStringLiteral("VLSubtitleSourceOperation"),
             {TracksSpacer, QStringLiteral("progress"), QStringLiteral("language"), TracksSpacer}},
        };
    }();
    return details;
}

// With an empty key this names the group, as "T_2", otherwise a row in it, as "T_2_language".
// parseItem reads both forms back.
QString VLTracksViewController::trackItem(int index, const QString &key)
{
    return key.isEmpty() ? QStringLiteral("T_%1").arg(index) : QStringLiteral("T_%1_%2").arg(index).arg(key);
}

// The same scheme with its own prefix, since downloads are counted separately from tracks: "S_0"
// and "T_0" can stand in the outline together.
QString VLTracksViewController::downloadItem(int index, const QString &key)
{
    return key.isEmpty() ? QStringLiteral("S_%1").arg(index) : QStringLiteral("S_%1_%2").arg(index).arg(key);
}

// Takes "S_1_language" apart into 1 and "language"; "S_1" gives an empty key. An item with another
// prefix leaves both outputs untouched, which outlineTitleView relies on.
bool VLTracksViewController::parseDownloadItem(const QString &item, int *index, QString *key)
{
    if (!item.startsWith(QLatin1String("S_")))
        return false;
    bool ok = false;
    *index = item.section(QLatin1Char('_'), 1, 1).toInt(&ok);
    *key = item.section(QLatin1Char('_'), 2);
    return ok;
}

// Gives nullptr for an index outside the list and also for an operation of another class, so
// callers need one test for both.
std::shared_ptr<VLSubtitleSourceOperation> VLTracksViewController::download(int index) const
{
    return index >= 0 && index < m_downloads.size()
               ? std::dynamic_pointer_cast<VLSubtitleSourceOperation>(m_downloads.at(index))
               : nullptr;
}

// The key is all that follows the second underscore, because keys contain underscores themselves:
// "T_3_fallback_track" splits into four parts, yet gives 3 and "fallback_track". Without the "T_"
// prefix the outputs keep the caller's values.
bool VLTracksViewController::parseItem(const QString &item, int *index, QString *key)
{
    if (!item.startsWith(QLatin1String("T_")))
        return false;
    const QStringList parts = item.split(QLatin1Char('_'));
    bool ok = false;
    *index = parts.value(1).toInt(&ok);
    *key = parts.size() > 2 ? item.section(QLatin1Char('_'), 2) : QString();
    return ok;
}

// Reads the job's list at each call instead of keeping a copy, and checks the index against it, so
// an item whose track has gone gives nullptr. With no video or several selected, m_video is null
// and so is the result.
std::shared_ptr<VLTrackJob> VLTracksViewController::trackJob(int index) const
{
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    if (!job)
        return nullptr;
    const VLTrackJobList tracks = job->tracks();
    return index >= 0 && index < int(tracks.size()) ? tracks.at(index) : nullptr;
}

// Joins the flag cached by the last updateUI with a fresh question to the video and its job, as
// the video can have become busy in between. With several videos selected m_video is null and the
// answer is no.
bool VLTracksViewController::canChangeTracks() const
{
    return m_editable && m_video && VLEditorSupport::canEditVideo(m_video) && m_video->job()
           && m_video->job()->canAttachSubtitles();
}

// A flag stays on when each video of the selection allows it: one video whose job is no longer new
// turns off all three. An empty selection starts and ends with all three off. It depends on its
// argument alone, so the hub's handler can compare a new result with the cached flags.
VLTracksViewController::Flags VLTracksViewController::flagsOf(const QList<std::shared_ptr<VLVideo>> &videos)
{
    const bool any = !videos.isEmpty();
    Flags flags{any, any, any};
    for (const auto &video : videos) {
        const std::shared_ptr<VLJob> job = video->job();
        // A video without a job counts as new; its preset is then empty and the 64-bit choice
        // stays open.
        const bool isNew = !job || job->status() == VLJobStatusNew;
        const QString preset = job && job->preset() ? job->preset()->identifier() : QString();
        flags.optimizable = flags.optimizable && isNew;
        flags.editable = flags.editable && isNew && video->isEditable();
        // The two update presets close the 64-bit choice even while the job is new; optimizing and
        // track edits do not depend on the preset.
        flags.largeFilePossible = flags.largeFilePossible && isNew && preset != QLatin1String(VLPresetUpdate)
                                  && preset != QLatin1String(VLPresetUpdateRename);
    }
    return flags;
}

// Rebuilds everything from the hub's current selection. The old connections go first: otherwise a
// video that is no longer shown would still cause rebuilds, and each call would add one more
// connection to the same job.
void VLTracksViewController::updateUI()
{
    if (m_tracksConnection)
        disconnect(m_tracksConnection);
    if (m_downloadsConnection)
        disconnect(m_downloadsConnection);
    // Kept as the list the rows stand for: the General edits write to it, and the hub's handler
    // compares the next selection with it.
    m_selectedVideos = m_hub ? m_hub->selectedVideos() : QList<std::shared_ptr<VLVideo>>();
    const Flags flags = flagsOf(m_selectedVideos);
    m_optimizable = flags.optimizable;
    m_editable = flags.editable;
    m_largeFilePossible = flags.largeFilePossible;
    // Tracks and downloads are shown for a single video; with two or more selected just the
    // General group remains.
    m_video = m_selectedVideos.size() == 1 ? m_selectedVideos.first() : nullptr;
    m_groups = QStringList{General};
    m_canRemoveAACTrack = false;
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    // The connection is queued, so a change made inside a control's own handler rebuilds the rows
    // after that handler has returned.
    if (job) {
        // The job replaces its track list as a whole on every change.
        m_tracksConnection = connect(job.get(), &VLJob::tracksChanged, this, &VLTracksViewController::updateUI,
                                     Qt::QueuedConnection);
        const VLTrackJobList tracks = job->tracks();
        int aacTracks = 0;
        for (int index = 0; index < int(tracks.size()); ++index) {
            m_groups.append(trackItem(index, QString()));
            const std::shared_ptr<VLTrack> destination = tracks.at(index)->destination();
            // The comparison adds 1 or 0; a track job without a destination adds 0.
            aacTracks += destination && destination->codec_id() == CodecAAC;
        }
        // Keeps the last AAC track from being removed. With two of them both buttons work; once
        // one is gone the count is 1 and the other's button is disabled.
        m_canRemoveAACTrack = m_editable && aacTracks >= 2;
    }
    m_downloads.clear();
    if (m_video) {
        // Emitted from the thread that started or ended a download.
        m_downloadsConnection = connect(m_video.get(), &VLVideo::subtitleOperationsChanged, this,
                                        &VLTracksViewController::updateUI, Qt::QueuedConnection);
        // Read after the connection is made, so a download that starts or ends in between still
        // brings another updateUI.
        const QList<std::shared_ptr<VLOperation>> listed = m_video->subtitleOperations();
        // A removed download stays listed by the video until it has ended
        // (and may belong to a video shown again later).
        m_removedDownloads.removeIf([&listed](const std::weak_ptr<VLOperation> &removed) {
            const std::shared_ptr<VLOperation> operation = removed.lock();
            // Having finished is not enough to forget an entry: while the video still lists the
            // operation, dropping it here would bring the removed group back.
            return !operation || (operation->isFinished() && !listed.contains(operation));
        });
        for (const std::shared_ptr<VLOperation> &operation : listed) {
            // Entries are weak, so a removed download is not kept alive by this list. One that has
            // died locks to null and matches no listed operation.
            const bool removed = std::any_of(m_removedDownloads.cbegin(), m_removedDownloads.cend(),
                                             [&operation](const auto &entry) { return entry.lock() == operation; });
            if (!removed) {
                // The number is the position in m_downloads, not in the video's list: with A, B
                // and C listed and B removed, A is "S_0" and C is "S_1". The item has to be named
                // before the append for the two to agree.
                m_groups.append(downloadItem(int(m_downloads.size()), QString()));
                m_downloads.append(operation);
            }
        }
    }
    // The groups and downloads must be complete by now, because the outline asks for its rows from
    // m_groups and m_downloads.
    m_outlineView->reloadData();
    // The user cannot open a group, since none is collapsible, so the code opens them after the
    // reload.
    for (const QString &group : std::as_const(m_groups))
        m_outlineView->expandItem(group);
    m_addButton->setEnabled(canChangeTracks());
    m_searchButton->setEnabled(canChangeTracks());
}

// MARK: the outline

QStringList VLTracksViewController::outlineGroups() const { return m_groups; }

// Turns a group into its rows by adding the group's prefix and index to the keys of trackDetails.
// Spacers stay bare, and so do the General rows, which belong to no track.
QStringList VLTracksViewController::outlineItems(const QString &group) const
{
    if (group == General)
        return trackDetails().value(QStringLiteral("track"));
    int index = 0;
    QString key;
    if (parseDownloadItem(group, &index, &key)) {
        if (!download(index))
            return {};
        QStringList items;
        for (const QString &entry : trackDetails().value(QStringLiteral("VLSubtitleSourceOperation")))
            items.append(entry == TracksSpacer ? TracksSpacer : downloadItem(index, entry));
        return items;
    }
    if (!parseItem(group, &index, &key))
        return {};
    const std::shared_ptr<VLTrackJob> trackJobAt = trackJob(index);
    const std::shared_ptr<VLTrack> destination = trackJobAt ? trackJobAt->destination() : nullptr;
    if (!destination)
        return {};
    // The rows follow the destination's codec, not the source's: a surround source converted to
    // AAC gets the AAC rows.
    const QStringList keys = trackDetails().value(QString::number(destination->codec_id()));
    if (keys.isEmpty())
        return {};
    // The track's name comes first: the header shows what the track is.
    QStringList items{TracksSpacer, trackItem(index, QStringLiteral("name"))};
    // Skips the leading spacer, which already stands before the name. For H.264 the result is
    // spacer, name, input, output, profile, level, spacer.
    for (const QString &entry : keys.mid(1))
        items.append(entry == TracksSpacer ? TracksSpacer : trackItem(index, entry));
    return items;
}

QString VLTracksViewController::outlineGroupTitle(const QString &group) const
{
    if (group == General)
        return QCoreApplication::translate("VLTracksView", "General");
    int index = 0;
    QString key;
    if (parseDownloadItem(group, &index, &key))
        return QCoreApplication::translate("VLTracksView", "Subtitle Track");
    // parseItem has to run first, as it sets the index that trackJob then uses. With no source to
    // describe, the raw group item serves as the title.
    const std::shared_ptr<VLTrackJob> trackJobAt = parseItem(group, &index, &key) ? trackJob(index) : nullptr;
    return trackJobAt && trackJobAt->source() ? trackJobAt->source()->displayDescription() : group;
}

bool VLTracksViewController::outlineGroupCollapsible(const QString &) const { return false; }

// Gives a remove button for downloads and for tracks whose source is not video. General and video
// tracks get none.
QWidget *VLTracksViewController::outlineHeaderAccessory(const QString &group)
{
    int index = 0;
    QString key;
    if (parseDownloadItem(group, &index, &key)) {
        // Stopping a download is allowed while the video is busy with it.
        QToolButton *button = makeRemoveButton(QStringLiteral("RemovableHeaderView"), tr("Remove Download"),
                                               DownloadProperty, index);
        // The index is copied into the handler. That holds because the headers are made anew
        // whenever updateUI numbers the groups again.
        connect(button, &QToolButton::clicked, this, [this, index] { removeDownload(index); });
        return button;
    }
    const std::shared_ptr<VLTrackJob> trackJobAt = parseItem(group, &index, &key) ? trackJob(index) : nullptr;
    // The General group ends here too: it does not parse as a track, so there is no track job.
    if (!trackJobAt || std::dynamic_pointer_cast<VLVideoTrack>(trackJobAt->source()))
        return nullptr;
    const std::shared_ptr<VLTrack> destination = trackJobAt->destination();
    const bool aac = destination && destination->codec_id() == CodecAAC;
    QToolButton *button =
        makeRemoveButton(aac ? QStringLiteral("AACRemovableHeaderView") : QStringLiteral("RemovableHeaderView"),
                         tr("Remove Track"), TrackProperty, index);
    // m_canRemoveAACTrack already includes m_editable, so the AAC case is the stricter one and not
    // an exception to it.
    button->setEnabled(aac ? m_canRemoveAACTrack : m_editable);
    connect(button, &QToolButton::clicked, this, [this, index] { removeTrack(index); });
    return button;
}

// The object name tells the two kinds of button apart, and the index stored under the given
// property lets removeButton find the button again.
QToolButton *VLTracksViewController::makeRemoveButton(const QString &kind, const QString &title,
                                                      const char *property, int index)
{
    auto *button = new QToolButton;
    button->setObjectName(kind);
    button->setText(QStringLiteral("−"));
    button->setAccessibleName(title);
    button->setToolTip(title);
    button->setAutoRaise(true);
    button->setProperty(property, index);
    return button;
}

// Searches the outline's children by the stored index. A button without this property returns an
// invalid QVariant, which equals no index, so track and download buttons are not mixed up.
QToolButton *VLTracksViewController::removeButton(const char *property, int index) const
{
    const QList<QToolButton *> buttons = m_outlineView->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        // A button with blocked signals cannot report a click, so the search passes over it to one
        // that can.
        if (!button->signalsBlocked() && button->property(property) == index)
            return button;
    }
    return nullptr;
}

QToolButton *VLTracksViewController::removeButtonForTrack(int index) const
{
    return removeButton(TrackProperty, index);
}

QToolButton *VLTracksViewController::removeButtonForDownload(int index) const
{
    return removeButton(DownloadProperty, index);
}

// The key starts out as the whole item: for "optimize" both parse methods refuse and leave it as
// it is, while for "T_0_name" it becomes "name".
QWidget *VLTracksViewController::outlineTitleView(const QString &item)
{
    int index = 0;
    QString key = item;
    if (!parseItem(item, &index, &key))
        parseDownloadItem(item, &index, &key);
    // The label stays empty: the bar beside it carries "Progress" as its accessible name.
    if (key == QLatin1String("progress")) {
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("NameView"));
        return label;
    }
    // These rows are check boxes that carry their title themselves, so a label would show it
    // twice.
    if (key == QLatin1String("optimize") || key == QLatin1String("use64BitData") || key == QLatin1String("enabled"))
        return nullptr;
    auto *label = new QLabel(displayValueForKey(key));
    label->setObjectName(QStringLiteral("NameView"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Picks the menu by key, then ties the pop-up to its title label and to setTrackValue. The tag or
// object of a menu entry is the very value stored in the track, so changing one changes what is
// written.
QWidget *VLTracksViewController::makePopUp(const QString &item, int index, const QString &key)
{
    auto *popUp = narrowPopUp();
    if (key == QLatin1String("language")) {
        popUp->setMenu(new VLTrackLanguagesMenu);
    } else if (key == QLatin1String("encoding")) {
        popUp->setMenu(encodingsMenu());
    } else if (key == QLatin1String("fallback_track")) {
        // Has to be tested before isReferenceKey, which accepts this key too: a fallback is chosen
        // among audio tracks, the other two references among subtitle tracks.
        popUp->setMenu(fallbackTracks());
    } else if (isReferenceKey(key)) {
        popUp->setMenu(subtitleTracks());
    } else if (key == QLatin1String("profile")) {
        auto *menu = new VLMenu;
        // The tags are the profile numbers of the H.264 standard. setTrackValue narrows them to
        // eight bits, so a tag must stay below 256; the largest here is 244.
        for (const auto &[tag, title] : {std::pair{66, "Baseline"}, {77, "Main"}, {88, "Extended"}, {100, "High"},
                                         {110, "High 10"}, {122, "High 4:2:2"}, {244, "High 4:4:4 Predictive"}})
            menu->addItem(QCoreApplication::translate("VLTracksView", title), tag);
        popUp->setMenu(menu);
    } else if (key == QLatin1String("level")) {
        auto *menu = new VLMenu;
        // Levels are stored as ten times their printed number, so 41 is level 4.1. The exception
        // is 9, which gets its text "1b" here.
        for (const int level : {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52})
            menu->addItem(level == 9 ? QStringLiteral("1b") : VLVideoTrack::levelText(uint8_t(level)), level);
        popUp->setMenu(menu);
    } else if (key == QLatin1String("forcedFlag")) {
        auto *menu = new VLMenu;
        menu->addItem(QCoreApplication::translate("VLTracksView", "Not Forced"), 0);
        menu->addItem(QCoreApplication::translate("VLTracksView", "Some Samples Forced"),
                      qint64(VLSubtitleTrack::SomeSamplesForced));
        menu->addItem(QCoreApplication::translate("VLTracksView", "All Samples Forced"),
                      qint64(VLSubtitleTrack::AllSamplesForced));
        popUp->setMenu(menu);
    }
    // The title label is looked up in the outline; if the row's title view is no QLabel, the cast
    // passes null.
    popUp->setTitle(displayValueForKey(key), qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)));
    // The value is read when the signal arrives, so it is the entry just chosen. For the reference
    // keys it is a track's pointer or the null object, which setTrackValue sorts out.
    connect(popUp, &VLPopUpButton::triggered, this,
            [this, popUp, index, key] { setTrackValue(index, key, popUp->objectValue()); });
    return popUp;
}

// Makes the two views of a running download. Neither is connected to an edit, and
// outlineReloadValue disables both.
QWidget *VLTracksViewController::makeDownloadView(int index, const QString &key)
{
    if (key == QLatin1String("progress")) {
        auto *indicator = new QProgressBar;
        indicator->setObjectName(QStringLiteral("ProgressIndicator"));
        indicator->setRange(0, 0); // indeterminate: runs as long as it is shown
        indicator->setTextVisible(false);
        indicator->setAccessibleName(tr("Progress"));
        return indicator;
    }
    if (key == QLatin1String("language")) {
        auto *popUp = narrowPopUp();
        popUp->setMenu(new VLTrackLanguagesMenu);
        popUp->setTitle(displayValueForKey(key),
                        qobject_cast<QLabel *>(m_outlineView->titleViewForItem(downloadItem(index, key))));
        return popUp;
    }
    return nullptr;
}

// Makes the control for a row, connects it to its edit and fills it. Download rows are tried
// first, then the two General keys, then track rows; an item that fits none of them gets no view.
QWidget *VLTracksViewController::outlineValueView(const QString &item)
{
    QWidget *view = nullptr;
    int downloadIndex = 0;
    QString downloadKey;
    if (parseDownloadItem(item, &downloadIndex, &downloadKey)) {
        view = makeDownloadView(downloadIndex, downloadKey);
    } else if (item == QLatin1String("optimize") || item == QLatin1String("use64BitData")) {
        auto *box = new VLCheckBox(displayValueForKey(item));
        box->setAccessibleName(displayValueForKey(item));
        // Qt sends clicked for a user's click and not for setChecked or setCheckState, so filling
        // the box from the model does not come back as an edit.
        connect(box, &QCheckBox::clicked, this, [this, box, item] {
            // A partly checked box counts as on, so of the three states just the unchecked one
            // turns the option off.
            const bool on = box->checkState() != Qt::Unchecked;
            item == QLatin1String("optimize") ? setOptimize(on) : setUse64BitData(on);
        });
        view = box;
    } else {
        int index = 0;
        QString key;
        if (!parseItem(item, &index, &key))
            return nullptr;
        if (key == QLatin1String("name")) {
            auto *field = new VLTextField;
            // The name is written when editing ends, not at each key press, because the edit leads
            // to an updateUI that makes the rows anew.
            connect(field, &VLTextField::editingEnded, this,
                    [this, field, index] { setTrackValue(index, QStringLiteral("name"), field->text()); });
            view = field;
        } else if (key == QLatin1String("input") || key == QLatin1String("output")) {
            // A long description is cut with "…" at the sidebar's edge, not
            // made the form's width; the whole of it is in the tool tip.
            view = new VLElidedLabel(Qt::ElideRight);
        } else if (key == QLatin1String("enabled")) {
            auto *box = new VLCheckBox(displayValueForKey(key));
            connect(box, &QCheckBox::clicked, this,
                    [this, box, index] { setTrackValue(index, QStringLiteral("enabled"), box->isChecked()); });
            view = box;
        } else if (isPopUpKey(key)) {
            view = makePopUp(item, index, key);
        }
        // Pop-ups are left out because makePopUp has already given them their title through
        // setTitle.
        if (view && !qobject_cast<VLPopUpButton *>(view))
            view->setAccessibleName(displayValueForKey(key));
    }
    if (!view)
        return nullptr;
    // The buddy link tells accessibility tools which label names this control. Rows without a
    // title view are skipped by the cast.
    if (auto *label = qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)))
        label->setBuddy(view);
    // A new control is filled by the same method that refreshes a row, so the model is read into
    // controls in one place.
    outlineReloadValue(item, view);
    return view;
}

// Writes the model's current value and the enabled state into a row's control. The static casts
// rely on outlineValueView having made that type of view for the same key, so the two methods have
// to change together.
void VLTracksViewController::outlineReloadValue(const QString &item, QWidget *view)
{
    if (item == QLatin1String("optimize") || item == QLatin1String("use64BitData")) {
        const bool optimize = item == QLatin1String("optimize");
        // 1 is on, 0 is off and -1 is mixed; an empty selection shows off.
        int state = 0;
        if (!m_selectedVideos.isEmpty()) {
            const auto value = [optimize](const std::shared_ptr<VLVideo> &video) {
                return optimize ? video->optimize() : video->use64BitData();
            };
            state = value(m_selectedVideos.first()) ? 1 : 0;
            // Once mixed, the state stays mixed: at -1 the test state == 1 is false, so a later
            // video that is on sets -1 again and one that is off changes nothing. On, off, on
            // gives 1, -1, -1.
            for (const auto &video : std::as_const(m_selectedVideos)) {
                if (value(video) != (state == 1))
                    state = -1;
            }
        }
        static_cast<VLCheckBox *>(view)->setObjectValue(state);
        view->setEnabled(optimize ? m_optimizable : m_largeFilePossible);
        return;
    }
    int index = 0;
    QString key;
    if (parseDownloadItem(item, &index, &key)) {
        // Shown, never edited.
        const std::shared_ptr<VLSubtitleSourceOperation> shown = download(index);
        // The progress bar is no pop-up and has no value to fill. A download that has gone shows
        // an empty language.
        if (auto *popUp = qobject_cast<VLPopUpButton *>(view))
            popUp->setObjectValue(shown ? shown->language() : QString());
        view->setEnabled(false);
        return;
    }
    const std::shared_ptr<VLTrackJob> trackJobAt = parseItem(item, &index, &key) ? trackJob(index) : nullptr;
    if (!trackJobAt)
        return;
    const std::shared_ptr<VLTrack> destination = trackJobAt->destination();
    const auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination);
    const auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination);
    const auto videoTrack = std::dynamic_pointer_cast<VLVideoTrack>(destination);
    // Wraps a track just as referenceMenu does for its entries, as a QObject pointer, so value and
    // entry have the same type. No track gives an invalid QVariant.
    const auto reference = [](const std::shared_ptr<VLTrack> &track) {
        return track ? QVariant::fromValue(static_cast<QObject *>(track.get())) : QVariant();
    };
    // The starting point for the controls below: without a destination there is nothing to edit.
    // The input and output texts and a surround track with a fallback depart from it.
    bool enabled = m_editable && destination;
    if (key == QLatin1String("name")) {
        static_cast<VLTextField *>(view)->setObjectValue(destination ? destination->name() : QString());
    } else if (key == QLatin1String("input") || key == QLatin1String("output")) {
        const std::shared_ptr<VLTrack> described = key == QLatin1String("input") ? trackJobAt->source() : destination;
        static_cast<VLElidedLabel *>(view)->setFullText(described ? described->displayDescription() : QString());
        // Read-only text: always in the window's text colour, never greyed.
        enabled = true;
    } else if (key == QLatin1String("enabled")) {
        static_cast<VLCheckBox *>(view)->setObjectValue(destination && destination->enabled() ? 1 : 0);
        // A surround track with a fallback is never the enabled one itself.
        const qint32 codec = destination ? destination->codec_id() : 0;
        if (audio && (codec == CodecAC3 || codec == CodecEAC3) && audio->fallback_track())
            enabled = false;
    } else if (auto *popUp = qobject_cast<VLPopUpButton *>(view)) {
        // Stays invalid when the destination is not of the class the key belongs to. Encodings and
        // the forced flag become qint64 here because their menu entries carry that type.
        QVariant value;
        if (key == QLatin1String("language"))
            value = destination ? destination->language() : QString();
        else if (key == QLatin1String("profile") && videoTrack)
            value = qint64(videoTrack->profile());
        else if (key == QLatin1String("level") && videoTrack)
            value = qint64(videoTrack->level());
        else if (key == QLatin1String("fallback_track") && audio)
            value = reference(audio->fallback_track());
        else if (key == QLatin1String("subtitle_track") && audio)
            value = reference(audio->subtitle_track());
        else if (key == QLatin1String("forced_track") && subtitle)
            value = reference(subtitle->forced_track());
        else if (key == QLatin1String("encoding") && subtitle)
            value = qint64(subtitle->encoding());
        else if (key == QLatin1String("forcedFlag") && subtitle)
            value = qint64(subtitle->forcedFlag());
        popUp->setObjectValue(value);
    }
    view->setEnabled(enabled);
}

// Pop-ups need the taller row, and that includes a download's language. General items fail both
// parses and get 24.
int VLTracksViewController::outlineRowHeight(const QString &item) const
{
    int index = 0;
    QString key;
    return (parseItem(item, &index, &key) || parseDownloadItem(item, &index, &key)) && isPopUpKey(key) ? 28 : 24;
}

// MARK: menus

VLMenu *VLTracksViewController::encodingsMenu()
{
    auto *menu = new VLMenu;
    QList<uint64_t> encodings(std::begin(TextEncodings), std::end(TextEncodings));
    // The separators below count on ascending numbers; sorting keeps that true in whatever order
    // the table is written.
    std::sort(encodings.begin(), encodings.end());
    qsizetype family = 0;
    for (const uint64_t encoding : std::as_const(encodings)) {
        // The family is the number of starts at or below the encoding: 30 gives 0, 0x80000007
        // gives 1 and 0x80000203 gives 2. A separator goes wherever that number changes.
        const qsizetype familyOf = std::count_if(std::begin(EncodingFamilyStarts), std::end(EncodingFamilyStarts),
                                                 [encoding](uint64_t start) { return encoding >= start; });
        // The row count keeps a separator from becoming the first row, should the lowest encoding
        // belong to a later family.
        if (familyOf != family && menu->rowCount() > 0)
            menu->addSeparator();
        family = familyOf;
        // Numbers from 0x80000000 up do not fit a signed 32-bit integer, hence the 64-bit tag.
        menu->addItem(encodingName(encoding), qint64(encoding));
    }
    return menu;
}

// Lists "None" and then the destinations of the shown job that can be referred to: AAC or
// protected audio for a fallback, timed or protected text for subtitles. AC-3 tracks are thus not
// offered as a fallback. Without a job "None" is the one entry.
VLMenu *VLTracksViewController::referenceMenu(bool subtitles) const
{
    auto *menu = new VLMenu;
    menu->addItemWithObject(QCoreApplication::translate("VLTracksView", "None"), VLMenu::nullObject());
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    if (!job)
        return menu;
    for (const auto &entry : job->tracks()) {
        const std::shared_ptr<VLTrack> destination = entry->destination();
        if (!destination)
            continue;
        const qint32 codec = destination->codec_id();
        const bool taken = subtitles ? codec == CodecTimedText || codec == CodecProtectedText
                                     : codec == CodecAAC || codec == CodecProtectedAudio;
        const QString language = VLVocabularies::languageDisplayName(destination->language());
        // An entry reads like "Commentary (English)", so a track whose language has no display
        // name is left out.
        if (!taken || language.isEmpty())
            continue;
        // The entry holds a bare pointer that does not keep the track alive. trackForObject looks
        // it up among the job's tracks before anything uses it.
        menu->addItemWithObject(QStringLiteral("%1 (%2)").arg(destination->name(), language),
                                QVariant::fromValue(static_cast<QObject *>(destination.get())));
    }
    return menu;
}

VLMenu *VLTracksViewController::fallbackTracks() const { return referenceMenu(false); }

// Serves both the subtitle track of an audio track and the forced track of a subtitle track.
VLMenu *VLTracksViewController::subtitleTracks() const { return referenceMenu(true); }

// MARK: edits

void VLTracksViewController::setOptimize(bool on)
{
    // The flag holds for the selection as a whole, so this one test covers each video in the loop
    // below.
    if (!m_optimizable)
        return;
    for (const auto &video : std::as_const(m_selectedVideos))
        video->setOptimize(on);
    updateUI();
}

void VLTracksViewController::setUse64BitData(bool on)
{
    // A single video with an update preset or a job that is no longer new blocks the change for
    // the whole selection, so it is not applied to a part of it.
    if (!m_largeFilePossible)
        return;
    for (const auto &video : std::as_const(m_selectedVideos))
        video->setUse64BitData(on);
    updateUI();
}

// Compares addresses with the job's present destinations and does not follow the pointer. A track
// that has left the job since the menu was made gives nullptr, the same as choosing "None".
std::shared_ptr<VLTrack> VLTracksViewController::trackForObject(const QVariant &value) const
{
    const auto *object = value.value<QObject *>();
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    if (!object || !job)
        return nullptr;
    for (const auto &entry : job->tracks()) {
        if (entry->destination().get() == object)
            return entry->destination();
    }
    return nullptr;
}

// The one way in for edits of a single track. It checks that the edit is still allowed, writes to
// the destination by key and class, and asks for a rebuild where other rows are affected.
void VLTracksViewController::setTrackValue(int index, const QString &key, const QVariant &value)
{
    const std::shared_ptr<VLTrackJob> changed = trackJob(index);
    const std::shared_ptr<VLTrack> destination = changed ? changed->destination() : nullptr;
    // Asked again at the moment of the edit, because the job can have started since the control
    // was made. A refused edit changes nothing in the track.
    if (!m_editable || !destination || !VLEditorSupport::canEditVideo(m_video))
        return;
    // "None" arrives as the menu's null object. As an invalid QVariant it makes trackForObject
    // return nullptr, which clears the reference.
    const QVariant stored = VLMenu::isNullObject(value) ? QVariant() : value;
    const auto audio = std::dynamic_pointer_cast<VLAudioTrack>(destination);
    const auto subtitle = std::dynamic_pointer_cast<VLSubtitleTrack>(destination);
    const auto videoTrack = std::dynamic_pointer_cast<VLVideoTrack>(destination);
    // Stays true for edits that show beyond their own control: name and language appear in the
    // reference menus, enabled moves between tracks, and a fallback locks the Enabled box. The
    // other edits turn it off, as their pop-up already shows the new value.
    bool reload = true;
    if (key == QLatin1String("name")) {
        destination->setName(stored.toString());
    } else if (key == QLatin1String("language")) {
        destination->setLanguage(stored.toString());
    } else if (key == QLatin1String("enabled")) {
        // One enabled track per kind: on turns the others off, off hands the
        // part to the first track of the kind (this one again when it is first).
        const auto sameKind = [&](const std::shared_ptr<VLTrack> &track) {
            // A destination that is not audio is treated as a subtitle; trackDetails gives the
            // "enabled" row to audio and text codecs alone.
            return isAudio(destination) ? isAudio(track) : isSubtitle(track);
        };
        // With audio tracks A, B and C and B enabled, turning C on sets A and B off. Turning B off
        // instead sets A on and B off and leaves C as it was. Turning off A, the first, sets it on
        // again.
        const bool on = stored.toBool();
        bool firstSet = false;
        for (const auto &other : m_video->job()->tracks()) {
            const std::shared_ptr<VLTrack> track = other->destination();
            if (!track || !sameKind(track))
                continue;
            if (on)
                track->setEnabled(track == destination);
            else if (!firstSet) {
                track->setEnabled(true);
                firstSet = true;
            } else if (track == destination) {
                track->setEnabled(false);
            }
        }
    } else if (key == QLatin1String("fallback_track") && audio) {
        // Both "None" and a track that is not audio give nullptr here, which clears the fallback.
        const auto fallback = std::dynamic_pointer_cast<VLAudioTrack>(trackForObject(stored));
        audio->setFallback_track(fallback);
        // A player plays the fallback in place of a track it cannot decode.
        if (audio->enabled() && fallback) {
            // The enabled flag moves from this track to its fallback, so their kind still has one
            // enabled track. A track that was not enabled hands nothing over, and clearing the
            // fallback later does not move the flag back.
            audio->setEnabled(false);
            fallback->setEnabled(true);
        }
    } else if (key == QLatin1String("subtitle_track") && audio) {
        audio->setSubtitle_track(std::dynamic_pointer_cast<VLSubtitleTrack>(trackForObject(stored)));
        reload = false;
    } else if (key == QLatin1String("forced_track") && subtitle) {
        subtitle->setForced_track(std::dynamic_pointer_cast<VLSubtitleTrack>(trackForObject(stored)));
        reload = false;
    } else if (key == QLatin1String("encoding") && subtitle) {
        // The menu's qint64 tag turns back into the unsigned number, so 0x80000203 is stored
        // unchanged.
        subtitle->setEncoding(stored.toULongLong());
        reload = false;
    } else if (key == QLatin1String("forcedFlag") && subtitle) {
        subtitle->setForcedFlag(stored.toULongLong());
        reload = false;
    } else if (key == QLatin1String("profile") && videoTrack) {
        // The narrowing loses nothing for the menu's tags, which go up to 244.
        videoTrack->setProfile(uint8_t(stored.toUInt()));
        reload = false;
    } else if (key == QLatin1String("level") && videoTrack) {
        videoTrack->setLevel(uint8_t(stored.toUInt()));
        reload = false;
    } else {
        // The key is read-only, such as "input", or belongs to another class of track. Nothing has
        // changed, so no rebuild is asked for.
        return;
    }
    // After the current event: the control that sent the edit stays alive.
    if (reload)
        QTimer::singleShot(0, this, &VLTracksViewController::updateUI);
}
