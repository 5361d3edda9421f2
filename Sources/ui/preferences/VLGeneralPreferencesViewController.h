#pragma once

#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLPreferencesPane.h"
#include "ui/files/VLUserFileCall.h"

#include <QPointer>
#include <QVariant>

class QCheckBox;
class QGridLayout;
class QLabel;
class VLPopUpButton;

// The General pane: the preset, destination and options of new videos, and
// the language, country, TV database and adult-content switch of the online
// lookup, written straight into the application's settings. A destination
// folder is looked at in the background; the pane says when its drive is slow
// to answer.
class VLGeneralPreferencesViewController : public VLPreferencesPane {
    Q_OBJECT

public:
    explicit VLGeneralPreferencesViewController(const VLPreferencesContext &context = {}, QWidget *parent = nullptr);

    QString identifier() const override { return QStringLiteral("VLGeneralPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    // Rebuilds the preset menu and selects the stored preset.
    void updatePresetsMenu();

    void setPreset();
    void setDestination();
    void setLanguage();
    void setCountry();
    void setDatabaseForTvShow();

    VLPopUpButton *presetPopUp() const { return m_presetPopUp; }
    VLPopUpButton *destinationPopUp() const { return m_destinationPopUp; }
    VLPopUpButton *databaseForTvShowPopUp() const { return m_databaseForTvShowPopUp; }
    VLPopUpButton *metadataLanguagePopUp() const { return m_metadataLanguagePopUp; }
    VLPopUpButton *contentRatingsPopUp() const { return m_contentRatingsPopUp; }
    QCheckBox *optimizeForStreamingButton() const { return m_optimizeForStreamingButton; }
    QCheckBox *addToiTunesButton() const { return m_addToiTunesButton; }
    QCheckBox *deleteSourceFilesButton() const { return m_deleteSourceFilesButton; }
    QCheckBox *includeAdultContent() const { return m_includeAdultContent; }

    // The value "Current Location" is stored as.
    static QByteArray currentLocationMarker();

private:
    QString text(const char *key) const;
    VLPopUpButton *makePopUp(const char *title, QLabel **label);
    QCheckBox *makeCheckBox(const QString &title, const char *key);
    // The stored destination: a folder URL, the null object, or the default.
    // The folder is not looked at here.
    QVariant storedDestination() const;
    // The folder stored as destination; empty when none is.
    QString storedFolder() const;
    // Shows the stored destination, and the default one once a stored folder
    // turns out to be gone.
    void showDestination();
    void showWaitingFor(const QString &folder);

    VLPreferencesContext m_context;
    QGridLayout *m_gridView = nullptr;
    QLabel *m_presetLabel = nullptr;
    QLabel *m_destinationLabel = nullptr;
    QLabel *m_databaseForTvShowLabel = nullptr;
    QLabel *m_metadataLanguageLabel = nullptr;
    QLabel *m_contentRatingsLabel = nullptr;
    VLPopUpButton *m_presetPopUp = nullptr;
    VLPopUpButton *m_destinationPopUp = nullptr;
    VLPopUpButton *m_databaseForTvShowPopUp = nullptr;
    VLPopUpButton *m_metadataLanguagePopUp = nullptr;
    VLPopUpButton *m_contentRatingsPopUp = nullptr;
    QCheckBox *m_optimizeForStreamingButton = nullptr;
    QCheckBox *m_addToiTunesButton = nullptr;
    QCheckBox *m_deleteSourceFilesButton = nullptr;
    QCheckBox *m_includeAdultContent = nullptr;
    QLabel *m_infoLabel = nullptr;
    // Says the destination folder's drive has not answered yet.
    QLabel *m_destinationNote = nullptr;
    VLUserFileCall m_destinationCheck;
};
