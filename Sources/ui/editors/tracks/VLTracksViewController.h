#pragma once

#include "ui/editors/controls/VLOutlineView.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <memory>

class QToolButton;
class VLMenu;
class VLOperation;
class VLSelectionHub;
class VLSubtitleSourceOperation;
class VLTrack;
class VLTrackJob;
class VLVideo;

// The tracks editor: "General" (optimisation for streaming and 64-bit data,
// for every selected video) and, with one video selected, one group per
// track job of its conversion job with the rows its output codec allows:
// the output track's name, the input and output descriptions, H.264 profile
// and level, whether the track is the enabled one of its kind, its language,
// fallback, subtitle and forced-subtitle references, text encoding and forced
// flag. Edits change the job's destination tracks. After the track groups
// comes one group per running subtitle download of the video, showing its
// progress and language. Subtitle files can be added, the subtitle service
// searched, track jobs removed (never the last AAC track) and downloads
// stopped and removed. Main thread only.
class VLTracksViewController : public QWidget, public VLOutlineDelegate {
    Q_OBJECT
public:
    // Output codecs (FFmpeg codec ids, protected tracks by their four-character code).
    enum Codec : qint32 {
        CodecMJPEG = 7,
        CodecH264 = 27,
        CodecPNG = 61,
        CodecBMP = 78,
        CodecHEVC = 173,
        CodecAAC = 86018,
        CodecAC3 = 86019,
        CodecEAC3 = 86056,
        CodecTimedText = 94213,
        CodecProtectedVideo = 0x64726d69, // 'drmi'
        CodecProtectedAudio = 0x64726d73, // 'drms'
        CodecProtectedText = 0x64726d74,  // 'drmt'
    };

    explicit VLTracksViewController(VLSelectionHub *hub, QWidget *parent = nullptr);
    ~VLTracksViewController() override;

    void updateUI();
    // Fits the title column to the widest row title, at most 150.
    void autoSizeFirstColumn();
    static constexpr int TitleColumnCap = 150;
    // The titles of every row key of every codec, as the column is measured.
    static QStringList rowTitles();
    bool editable() const { return m_editable; }
    bool canRemoveAACTrack() const { return m_canRemoveAACTrack; }
    std::shared_ptr<VLVideo> video() const { return m_video; }
    VLOutlineView *outlineView() const { return m_outlineView; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *searchButton() const { return m_searchButton; }
    static QString displayValueForKey(const QString &key);
    // The row keys of a group by output codec ("track" for "General").
    static const QMap<QString, QStringList> &trackDetails();
    // The item of a track job's row ("T_<index>_<key>") and of its group.
    static QString trackItem(int index, const QString &key);
    // The remove button in the header of a track job's group, if it has one.
    QToolButton *removeButtonForTrack(int index) const;
    // The item of a download's row ("S_<index>_<key>") and of its group.
    static QString downloadItem(int index, const QString &key);
    // The subtitle downloads shown, in the video's order.
    QList<std::shared_ptr<VLOperation>> downloads() const { return m_downloads; }
    QToolButton *removeButtonForDownload(int index) const;

    // Every text encoding the framework reads, by number, with separators
    // between the families; a new menu on each call.
    static VLMenu *encodingsMenu();
    // "None", then the AAC (fallback) or text (subtitle) destinations of the
    // shown video's job as "name (language)"; a new menu on each call.
    VLMenu *fallbackTracks() const;
    VLMenu *subtitleTracks() const;

    void setOptimize(bool on);
    void setUse64BitData(bool on);
    // Sets a destination property and keeps one enabled track per kind. A
    // reference takes the chosen track (a QObject pointer) or the null object.
    void setTrackValue(int index, const QString &key, const QVariant &value);

    // Attaches subtitle files chosen by the user to the shown video's job.
    void add();
    void attachSubtitleFiles(const QList<QUrl> &urls);
    // Opens the subtitle search beside the search button.
    void search();
    // Removes the track job of a group (never the last AAC track).
    void removeTrack(int index);
    // Cancels a subtitle download; its group goes at once.
    void removeDownload(int index);

signals:
    // The subtitle search was opened at `sender`.
    void searchRequested(QWidget *sender);

protected:
    void changeEvent(QEvent *event) override;

private:
    QStringList outlineGroups() const override;
    QStringList outlineItems(const QString &group) const override;
    QString outlineGroupTitle(const QString &group) const override;
    bool outlineGroupCollapsible(const QString &group) const override;
    QWidget *outlineHeaderAccessory(const QString &group) override;
    QWidget *outlineTitleView(const QString &item) override;
    QWidget *outlineValueView(const QString &item) override;
    void outlineReloadValue(const QString &item, QWidget *view) override;
    int outlineRowHeight(const QString &item) const override;

    struct Flags {
        bool optimizable = false;
        bool editable = false;
        bool largeFilePossible = false;
        bool operator==(const Flags &) const = default;
    };
    static Flags flagsOf(const QList<std::shared_ptr<VLVideo>> &videos);
    bool canChangeTracks() const;
    std::shared_ptr<VLTrackJob> trackJob(int index) const;
    std::shared_ptr<VLTrack> trackForObject(const QVariant &value) const;
    VLMenu *referenceMenu(bool subtitles) const;
    QWidget *makePopUp(const QString &item, int index, const QString &key);
    static bool parseItem(const QString &item, int *index, QString *key);
    static bool parseDownloadItem(const QString &item, int *index, QString *key);
    std::shared_ptr<VLSubtitleSourceOperation> download(int index) const;
    QWidget *makeDownloadView(int index, const QString &key);
    static QToolButton *makeRemoveButton(const QString &kind, const QString &title, const char *property, int index);
    QToolButton *removeButton(const char *property, int index) const;

    VLSelectionHub *m_hub;
    VLOutlineView *m_outlineView;
    QToolButton *m_addButton;
    QToolButton *m_searchButton;
    QList<std::shared_ptr<VLVideo>> m_selectedVideos;
    std::shared_ptr<VLVideo> m_video;
    QMetaObject::Connection m_tracksConnection;
    QMetaObject::Connection m_downloadsConnection;
    QList<std::shared_ptr<VLOperation>> m_downloads;
    // Cancelled here but still listed by the video until they end.
    QList<std::weak_ptr<VLOperation>> m_removedDownloads;
    bool m_editable = false;
    bool m_canRemoveAACTrack = false;
    bool m_optimizable = false;
    bool m_largeFilePossible = false;
    QStringList m_groups;
};
