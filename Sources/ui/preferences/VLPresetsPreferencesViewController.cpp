/*
 * Builds a pane with a tree of presets beside an editor form and keeps the two in step with the
 * presets controller. A selected row sets m_preset, and showPreset copies that into the controls
 * while m_showing is raised. A user's change takes the opposite path: the control's signal alters
 * m_preset, and updatePreset renames the row and posts the store to the controller. Custom presets
 * sit in m_customPresets and under m_customGroup in the same order, so one index serves both, and
 * adding or removing must touch both. Row numbers count the two group headings as well as the
 * presets.
 */
#include "ui/preferences/VLPresetsPreferencesViewController.h"

#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLPresetsMenu.h"

#include "base/presets/VLPresetsController.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QStyle>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// Built-in rows carry just the identifier string; selectionChanged makes a VLPreset from it when
// such a row is selected.
constexpr int IdentifierRole = Qt::UserRole + 1;
// Custom rows carry the shared pointer itself, so the row, m_customPresets and m_preset refer to
// one object and an edit shows in all three.
constexpr int PresetRole = Qt::UserRole + 2;

// The second value is the menu tag, which the editor hands to setVideoWidth unchanged; the title
// is only a translation key.
const std::pair<const char *, qint64> kResolutions[] = {
    {"2160p (3840)", 3840}, {"1080p (1920)", 1920}, {"720p (1280)", 1280}, {"576p (1024)", 1024},
    {"480p (854)", 854},    {"360p (640)", 640},
};

const std::pair<const char *, qint64> kCodecs[] = {
    {"H.264", VLPreset::CodecH264},
    {"HEVC", VLPreset::CodecHEVC},
    {"Automatic", VLPreset::CodecAutomatic},
};

// Tags are in bits per second, so "96 kbit/s" has the tag 96000.
const std::pair<const char *, qint64> kAudioBitrates[] = {
    {"96 kbit/s", 96000},   {"128 kbit/s", 128000}, {"160 kbit/s", 160000},
    {"192 kbit/s", 192000}, {"256 kbit/s", 256000}, {"320 kbit/s", 320000},
};

// Takes the array by reference so that N is deduced and the range loop knows its length. The
// tables hold untranslated keys, and each title is translated here, when the menu is built, in the
// same context that text() uses.
template <size_t N>
VLMenu *menuOf(const std::pair<const char *, qint64> (&items)[N])
{
    auto *menu = new VLMenu();
    for (const auto &[title, tag] : items)
        menu->addItem(QCoreApplication::translate("VLPresetsPreferencesView", title), tag);
    return menu;
}

// Shows a value; a value the menu lacks gets an item of its own.
void showValue(VLPopUpButton *popUp, qint64 value)
{
    // With a width of 1440 no tag in kResolutions matches, so an item titled "1440" is appended
    // and then selected. It stays in the menu, so the next preset with that width finds it and
    // adds no second one.
    if (popUp->menu()->rowForTag(value) < 0)
        popUp->menu()->addItem(QString::number(value), value);
    popUp->setObjectValue(value);
}

} // namespace

// m_customPresets is read out of m_context, and members are initialised in the order of their
// declaration, so the header must keep m_context ahead of m_customPresets.
VLPresetsPreferencesViewController::VLPresetsPreferencesViewController(const VLPreferencesContext &context,
                                                                       QWidget *parent)
    : VLPreferencesPane(parent), m_context(context.resolved()),
      m_customPresets(m_context.presets->customPresets())
{
    m_outlineView = new QTreeWidget();
    m_outlineView->setAccessibleName(text("Presets"));
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setRootIsDecorated(false);
    m_outlineView->setItemsExpandable(false);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setMinimumWidth(220);

    m_builtinGroup = new QTreeWidgetItem(m_outlineView, {text("Builtin")});
    m_customGroup = new QTreeWidgetItem(m_outlineView, {text("Custom")});
    // Without the selectable flag a heading can't be picked by the user, and selectRow tests the
    // same flag to refuse it.
    for (QTreeWidgetItem *group : {m_builtinGroup, m_customGroup}) {
        group->setFlags(Qt::ItemIsEnabled);
        QFont font = group->font(0);
        font.setBold(true);
        group->setFont(0, font);
    }
    for (const QString &identifier : VLPreset::presetIdentifiers()) {
        auto *item = new QTreeWidgetItem(m_builtinGroup, {VLPreset(identifier).name()});
        item->setData(0, IdentifierRole, identifier);
    }
    // Adds the rows in list order; removeCustomPreset relies on this when it uses a row's child
    // index to remove from m_customPresets.
    for (const auto &preset : m_customPresets)
        m_customGroup->addChild(makeCustomItem(preset));
    // Both groups are opened here and setItemsExpandable(false) keeps the user from closing them,
    // which is what lets itemAtRow and rowOfItem count every child as a visible row.
    m_outlineView->expandAll();
    connect(m_outlineView, &QTreeWidget::itemSelectionChanged, this,
            &VLPresetsPreferencesViewController::selectionChanged);

    // Both button members are null until this call sets them, so the connections below have to
    // come after it.
    QHBoxLayout *buttons = addRemoveButtons(m_addPresetButton, text("Add Preset"), m_removePresetButton,
                                            text("Remove Preset"));
    connect(m_addPresetButton, &QPushButton::clicked, this, &VLPresetsPreferencesViewController::addPreset);
    connect(m_removePresetButton, &QPushButton::clicked, this, &VLPresetsPreferencesViewController::removePreset);
    auto *list = new QVBoxLayout();
    list->addWidget(m_outlineView);
    list->addLayout(buttons);

    auto *placeholder = new QFrame();
    placeholder->setFrameShape(QFrame::StyledPanel);
    buildEditor(placeholder);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addLayout(list);
    layout->addWidget(placeholder, 1);

    // Selects the first built-in preset. This has to be last, because it runs showPreset, which
    // uses the buttons and editor controls made above.
    selectRow(1);
}

QIcon VLPresetsPreferencesViewController::toolbarItemImage() const
{
    return themeIcon(QStringLiteral("video-x-generic"), QStyle::SP_MediaPlay);
}

QString VLPresetsPreferencesViewController::toolbarItemLabel() const
{
    return text("Presets");
}

QString VLPresetsPreferencesViewController::text(const char *key) const
{
    return QCoreApplication::translate("VLPresetsPreferencesView", key);
}

// Creates the controls, lays them out in a two-column grid and connects them to the selected
// preset. It shows no values; showPreset does that once a row is selected.
void VLPresetsPreferencesViewController::buildEditor(QWidget *placeholder)
{
    // Makes the caption for a control. The colon is added after translation, so the keys and the
    // accessible names stay without it.
    const auto label = [this](const char *title, QWidget *buddy) {
        auto *shown = new QLabel(text(title) + QLatin1Char(':'));
        shown->setBuddy(buddy);
        buddy->setAccessibleName(text(title));
        if (auto *popUp = qobject_cast<VLPopUpButton *>(buddy))
            popUp->setTitle(text(title), shown);
        return shown;
    };
    const auto line = [] {
        auto *frame = new QFrame();
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        return frame;
    };

    m_nameTextField = new QLineEdit();
    m_descriptionTextField = new QLineEdit();
    m_resolutionPopUpButton = new VLPopUpButton();
    m_resolutionPopUpButton->setMenu(menuOf(kResolutions));
    m_videoCodecPopUpButton = new VLPopUpButton();
    m_videoCodecPopUpButton->setMenu(menuOf(kCodecs));
    m_videoEncoderQuality = new QSlider(Qt::Horizontal);
    m_videoEncoderQuality->setRange(0, 100);
    m_allowPassthroughCheckBox = new QCheckBox(text("Allow Passthrough"));
    m_allowPassthroughCheckBox->setAccessibleName(text("Allow Passthrough"));
    m_audioBitratePopUpButton = new VLPopUpButton();
    m_audioBitratePopUpButton->setMenu(menuOf(kAudioBitrates));
    m_allowSurroundAudioCheckBox = new QCheckBox(text("Allow Surround Audio"));
    m_allowSurroundAudioCheckBox->setAccessibleName(text("Allow Surround Audio"));

    auto *grid = new QGridLayout(placeholder);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int row = 0;
    // Fills the next grid row and moves on. A null left leaves the caption column empty, as for
    // the check boxes, and two nulls make a spacer at least 2 pixels high.
    const auto addRow = [&](QWidget *left, QWidget *right) {
        if (left)
            grid->addWidget(left, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (right)
            grid->addWidget(right, row, 1);
        if (!left && !right)
            grid->setRowMinimumHeight(row, 2);
        ++row;
    };
    addRow(label("Name", m_nameTextField), m_nameTextField);
    addRow(label("Description", m_descriptionTextField), m_descriptionTextField);
    addRow(nullptr, nullptr);
    // The separator spans both columns, which addRow can't do, so it must advance the row counter
    // itself or the next row would land on top of it.
    grid->addWidget(line(), row++, 0, 1, 2);
    addRow(nullptr, nullptr);
    addRow(label("Resolution", m_resolutionPopUpButton), m_resolutionPopUpButton);
    addRow(label("Video Codec", m_videoCodecPopUpButton), m_videoCodecPopUpButton);
    addRow(label("Quality", m_videoEncoderQuality), m_videoEncoderQuality);
    addRow(nullptr, m_allowPassthroughCheckBox);
    addRow(nullptr, nullptr);
    grid->addWidget(line(), row++, 0, 1, 2);
    addRow(nullptr, nullptr);
    addRow(label("Audio Bitrate", m_audioBitratePopUpButton), m_audioBitratePopUpButton);
    addRow(nullptr, m_allowSurroundAudioCheckBox);
    // By now row is 14, one past the last control: eight control rows, four spacers and two
    // separators used 0 to 13. This empty row takes the spare height and keeps the form at the
    // top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    // showPreset enables or disables the controls through this list, so a control added to the
    // form has to be added here too, or it would stay enabled for built-in presets.
    m_editorControls = {m_nameTextField,         m_descriptionTextField,     m_resolutionPopUpButton,
                        m_videoCodecPopUpButton, m_videoEncoderQuality,      m_allowPassthroughCheckBox,
                        m_audioBitratePopUpButton, m_allowSurroundAudioCheckBox};

    // Every control edits the selected preset, then stores it.
    const auto edit = [this](auto change) {
        // Accepts and ignores whatever arguments the signal carries, so one wrapper fits
        // textEdited, valueChanged, toggled and triggered; each change reads the new value from
        // its control instead.
        return [this, change](auto &&...) {
            // setValue and setChecked emit their signals for changes made by code too. Without
            // this test, showing a preset would write back into it: a quality of 62.4 is shown as
            // 62, and 62 would then be stored.
            if (m_showing || !m_preset)
                return;
            change(*m_preset);
            updatePreset();
        };
    };
    // textEdited is emitted for the user's typing but not for setText, unlike textChanged.
    connect(m_nameTextField, &QLineEdit::textEdited, this,
            edit([this](VLPreset &preset) { preset.setName(m_nameTextField->text()); }));
    connect(m_descriptionTextField, &QLineEdit::textEdited, this,
            edit([this](VLPreset &preset) { preset.setToolTip(m_descriptionTextField->text()); }));
    connect(m_resolutionPopUpButton, &VLPopUpButton::triggered, this, edit([this](VLPreset &preset) {
                preset.setVideoWidth(quint64(m_resolutionPopUpButton->selectedTag()));
            }));
    connect(m_videoCodecPopUpButton, &VLPopUpButton::triggered, this, edit([this](VLPreset &preset) {
                preset.setVideoCodec(quint32(m_videoCodecPopUpButton->selectedTag()));
            }));
    connect(m_videoEncoderQuality, &QSlider::valueChanged, this,
            edit([this](VLPreset &preset) { preset.setEncoderQuality(m_videoEncoderQuality->value()); }));
    // The check box is the inverse of the stored flag: ticked means requireEncode is false.
    // showPreset inverts it the same way, and the two must stay matched.
    connect(m_allowPassthroughCheckBox, &QCheckBox::toggled, this, edit([this](VLPreset &preset) {
                preset.setRequireEncode(!m_allowPassthroughCheckBox->isChecked());
            }));
    connect(m_audioBitratePopUpButton, &VLPopUpButton::triggered, this, edit([this](VLPreset &preset) {
                preset.setAudioBitrate(quint32(m_audioBitratePopUpButton->selectedTag()));
            }));
    connect(m_allowSurroundAudioCheckBox, &QCheckBox::toggled, this, edit([this](VLPreset &preset) {
                preset.setAllowSurroundAudio(m_allowSurroundAudioCheckBox->isChecked());
            }));
}

// The item is returned without a parent; the caller owns it until addChild passes it to
// m_customGroup.
QTreeWidgetItem *VLPresetsPreferencesViewController::makeCustomItem(const std::shared_ptr<VLPreset> &preset) const
{
    auto *item = new QTreeWidgetItem(QStringList{preset->name()});
    item->setData(0, PresetRole, QVariant::fromValue(preset));
    return item;
}

// False for null and for both headings, since a top-level item has a null parent.
bool VLPresetsPreferencesViewController::isCustom(const QTreeWidgetItem *item) const
{
    return item && item->parent() == m_customGroup;
}

// Turns a row number into an item. With 3 built-in and 2 custom presets, row 0 is the first
// heading, 1 to 3 the built-ins, 4 the second heading and 5 to 6 the custom ones; -1 and 7 give
// null.
QTreeWidgetItem *VLPresetsPreferencesViewController::itemAtRow(int row) const
{
    if (row < 0)
        return nullptr;
    if (row == 0)
        return m_builtinGroup;
    if (row <= m_builtinGroup->childCount())
        return m_builtinGroup->child(row - 1);
    // Makes the row relative to the custom heading. In the example above, row 5 becomes 5 - 4 = 1,
    // which is child 0.
    row -= m_builtinGroup->childCount() + 1;
    if (row == 0)
        return m_customGroup;
    return row <= m_customGroup->childCount() ? m_customGroup->child(row - 1) : nullptr;
}

// The inverse of itemAtRow, with -1 for null. With 3 built-ins the second custom preset is at 3 +
// 2 + 1 = 6. An item that is neither a heading nor a built-in is taken to be a custom row.
int VLPresetsPreferencesViewController::rowOfItem(const QTreeWidgetItem *item) const
{
    if (!item)
        return -1;
    if (item == m_builtinGroup)
        return 0;
    if (item == m_customGroup)
        return m_builtinGroup->childCount() + 1;
    if (item->parent() == m_builtinGroup)
        return m_builtinGroup->indexOfChild(const_cast<QTreeWidgetItem *>(item)) + 1;
    return m_builtinGroup->childCount() + 2 + m_customGroup->indexOfChild(const_cast<QTreeWidgetItem *>(item));
}

int VLPresetsPreferencesViewController::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = m_outlineView->selectedItems();
    return selected.isEmpty() ? -1 : rowOfItem(selected.first());
}

// Selects a preset from code. Headings and rows out of range are ignored, so callers may pass a
// number that has gone stale.
void VLPresetsPreferencesViewController::selectRow(int row)
{
    QTreeWidgetItem *item = itemAtRow(row);
    if (!item || !(item->flags() & Qt::ItemIsSelectable))
        return;
    // Keeps setCurrentItem from triggering selectionChanged through the signal, so that it runs
    // exactly once, by the direct call at the end.
    const QSignalBlocker blocker(m_outlineView);
    m_outlineView->setCurrentItem(item);
    m_outlineView->scrollToItem(item);
    // The row may have been selected already while another one went away.
    selectionChanged();
}

// Makes m_preset follow the tree. With nothing selected, m_preset keeps its last value, and
// showPreset then disables the editor because no custom row is selected.
void VLPresetsPreferencesViewController::selectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_outlineView->selectedItems();
    QTreeWidgetItem *item = selected.isEmpty() ? nullptr : selected.first();
    // Each selection of a built-in row creates a fresh object, so nothing done to an earlier one
    // carries over.
    if (item && item->parent() == m_builtinGroup)
        m_preset = std::make_shared<VLPreset>(item->data(0, IdentifierRole).toString());
    else if (isCustom(item))
        m_preset = item->data(0, PresetRole).value<std::shared_ptr<VLPreset>>();
    showPreset();
}

void VLPresetsPreferencesViewController::showPreset()
{
    const QList<QTreeWidgetItem *> selected = m_outlineView->selectedItems();
    const bool custom = !selected.isEmpty() && isCustom(selected.first());
    // Add depends on m_preset, which can be a built-in one, while Remove depends on the selected
    // row being custom.
    m_addPresetButton->setEnabled(m_preset && m_preset->isCopyable());
    m_removePresetButton->setEnabled(custom);
    // Built-in presets are shown, not edited.
    for (QWidget *control : m_editorControls)
        control->setEnabled(custom);
    if (!m_preset)
        return;
    // Raised until every control is filled, so the edit handlers ignore the signals these setters
    // cause.
    m_showing = true;
    m_nameTextField->setText(m_preset->name());
    m_descriptionTextField->setText(m_preset->toolTip());
    showValue(m_resolutionPopUpButton, qint64(m_preset->videoWidth()));
    showValue(m_videoCodecPopUpButton, qint64(m_preset->videoCodec()));
    // Adding 0.5 before the cut to int rounds to the nearest step, so 62.5 is shown as 63 and 62.4
    // as 62.
    m_videoEncoderQuality->setValue(int(m_preset->encoderQuality() + 0.5));
    m_allowPassthroughCheckBox->setChecked(!m_preset->requireEncode());
    showValue(m_audioBitratePopUpButton, qint64(m_preset->audioBitrate()));
    m_allowSurroundAudioCheckBox->setChecked(m_preset->allowSurroundAudio());
    m_showing = false;
}

void VLPresetsPreferencesViewController::addPreset()
{
    if (!m_preset || !m_preset->isCopyable())
        return;
    std::shared_ptr<VLPreset> copy = m_preset->copy();
    // The copy needs an identifier of its own before it is handed on, since videosUsing and
    // replacementFor tell presets apart by identifier.
    copy->setIdentifier(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Must come before setName: the text quotes the name of the source preset, which the copy
    // still has at this point.
    copy->setToolTip(QCoreApplication::translate("Localizable", "Custom Preset based on %1").arg(copy->name()));
    copy->setName(QCoreApplication::translate("Localizable", "Custom Preset"));
    m_customPresets.append(copy);
    m_customGroup->addChild(makeCustomItem(copy));
    m_context.presets->addPreset(copy);
    // Selects the new row on the next turn of the event loop. The last child is looked up then
    // rather than captured now, because the row could be gone by that time; the call is dropped if
    // the pane is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (m_customGroup->childCount() > 0)
            selectRow(rowOfItem(m_customGroup->child(m_customGroup->childCount() - 1)));
    });
}

void VLPresetsPreferencesViewController::removePreset()
{
    const QList<QTreeWidgetItem *> selected = m_outlineView->selectedItems();
    if (selected.isEmpty() || !isCustom(selected.first()))
        return;
    QTreeWidgetItem *item = selected.first();
    const std::shared_ptr<VLPreset> preset = item->data(0, PresetRole).value<std::shared_ptr<VLPreset>>();
    const QList<std::shared_ptr<VLVideo>> users = videosUsing(*preset);
    if (users.isEmpty()) {
        // No waiting video uses the preset, so there is nothing to ask and nothing to switch over.
        removeCustomPreset(item, {});
        return;
    }
    const std::shared_ptr<VLPreset> fallback = replacementFor(*preset);
    const bool one = users.size() == 1;
    const QString fallbackName = fallback ? fallback->name() : QString();
    auto *question = new QMessageBox(
        QMessageBox::Warning, tr("Remove the preset \u201c%1\u201d?").arg(preset->name()),
        one ? tr("One video in the list uses the preset \u201c%1\u201d.").arg(preset->name())
            : tr("%1 videos in the list use the preset \u201c%2\u201d.").arg(users.size()).arg(preset->name()),
        QMessageBox::NoButton, this);
    question->setInformativeText(one ? tr("It will be converted with \u201c%1\u201d instead.").arg(fallbackName)
                                     : tr("They will be converted with \u201c%1\u201d instead.").arg(fallbackName));
    QPushButton *remove = question->addButton(tr("Remove Preset"), QMessageBox::DestructiveRole);
    question->addButton(QMessageBox::Cancel);
    // Pressing Return cancels, so removal takes a deliberate click.
    question->setDefaultButton(QMessageBox::Cancel);
    question->setWindowModality(Qt::WindowModal);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Captures the preset, not its tree item, since the item may be deleted before the answer
    // comes; the shared pointer keeps the preset alive meanwhile. Closing the box counts as a
    // refusal, because the clicked button is then not `remove`.
    connect(question, &QMessageBox::finished, this, [this, question, remove, preset] {
        if (question->clickedButton() != remove)
            return;
        // The list may have changed while the question was open.
        for (int index = 0; index < m_customGroup->childCount(); ++index) {
            QTreeWidgetItem *row = m_customGroup->child(index);
            if (row->data(0, PresetRole).value<std::shared_ptr<VLPreset>>() == preset) {
                // Collects the videos again, as some may have started converting or changed preset
                // since the question was put.
                removeCustomPreset(row, videosUsing(*preset));
                return;
            }
        }
    });
    question->open();
}

// Looks up the stored default and changes to pass-through in two cases: before the lookup, when
// the setting is empty or names the removed preset, and after it, when the controller finds no
// preset for the stored identifier.
std::shared_ptr<VLPreset> VLPresetsPreferencesViewController::replacementFor(const VLPreset &removed) const
{
    // The default for new videos, unless it is the preset that goes (its
    // setting goes with it, and new videos fall back to pass-through).
    QString identifier = m_context.defaults->stringForKey(QLatin1String(VLPresetsController::DefaultPresetKey));
    if (identifier.isEmpty() || identifier == removed.identifier())
        identifier = QString::fromLatin1(VLPresetPassthrough);
    const std::shared_ptr<VLPreset> preset = m_context.presets->presetWithIdentifier(identifier);
    return preset ? preset : m_context.presets->presetWithIdentifier(QString::fromLatin1(VLPresetPassthrough));
}

QList<std::shared_ptr<VLVideo>> VLPresetsPreferencesViewController::videosUsing(const VLPreset &preset) const
{
    QList<std::shared_ptr<VLVideo>> users;
    for (const std::shared_ptr<VLVideo> &video : m_context.videos()) {
        const std::shared_ptr<VLJob> job = video->job();
        // Relies on the order of the job status values: those up to and including
        // VLJobStatusQueued count as not begun. A video without a job is left out.
        if (job && job->status() <= VLJobStatusQueued && video->presetIdentifier() == preset.identifier())
            users.append(video);
    }
    return users;
}

// Takes the preset out of the tree, the list and the controller, then moves `users` to the
// replacement. `item` must be a child of m_customGroup and is deleted here, so callers can't use
// it afterwards.
void VLPresetsPreferencesViewController::removeCustomPreset(QTreeWidgetItem *item,
                                                            const QList<std::shared_ptr<VLVideo>> &users)
{
    // The row, the preset and the index are all read from the item first, because it is deleted
    // below. The local shared pointer keeps the preset alive once the item and the list have let
    // go of it.
    const int row = rowOfItem(item);
    const std::shared_ptr<VLPreset> preset = item->data(0, PresetRole).value<std::shared_ptr<VLPreset>>();
    const int index = m_customGroup->indexOfChild(item);
    // Leaves the selection empty while the row goes, so nothing is shown for it.
    {
        const QSignalBlocker blocker(m_outlineView);
        // takeChild only detaches the item and passes its ownership to the caller, hence the
        // delete.
        delete m_customGroup->takeChild(index);
    }
    m_customPresets.removeAt(index);
    // Picks the row above, skipping the custom heading. With 3 built-ins, removing row 6 selects
    // row 5, while removing row 5 finds the heading at 4 and selects row 3, the last built-in.
    const int next = itemAtRow(row - 1) == m_customGroup ? row - 2 : row - 1;
    const std::shared_ptr<VLPreset> replacement = replacementFor(*preset);
    m_context.presets->removePreset(preset);
    for (const std::shared_ptr<VLVideo> &video : users)
        video->applyPreset(replacement);
    QTimer::singleShot(0, this, [this, next] { selectRow(next); });
}

void VLPresetsPreferencesViewController::updatePreset()
{
    const QList<QTreeWidgetItem *> selected = m_outlineView->selectedItems();
    // Being public, this can be called with a built-in row selected or none; nothing is stored
    // then.
    if (selected.isEmpty() || !isCustom(selected.first()) || !m_preset)
        return;
    selected.first()->setText(0, m_preset->name());
    // The posted call holds the preset that was edited, so a selection change before it runs can't
    // make it store a different one.
    const std::shared_ptr<VLPreset> preset = m_preset;
    QTimer::singleShot(0, this, [this, preset] { m_context.presets->updatePreset(preset); });
}
