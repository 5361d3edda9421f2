#pragma once

#include "ui/editors/controls/VLOutlineView.h"

#include <QWidget>

#include <memory>

class VLSelectionHub;
class VLTrackJob;
class VLVideo;

// The tracks editor: "General" (optimisation for streaming and 64-bit data,
// for every selected video) and, with one video selected, one group per
// track job of its conversion job: the output track's name, the input and
// output descriptions, whether the track is the enabled one of its kind and
// its language. Edits change the job's destination tracks. Main thread only.
class VLTracksViewController : public QWidget, public VLOutlineDelegate {
    Q_OBJECT
public:
    explicit VLTracksViewController(VLSelectionHub *hub, QWidget *parent = nullptr);
    ~VLTracksViewController() override;

    void updateUI();
    bool editable() const { return m_editable; }
    std::shared_ptr<VLVideo> video() const { return m_video; }
    VLOutlineView *outlineView() const { return m_outlineView; }
    static QString displayValueForKey(const QString &key);
    // The item of a track job's row ("T_<index>_<key>") and of its group.
    static QString trackItem(int index, const QString &key);

    void setOptimize(bool on);
    void setUse64BitData(bool on);
    // Sets a destination property and keeps one enabled track per kind.
    void setTrackValue(int index, const QString &key, const QVariant &value);

private:
    QStringList outlineGroups() const override;
    QStringList outlineItems(const QString &group) const override;
    QString outlineGroupTitle(const QString &group) const override;
    QWidget *outlineTitleView(const QString &item) override;
    QWidget *outlineValueView(const QString &item) override;
    void outlineReloadValue(const QString &item, QWidget *view) override;
    int outlineRowHeight(const QString &item) const override;

    std::shared_ptr<VLTrackJob> trackJob(int index) const;
    static bool parseItem(const QString &item, int *index, QString *key);

    VLSelectionHub *m_hub;
    VLOutlineView *m_outlineView;
    QList<std::shared_ptr<VLVideo>> m_selectedVideos;
    std::shared_ptr<VLVideo> m_video;
    bool m_editable = false;
    bool m_optimizable = false;
    bool m_largeFilePossible = false;
    QStringList m_groups;
};
