#pragma once

#include "ui/preferences/VLPreferencesContext.h"
#include "ui/preferences/VLPreferencesPane.h"

#include <VLMedia/VLPreset.h>

#include <QList>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;
class VLPopUpButton;
class VLVideo;

// The Presets pane: the built-in and the custom presets in two groups, and
// an editor of the selected one. "+" copies the selected preset into a new
// custom preset, "-" removes the selected custom preset; edits of a custom
// preset are stored on the next turn of the event loop.
class VLPresetsPreferencesViewController : public VLPreferencesPane {
    Q_OBJECT

public:
    explicit VLPresetsPreferencesViewController(const VLPreferencesContext &context = {}, QWidget *parent = nullptr);

    QString identifier() const override { return QStringLiteral("VLPresetsPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    void addPreset();
    // Removes the selected custom preset. When videos not yet converting use
    // it, a question comes first; removed, those videos change to the
    // default preset for new videos.
    void removePreset();
    void updatePreset();

    // The selected preset: a new one for a built-in row, the custom preset
    // itself for a custom row.
    std::shared_ptr<VLPreset> preset() const { return m_preset; }
    QList<std::shared_ptr<VLPreset>> customPresets() const { return m_customPresets; }

    QTreeWidget *outlineView() const { return m_outlineView; }
    QPushButton *addPresetButton() const { return m_addPresetButton; }
    QPushButton *removePresetButton() const { return m_removePresetButton; }
    QLineEdit *nameTextField() const { return m_nameTextField; }
    // The outline's row of an item counted over the expanded groups: 0 the
    // "Builtin" group, 1 the first built-in preset.
    int selectedRow() const;
    void selectRow(int row);

private:
    QString text(const char *key) const;
    QTreeWidgetItem *itemAtRow(int row) const;
    int rowOfItem(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *makeCustomItem(const std::shared_ptr<VLPreset> &preset) const;
    void selectionChanged();
    void showPreset();
    bool isCustom(const QTreeWidgetItem *item) const;
    void buildEditor(QWidget *placeholder);
    // The videos whose conversion has not begun that use `preset`.
    QList<std::shared_ptr<VLVideo>> videosUsing(const VLPreset &preset) const;
    // What the videos of a removed preset change to.
    std::shared_ptr<VLPreset> replacementFor(const VLPreset &removed) const;
    void removeCustomPreset(QTreeWidgetItem *item, const QList<std::shared_ptr<VLVideo>> &users);

    VLPreferencesContext m_context;
    std::shared_ptr<VLPreset> m_preset;
    QList<std::shared_ptr<VLPreset>> m_customPresets;
    bool m_showing = false;

    QTreeWidget *m_outlineView = nullptr;
    QTreeWidgetItem *m_builtinGroup = nullptr;
    QTreeWidgetItem *m_customGroup = nullptr;
    QPushButton *m_addPresetButton = nullptr;
    QPushButton *m_removePresetButton = nullptr;
    QLineEdit *m_nameTextField = nullptr;
    QLineEdit *m_descriptionTextField = nullptr;
    VLPopUpButton *m_resolutionPopUpButton = nullptr;
    VLPopUpButton *m_videoCodecPopUpButton = nullptr;
    QSlider *m_videoEncoderQuality = nullptr;
    QCheckBox *m_allowPassthroughCheckBox = nullptr;
    VLPopUpButton *m_audioBitratePopUpButton = nullptr;
    QCheckBox *m_allowSurroundAudioCheckBox = nullptr;
    QList<QWidget *> m_editorControls;
};
