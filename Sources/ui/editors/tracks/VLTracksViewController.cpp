#include "ui/editors/tracks/VLTracksViewController.h"

#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLCheckBox.h"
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

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString Spacer = QString::fromLatin1(VLOutlineView::SpacerItem);
const QString General = QStringLiteral("General");

bool isAudio(const std::shared_ptr<VLTrack> &track) { return std::dynamic_pointer_cast<VLAudioTrack>(track) != nullptr; }

bool isSubtitle(const std::shared_ptr<VLTrack> &track)
{
    return std::dynamic_pointer_cast<VLSubtitleTrack>(track) != nullptr;
}

} // namespace

VLTracksViewController::VLTracksViewController(VLSelectionHub *hub, QWidget *parent)
    : QWidget(parent), m_hub(hub), m_outlineView(new VLOutlineView(this))
{
    setObjectName(QStringLiteral("VLTracksViewController"));
    setAccessibleName(tr("Tracks"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_outlineView);
    m_outlineView->setDelegate(this);
    m_outlineView->setTitleColumnWidth(90);
    if (m_hub) {
        connect(m_hub, &VLSelectionHub::selectionChanged, this, &VLTracksViewController::updateUI);
        connect(m_hub, &VLSelectionHub::changed, this, [this] {
            const auto videos = m_hub->selectedVideos();
            if (videos != m_selectedVideos)
                updateUI();
        });
    }
    updateUI();
}

VLTracksViewController::~VLTracksViewController() { VLEditorSupport::finishEditing(this); }

QString VLTracksViewController::displayValueForKey(const QString &key)
{
    static const QMap<QString, const char *> titles = {
        {QStringLiteral("optimize"), "Optimize"},     {QStringLiteral("use64BitData"), "64-bit Data"},
        {QStringLiteral("name"), "Track Name"},       {QStringLiteral("input"), "Input"},
        {QStringLiteral("output"), "Output"},         {QStringLiteral("enabled"), "Enabled"},
        {QStringLiteral("language"), "Language"},
    };
    const auto found = titles.constFind(key);
    return found == titles.cend() ? key : QCoreApplication::translate("VLTracksView", found.value());
}

QString VLTracksViewController::trackItem(int index, const QString &key)
{
    return key.isEmpty() ? QStringLiteral("T_%1").arg(index) : QStringLiteral("T_%1_%2").arg(index).arg(key);
}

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

std::shared_ptr<VLTrackJob> VLTracksViewController::trackJob(int index) const
{
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    if (!job)
        return nullptr;
    const VLTrackJobList tracks = job->tracks();
    return index >= 0 && index < int(tracks.size()) ? tracks.at(index) : nullptr;
}

void VLTracksViewController::updateUI()
{
    m_selectedVideos = m_hub ? m_hub->selectedVideos() : QList<std::shared_ptr<VLVideo>>();
    const bool any = !m_selectedVideos.isEmpty();
    m_optimizable = m_editable = m_largeFilePossible = any;
    for (const auto &video : m_selectedVideos) {
        const std::shared_ptr<VLJob> job = video->job();
        const bool isNew = !job || job->status() == VLJobStatusNew;
        const QString preset = job && job->preset() ? job->preset()->identifier() : QString();
        m_optimizable = m_optimizable && isNew;
        m_editable = m_editable && isNew && video->isEditable();
        m_largeFilePossible = m_largeFilePossible && isNew && preset != QLatin1String(VLPresetUpdate)
                              && preset != QLatin1String(VLPresetUpdateRename);
    }
    m_video = m_selectedVideos.size() == 1 ? m_selectedVideos.first() : nullptr;
    m_groups = QStringList{General};
    const std::shared_ptr<VLJob> job = m_video ? m_video->job() : nullptr;
    if (job) {
        for (int index = 0; index < int(job->tracks().size()); ++index)
            m_groups.append(trackItem(index, QString()));
    }
    m_outlineView->reloadData();
    // Track groups cannot be closed: every group is shown open.
    for (const QString &group : m_groups)
        m_outlineView->expandItem(group);
}

// MARK: the outline

QStringList VLTracksViewController::outlineGroups() const { return m_groups; }

QStringList VLTracksViewController::outlineItems(const QString &group) const
{
    if (group == General)
        return {Spacer, QStringLiteral("optimize"), QStringLiteral("use64BitData"), Spacer};
    int index = 0;
    QString key;
    if (!parseItem(group, &index, &key))
        return {};
    const std::shared_ptr<VLTrackJob> trackJobAt = trackJob(index);
    if (!trackJobAt)
        return {};
    QStringList keys{QStringLiteral("name"), QStringLiteral("input"), QStringLiteral("output")};
    const std::shared_ptr<VLTrack> destination = trackJobAt->destination();
    if (isAudio(destination) || isSubtitle(destination))
        keys << QStringLiteral("enabled") << QStringLiteral("language");
    QStringList items{Spacer};
    for (const QString &entry : keys)
        items.append(trackItem(index, entry));
    items.append(Spacer);
    return items;
}

QString VLTracksViewController::outlineGroupTitle(const QString &group) const
{
    if (group == General)
        return QCoreApplication::translate("VLTracksView", "General");
    int index = 0;
    QString key;
    const std::shared_ptr<VLTrackJob> trackJobAt = parseItem(group, &index, &key) ? trackJob(index) : nullptr;
    return trackJobAt && trackJobAt->source() ? trackJobAt->source()->displayDescription() : group;
}

QWidget *VLTracksViewController::outlineTitleView(const QString &item)
{
    int index = 0;
    QString key = item;
    parseItem(item, &index, &key);
    if (key == QLatin1String("optimize") || key == QLatin1String("use64BitData") || key == QLatin1String("enabled"))
        return nullptr;
    auto *label = new QLabel(displayValueForKey(key));
    label->setObjectName(QStringLiteral("NameView"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QWidget *VLTracksViewController::outlineValueView(const QString &item)
{
    QWidget *view = nullptr;
    if (item == QLatin1String("optimize") || item == QLatin1String("use64BitData")) {
        auto *box = new VLCheckBox(displayValueForKey(item));
        box->setAccessibleName(displayValueForKey(item));
        connect(box, &QCheckBox::clicked, this, [this, box, item] {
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
            connect(field, &VLTextField::editingEnded, this,
                    [this, field, index] { setTrackValue(index, QStringLiteral("name"), field->text()); });
            view = field;
        } else if (key == QLatin1String("input") || key == QLatin1String("output")) {
            view = new QLabel;
        } else if (key == QLatin1String("enabled")) {
            auto *box = new VLCheckBox(displayValueForKey(key));
            connect(box, &QCheckBox::clicked, this,
                    [this, box, index] { setTrackValue(index, QStringLiteral("enabled"), box->isChecked()); });
            view = box;
        } else if (key == QLatin1String("language")) {
            auto *popUp = new VLPopUpButton;
            popUp->setMenu(new VLTrackLanguagesMenu);
            popUp->setTitle(displayValueForKey(key), qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)));
            connect(popUp, &VLPopUpButton::triggered, this,
                    [this, popUp, index] { setTrackValue(index, QStringLiteral("language"), popUp->selectedObject()); });
            view = popUp;
        }
        if (view && !qobject_cast<VLPopUpButton *>(view))
            view->setAccessibleName(displayValueForKey(key));
    }
    if (!view)
        return nullptr;
    if (auto *label = qobject_cast<QLabel *>(m_outlineView->titleViewForItem(item)))
        label->setBuddy(view);
    outlineReloadValue(item, view);
    return view;
}

void VLTracksViewController::outlineReloadValue(const QString &item, QWidget *view)
{
    if (item == QLatin1String("optimize") || item == QLatin1String("use64BitData")) {
        const bool optimize = item == QLatin1String("optimize");
        int state = 0;
        if (!m_selectedVideos.isEmpty()) {
            const auto value = [optimize](const std::shared_ptr<VLVideo> &video) {
                return optimize ? video->optimize() : video->use64BitData();
            };
            state = value(m_selectedVideos.first()) ? 1 : 0;
            for (const auto &video : m_selectedVideos) {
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
    const std::shared_ptr<VLTrackJob> trackJobAt = parseItem(item, &index, &key) ? trackJob(index) : nullptr;
    if (!trackJobAt)
        return;
    const std::shared_ptr<VLTrack> destination = trackJobAt->destination();
    if (key == QLatin1String("name"))
        static_cast<VLTextField *>(view)->setObjectValue(destination ? destination->name() : QString());
    else if (key == QLatin1String("input"))
        static_cast<QLabel *>(view)->setText(trackJobAt->source() ? trackJobAt->source()->displayDescription() : QString());
    else if (key == QLatin1String("output"))
        static_cast<QLabel *>(view)->setText(destination ? destination->displayDescription() : QString());
    else if (key == QLatin1String("enabled"))
        static_cast<VLCheckBox *>(view)->setObjectValue(destination && destination->enabled() ? 1 : 0);
    else if (key == QLatin1String("language"))
        static_cast<VLPopUpButton *>(view)->setObjectValue(destination ? destination->language() : QString());
    view->setEnabled(m_editable && destination);
}

int VLTracksViewController::outlineRowHeight(const QString &item) const
{
    return item.endsWith(QLatin1String("language")) ? 28 : 24;
}

// MARK: edits

void VLTracksViewController::setOptimize(bool on)
{
    if (!m_optimizable)
        return;
    for (const auto &video : std::as_const(m_selectedVideos))
        video->setOptimize(on);
    updateUI();
}

void VLTracksViewController::setUse64BitData(bool on)
{
    if (!m_largeFilePossible)
        return;
    for (const auto &video : std::as_const(m_selectedVideos))
        video->setUse64BitData(on);
    updateUI();
}

void VLTracksViewController::setTrackValue(int index, const QString &key, const QVariant &value)
{
    const std::shared_ptr<VLTrackJob> changed = trackJob(index);
    const std::shared_ptr<VLTrack> destination = changed ? changed->destination() : nullptr;
    if (!m_editable || !destination || !m_video->isEditable())
        return;
    const QVariant stored = VLMenu::isNullObject(value) ? QVariant() : value;
    if (key == QLatin1String("name")) {
        destination->setName(stored.toString());
    } else if (key == QLatin1String("language")) {
        destination->setLanguage(stored.toString());
    } else if (key == QLatin1String("enabled")) {
        // One enabled track per kind: on turns the others off, off hands the
        // part to the first track of the kind (this one again when it is first).
        const auto sameKind = [&](const std::shared_ptr<VLTrack> &track) {
            return isAudio(destination) ? isAudio(track) : isSubtitle(track);
        };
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
    }
    // After the current event: the control that sent the edit stays alive.
    QTimer::singleShot(0, this, &VLTracksViewController::updateUI);
}
