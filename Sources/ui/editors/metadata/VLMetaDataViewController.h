#pragma once

#include "ui/editors/controls/VLOutlineView.h"
#include "ui/editors/controls/VLSearchTextView.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

class QMenu;
class QProgressBar;
class QToolButton;
class VLMetaData;
class VLSelectionHub;
class VLVideo;

// The metadata editor: the tag record of the selected videos as four groups
// of rows ("General", "Cast & Crew", "Sorting", "Advanced"). With one video
// it shows a copy of its record, with several the merged record (a key holds
// a value only where all agree). Every edit goes into the editor's record and
// into the working record of every selected video. A refresh that changes
// neither `editable` nor `updating` only hands changed values to their rows;
// a change of either makes every row anew. Main thread only.
class VLMetaDataViewController : public QWidget, public VLOutlineDelegate {
    Q_OBJECT
public:
    static constexpr const char *AutosaveName = "VLMetadataView";

    explicit VLMetaDataViewController(VLSelectionHub *hub, QWidget *parent = nullptr);
    ~VLMetaDataViewController() override;

    // The expanded groups of a first launch: "General" and "Cast & Crew".
    static void registerDefaults();
    static QStringList metadataCategories();
    static QStringList metadataItems(const QString &category);
    static QString titleForKey(const QString &key);
    // The record shown for several videos, with the artwork choice list.
    static std::shared_ptr<VLMetaData> mergedMetaData(const QList<std::shared_ptr<VLVideo>> &videos);

    void updateUI();
    static constexpr int TitleColumnCap = 175;
    void autoSizeFirstColumn();
    // The one write path: the value into the editor's record and into the
    // working record of every selected video; a refresh follows.
    void setObjectValueForItem(const QVariant &value, const QString &item);

    bool editable() const { return m_editable; }
    bool updating() const { return m_updating; }
    bool canLoadMetadataFromTrack() const { return m_canLoadMetadataFromTrack; }
    QString selectedItem() const { return m_selectedItem; }
    std::shared_ptr<VLMetaData> metaData() const { return m_metaData; }
    QList<std::shared_ptr<VLVideo>> selectedVideos() const { return m_selectedVideos; }
    VLOutlineView *outlineView() const { return m_outlineView; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QToolButton *advancedButton() const { return m_advancedButton; }
    QMenu *advancedMenu() const { return m_advancedMenu; }
    VLSearchTextView *movieSearchView() const { return m_movieSearchView; }
    VLSearchTextView *tvShowSearchView() const { return m_tvShowSearchView; }
    int fullReloadCount() const { return m_fullReloads; }

    // Actions.
    void refresh();
    void updateMetadata();
    void loadMetadataFromFilename();
    void mergeMetadataFromFilename();
    void loadMetadataFromFile();
    void mergeMetadataFromFile();
    void loadMetadataFromITunes();
    void mergeMetadataFromITunes();
    void executeRules();
    // The Find command: the search of the show row for a TV show, else of the
    // name row.
    void search();
    void search(QWidget *sender, qint64 videoKind);
    // Opens the artwork picker beside the sender.
    void showArtwork(QWidget *sender);
    // The artwork picker's choice.
    void chooseArtwork(const QImage &image);

signals:
    // The metadata search (kind 9, 10 or 6) was opened at the sending control.
    void searchRequested(QWidget *sender, qint64 videoKind);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // VLOutlineDelegate
    QStringList outlineGroups() const override;
    QStringList outlineItems(const QString &group) const override;
    QString outlineGroupTitle(const QString &group) const override;
    QWidget *outlineTitleView(const QString &item) override;
    QWidget *outlineValueView(const QString &item) override;
    void outlineReloadValue(const QString &item, QWidget *view) override;
    int outlineRowHeight(const QString &item) const override;
    void outlineSelectionChanged(const QString &item) override;

    QVariant valueForItem(const QString &item) const;
    int useDVDOrderState() const;
    void reloadChangedRows(const VLMetaData &old);
    void restoreFocus();
    void endEditing();
    // Runs the operation of each selected video on the global pool; with
    // `checked`, only on editable videos whose job is new.
    void forEachVideo(void (VLVideo::*operation)(), bool checked);
    void scheduleUpdate();

    VLSelectionHub *m_hub;
    // Made in the order Tab reaches them: the bar above the outline first.
    QToolButton *m_advancedButton;
    QMenu *m_advancedMenu;
    QToolButton *m_refreshButton;
    QProgressBar *m_progressIndicator;
    VLOutlineView *m_outlineView;
    QPointer<VLSearchTextView> m_movieSearchView;
    QPointer<VLSearchTextView> m_tvShowSearchView;
    std::shared_ptr<VLMetaData> m_metaData;
    QList<std::shared_ptr<VLVideo>> m_selectedVideos;
    QString m_selectedItem;
    bool m_editable = false;
    bool m_updating = false;
    bool m_canLoadMetadataFromTrack = false;
    bool m_updateScheduled = false;
    bool m_loaded = false;
    int m_fullReloads = 0;
};
