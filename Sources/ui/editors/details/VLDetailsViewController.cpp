/*
 * Shows and edits the settings of the videos selected in the hub, as groups of rows in an outline
 * that calls back here for titles, controls and values. A hub signal runs updateUI, which takes
 * the new selection, works out what may be edited and pushes values into the controls that exist.
 * A user's change goes the other way: the control's signal reaches a setter, which applies it to
 * the editable videos and runs updateUI again. outlineReloadValue reads the selection and flags
 * that updateUI stores, so these have to be set before the rows are refreshed.
 */
#include "ui/editors/details/VLDetailsViewController.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLCheckBox.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/editors/details/VLPathControl.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLDestinationMenu.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLPresetsMenu.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace {

const QString DetailsSpacer = QString::fromLatin1(VLOutlineView::SpacerItem);
// These strings are the rows' keys, the object names of their controls and the source texts for
// translation, so changing one affects all three uses.
const QString PresetItem = QStringLiteral("Preset");
const QString DestinationItem = QStringLiteral("Destination");
const QString FilenameItem = QStringLiteral("Filename");
const QString DeleteItem = QStringLiteral("Delete");
const QString ITunesItem = QStringLiteral("Add to iTunes");
const QString InputItem = QStringLiteral("Input");
const QString OutputItem = QStringLiteral("Output");
const QString ErrorItem = QStringLiteral("Error");
const QString DetailsGroup = QStringLiteral("Details");

// Looks the text up in the fixed context "VLDetailsView", so the row titles' translations have to
// be filed under that name.
QString translated(const QString &text) { return QCoreApplication::translate("VLDetailsView", text.toUtf8().constData()); }

// A check box's value over the videos: 1, 0, or -1 when they differ.
int stateOf(const QList<std::shared_ptr<VLVideo>> &videos, bool (VLVideo::*option)() const)
{
    if (videos.isEmpty())
        return 0;
    // The first video sets the state to compare with: on, on gives 1, while on, off stops at the
    // second video with -1. No videos at all count as off.
    const bool first = (videos.first().get()->*option)();
    for (const auto &video : videos) {
        if ((video.get()->*option)() != first)
            return -1;
    }
    return first ? 1 : 0;
}

// True for an empty list as well, because the loop never runs; callers that go on to read the
// first video therefore check that there is one.
template <typename Value>
bool allEqual(const QList<std::shared_ptr<VLVideo>> &videos, Value (VLVideo::*getter)() const)
{
    for (const auto &video : videos) {
        if (!((video.get()->*getter)() == (videos.first().get()->*getter)()))
            return false;
    }
    return true;
}

// The preset of the video's job wins. Without a job, or with a job that has no preset, the
// identifier kept by the video itself is used.
QString jobPresetIdentifier(const std::shared_ptr<VLVideo> &video)
{
    const std::shared_ptr<VLJob> job = video->job();
    const std::shared_ptr<VLPreset> preset = job ? job->preset() : nullptr;
    return preset ? preset->identifier() : video->presetIdentifier();
}

} // namespace

VLDetailsViewController::VLDetailsViewController(VLSelectionHub *hub, QWidget *parent)
    : QWidget(parent), m_hub(hub), m_outlineView(new VLOutlineView(this)), m_presetsMenu(new VLPresetsMenu(nullptr, this))
{
    // Comes before the autosave name is set, so that the groups open by default are registered
    // under the key the outline uses for its expanded groups.
    registerDefaults();
    setObjectName(QStringLiteral("VLDetailsViewController"));
    setAccessibleName(tr("Details"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_outlineView);
    m_outlineView->setDelegate(this);
    m_outlineView->setAutosaveName(QString::fromLatin1(AutosaveName));
    autoSizeFirstColumn();
    if (m_hub) {
        connect(m_hub, &VLSelectionHub::changed, this, &VLDetailsViewController::updateUI);
        connect(m_hub, &VLSelectionHub::selectionChanged, this, &VLDetailsViewController::updateUI);
    }
    if (VLPresetsController *presets = VLPresetsController::sharedController())
        connect(presets, &VLPresetsController::presetsUpdated, this, &VLDetailsViewController::updatePresetsMenu);
    // The rows are made while the selection is still empty; updateUI then reads the hub and fills
    // them.
    m_outlineView->reloadData();
    updateUI();
}

// This body runs before the base class deletes the child controls, so an edit that ends here still
// finds its field, and the setters it may reach still find this object's members.
VLDetailsViewController::~VLDetailsViewController() { VLEditorSupport::finishEditing(this); }

// General and TV are open by default. Details is left out and is opened by the user, or by
// updateUI when there is an error to show.
void VLDetailsViewController::registerDefaults()
{
    VLUserDefaults::standardUserDefaults()->registerDefaults(
        {{VLOutlineView::expandedItemsKey(QString::fromLatin1(AutosaveName)),
          QStringList{QStringLiteral("General"), QStringLiteral("TV")}}});
}

QStringList VLDetailsViewController::rowTitles()
{
    QStringList titles;
    // The spacer and the items without a title cell are measured too, so their names can also
    // widen the column, up to the cap.
    for (const QString &item : {DetailsSpacer, PresetItem, DestinationItem, FilenameItem, DeleteItem, ITunesItem, InputItem,
                                OutputItem, ErrorItem})
        titles.append(translated(item));
    return titles;
}

void VLDetailsViewController::autoSizeFirstColumn()
{
    m_outlineView->sizeTitleColumnToFit(rowTitles(), m_outlineView->font(), TitleColumnCap);
}

// The column width is measured in the outline's font, so a font change calls for a new
// measurement.
void VLDetailsViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        autoSizeFirstColumn();
}

void VLDetailsViewController::updatePresetsMenu()
{
    // The pop-up owns the menu it shows; rows made from now on take the new one.
    m_presetsMenu = new VLPresetsMenu(nullptr, this);
    // A preset pop-up is given its menu only in outlineValueView, so the rows have to be made
    // again for the new menu to show.
    m_outlineView->reloadData();
    updateUI();
}

void VLDetailsViewController::updateUI()
{
    m_selectedVideos = m_hub ? m_hub->selectedVideos() : QList<std::shared_ptr<VLVideo>>();
    bool editable = !m_selectedVideos.isEmpty();
    // The flags start as true and a video can only lower them: one without a movie clears the
    // update and encode flags, and one with a track clears the rename flag. With nothing selected
    // they stay true, but editable is already false.
    m_fileUpdateable = m_fileEncodeable = m_fileRenamable = true;
    for (const auto &video : m_selectedVideos) {
        const std::shared_ptr<VLJob> job = video->job();
        if (!VLEditorSupport::canEditVideo(video))
            editable = false;
        const std::shared_ptr<VLMovie> movie = job ? job->movie() : nullptr;
        if (!movie || !movie->isUpdateable())
            m_fileUpdateable = false;
        if (!movie || !movie->isEncodeable())
            m_fileEncodeable = false;
        if (video->track())
            m_fileRenamable = false;
    }
    m_editable = editable;
    // Values and states go into the rows' existing controls.
    for (int row = 0; row < m_outlineView->numberOfRows(); ++row) {
        const QString item = m_outlineView->itemAtRow(row);
        // Rows of closed groups have no view and are passed over. They miss nothing, as
        // outlineValueView ends by loading the current value into the control it makes.
        if (QWidget *view = m_outlineView->valueViewForItem(item))
            outlineReloadValue(item, view);
    }
    // A new reason for a failure opens the group that shows it; closed again
    // by the user, it stays closed for that reason.
    const QString error = errorText();
    if (!error.isEmpty() && error != m_openedForError && !m_outlineView->isItemExpanded(DetailsGroup))
        m_outlineView->expandItem(DetailsGroup);
    // Stored even when empty: an error that goes away and comes back with the same text counts as
    // new and opens the group again.
    m_openedForError = error;
}

// One matching video is enough, so a single one can lock a row for the whole selection. An empty
// selection gives false.
bool VLDetailsViewController::anyJobPreset(const QStringList &identifiers) const
{
    return std::any_of(m_selectedVideos.cbegin(), m_selectedVideos.cend(),
                       [&](const auto &video) { return identifiers.contains(jobPresetIdentifier(video)); });
}

// Gives one text for the whole selection, or an empty one when the videos disagree. The videos'
// own failures and job errors are compared first; the movies' errors are looked at only if that
// leaves no text and no job has gone beyond the new state.
QString VLDetailsViewController::errorText() const
{
    if (m_selectedVideos.isEmpty())
        return QString();
    // Why a start or the output failed comes first, then the job's error.
    const auto jobError = [](const std::shared_ptr<VLVideo> &video) {
        if (const QString failure = video->errorText(); !failure.isEmpty())
            return failure;
        const std::shared_ptr<VLJob> job = video->job();
        // An error code of 0 counts as no error.
        return job && job->error().code() != 0 ? job->error().localizedDescription() : QString();
    };
    const auto movieError = [](const std::shared_ptr<VLVideo> &video) {
        const std::shared_ptr<VLJob> job = video->job();
        const std::shared_ptr<VLMovie> movie = job ? job->movie() : nullptr;
        return movie && movie->error().code() != 0 ? movie->error().localizedDescription() : QString();
    };
    QString text = jobError(m_selectedVideos.first());
    bool allNew = true;
    for (const auto &video : m_selectedVideos) {
        // Once cleared, the text stays empty: for the errors A, B, A the second video clears it,
        // and the third, compared with the empty text, clears it again.
        if (jobError(video) != text)
            text.clear();
        const std::shared_ptr<VLJob> job = video->job();
        // A video without a job counts as new.
        if (job && job->status() != VLJobStatusNew)
            allNew = false;
    }
    // A pending video shows its movie's error, unless a start failed on it.
    if (allNew && text.isEmpty()) {
        // Differing job errors lead here too, since they also leave the text empty. The movies'
        // errors must then agree as well, or nothing is shown.
        text = movieError(m_selectedVideos.first());
        for (const auto &video : m_selectedVideos) {
            if (movieError(video) != text)
                return QString();
        }
    }
    return text;
}

// MARK: the outline

QStringList VLDetailsViewController::outlineGroups() const
{
    return {QStringLiteral("General"), QStringLiteral("TV"), QStringLiteral("Details")};
}

// The spacer occurs twice in each group, so unlike the other items it does not identify a single
// row. A group name other than General or TV gets the Details rows.
QStringList VLDetailsViewController::outlineItems(const QString &group) const
{
    if (group == QLatin1String("General"))
        return {DetailsSpacer, PresetItem, DestinationItem, FilenameItem, DeleteItem, DetailsSpacer};
    if (group == QLatin1String("TV"))
        return {DetailsSpacer, ITunesItem, DetailsSpacer};
    return {DetailsSpacer, InputItem, OutputItem, ErrorItem, DetailsSpacer};
}

// TV is the one group title that is shown untranslated.
QString VLDetailsViewController::outlineGroupTitle(const QString &group) const
{
    return group == QLatin1String("TV") ? group : translated(group);
}

QWidget *VLDetailsViewController::outlineTitleView(const QString &item)
{
    // The check boxes carry their own text, and the error text gets the full width of the row.
    if (item == DeleteItem || item == ITunesItem || item == ErrorItem)
        return nullptr;
    auto *label = new QLabel(translated(item));
    label->setObjectName(QStringLiteral("NameView"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Makes the control for an item, connects its change signal to the matching setter, names it for
// accessibility and loads its value. Items without a control, such as the spacer, give nullptr.
// The new view has no parent here; the outline takes ownership of it.
QWidget *VLDetailsViewController::outlineValueView(const QString &item)
{
    QWidget *view = nullptr;
    if (item == PresetItem) {
        auto *popUp = new VLPopUpButton;
        popUp->setMenu(m_presetsMenu);
        // The index means something only within m_presetsMenu, where setPreset looks it up. The
        // lambda can hold the bare pointer because the connection ends with its sender, the
        // pop-up.
        connect(popUp, &VLPopUpButton::triggered, this, [this, popUp] { setPreset(popUp->currentIndex()); });
        view = popUp;
    } else if (item == DestinationItem) {
        auto *popUp = new VLPopUpButton;
        auto *menu = new VLDestinationMenu;
        popUp->setMenu(menu);
        menu->setDelegate(popUp);
        connect(popUp, &VLPopUpButton::triggered, this, [this, popUp] { setDestination(popUp->selectedObject()); });
        view = popUp;
    } else if (item == FilenameItem) {
        auto *field = new VLTextField;
        connect(field, &VLTextField::editingEnded, this, [this, field] { setFilename(field->text()); });
        view = field;
    } else if (item == DeleteItem || item == ITunesItem) {
        auto *box = new VLCheckBox(item == DeleteItem ? tr("Delete Source Files") : tr("Add to iTunes"));
        // QCheckBox emits clicked for a user's click but not when code sets the state, so loading
        // a value does not write it back to the videos.
        connect(box, &QCheckBox::clicked, this, [this, box, item] {
            // A partly checked box counts as on, so the setters receive a plain yes or no.
            const bool on = box->checkState() != Qt::Unchecked;
            item == DeleteItem ? setDelete(on) : setAddToITunes(on);
        });
        view = box;
    } else if (item == InputItem || item == OutputItem) {
        view = new VLPathControl;
    } else if (item == ErrorItem) {
        auto *label = new QLabel;
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        view = label;
    }
    if (!view)
        return nullptr;
    view->setObjectName(item);
    // The delete row's key is shorter than the text on its box; the accessible name follows the
    // visible text.
    const QString title = item == DeleteItem ? tr("Delete Source Files") : translated(item);
    if (auto *popUp = qobject_cast<VLPopUpButton *>(view))
        popUp->setTitle(title, qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)));
    else
        view->setAccessibleName(title);
    if (auto *label = qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)))
        label->setBuddy(view);
    outlineReloadValue(item, view);
    return view;
}

// Loads the selection's value into an existing control and sets whether it can be used. The static
// casts rely on the view being the one outlineValueView made for the same item. `enabled` starts
// from m_editable, the branches narrow or override it, and the last line applies it.
void VLDetailsViewController::outlineReloadValue(const QString &item, QWidget *view)
{
    const auto &videos = m_selectedVideos;
    const std::shared_ptr<VLVideo> first = videos.isEmpty() ? nullptr : videos.first();
    bool enabled = m_editable;
    if (item == PresetItem) {
        auto *popUp = static_cast<VLPopUpButton *>(view);
        const bool same = first && allEqual(videos, &VLVideo::presetIdentifier);
        // Row -1 leaves the pop-up without a current preset, both for differing presets and for an
        // empty selection.
        const int row = same ? m_presetsMenu->rowForIdentifier(first->presetIdentifier()) : -1;
        {
            // With signals blocked, showing the preset is not mistaken for the user choosing one.
            const QSignalBlocker blocker(popUp);
            popUp->setCurrentIndex(row);
            popUp->setPreviousItem(row);
        }
        // The update presets need an updateable file (and a renamable one for
        // the second); the others an encodeable one.
        if (auto *list = qobject_cast<QListView *>(popUp->view())) {
            for (int index = 0; index < m_presetsMenu->rowCount(); ++index) {
                // The test goes by position, so the two update presets have to stay at rows 0 and
                // 1 of the menu. For a file that can be updated but not encoded and belongs to a
                // track, row 0 is shown and all the others are hidden.
                const bool visible = index == 0   ? m_fileUpdateable
                                     : index == 1 ? m_fileUpdateable && m_fileRenamable
                                                  : m_fileEncodeable;
                list->setRowHidden(index, !visible);
            }
        }
    } else if (item == DestinationItem) {
        auto *popUp = static_cast<VLPopUpButton *>(view);
        const bool same = first && allEqual(videos, &VLVideo::destination);
        const QUrl folder = same ? first->destination() : QUrl();
        // An empty folder means that none is set, that the videos differ or that nothing is
        // selected. All three show the menu's null object, which setDestination turns back into an
        // empty URL.
        popUp->setObjectValue(folder.isEmpty() ? VLMenu::nullObject() : QVariant(folder));
        enabled = enabled && !anyJobPreset({QString::fromLatin1(VLPresetUpdate)});
    } else if (item == FilenameItem) {
        auto *field = static_cast<VLTextField *>(view);
        // A name being typed is not overwritten by a refresh.
        if (!(field->hasFocus() && field->isModified()))
            field->setObjectValue(first && allEqual(videos, &VLVideo::fileName) ? first->fileName() : QString());
        // Only VLPresetUpdate locks the name. VLPresetUpdateRename leaves it editable, while
        // either of them locks the delete box below.
        enabled = enabled && !anyJobPreset({QString::fromLatin1(VLPresetUpdate)});
    } else if (item == DeleteItem) {
        const QStringList updates{QString::fromLatin1(VLPresetUpdate), QString::fromLatin1(VLPresetUpdateRename)};
        const bool allUpdates = !videos.isEmpty() && std::all_of(videos.cbegin(), videos.cend(), [&](const auto &video) {
            return updates.contains(video->presetIdentifier());
        });
        // When all videos use an update preset the box shows off, whatever they have stored, and
        // the stored option is left as it is. In a mixed selection the stored state is shown,
        // though the box is still disabled.
        static_cast<VLCheckBox *>(view)->setObjectValue(allUpdates ? 0 : stateOf(videos, &VLVideo::moveToTrash));
        enabled = enabled && !anyJobPreset(updates);
    } else if (item == ITunesItem) {
        static_cast<VLCheckBox *>(view)->setObjectValue(stateOf(videos, &VLVideo::addToiTunes));
        // The lock needs both conditions on the same video: a track and VLPresetUpdate. One such
        // video is enough.
        const bool updateFromLibrary = std::any_of(videos.cbegin(), videos.cend(), [](const auto &video) {
            return video->track() && jobPresetIdentifier(video) == QLatin1String(VLPresetUpdate);
        });
        enabled = enabled && !updateFromLibrary;
    } else if (item == InputItem) {
        static_cast<VLPathControl *>(view)->setObjectValue(
            first && allEqual(videos, &VLVideo::fileURL) ? QVariant(first->fileURL()) : QVariant(QString()));
        // Read-only text: always in the window's text colour, never greyed.
        enabled = true;
    } else if (item == OutputItem) {
        static_cast<VLPathControl *>(view)->setObjectValue(
            first && allEqual(videos, &VLVideo::outputURL) ? QVariant(first->outputURL()) : QVariant(QString()));
        enabled = true;
    } else if (item == ErrorItem) {
        const QString text = errorText();
        static_cast<QLabel *>(view)->setText(text);
        // A screen reader hears the reason, not only the row's name.
        view->setAccessibleDescription(text);
        // Read-only text that matters most when nothing can be edited: drawn
        // in the window's text colour, never in the faint disabled one.
        enabled = true;
    }
    view->setEnabled(enabled);
}

int VLDetailsViewController::outlineRowHeight(const QString &item) const
{
    if (item == PresetItem || item == DestinationItem || item == InputItem || item == OutputItem)
        return 28;
    if (item == ErrorItem)
        return 40;
    // Also the height of the filename field and of both check boxes.
    return 24;
}

// MARK: changes

template <typename Value>
void VLDetailsViewController::forEditableVideos(const Value &apply)
{
    // Works on a copy, because a change to a video may lead back to updateUI, which replaces
    // m_selectedVideos and would invalidate the loop.
    const auto videos = m_selectedVideos;
    for (const auto &video : videos) {
        // Asked again for each video, so that a call made while the selection is only partly
        // editable leaves the locked videos untouched.
        if (VLEditorSupport::canEditVideo(video))
            apply(video);
    }
}

void VLDetailsViewController::setPreset(int row)
{
    const std::shared_ptr<VLPreset> preset = m_presetsMenu->presetAt(row);
    // A row that has no preset behind it changes nothing.
    if (!preset)
        return;
    forEditableVideos([&](const auto &video) { video->applyPreset(preset); });
    // The preset decides which other rows are locked, so all of them are refreshed and not just
    // this one.
    updateUI();
}

void VLDetailsViewController::setDestination(const QVariant &folder)
{
    const QUrl url = VLMenu::isNullObject(folder) ? QUrl() : folder.toUrl();
    forEditableVideos([&](const auto &video) { video->setDestination(url); });
    updateUI();
}

void VLDetailsViewController::setFilename(const QString &name)
{
    // All editable videos get the same name. When their names differ the field is blank, and
    // merely visiting it does not erase them, because editingEnded needs a change by the user.
    forEditableVideos([&](const auto &video) { video->setFileName(name); });
    updateUI();
}

void VLDetailsViewController::setDelete(bool on)
{
    forEditableVideos([&](const auto &video) { video->setMoveToTrash(on); });
    updateUI();
}

void VLDetailsViewController::setAddToITunes(bool on)
{
    forEditableVideos([&](const auto &video) { video->setAddToiTunes(on); });
    updateUI();
}

void VLDetailsViewController::setOptimize(bool on)
{
    // The outline has no row for this option, so the refresh can only show what else changes along
    // with it.
    forEditableVideos([&](const auto &video) { video->setOptimize(on); });
    updateUI();
}
