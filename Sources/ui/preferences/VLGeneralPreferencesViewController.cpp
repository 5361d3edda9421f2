/*
 * Shows the general settings and writes each one to the user defaults as soon as the user changes
 * it. The constructor loads the stored values into the controls; afterwards each control's signal
 * leads to a setter that stores the choice. The destination takes a longer path: a folder is
 * checked in the background, and the answer decides what is stored or shown. Choosing a
 * destination and showing the stored one share one background check and one waiting note.
 */
#include "ui/preferences/VLGeneralPreferencesViewController.h"

#include "ui/menus/VLContentRatingLanguagesMenu.h"
#include "ui/menus/VLDatabaseSelectionMenu.h"
#include "ui/menus/VLDestinationMenu.h"
#include "ui/menus/VLMetadataLanguagesMenu.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLPresetsMenu.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/application/VLApplication.h"

#include "VLLogger.h"

#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QCborValue>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QStyle>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>

namespace {

const QString kPresetKey = QStringLiteral("VLVideoPreset");
// Holds a folder path as UTF-8 bytes, or the marker from currentLocationMarker(); with nothing
// stored the default folder applies. A local file URL is also understood when read.
const QString kDestinationKey = QStringLiteral("VLVideoDestination");

// Built-in English texts where the key is not the English wording.
const std::pair<const char *, const char *> kEnglish[] = {
    {"Add to iTunes", "Add to Library"},
};

} // namespace

VLGeneralPreferencesViewController::VLGeneralPreferencesViewController(const VLPreferencesContext &context,
                                                                       QWidget *parent)
    : VLPreferencesPane(parent), m_context(context.resolved()), m_destinationCheck(this)
{
    VLUserDefaults *defaults = m_context.defaults;

    m_presetPopUp = makePopUp("Preset", &m_presetLabel);
    connect(m_presetPopUp, &VLPopUpButton::triggered, this, &VLGeneralPreferencesViewController::setPreset);
    // Needs m_presetPopUp to exist already. The connection below repeats the call whenever the
    // presets change.
    updatePresetsMenu();
    connect(m_context.presets, &VLPresetsController::presetsUpdated, this,
            &VLGeneralPreferencesViewController::updatePresetsMenu);

    m_optimizeForStreamingButton = makeCheckBox(text("Optimize for Streaming"), "VLVideoOptimize");
    m_addToiTunesButton = makeCheckBox(text("Add to iTunes"), "VLVideoAddToITunes");
    m_deleteSourceFilesButton = makeCheckBox(text("Delete Source Files"), "VLVideoDeleteSource");
    m_includeAdultContent = makeCheckBox(text("Include Adult Content"), VLIncludeAdultContent);

    m_destinationPopUp = makePopUp("Destination", &m_destinationLabel);
    auto *destinationMenu = new VLDestinationMenu();
    destinationMenu->setDelegate(m_destinationPopUp);
    m_destinationPopUp->setMenu(destinationMenu);
    connect(m_destinationPopUp, &VLPopUpButton::triggered, this, &VLGeneralPreferencesViewController::setDestination);
    m_destinationNote = new QLabel();
    m_destinationNote->setObjectName(QStringLiteral("DestinationWaitingNote"));
    m_destinationNote->setWordWrap(true);
    m_destinationNote->hide();
    // Comes after the menu and the note are in place, since showDestination() uses both.
    showDestination();

    m_metadataLanguagePopUp = makePopUp("Metadata Language", &m_metadataLanguageLabel);
    m_metadataLanguagePopUp->setMenu(new VLMetadataLanguagesMenu());
    // Testing for a valid value tells a missing setting from a stored one. The fallback "en" is
    // only shown; it is not stored until the user picks a language.
    const QVariant language = defaults->objectForKey(QLatin1String(VLLanguageCode));
    m_metadataLanguagePopUp->setObjectValue(language.isValid() ? language.toString() : QStringLiteral("en"));
    connect(m_metadataLanguagePopUp, &VLPopUpButton::triggered, this, &VLGeneralPreferencesViewController::setLanguage);

    m_contentRatingsPopUp = makePopUp("Country", &m_contentRatingsLabel);
    m_contentRatingsPopUp->setMenu(new VLContentRatingLanguagesMenu());
    const QVariant country = defaults->objectForKey(QLatin1String(VLCountryCode));
    // As with the language, "US" is shown for a missing setting without being stored.
    m_contentRatingsPopUp->setObjectValue(country.isValid() ? country.toString() : QStringLiteral("US"));
    connect(m_contentRatingsPopUp, &VLPopUpButton::triggered, this, &VLGeneralPreferencesViewController::setCountry);

    m_databaseForTvShowPopUp = makePopUp("TV Show Database", &m_databaseForTvShowLabel);
    m_databaseForTvShowPopUp->setMenu(new VLDatabaseSelectionMenu());
    // A number makes setObjectValue() look for a tag first, which matches the selectedTag() stored
    // by setDatabaseForTvShow().
    m_databaseForTvShowPopUp->setObjectValue(defaults->integerForKey(QLatin1String(VLDatabaseForTVShow)));
    connect(m_databaseForTvShowPopUp, &VLPopUpButton::triggered, this,
            &VLGeneralPreferencesViewController::setDatabaseForTvShow);

    m_infoLabel = new QLabel(text("These settings apply to videos added and metadata looked up from now on."));
    m_infoLabel->setWordWrap(true);

    m_gridView = new QGridLayout(this);
    m_gridView->setContentsMargins(20, 20, 20, 20);
    m_gridView->setHorizontalSpacing(8);
    m_gridView->setVerticalSpacing(8);
    int row = 0;
    // Fills the next grid row and moves on; row is captured by reference, so the calls below must
    // stand in display order. With neither label nor control, the row becomes a gap of 4 pixels.
    const auto addRow = [this, &row](QWidget *label, QWidget *control) {
        if (label)
            m_gridView->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (control)
            m_gridView->addWidget(control, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        if (!label && !control)
            m_gridView->setRowMinimumHeight(row, 4);
        ++row;
    };
    addRow(m_presetLabel, m_presetPopUp);
    addRow(nullptr, m_optimizeForStreamingButton);
    addRow(nullptr, nullptr);
    addRow(m_destinationLabel, m_destinationPopUp);
    // The note has its own row but is hidden until a drive is slow to answer.
    addRow(nullptr, m_destinationNote);
    addRow(nullptr, m_addToiTunesButton);
    addRow(nullptr, m_deleteSourceFilesButton);
    addRow(nullptr, nullptr);
    addRow(m_databaseForTvShowLabel, m_databaseForTvShowPopUp);
    addRow(nullptr, nullptr);
    addRow(m_metadataLanguageLabel, m_metadataLanguagePopUp);
    addRow(nullptr, nullptr);
    addRow(m_contentRatingsLabel, m_contentRatingsPopUp);
    addRow(nullptr, nullptr);
    addRow(nullptr, m_includeAdultContent);
    addRow(nullptr, nullptr);
    // By now row is the one after the last gap; the text spans both columns.
    m_gridView->addWidget(m_infoLabel, row, 0, 1, 2);
    m_gridView->setColumnStretch(1, 1);
}

QIcon VLGeneralPreferencesViewController::toolbarItemImage() const
{
    return themeIcon(QStringLiteral("preferences-system"), QStyle::SP_ComputerIcon);
}

QString VLGeneralPreferencesViewController::toolbarItemLabel() const
{
    return text("General");
}

// The replacement looks at the translated text, so it applies only where the translation came back
// as the key itself: "Add to iTunes" becomes "Add to Library", while a differing translation is
// returned unchanged.
QString VLGeneralPreferencesViewController::text(const char *key) const
{
    const QString translated = QCoreApplication::translate("VLGeneralPreferencesView", key);
    for (const auto &[english, wording] : kEnglish) {
        if (translated == QLatin1String(english))
            return QString::fromUtf8(wording);
    }
    return translated;
}

// Hands back two widgets, the pop-up as the result and its label through the pointer. The label
// has to be made first because setTitle() makes the pop-up its buddy.
VLPopUpButton *VLGeneralPreferencesViewController::makePopUp(const char *title, QLabel **label)
{
    *label = new QLabel(text(title) + QLatin1Char(':'));
    auto *popUp = new VLPopUpButton();
    popUp->setTitle(text(title), *label);
    return popUp;
}

QCheckBox *VLGeneralPreferencesViewController::makeCheckBox(const QString &title, const char *key)
{
    auto *box = new QCheckBox(title);
    box->setAccessibleName(title);
    // Set before toggled is connected, so loading the stored state does not write it back, and an
    // unset key stays unset.
    box->setChecked(m_context.defaults->boolForKey(QLatin1String(key)));
    // The lambda outlives this call, so it captures a QString of its own and not the key pointer.
    const QString settingsKey = QLatin1String(key);
    connect(box, &QCheckBox::toggled, this,
            [this, settingsKey](bool checked) { m_context.defaults->setObject(checked, settingsKey); });
    return box;
}

// Builds a new menu each time; setMenu() gives it to the pop-up, which then deletes the one
// before.
void VLGeneralPreferencesViewController::updatePresetsMenu()
{
    auto *menu = new VLPresetsMenu(m_context.presets);
    m_presetPopUp->setMenu(menu);
    const QString identifier = m_context.defaults->stringForKey(kPresetKey);
    // setMenu() leaves nothing selected, so an identifier that no longer has a preset shows an
    // empty pop-up and the stored setting stays as it is.
    const int row = menu->rowForIdentifier(identifier);
    if (row >= 0)
        m_presetPopUp->setCurrentIndex(row);
}

void VLGeneralPreferencesViewController::setPreset()
{
    // The cast relies on updatePresetsMenu() having installed a VLPresetsMenu. A row without a
    // preset gives null and stores nothing.
    const auto *menu = static_cast<VLPresetsMenu *>(m_presetPopUp->menu());
    if (const std::shared_ptr<VLPreset> preset = menu->presetAt(m_presetPopUp->currentIndex()))
        m_context.defaults->setObject(preset->identifier(), kPresetKey);
}

// CBOR encodes null as the single byte 0xF6. That byte cannot occur in valid UTF-8, so the marker
// can share a key with folder paths without being mistaken for one.
QByteArray VLGeneralPreferencesViewController::currentLocationMarker()
{
    // The encoded null value; new videos read it as "beside the source".
    return QCborValue(QCborValue::Null).toCbor();
}

// Handles three kinds of choice: a URL is checked and stored as a path, the menu's null object is
// stored as the marker, and anything else removes the setting so that the default applies.
void VLGeneralPreferencesViewController::setDestination()
{
    const QVariant object = m_destinationPopUp->selectedObject();
    if (object.metaType() == QMetaType::fromType<QUrl>()) {
        // A folder is kept by its path; one that does not exist (yet) cannot
        // be, and the setting goes. The folder is looked at in the
        // background: it may be on a drive that does not answer.
        const QUrl url = object.toUrl();
        const QString folder = url.toLocalFile();
        // The setting keeps its old value until the check answers; only then is the folder stored
        // or the setting removed.
        m_destinationCheck.run([folder] { return QFileInfo(folder).isDir(); },
                               [this, url, folder](bool isFolder) {
                                   m_destinationNote->hide();
                                   if (isFolder) {
                                       m_context.defaults->setObject(folder.toUtf8(), kDestinationKey);
                                       // Selects the stored folder again in case the pop-up has
                                       // moved since the check began, and makes it the previous
                                       // item, to which revertSelection() returns.
                                       m_destinationPopUp->setObjectValue(url);
                                       return;
                                   }
                                   if (m_context.defaults->hasStoredObjectForKey(kDestinationKey))
                                       m_context.defaults->removeObjectForKey(kDestinationKey);
                                   // With the setting removed, this puts the pop-up back on what
                                   // the defaults now give.
                                   showDestination();
                               },
                               [this, folder] { showWaitingFor(folder); });
        return;
    }
    // The marker needs no look at the disk, so it is stored at once. storedFolder() is then empty,
    // and showDestination() below cancels a check still running for a folder chosen earlier.
    if (VLMenu::isNullObject(object))
        m_context.defaults->setObject(currentLocationMarker(), kDestinationKey);
    else if (m_context.defaults->hasStoredObjectForKey(kDestinationKey))
        m_context.defaults->removeObjectForKey(kDestinationKey);
    showDestination();
}

// Gives the path only when the setting holds one as bytes. A missing setting, the marker and a
// value of another type all give an empty string, which callers take as nothing to check.
QString VLGeneralPreferencesViewController::storedFolder() const
{
    const QVariant stored = m_context.defaults->objectForKey(kDestinationKey);
    if (stored.typeId() != QMetaType::QByteArray || stored.toByteArray() == currentLocationMarker())
        return {};
    return QString::fromUtf8(stored.toByteArray());
}

QVariant VLGeneralPreferencesViewController::storedDestination() const
{
    const QVariant fallback = QUrl::fromLocalFile(VLApplication::defaultDestinationFolder());
    const QVariant stored = m_context.defaults->objectForKey(kDestinationKey);
    if (stored.typeId() == QMetaType::QByteArray) {
        if (stored.toByteArray() == currentLocationMarker())
            return VLMenu::nullObject();
        const QString folder = storedFolder();
        return folder.isEmpty() ? fallback : QUrl::fromLocalFile(folder);
    }
    // A URL that is not a local file is passed over in favour of the default folder.
    if (stored.typeId() == QMetaType::QUrl && stored.toUrl().isLocalFile())
        return stored.toUrl();
    return fallback;
}

// Selects the stored destination first and checks it afterwards, so a slow drive does not hold up
// the pane.
void VLGeneralPreferencesViewController::showDestination()
{
    m_destinationNote->hide();
    m_destinationPopUp->setObjectValue(storedDestination());
    const QString folder = storedFolder();
    if (folder.isEmpty()) {
        // Nothing is left to check, and the answer for an earlier folder must not change the
        // selection just made.
        m_destinationCheck.cancel();
        return;
    }
    // The stored folder is shown while it is looked at in the background; a
    // folder that has gone shows the default one (and stays stored).
    m_destinationCheck.run([folder] { return QFileInfo(folder).isDir(); },
                           [this, folder](bool isFolder) {
                               m_destinationNote->hide();
                               if (isFolder)
                                   return;
                               VLLogWarning(QStringLiteral("Failed to set destination %1 (stale: %2)")
                                                .arg(QStringLiteral("The folder \u201c%1\u201d does not exist.")
                                                         .arg(folder))
                                                .arg(0));
                               // Only the display changes. Unlike setDestination(), this leaves
                               // the setting stored, so the folder shows again on a later call
                               // once it is back.
                               m_destinationPopUp->setObjectValue(
                                   QUrl::fromLocalFile(VLApplication::defaultDestinationFolder()));
                           },
                           [this, folder] { showWaitingFor(folder); });
}

// Both destination checks use this as their waiting callback, and both hide the note again when
// the answer comes.
void VLGeneralPreferencesViewController::showWaitingFor(const QString &folder)
{
    m_destinationNote->setText(text("Waiting for the drive of \u201c%1\u201d to answer\u2026")
                                   .arg(QDir::toNativeSeparators(folder)));
    m_destinationNote->show();
}

void VLGeneralPreferencesViewController::setLanguage()
{
    // The language item's represented object is stored, the same value the constructor hands to
    // setObjectValue() as a string.
    m_context.defaults->setObject(m_metadataLanguagePopUp->selectedObject(), QLatin1String(VLLanguageCode));
}

void VLGeneralPreferencesViewController::setCountry()
{
    m_context.defaults->setObject(m_contentRatingsPopUp->selectedObject(), QLatin1String(VLCountryCode));
}

void VLGeneralPreferencesViewController::setDatabaseForTvShow()
{
    // Databases are told apart by tag, so the number is stored here and not a represented object.
    m_context.defaults->setObject(m_databaseForTvShowPopUp->selectedTag(), QLatin1String(VLDatabaseForTVShow));
}
