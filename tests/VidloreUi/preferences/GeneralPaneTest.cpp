/*
 * Drives the General preferences pane the way a user would and compares what it shows with what
 * reaches the settings. Each test builds a pane over the fixture's context, picks rows or clicks
 * buttons, then reads the keys back with stored(); several build a second pane over the same
 * settings to see that the choice is restored. Folder choices and the check for a missing folder
 * are settled in the background, so those tests wait for the result instead of expecting it at
 * once.
 */
#include "PreferencesTestSupport.h"
#include "TestSupport.h"

#include "ui/menus/VLDestinationMenu.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/preferences/VLGeneralPreferencesViewController.h"

#include "core/application/VLApplication.h"

#include <VLMedia/VLMetaData.h>

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QTest>

namespace {

using GeneralPane = vltest::PreferencesFixture;

// Chooses an item as the user does.
void choose(VLPopUpButton *popUp, const QString &title)
{
    // A title that isn't in the menu gives -1 and stops here. The assertion only leaves this
    // helper, so the calling test carries on with the old choice.
    const int row = popUp->findText(title);
    ASSERT_GE(row, 0) << title.toStdString();
    // Setting the index from code doesn't emit activated, which Qt keeps for choices made by the
    // user, so the signal is sent by hand. Without it, anything listening for a user's choice
    // would not run.
    popUp->setCurrentIndex(row);
    emit popUp->activated(row);
}

// The chooser shown: one closed before goes once the event loop turns (and
// with it an answer it was still looking at).
QFileDialog *chooser(QWidget *pane)
{
    for (QFileDialog *dialog :
         pane->findChildren<QFileDialog *>(QLatin1String(VLDestinationMenu::ChooserObjectName))) {
        // Dialogs that are closed but not yet deleted are still found under the same object name;
        // visibility tells the open one from those.
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

TEST_F(GeneralPane, FreshSettingsShowTheDefaults)
{
    VLGeneralPreferencesViewController pane(context());
    EXPECT_EQ(pane.metadataLanguagePopUp()->currentText(), QStringLiteral("English"));
    EXPECT_EQ(pane.contentRatingsPopUp()->currentText(), QStringLiteral("United States"));
    EXPECT_EQ(pane.databaseForTvShowPopUp()->menu()->titles(), QStringList({"TheMovieDB", "TheTVDB"}));
    EXPECT_EQ(pane.databaseForTvShowPopUp()->currentText(), QStringLiteral("TheMovieDB"));
    EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("Vidlore Folder"));
    // The row carries the folder's URL as its object, so the check covers the place behind the
    // title as well as the title.
    EXPECT_EQ(pane.destinationPopUp()->selectedObject().toUrl(),
              QUrl::fromLocalFile(VLApplication::defaultDestinationFolder()));
    // Passthrough comes from the default that the fixture registers, as nothing has been stored in
    // the fresh settings.
    EXPECT_EQ(pane.presetPopUp()->selectedObject().value<std::shared_ptr<VLPreset>>()->identifier(),
              QString::fromLatin1(VLPresetPassthrough));
    EXPECT_FALSE(pane.optimizeForStreamingButton()->isChecked());

    // Every control is named for assistive technology.
    const std::pair<QWidget *, const char *> named[] = {
        {pane.optimizeForStreamingButton(), "Optimize for Streaming"},
        {pane.addToiTunesButton(), "Add to Library"},
        {pane.deleteSourceFilesButton(), "Delete Source Files"},
        {pane.includeAdultContent(), "Include Adult Content"},
    };
    // For these buttons the label is the accessible name. The pop-ups below are checked by their
    // accessible description instead.
    for (const auto &[widget, name] : named)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), QLatin1String(name));
    const std::pair<VLPopUpButton *, const char *> popUps[] = {
        {pane.presetPopUp(), "Preset"},
        {pane.destinationPopUp(), "Destination"},
        {pane.databaseForTvShowPopUp(), "TV Show Database"},
        {pane.metadataLanguagePopUp(), "Metadata Language"},
        {pane.contentRatingsPopUp(), "Country"},
    };
    for (const auto &[popUp, name] : popUps)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(popUp)->text(QAccessible::Description), QLatin1String(name));
}

TEST_F(GeneralPane, ControlsWriteTheirSettings)
{
    VLGeneralPreferencesViewController pane(context());
    pane.show();
    // A real click needs the pane to be shown first. The value is then read through a separate
    // QSettings object on the fixture's file, not through the pane.
    QTest::mouseClick(pane.optimizeForStreamingButton(), Qt::LeftButton);
    EXPECT_EQ(stored(QStringLiteral("VLVideoOptimize")).toBool(), true);
    pane.includeAdultContent()->setChecked(true);
    EXPECT_EQ(stored(QStringLiteral("includeAdultContent")).toBool(), true);

    choose(pane.contentRatingsPopUp(), QStringLiteral("United Kingdom"));
    // The menu shows the country's name while the setting holds its code: "United Kingdom" is
    // stored as "GB".
    EXPECT_EQ(stored(QStringLiteral("countryCode")).toString(), QStringLiteral("GB"));
    choose(pane.databaseForTvShowPopUp(), QStringLiteral("TheTVDB"));
    // The database is stored as a number: TheTVDB is the second title of the menu, so 1.
    EXPECT_EQ(stored(QStringLiteral("databaseForTvShow")).toInt(), 1);
    choose(pane.presetPopUp(), pane.presetPopUp()->itemText(3));
    // With no custom presets the rows run parallel to presetIdentifiers(), so row 3 must store the
    // identifier at position 3. The identifier is what is kept, not the row number.
    EXPECT_EQ(stored(QStringLiteral("VLVideoPreset")).toString(), VLPreset::presetIdentifiers().at(3));

    // A second pane over the same settings has only the stored values to go by, so it shows
    // whether each one is read back as well as written.
    VLGeneralPreferencesViewController reopened(context());
    EXPECT_TRUE(reopened.optimizeForStreamingButton()->isChecked());
    EXPECT_EQ(reopened.contentRatingsPopUp()->currentText(), QStringLiteral("United Kingdom"));
    EXPECT_EQ(reopened.databaseForTvShowPopUp()->currentText(), QStringLiteral("TheTVDB"));
    EXPECT_EQ(reopened.presetPopUp()->currentIndex(), 3);
}

TEST_F(GeneralPane, TypedLanguageReachesNewRecords)
{
    // The program's own settings, which new metadata records read.
    VLPreferencesContext shared = context();
    shared.defaults = VLUserDefaults::standardUserDefaults();
    VLGeneralPreferencesViewController pane(shared);
    // The name is typed key by key into the focused pop-up, without opening its menu; the pop-up
    // has to end on the matching row and store that row's code.
    pane.metadataLanguagePopUp()->setFocus();
    QTest::keyClicks(pane.metadataLanguagePopUp(), QStringLiteral("German"));
    EXPECT_EQ(pane.metadataLanguagePopUp()->currentText(), QStringLiteral("German"));
    EXPECT_EQ(shared.defaults->stringForKey(QStringLiteral("languageCode")), QStringLiteral("de"));
    // A new record takes no context, so this passes only if the pane wrote to the settings shared
    // by the whole program.
    EXPECT_EQ(VLMetaData().languageCode(), QStringLiteral("de"));
    // These settings outlive the test, unlike the fixture's own. Left in place, "de" would be the
    // language of records made by later tests of the run.
    shared.defaults->removeObjectForKey(QStringLiteral("languageCode"));
}

// A home of the test's own while alive: the default destination lies in the
// home, and other tests of the run may have made it (queued videos make
// their destination folder).
class OwnHome {
public:
    OwnHome() : m_saved(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(m_dir.path())); }
    // The destructor's body runs before the members go, so HOME points back to the old place
    // before the temporary directory is deleted.
    ~OwnHome() { qputenv("HOME", m_saved); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

TEST_F(GeneralPane, DestinationRoundTrips)
{
    // Must come before the first pane: the default destination is worked out from HOME, and the
    // check near the end needs that folder not to exist.
    const OwnHome home;
    const QTemporaryDir folders;
    const QString out = folders.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    {
        VLGeneralPreferencesViewController pane(context());
        choose(pane.destinationPopUp(), QStringLiteral("Current Location"));
        // This choice has no folder, so a fixed marker is stored where a path would otherwise be.
        EXPECT_EQ(stored(QStringLiteral("VLVideoDestination")).toByteArray(),
                  VLGeneralPreferencesViewController::currentLocationMarker());
        VLGeneralPreferencesViewController reopened(context());
        EXPECT_EQ(reopened.destinationPopUp()->currentText(), QStringLiteral("Current Location"));

        // A cancelled chooser goes back to the item shown before.
        choose(pane.destinationPopUp(), QStringLiteral("Other..."));
        // The chooser doesn't block: choose() returns while the dialog is still open, and the test
        // answers it from here.
        ASSERT_TRUE(chooser(&pane));
        chooser(&pane)->reject();
        EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("Current Location"));

        choose(pane.destinationPopUp(), QStringLiteral("Other..."));
        QFileDialog *dialog = chooser(&pane);
        ASSERT_TRUE(dialog);
        dialog->selectFile(out);
        // QFileDialog::accept() is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        // Kept once the folder has been looked at, in the background.
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the folder to be kept"), [&] {
            return QString::fromUtf8(stored(QStringLiteral("VLVideoDestination")).toByteArray()) == out;
        }));
        EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("out"));
        // The chosen folder gets a row of its own under its last path component, "out", between
        // Current Location and Other..., with a separator on either side.
        EXPECT_EQ(pane.destinationPopUp()->menu()->titles(),
                  QStringList({"Vidlore Folder", "Movies Folder", "-", "Current Location", "-", "out", "-",
                               "Other..."}));
    }
    // A folder that has gone shows the default folder and keeps what is stored.
    ASSERT_TRUE(QDir(out).removeRecursively());
    // The earlier panes ended with their block, so this one starts from the stored path alone,
    // after the folder was removed.
    VLGeneralPreferencesViewController pane(context());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the default folder"), [&] {
        return pane.destinationPopUp()->currentText() == QStringLiteral("Vidlore Folder");
    }));
    // Only the display falls back. The stored path must survive, so that merely opening the
    // preferences doesn't lose the user's choice.
    EXPECT_EQ(QString::fromUtf8(stored(QStringLiteral("VLVideoDestination")).toByteArray()), out);

    // No folder there yet: nothing to keep a grant of, so the setting goes
    // and new videos take the default folder.
    ASSERT_FALSE(QFileInfo::exists(VLApplication::defaultDestinationFolder()));
    // The pop-up already shows this row, but choose() emits activated even when the index doesn't
    // change, so picking it again still counts as a choice and clears the stored path.
    choose(pane.destinationPopUp(), QStringLiteral("Vidlore Folder"));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the setting to go"),
                                [&] { return !isStored(QStringLiteral("VLVideoDestination")); }));
    EXPECT_EQ(pane.destinationPopUp()->currentText(), QStringLiteral("Vidlore Folder"));
}

TEST_F(GeneralPane, PresetMenuFollowsTheCustomPresets)
{
    // The pane is built before the preset is added, so the menu has to follow the controller while
    // open and not just read it once.
    VLGeneralPreferencesViewController pane(context());
    const int builtins = int(VLPreset::presetIdentifiers().size());
    EXPECT_EQ(pane.presetPopUp()->count(), builtins);
    std::shared_ptr<VLPreset> custom = VLPreset(QString::fromLatin1(VLPresetPassthrough)).copy();
    custom->setName(QStringLiteral("Mine"));
    presets.addPreset(custom);
    // One custom preset adds two rows: with N built-in presets, row N comes between and the preset
    // itself is at row N + 1.
    EXPECT_EQ(pane.presetPopUp()->count(), builtins + 2);
    EXPECT_EQ(pane.presetPopUp()->itemText(builtins + 1), QStringLiteral("Mine"));
    EXPECT_EQ(pane.presetPopUp()->itemData(builtins + 1, Qt::ToolTipRole).toString(), custom->toolTip());
}

} // namespace
