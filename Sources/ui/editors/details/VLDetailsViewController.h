#pragma once

#include "ui/editors/controls/VLOutlineView.h"

#include <QWidget>

#include <memory>

class VLPresetsMenu;
class VLSelectionHub;
class VLVideo;

// The details editor: the output settings of the selected videos (preset,
// destination, file name, what happens to the source and the library) and,
// read-only, their source and output files and the last error. Changes go to
// every selected video at once; the editor keeps no copy of the settings.
// Main thread only.
class VLDetailsViewController : public QWidget, public VLOutlineDelegate {
    Q_OBJECT
public:
    static constexpr const char *AutosaveName = "VLDetailsView";

    explicit VLDetailsViewController(VLSelectionHub *hub, QWidget *parent = nullptr);
    ~VLDetailsViewController() override;

    static void registerDefaults();
    void updateUI();
    void updatePresetsMenu();
    // Fits the title column to the widest row title, at most 150.
    void autoSizeFirstColumn();
    static constexpr int TitleColumnCap = 150;
    // The titles of every row key, as the title column is measured.
    static QStringList rowTitles();

    bool editable() const { return m_editable; }
    bool fileUpdateable() const { return m_fileUpdateable; }
    bool fileRenamable() const { return m_fileRenamable; }
    bool fileEncodeable() const { return m_fileEncodeable; }
    QList<std::shared_ptr<VLVideo>> selectedVideos() const { return m_selectedVideos; }
    VLOutlineView *outlineView() const { return m_outlineView; }
    // The error text of the Error row.
    QString errorText() const;

    // The changes, each into every selected video that may still be edited.
    void setPreset(int row);
    void setDestination(const QVariant &folder);
    void setFilename(const QString &name);
    void setDelete(bool on);
    void setAddToITunes(bool on);
    void setOptimize(bool on);

protected:
    void changeEvent(QEvent *event) override;

private:
    QStringList outlineGroups() const override;
    QStringList outlineItems(const QString &group) const override;
    QString outlineGroupTitle(const QString &group) const override;
    QWidget *outlineTitleView(const QString &item) override;
    QWidget *outlineValueView(const QString &item) override;
    void outlineReloadValue(const QString &item, QWidget *view) override;
    int outlineRowHeight(const QString &item) const override;

    bool anyJobPreset(const QStringList &identifiers) const;
    template <typename Value>
    void forEditableVideos(const Value &apply);

    VLSelectionHub *m_hub;
    VLOutlineView *m_outlineView;
    VLPresetsMenu *m_presetsMenu = nullptr;
    QList<std::shared_ptr<VLVideo>> m_selectedVideos;
    bool m_editable = false;
    bool m_fileUpdateable = true;
    bool m_fileRenamable = true;
    bool m_fileEncodeable = true;
    // The error text the last refresh saw.
    QString m_openedForError;
};
