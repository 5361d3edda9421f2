/*
 * Edits the metadata of the selected videos in an outline built from one static row table.
 * updateUI takes the selection from the hub, puts a copy or a merge of the records into m_metaData
 * and reloads either the whole outline or just the changed rows, whose controls read that snapshot
 * through valueForItem. An edit travels back through setObjectValueForItem into the selected
 * videos that accept it, then into the snapshot, and schedules another updateUI. The menu actions
 * commit open edits first and then hand the video's own operations to a dispatch queue.
 */
#include "ui/editors/metadata/VLMetaDataViewController.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"
#include "base/platform/VLUserDefaults.h"
#include "base/vocabulary/VLGenresController.h"
#include "core/video/VLRecordValueCheck.h"
#include "core/video/VLVideo.h"
#include "services/operations/VLAsyncImage.h"
#include "ui/editors/controls/VLArtworkView.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLComboBox.h"
#include "ui/editors/controls/VLDateField.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/controls/VLLevelIndicator.h"
#include "ui/editors/controls/VLNumberField.h"
#include "ui/editors/controls/VLSearchTextView.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/editors/controls/VLTextView.h"
#include "ui/editors/search/VLArtworkViewController.h"
#include "ui/editors/search/VLSearchViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLAdvisoryRatingMenu.h"
#include "ui/menus/VLContentRatingsMenu.h"
#include "ui/editors/metadata/VLMetadataRefresh.h"
#include "ui/menus/VLGenreIDMenu.h"
#include "ui/menus/VLGenreTypeMenu.h"
#include "ui/menus/VLITunesCountryMenu.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLVideoDefinitionMenu.h"
#include "ui/menus/VLVideoKindMenu.h"
#include "ui/resources/VLImages.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Picks the control of a row. outlineValueView builds by it and outlineRowHeight sizes by it, so a
// new kind needs a case in both and, for a new widget class, a branch in outlineReloadValue.
enum class Cell { Search, Text, MultiLine, Number, Date, PopUp, Genre, Rating, Token, UseDVDOrder, Image };
enum class Menu { None, VideoKind, ContentRating, AdvisoryRating, Definition, GenreID, GenreType, ITunesCountry };

// The key is at once the record key, the outline item and the object name of the value view. The
// title is the English source text that goes through tr(). The menu matters to PopUp rows only.
struct RowSpec {
    const char *key;
    const char *title;
    Cell cell;
    Menu menu = Menu::None;
};

// The name serves as the outline's group identifier and as the source text of its heading.
// registerDefaults spells two of these names out again, so a renamed group must be changed there
// too.
struct GroupSpec {
    const char *name;
    std::vector<RowSpec> rows;
};

// The order here is the order on screen. The table is built on first use and then stays unchanged,
// which is why specForKey may hand out pointers into it.
const std::vector<GroupSpec> &rowTable()
{
    static const std::vector<GroupSpec> table = {
        {"General",
         {{"name", "Name", Cell::Search},
          {"show", "Show", Cell::Search},
          {"videoKind", "Video Kind", Cell::PopUp, Menu::VideoKind},
          {"seasonNumber", "Season Number", Cell::Number},
          {"episodeNumber", "Episode Number", Cell::Number},
          {"shortDescription", "Tagline", Cell::Text},
          {"longDescription", "Description", Cell::MultiLine},
          {"seasonDescription", "Season Description", Cell::MultiLine},
          {"releaseDate", "Release Date", Cell::Date},
          {"albumRating", "Album Rating", Cell::Rating},
          {"rating", "Rating", Cell::Rating},
          {"genre", "Genre", Cell::Genre},
          {"contentRating", "Content Rating", Cell::PopUp, Menu::ContentRating},
          {"advisoryRating", "Advisory Rating", Cell::PopUp, Menu::AdvisoryRating},
          {"hd", "Definition", Cell::PopUp, Menu::Definition},
          {"artwork", "Artwork", Cell::Image},
          {"comment", "Comment", Cell::MultiLine}}},
        {"Cast & Crew",
         {{"actors", "Actors", Cell::Token},
          {"directors", "Directors", Cell::Token},
          {"codirectors", "Co-Directors", Cell::Token},
          {"producers", "Producers", Cell::Token},
          {"screenwriters", "Screenwriters", Cell::Token}}},
        {"Sorting",
         {{"album", "Album", Cell::Text},
          {"grouping", "Grouping", Cell::Text},
          {"artist", "Artist", Cell::Text},
          {"albumArtist", "Album Artist", Cell::Text},
          {"composer", "Composer", Cell::Text},
          {"studio", "Studio", Cell::Text},
          {"tvNetwork", "TV Network", Cell::Text},
          {"sortAlbum", "Sort Album", Cell::Text},
          {"sortAlbumArtist", "Sort Album Artist", Cell::Text},
          {"sortArtist", "Sort Artist", Cell::Text},
          {"sortComposer", "Sort Composer", Cell::Text},
          {"sortName", "Sort Name", Cell::Text},
          {"sortShow", "Sort Show", Cell::Text},
          {"discNumber", "Disc Number", Cell::Number},
          {"discCount", "Disc Count", Cell::Number},
          {"trackNumber", "Track Number", Cell::Number},
          {"trackCount", "Track Count", Cell::Number},
          {"useDVDOrder", "Use DVD Order", Cell::UseDVDOrder},
          {"dvdSeasonNumber", "DVD Season Number", Cell::Number},
          {"dvdEpisodeNumber", "DVD Episode Number", Cell::Number},
          {"absoluteEpisodeNumber", "Absolute Episode Number", Cell::Number}}},
        {"Advanced",
         {{"artistID", "Artist ID", Cell::Number},
          {"composerID", "Composer ID", Cell::Number},
          {"contentID", "Content ID", Cell::Number},
          {"episodeID", "Episode ID", Cell::Text},
          {"genreID", "Genre ID", Cell::PopUp, Menu::GenreID},
          {"genreType", "Genre Type", Cell::PopUp, Menu::GenreType},
          {"iTunesAccount", "iTunes Account", Cell::Text},
          {"iTunesCountry", "iTunes Country", Cell::PopUp, Menu::ITunesCountry},
          {"playlistID", "Playlist ID", Cell::Number},
          {"purchaseDate", "Purchase Date", Cell::Date},
          {"creationDate", "Creation Date", Cell::Date},
          {"copyright", "Copyright", Cell::Text},
          {"encodedBy", "Encoded by", Cell::Text},
          {"encodingTool", "Encoding Tool", Cell::Text},
          {"xid", "XID", Cell::Text},
          {"tags", "Tags", Cell::Token}}},
    };
    return table;
}

// A linear search over all groups, first match wins. Spacers and keys without a row give nullptr,
// which the callers take as "no view" or "height 0".
const RowSpec *specForKey(const QString &key)
{
    for (const GroupSpec &group : rowTable()) {
        for (const RowSpec &row : group.rows) {
            if (key == QLatin1String(row.key))
                return &row;
        }
    }
    return nullptr;
}

// The row is called "artwork" and stands for one picture, while the record also holds the list
// "artworks". Changes of the list are mapped to the row in reloadChangedRows, and clearing the
// picture writes the list.
const QString ArtworkKey = QStringLiteral("artwork");
const QString ArtworksKey = QStringLiteral("artworks");
const QString UseDVDOrderKey = QStringLiteral("useDVDOrder");
const QString VideoKindKey = QStringLiteral("videoKind");
constexpr const char *ItemProperty = "vlMetadataItem";

// Decides whether a record value counts as missing. A QVariant in Qt 6 is not null just because
// the string inside is, so strings, dates and URLs are asked themselves. An empty but non-null
// string is present, and so are the number 0 and an empty artwork list.
bool isAbsent(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    case QMetaType::QUrl:
        return value.toUrl().isEmpty();
    default:
        return false;
    }
}

// The sizes are compared first, so pictures of different dimensions never reach the pixel
// comparison.
bool sameImage(const QImage &a, const QImage &b)
{
    return a.size() == b.size() && a == b;
}

// One artwork in two records: the same online image, or equal pictures once
// they are there; the empty slot never matches.
bool sameArtwork(const VLArtworkValue &a, const VLArtworkValue &b)
{
    if (a.isNull() || b.isNull())
        return false;
    return a == b || (a.isValid() && b.isValid() && sameImage(a.image(), b.image()));
}

// Equal artwork lists in the merge: an empty first list matches anything;
// otherwise the first images decide (the null placeholder never matches).
bool sameArtworks(const VLArtworkList &a, const QVariant &otherValue)
{
    // An empty list is not absent for isAbsent, so it does get here. If the first video has an
    // empty list and the others have pictures, the merge therefore keeps the empty list.
    if (a.isEmpty())
        return true;
    const VLArtworkList b = otherValue.value<VLArtworkList>();
    if (isAbsent(otherValue) || b.isEmpty())
        return false;
    return sameArtwork(a.first(), b.first());
}

// Guards the division by the width in outlineRowHeight and decides in valueForItem between the
// picture and the placeholder.
bool isValidImage(const QImage &image)
{
    return !image.isNull() && image.width() > 0 && image.height() > 0;
}

// Builds the menu of a PopUp row with the pop-up as parent, so that it goes away with it. Content
// ratings and genre IDs are chosen by the record's video kind, the ratings by its country as well,
// as they are when the view is built.
VLMenu *makeMenu(Menu kind, const VLMetaData &record, QObject *parent)
{
    switch (kind) {
    case Menu::VideoKind:
        return new VLVideoKindMenu(parent);
    case Menu::ContentRating:
        return new VLContentRatingsMenu(record.videoKind(), record.countryCode(), parent);
    case Menu::AdvisoryRating:
        return new VLAdvisoryRatingMenu(parent);
    case Menu::Definition:
        return new VLVideoDefinitionMenu(parent);
    case Menu::GenreID:
        return new VLGenreIDMenu(record.videoKind(), parent);
    case Menu::GenreType:
        return new VLGenreTypeMenu(parent);
    case Menu::ITunesCountry:
        return new VLITunesCountryMenu(parent);
    case Menu::None:
        break;
    }
    return nullptr;
}

} // namespace

VLMetaDataViewController::VLMetaDataViewController(VLSelectionHub *hub, QWidget *parent)
    : QWidget(parent),
      m_hub(hub),
      m_advancedButton(new QToolButton(this)),
      m_advancedMenu(new QMenu(this)),
      m_refreshButton(new QToolButton(this)),
      m_progressIndicator(new QProgressBar(this)),
      m_outlineView(new VLOutlineView(this)),
      m_metaData(std::make_shared<VLMetaData>()),
      m_selectedItem(QStringLiteral("name"))
{
    // Has to come before setAutosaveName below, so that the default for the expanded groups is
    // there when the outline is given its name.
    registerDefaults();
    setObjectName(QStringLiteral("VLMetaDataViewController"));
    setAccessibleName(tr("Metadata"));

    m_refreshButton->setText(tr("Refresh"));
    m_refreshButton->setAccessibleName(tr("Refresh Metadata"));
    // A range from 0 to 0 makes a QProgressBar show a busy indicator, as there is no known amount
    // of work.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setMaximumWidth(60);
    m_progressIndicator->setAccessibleName(tr("Loading Metadata"));
    m_progressIndicator->hide();
    m_advancedButton->setText(tr("Advanced"));
    m_advancedButton->setAccessibleName(tr("Advanced Metadata Actions"));
    m_advancedButton->setPopupMode(QToolButton::InstantPopup);
    m_advancedButton->setMenu(m_advancedMenu);
    // Returns the action so that the caller can give it an object name; the slot is a member
    // function without arguments.
    const auto addAction = [this](const QString &title, void (VLMetaDataViewController::*slot)()) {
        QAction *action = m_advancedMenu->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    addAction(tr("Load Metadata from Filename"), &VLMetaDataViewController::loadMetadataFromFilename);
    addAction(tr("Load Metadata from File"), &VLMetaDataViewController::loadMetadataFromFile);
    // updateUI recognises the actions that need a library track by the ending "FromTrack" of their
    // object name, case included. Without the name the action would be enabled for videos that
    // have no track.
    addAction(tr("Load Metadata from Library"), &VLMetaDataViewController::loadMetadataFromITunes)
        ->setObjectName(QStringLiteral("loadFromTrack"));
    m_advancedMenu->addSeparator();
    addAction(tr("Merge Metadata from Filename"), &VLMetaDataViewController::mergeMetadataFromFilename);
    addAction(tr("Merge Metadata from File"), &VLMetaDataViewController::mergeMetadataFromFile);
    addAction(tr("Merge Metadata from Library"), &VLMetaDataViewController::mergeMetadataFromITunes)
        ->setObjectName(QStringLiteral("mergeFromTrack"));
    m_advancedMenu->addSeparator();
    addAction(tr("Execute Rules"), &VLMetaDataViewController::executeRules);
    connect(m_refreshButton, &QToolButton::clicked, this, &VLMetaDataViewController::refresh);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 2);
    bar->addWidget(m_advancedButton);
    bar->addStretch(1);
    bar->addWidget(m_progressIndicator);
    bar->addWidget(m_refreshButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_outlineView, 1);

    // The delegate must be set before reloadData, as the outline gets its groups, items and views
    // from it. The callbacks can already read m_metaData, which starts as an empty record.
    m_outlineView->setDelegate(this);
    m_outlineView->setAutosaveName(QString::fromLatin1(AutosaveName));
    connect(m_outlineView, &VLOutlineView::selectionChanged, this,
            [this](const QString &item) { outlineSelectionChanged(item); });
    // Without a hub the editor still works but stays empty: updateUI then takes the selection as
    // an empty list.
    if (m_hub) {
        connect(m_hub, &VLSelectionHub::changed, this, &VLMetaDataViewController::updateUI);
        connect(m_hub, &VLSelectionHub::selectionChanged, this, &VLMetaDataViewController::updateUI);
    }
    autoSizeFirstColumn();
    m_outlineView->reloadData();
    m_loaded = true;
    updateUI();
}

// Done in the destructor's body, while the members and the child widgets still exist. The children
// are deleted only in ~QWidget, when an editing signal would find this object half gone.
VLMetaDataViewController::~VLMetaDataViewController() { VLEditorSupport::finishEditing(this); }

// Both groups named here are open until the user's own choice is stored; "Sorting" and "Advanced"
// start closed. The strings must equal the group names in rowTable.
void VLMetaDataViewController::registerDefaults()
{
    VLUserDefaults::standardUserDefaults()->registerDefaults(
        {{VLOutlineView::expandedItemsKey(QString::fromLatin1(AutosaveName)),
          QStringList{QStringLiteral("General"), QStringLiteral("Cast & Crew")}}});
}

QStringList VLMetaDataViewController::metadataCategories()
{
    QStringList names;
    for (const GroupSpec &group : rowTable())
        names.append(QString::fromLatin1(group.name));
    return names;
}

// Frames the rows with a spacer at each end: "Cast & Crew" with its 5 rows gives 7 items. An
// unknown category gives an empty list, without spacers.
QStringList VLMetaDataViewController::metadataItems(const QString &category)
{
    QStringList items;
    for (const GroupSpec &group : rowTable()) {
        if (category != QLatin1String(group.name))
            continue;
        items.append(QString::fromLatin1(VLOutlineView::SpacerItem));
        for (const RowSpec &row : group.rows)
            items.append(QString::fromLatin1(row.key));
        items.append(QString::fromLatin1(VLOutlineView::SpacerItem));
    }
    return items;
}

// Keys that have no row in the table get their title from VLMetaData instead.
QString VLMetaDataViewController::titleForKey(const QString &key)
{
    const RowSpec *spec = specForKey(key);
    return spec ? tr(spec->title) : VLMetaData::displayValueForKey(key);
}

// MARK: the merged record

std::shared_ptr<VLMetaData> VLMetaDataViewController::mergedMetaData(const QList<std::shared_ptr<VLVideo>> &videos)
{
    // A key gets into the merged record only if all videos agree on it; a key left out shows as an
    // empty row. Two videos with genre "Drama" keep it, "Drama" and "Comedy" leave it out. No
    // videos give an empty record.
    auto merged = std::make_shared<VLMetaData>();
    if (videos.isEmpty())
        return merged;
    const std::shared_ptr<VLMetaData> first = videos.first()->metaData();
    for (const QString &key : VLMetaData::defaultKeys()) {
        // Each video is compared with the first only, which is enough to find out whether all are
        // equal. The first difference ends the loop over the videos.
        QVariant a = first->value(key);
        bool differs = false;
        for (const auto &video : videos) {
            if (video == videos.first())
                continue;
            const QVariant b = video->metaData()->value(key);
            // Missing on both sides counts as equal, missing on one side as different. Past this
            // test both values are there and can be compared by their type.
            if (isAbsent(a) || isAbsent(b)) {
                differs = isAbsent(a) != isAbsent(b);
            } else if (key == ArtworksKey) {
                const VLArtworkList list = a.value<VLArtworkList>();
                differs = !sameArtworks(list, b);
                // Only the first pictures were compared, so only the first may pass as common: [A,
                // B] and [A, C] merge to [A]. The rest comes back below as choices for the picker.
                if (!differs && !list.isEmpty())
                    a = QVariant::fromValue(VLArtworkList{list.first()});
            } else if (a.typeId() == QMetaType::QImage) {
                differs = !sameImage(a.value<QImage>(), b.value<QImage>());
            } else {
                differs = a != b;
            }
            if (differs)
                break;
        }
        if (!differs)
            merged->setValue(key, a);
    }
    // The picker's list: the common artwork (or the empty slot), then every
    // other artwork of the videos once; empty slots are never folded.
    const VLArtworkList common = merged->artworks().value_or(VLArtworkList{});
    // The first slot stands for what the videos have in common. [A, B] and [A, C] give the choices
    // [A, B, C]; [A] and [B] give [empty, A, B], so neither picture passes as the shared one.
    VLArtworkList choices{common.isEmpty() ? VLArtworkValue() : common.first()};
    for (const auto &video : videos) {
        const VLArtworkList artworks = video->metaData()->artworks().value_or(VLArtworkList{});
        for (const VLArtworkValue &artwork : artworks) {
            // Compared with everything collected so far, not just the first slot, so a picture
            // held by several videos is offered once. As an empty slot matches nothing, each one
            // found in a record is added.
            const bool known = std::any_of(choices.cbegin(), choices.cend(),
                                           [&](const VLArtworkValue &held) { return sameArtwork(artwork, held); });
            if (!known)
                choices.append(artwork);
        }
    }
    // Replaces whatever the loop over the keys stored for the artworks, so the list of a merged
    // record has at least one slot.
    merged->setArtworks(choices);
    return merged;
}

// MARK: refresh

void VLMetaDataViewController::showEvent(QShowEvent *event)
{
    // The constructor has measured the titles already, but a widget can inherit another font from
    // its parents by the time it is shown.
    QWidget::showEvent(event);
    autoSizeFirstColumn();
}

void VLMetaDataViewController::updateUI()
{
    // Cleared first, so that a change arriving from here on can schedule a further refresh.
    m_updateScheduled = false;
    // Kept until the end of the method: reloadChangedRows finds the rows to reload by comparing it
    // with the new snapshot.
    const std::shared_ptr<VLMetaData> old = m_metaData;
    m_selectedVideos = m_hub ? m_hub->selectedVideos() : QList<std::shared_ptr<VLVideo>>();

    // An empty selection is not editable, and a single video that cannot be edited locks the
    // editor for the whole selection.
    bool editable = !m_selectedVideos.isEmpty();
    bool updating = false;
    bool canLoadFromTrack = true;
    for (const auto &video : m_selectedVideos) {
        const std::shared_ptr<VLJob> job = video->job();
        const int64_t status = job ? job->status() : VLJobStatusNew;
        if (!VLEditorSupport::canEditVideo(video))
            editable = false;
        // A video without a job counts as new. One that is new and yet not editable is taken to be
        // loading its metadata, unlike one whose job has moved on.
        if (!video->isEditable() && status == VLJobStatusNew)
            updating = true;
        if (!video->track())
            canLoadFromTrack = false;
    }
    // The controls other than the artwork view get their enabled state only when outlineValueView
    // builds them, so a change of either flag rebuilds the outline. Otherwise reloading the
    // changed rows will do, and the other controls stay as they are.
    const bool fullReload = editable != m_editable || updating != m_updating;
    m_editable = editable;
    m_updating = updating;
    m_canLoadMetadataFromTrack = canLoadFromTrack;

    // This condition is the exact opposite of the refresh button's, so just one of the two is
    // visible. A video that is locked without loading shows the button, but disabled.
    m_progressIndicator->setVisible(!editable && updating);
    m_refreshButton->setVisible(editable || !updating);
    m_refreshButton->setEnabled(editable);
    for (QAction *action : m_advancedMenu->actions()) {
        const bool needsTrack = action->objectName().endsWith(QLatin1String("FromTrack"));
        action->setEnabled(editable && (!needsTrack || canLoadFromTrack));
    }

    // A single record is copied, not shared. With the video's own record in m_metaData, the old
    // and the new state would be the same object at the next refresh and no change could be found.
    if (m_selectedVideos.size() == 1)
        m_metaData = m_selectedVideos.first()->metaData()->copy();
    else if (m_selectedVideos.isEmpty())
        m_metaData = std::make_shared<VLMetaData>();
    else
        m_metaData = mergedMetaData(m_selectedVideos);

    if (fullReload) {
        ++m_fullReloads;
        m_outlineView->reloadData();
    } else {
        reloadChangedRows(*old);
    }
    // Comes last, as the reload may have replaced the control that had the focus.
    restoreFocus();
}

void VLMetaDataViewController::reloadChangedRows(const VLMetaData &old)
{
    QStringList rows;
    for (const QString &key : m_metaData->allKeys()) {
        const QVariant now = m_metaData->value(key);
        const QVariant before = old.value(key);
        // A row is changed if its value came, went or became another one. The middle test keeps
        // two kinds of missing value, such as a null string and an invalid variant, from counting
        // as a change.
        const bool changed = isAbsent(now) != isAbsent(before) || (!isAbsent(now) && now != before);
        if (!changed)
            continue;
        // Both artwork keys lead to the one picture row, and the check for duplicates keeps it
        // from being reloaded twice. Keys that have no value view at the moment are skipped.
        const QString row = key == ArtworksKey ? ArtworkKey : key;
        if (m_outlineView->valueViewForItem(row) && !rows.contains(row))
            rows.append(row);
    }
    // Without a picture the row shows a placeholder chosen by the video kind, and its height
    // depends on the kind too. A new kind therefore reloads the artwork even if the artwork itself
    // is the same.
    if (rows.contains(VideoKindKey) && !rows.contains(ArtworkKey))
        rows.append(ArtworkKey);
    // The DVD-order box shows the videos' own flags, not the record's.
    if (!rows.contains(UseDVDOrderKey))
        rows.append(UseDVDOrderKey);
    for (const QString &row : rows)
        m_outlineView->reloadItem(row);
    // After the reload the row may hold a picture of other proportions, so its height has to be
    // asked for again.
    if (rows.contains(ArtworkKey))
        m_outlineView->noteHeightOfRowChanged(ArtworkKey);
}

void VLMetaDataViewController::restoreFocus()
{
    if (m_selectedItem.isEmpty())
        return;
    // The focus comes back only when it is in the editor (or nowhere in the
    // window): a refresh must not take it from the grid.
    QWidget *focus = QApplication::focusWidget();
    if (focus && !isAncestorOf(focus) && focus->window() == window())
        return;
    // The focus is already in the selected row. Setting it again would move the cursor to the
    // start while the user is typing.
    if (focus && isAncestorOf(focus) && m_outlineView->rowForView(focus) == m_outlineView->rowForItem(m_selectedItem))
        return;
    const int row = m_outlineView->rowForItem(m_selectedItem);
    if (row < 0) {
        VLLogWarning(QStringLiteral("Row for item %1 not found!").arg(m_selectedItem));
        return;
    }
    // Nothing to focus if the row has no view or the editor is hidden. A combo box is left out on
    // purpose, so the genre row does not get the focus back after a refresh.
    QWidget *view = m_outlineView->valueViewForItem(m_selectedItem);
    if (!view || qobject_cast<VLComboBox *>(view) || !isVisible())
        return;
    // The search row is a container; the keyboard focus belongs to the text field inside it.
    if (auto *search = qobject_cast<VLSearchTextView *>(view))
        view = search->textField();
    view->setFocus(Qt::OtherFocusReason);
    if (auto *field = qobject_cast<QLineEdit *>(view))
        field->setCursorPosition(0);
}

void VLMetaDataViewController::autoSizeFirstColumn()
{
    QFont font = this->font();
    // The same size as in outlineTitleView, or the column would be measured for another font than
    // it shows: 9 points become 8, and 7 is the smallest. A font set in pixels reports -1 points
    // and also ends at 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    QStringList titles;
    for (const GroupSpec &group : rowTable()) {
        for (const RowSpec &row : group.rows)
            titles.append(tr(row.title));
    }
    m_outlineView->sizeTitleColumnToFit(titles, font, TitleColumnCap);
}

// MARK: the outline

QStringList VLMetaDataViewController::outlineGroups() const { return metadataCategories(); }

QStringList VLMetaDataViewController::outlineItems(const QString &group) const { return metadataItems(group); }

// The group name is the text to translate. The temporary byte array lives until tr() has returned.
QString VLMetaDataViewController::outlineGroupTitle(const QString &group) const { return tr(group.toUtf8().constData()); }

QWidget *VLMetaDataViewController::outlineTitleView(const QString &item)
{
    // The check box of the DVD order carries its title itself, so its title column stays empty.
    const RowSpec *spec = specForKey(item);
    if (!spec || spec->cell == Cell::UseDVDOrder)
        return nullptr;
    auto *label = new QLabel(titleForKey(item));
    label->setObjectName(QStringLiteral("NameView"));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QFont font = label->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    label->setFont(font);
    label->setContentsMargins(0, 3, 0, 0);
    return label;
}

QWidget *VLMetaDataViewController::outlineValueView(const QString &item)
{
    // Each case connects the control's "edited" signal to setObjectValueForItem with its item. The
    // common part below the switch then names the view, fills it and enables it, so a new case
    // only has to create the control and connect it.
    const RowSpec *spec = specForKey(item);
    if (!spec)
        return nullptr;
    const QString title = titleForKey(item);
    QWidget *view = nullptr;
    switch (spec->cell) {
    case Cell::Search: {
        // The "show" row searches TV shows, the "name" row films. The view is also remembered in
        // the member for its kind, as search() opens the popover at its button without knowing the
        // row.
        const qint64 kind = item == QLatin1String("show") ? VLVideoKindTVShow : VLVideoKindMovie;
        auto *searchView = new VLSearchTextView(title, kind);
        connect(searchView->textField(), &VLTextField::editingEnded, this,
                [this, searchView, item] { setObjectValueForItem(searchView->textField()->text(), item); });
        connect(searchView, &VLSearchTextView::searchRequested, this,
                [this](QWidget *sender, qint64 videoKind) { search(sender, videoKind); });
        (kind == VLVideoKindTVShow ? m_tvShowSearchView : m_movieSearchView) = searchView;
        view = searchView;
        break;
    }
    case Cell::Text: {
        auto *field = new VLTextField;
        connect(field, &VLTextField::editingEnded, this, [this, field, item] { setObjectValueForItem(field->text(), item); });
        view = field;
        break;
    }
    case Cell::MultiLine:
    case Cell::Token: {
        auto *text = new VLTextView(spec->cell == Cell::Token);
        // In list mode, used for people and tags, the value is a list of strings, otherwise one
        // text. outlineReloadValue asks the same mode, so both directions keep one type.
        connect(text, &VLTextView::editingEnded, this, [this, text, item] {
            setObjectValueForItem(text->listMode() ? text->stringList() : QVariant(text->text()), item);
        });
        view = text;
        break;
    }
    case Cell::Number: {
        auto *field = new VLNumberField;
        connect(field, &VLNumberField::numberEdited, this, [this, item](qulonglong value) { setObjectValueForItem(value, item); });
        view = field;
        break;
    }
    case Cell::Date: {
        auto *field = new VLDateField;
        connect(field, &VLDateField::dateEdited, this, [this, item](const QDateTime &date) { setObjectValueForItem(date, item); });
        view = field;
        break;
    }
    case Cell::PopUp: {
        auto *popUp = new VLPopUpButton;
        popUp->setMenu(makeMenu(spec->menu, *m_metaData, popUp));
        popUp->setTitle(title);
        connect(popUp, &VLPopUpButton::triggered, this, [this, popUp, item] {
            setObjectValueForItem(popUp->selectedTag(), item);
        });
        view = popUp;
        break;
    }
    case Cell::Genre: {
        auto *combo = new VLComboBox;
        // The suggestions are taken from the record's video kind when the view is built. The
        // signal passes on plain text, so the genre is stored as a string and not as an index.
        combo->addItems(VLGenresController::genreNamesForVideoKind(m_metaData->videoKind()));
        combo->setAccessibleDescription(title);
        // The text field inside is what a screen reader lands on.
        combo->lineEdit()->setAccessibleName(title);
        connect(combo, &VLComboBox::editingEnded, this, [this, item](const QString &text) { setObjectValueForItem(text, item); });
        view = combo;
        break;
    }
    case Cell::Rating: {
        auto *rating = new VLLevelIndicator;
        connect(rating, &VLLevelIndicator::ratingEdited, this, [this, item](qulonglong value) { setObjectValueForItem(value, item); });
        view = rating;
        break;
    }
    case Cell::UseDVDOrder: {
        auto *box = new VLCheckBox(title);
        connect(box, &QCheckBox::clicked, this, [this, box] {
            // A mixed box turns on; the box never becomes mixed by a click.
            setObjectValueForItem(box->checkState() == Qt::Unchecked ? 0 : 1, UseDVDOrderKey);
        });
        view = box;
        break;
    }
    case Cell::Image: {
        auto *artwork = new VLArtworkView;
        // All videos are asked before anything is written, so one that refuses stops the change
        // for the whole selection. That is stricter than setObjectValueForItem, which passes over
        // the refusing videos and writes into the others.
        connect(artwork, &VLArtworkView::artworkChanged, this, [this](const QImage &image) {
            // A dropped picture is read in the background: the video may have
            // stopped taking changes by then (started, say). Told, not lost.
            for (const auto &video : std::as_const(m_selectedVideos)) {
                if (const QString refusal = video->changeRefusal(); !refusal.isEmpty()) {
                    VLUserPrompt::shared()->presentError(
                        tr("The artwork was not changed: \u201c%1\u201d cannot be changed now: %2")
                            .arg(QFileInfo(video->fileURL().toLocalFile()).fileName(), refusal));
                    scheduleUpdate();
                    return;
                }
            }
            // A removed picture is written as an empty list, a new one as a single picture under
            // the other key.
            if (image.isNull() || image.width() == 0)
                setObjectValueForItem(QVariant::fromValue(VLArtworkList{}), ArtworksKey);
            else
                setObjectValueForItem(image, ArtworkKey);
        });
        connect(artwork, &VLArtworkView::searchRequested, this, &VLMetaDataViewController::showArtwork);
        view = artwork;
        break;
    }
    }
    view->setObjectName(item);
    view->setProperty(ItemProperty, item);
    // The three kinds left out are handled elsewhere: the search view and the pop-up have been
    // given the title in their case above, and the artwork gets no name here.
    if (spec->cell != Cell::Search && spec->cell != Cell::Image && spec->cell != Cell::PopUp)
        view->setAccessibleName(title);
    // Ties the title to its control for assistive technology. The title view must exist by now;
    // without one, as for the DVD order, nothing is tied.
    if (auto *label = qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)))
        label->setBuddy(view);
    outlineReloadValue(item, view);
    if (auto *artwork = qobject_cast<VLArtworkView *>(view))
        artwork->setEnabled(m_editable, m_metaData->artworks().value_or(VLArtworkList{}).size());
    else
        view->setEnabled(m_editable);
    return view;
}

// Goes by the class of the widget, not by the row table, so it serves a first fill and a later
// reload alike. A missing value comes in as an empty string, which turns into 0 for the number
// fields and pop-ups and into an invalid date for the date fields.
void VLMetaDataViewController::outlineReloadValue(const QString &item, QWidget *view)
{
    const QVariant value = valueForItem(item);
    if (auto *search = qobject_cast<VLSearchTextView *>(view))
        search->setObjectValue(value.toString());
    else if (auto *date = qobject_cast<VLDateField *>(view))
        date->setDate(value.toDateTime());
    else if (auto *number = qobject_cast<VLNumberField *>(view))
        number->setNumber(value.toULongLong());
    else if (auto *field = qobject_cast<VLTextField *>(view))
        field->setObjectValue(value.toString());
    else if (auto *text = qobject_cast<VLTextView *>(view))
        text->listMode() ? text->setStringList(value) : text->setObjectValue(value.toString());
    else if (auto *popUp = qobject_cast<VLPopUpButton *>(view))
        popUp->setObjectValue(value.toLongLong());
    else if (auto *combo = qobject_cast<VLComboBox *>(view))
        combo->setObjectValue(value.toString());
    else if (auto *rating = qobject_cast<VLLevelIndicator *>(view))
        rating->setObjectValue(value);
    else if (auto *box = qobject_cast<VLCheckBox *>(view))
        box->setObjectValue(value.toInt());
    else if (auto *artwork = qobject_cast<VLArtworkView *>(view)) {
        artwork->setObjectValue(value.value<QImage>());
        const VLArtworkList artworks = m_metaData->artworks().value_or(VLArtworkList{});
        artwork->setEnabled(m_editable, artworks.size());
        // An artwork found online shows once its picture has arrived.
        if (!artworks.isEmpty() && !artworks.first().isValid()) {
            // The reload leads back into this method, where a first artwork that has become valid
            // is not waited for again. The height is renewed too, as the picture may have other
            // proportions than the placeholder shown until then.
            VLAsyncImage::whenArtworkLoaded(artworks.first(), this, [this] {
                m_outlineView->reloadItem(ArtworkKey);
                m_outlineView->noteHeightOfRowChanged(ArtworkKey);
            });
        }
    }
}

// What a row shows, as against what the record holds: the artwork falls back to a placeholder, the
// DVD order comes from the videos, and a missing value becomes an empty string for the conversions
// in outlineReloadValue.
QVariant VLMetaDataViewController::valueForItem(const QString &item) const
{
    if (item == ArtworkKey) {
        const QImage artwork = m_metaData->artwork();
        return isValidImage(artwork) ? artwork : VLImages::placeholder(m_metaData->videoKind());
    }
    if (item == UseDVDOrderKey)
        return useDVDOrderState();
    const QVariant value = m_metaData->value(item);
    return isAbsent(value) ? QVariant(QString()) : value;
}

// Gives 1 if all videos use the DVD order, 0 if none does or nothing is selected, and -1 for a
// mixture. Flags on, on give 1; on, off give -1. The merged record could not tell a mixture from a
// missing value.
int VLMetaDataViewController::useDVDOrderState() const
{
    if (m_selectedVideos.isEmpty())
        return 0;
    const bool first = m_selectedVideos.first()->metaData()->useDVDOrder();
    for (const auto &video : m_selectedVideos) {
        if (video->metaData()->useDVDOrder() != first)
            return -1;
    }
    return first ? 1 : 0;
}

int VLMetaDataViewController::outlineRowHeight(const QString &item) const
{
    const RowSpec *spec = specForKey(item);
    if (!spec)
        return 0;
    switch (spec->cell) {
    case Cell::MultiLine:
    case Cell::Token:
        return 76;
    case Cell::PopUp:
        return 26;
    case Cell::Genre:
        return 26;
    case Cell::Image: {
        // Takes 32 off the column for the margin and never goes below 0. A column of 232 leaves
        // 200: a picture of 600 x 900 is then 200 * 900 / 600 = 300 high and the row 326. The
        // product is taken in 64 bits, as a large picture could overflow an int.
        const int width = std::max(32, m_outlineView->valueColumnWidth()) - 32;
        const QImage artwork = m_metaData->artwork();
        // An image without width is no image: its height cannot be scaled.
        if (isValidImage(artwork))
            return int(qint64(width) * artwork.height() / artwork.width()) + 26;
        const qint64 kind = m_metaData->videoKind();
        // The placeholder is square for TV shows and music videos and 2:3 for the rest. With a
        // width of 200 that makes rows of 226 and 326.
        const int height = kind == VLVideoKindTVShow || kind == VLVideoKindMusicVideo ? width : width * 600 / 400;
        return height + 26;
    }
    default:
        return 24;
    }
}

void VLMetaDataViewController::outlineSelectionChanged(const QString &item)
{
    // An empty item, a selection that went away, leaves the last row remembered, so restoreFocus
    // can return to it after a reload.
    if (!item.isEmpty())
        m_selectedItem = item;
}

// MARK: writing

void VLMetaDataViewController::setObjectValueForItem(const QVariant &value, const QString &item)
{
    if (item.isEmpty())
        return;
    // The snapshot may be older than a job that started since: write only
    // into videos that may still be edited.
    if (!m_editable)
        return;
    VLLogInfo(QStringLiteral("Set metadata %1 for key %2").arg(value.toString(), item));
    // Each video checks the value as every other way in does: a content
    // rating depends on the video's own kind and country.
    QString refused;
    bool taken = false;
    // A copy, as updateUI replaces m_selectedVideos. Should a write lead there, the loop still
    // runs over the videos it began with.
    const auto videos = m_selectedVideos;
    for (const auto &video : videos) {
        if (const QString refusal = video->changeRefusal(); !refusal.isEmpty()) {
            refused = tr("\u201c%1\u201d cannot be changed now: %2")
                          .arg(QFileInfo(video->fileURL().toLocalFile()).fileName(), refusal);
            // A refusal skips this video only. The message keeps the last refusal, so the user
            // sees one prompt however many videos refuse.
            continue;
        }
        const std::shared_ptr<VLMetaData> record = video->metaData();
        if (const QString refusal = VLRecordValueCheck::refusal(*record, item, value, QStringLiteral("metaData.") + item);
            !refusal.isEmpty()) {
            refused = refusal;
            continue;
        }
        record->setValue(item, value);
        taken = true;
    }
    // The snapshot follows as soon as one video has taken the value; the scheduled updateUI then
    // sets it right from the records. If two of three videos take a genre and the third keeps
    // another, the merge leaves the key out and the row turns empty.
    if (taken)
        m_metaData->setValue(item, value);
    if (!refused.isEmpty())
        VLUserPrompt::shared()->presentError(refused);
    scheduleUpdate();
}

void VLMetaDataViewController::scheduleUpdate()
{
    // Gathers the changes of one pass of the event loop: five calls in a row cause one updateUI.
    // The delay also lets the control that sent the signal finish before its row may be reloaded
    // or rebuilt.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, &VLMetaDataViewController::updateUI);
}

// MARK: actions

void VLMetaDataViewController::endEditing()
{
    VLEditorSupport::commitEditing(this);
}

void VLMetaDataViewController::forEachVideo(void (VLVideo::*operation)(), bool checked)
{
    // Text still being typed must be in the records before the operation reads or replaces them.
    endEditing();
    const auto videos = m_selectedVideos;
    for (const auto &video : videos) {
        // Asked per video again, as m_editable is only as fresh as the last updateUI. Callers that
        // want to reach locked videos as well, such as the one that stops loading, pass false.
        if (checked && !VLEditorSupport::canEditVideo(video))
            continue;
        // Not on Qt's global pool: the work waits for the main thread, which
        // itself may wait for that pool while it paints.
        VLDispatchQueue::global()->async([video, operation] { (video.get()->*operation)(); });
    }
}

void VLMetaDataViewController::refresh()
{
    // An editable selection is committed, checked again video by video and passed on as one list.
    // Otherwise the call means "stop", and it goes to each selected video unchecked, since a
    // loading video is one that cannot be edited.
    if (m_editable) {
        endEditing();
        QList<std::shared_ptr<VLVideo>> videos;
        for (const auto &video : m_selectedVideos) {
            if (VLEditorSupport::canEditVideo(video))
                videos.append(video);
        }
        VLMetadataRefresh::refresh(videos);
    } else
        forEachVideo(&VLVideo::stopLoadingMetadata, false);
}

void VLMetaDataViewController::updateMetadata()
{
    // The empty qOverload picks the updateMetaData that takes no arguments, the only form
    // forEachVideo can call.
    if (m_editable)
        forEachVideo(qOverload<>(&VLVideo::updateMetaData), true);
}

// This and the following load and merge actions differ only in the operation of VLVideo they pass
// on. With true as the second argument they leave out videos that can no longer be edited.
void VLMetaDataViewController::loadMetadataFromFilename() { forEachVideo(&VLVideo::loadMetadataFromFilename, true); }

void VLMetaDataViewController::mergeMetadataFromFilename() { forEachVideo(&VLVideo::mergeMetadataFromFilename, true); }

void VLMetaDataViewController::loadMetadataFromFile() { forEachVideo(&VLVideo::loadMetadataFromFile, true); }

void VLMetaDataViewController::mergeMetadataFromFile() { forEachVideo(&VLVideo::mergeMetadataFromFile, true); }

void VLMetaDataViewController::loadMetadataFromITunes() { forEachVideo(&VLVideo::loadMetadataFromTrack, true); }

void VLMetaDataViewController::mergeMetadataFromITunes() { forEachVideo(&VLVideo::mergeMetadataFromTrack, true); }

void VLMetaDataViewController::executeRules()
{
    forEachVideo(&VLVideo::executeMetadataChangeRules, true);
    updateUI();
}

void VLMetaDataViewController::search()
{
    // The kind and the view are looked up when the timer fires, not at the call, so changes made
    // in between count. If the matching row is not visible by then, nothing opens.
    QTimer::singleShot(0, this, [this] {
        const bool tvShow = m_metaData->videoKind() == VLVideoKindTVShow;
        // Only TV shows search from the "show" row. Music videos use the "name" row like films,
        // and the other search() corrects the kind for them.
        VLSearchTextView *view = tvShow ? m_tvShowSearchView : m_movieSearchView;
        if (!view || !view->isVisible())
            return;
        m_outlineView->ensureWidgetVisible(view);
        search(view->searchButton(), tvShow ? VLVideoKindTVShow : VLVideoKindMovie);
    });
}

void VLMetaDataViewController::search(QWidget *sender, qint64 videoKind)
{
    if (!sender || !sender->window()->isVisible())
        return;
    // The search starts from the name as typed so far.
    endEditing();
    // The "name" row always asks for films, as its view was built with that kind. The record knows
    // better if it is a music video.
    if (videoKind == VLVideoKindMovie && m_metaData->videoKind() == VLVideoKindMusicVideo)
        videoKind = VLVideoKindMusicVideo;
    // Opened anew on every click; it deletes itself when it closes.
    auto *popover = new VLSearchViewController(this, videoKind, this);
    popover->showRelativeTo(sender);
    emit searchRequested(sender, videoKind);
}

void VLMetaDataViewController::showArtwork(QWidget *sender)
{
    // The picker calls back later, when the editor may be gone. The guarded pointer is then null
    // and the choice is dropped.
    QPointer<VLMetaDataViewController> self(this);
    auto *picker = new VLArtworkViewController(m_metaData->artworks().value_or(VLArtworkList{}),
                                               [self](const QImage &image) {
                                                   if (self)
                                                       self->chooseArtwork(image);
                                               },
                                               this);
    picker->showRelativeTo(sender);
}

void VLMetaDataViewController::chooseArtwork(const QImage &image)
{
    // The write puts the picture into the snapshot at once, so the later updateUI may see no
    // difference and leave the row alone. That is why the row and its height are renewed here
    // directly.
    setObjectValueForItem(image, ArtworkKey);
    m_outlineView->reloadItem(ArtworkKey);
    m_outlineView->noteHeightOfRowChanged(ArtworkKey);
}
