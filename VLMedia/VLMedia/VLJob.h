#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/platform/VLError.h>
#endif

#include <cstdint>
#include <memory>

class VLChapterTrack;
class VLMetaData;
class VLMovie;
class VLPreset;
class VLSubtitleTrack;
class VLTrack;
class VLVideoTrack;

using VLTrackJobList = QList<std::shared_ptr<VLTrackJob>>;

// One conversion of an opened movie under a preset: the preset actually
// applied and the plan, an ordered list of track jobs. Planning runs on the
// caller's thread and takes no lock; the plan is published by replacing
// `tracks` as a whole (tracksChanged), never by changing it in place, and
// must not be replaced while the job runs.
class VLJob : public QObject {
    Q_OBJECT
    Q_PROPERTY(VLTrackJobList tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(bool use64BitData READ use64BitData WRITE setUse64BitData)
    Q_PROPERTY(bool optimize READ optimize WRITE setOptimize)
    Q_PROPERTY(bool addToiTunes READ addToiTunes WRITE setAddToiTunes)
    Q_PROPERTY(bool moveToTrash READ moveToTrash WRITE setMoveToTrash)
    Q_PROPERTY(QUrl destination READ destination WRITE setDestination)
    Q_PROPERTY(qint64 status READ status NOTIFY statusChanged)

public:
    // A new job (status 0) with its plan made. use64BitData is chosen from
    // the movie's size: above 1 GiB, or 512 MiB with HEVC or VP9 video.
    static std::shared_ptr<VLJob> initWithMovie(const std::shared_ptr<VLMovie> &movie,
                                                const std::shared_ptr<VLPreset> &preset);

    // Replaces the plan. An update preset on a movie that cannot be updated
    // falls back to the pass-through preset, any other preset on a movie that
    // cannot be encoded to the update preset; `preset` is the one applied.
    // Unusable tracks are skipped with a warning; planning never fails.
    void applyPreset(const std::shared_ptr<VLPreset> &preset);

    // A job converting a subtitle track to 3GPP timed text fitted to the
    // destination video track.
    static std::shared_ptr<VLTrackJob> subtitleTrackJob(const std::shared_ptr<VLSubtitleTrack> &subtitleTrack,
                                                        const std::shared_ptr<VLVideoTrack> &videoTrack);

    VLTrackJobList tracks() const { return m_tracks; }
    std::shared_ptr<VLPreset> preset() const { return m_preset; }
    std::shared_ptr<VLMovie> movie() const { return m_movie; }
    QList<std::shared_ptr<VLMovie>> attachedMovies() const { return m_attachedMovies; }
    QList<std::shared_ptr<VLTrack>> attachedTracks() const { return m_attachedTracks; }
    // Source tracks whose track jobs the user removed since the last plan.
    QList<std::shared_ptr<VLTrack>> removedTracks() const { return m_removedTracks; }

    bool use64BitData() const { return m_use64BitData; }
    void setUse64BitData(bool value) { m_use64BitData = value; }
    bool optimize() const { return m_optimize; }
    void setOptimize(bool value) { m_optimize = value; }
    bool addToiTunes() const { return m_addToiTunes; }
    void setAddToiTunes(bool value) { m_addToiTunes = value; }
    bool moveToTrash() const { return m_moveToTrash; }
    void setMoveToTrash(bool value) { m_moveToTrash = value; }
    QUrl destination() const { return m_destination; }
    void setDestination(const QUrl &destination) { m_destination = destination; }
    std::shared_ptr<VLMetaData> metadata() const { return m_metadata; }
    void setMetadata(const std::shared_ptr<VLMetaData> &metadata) { m_metadata = metadata; }
    std::shared_ptr<VLChapterTrack> chapters() const { return m_chapters; }
    void setChapters(const std::shared_ptr<VLChapterTrack> &chapters) { m_chapters = chapters; }
    int64_t status() const { return m_status; }
    VLError error() const { return m_error; }

signals:
    void tracksChanged();
    void statusChanged();

private:
    void setTracks(const VLTrackJobList &tracks);

    bool m_use64BitData = false;
    bool m_optimize = false;
    bool m_addToiTunes = false;
    bool m_moveToTrash = false;
    std::shared_ptr<VLPreset> m_preset;
    std::shared_ptr<VLMovie> m_movie;
    QList<std::shared_ptr<VLMovie>> m_attachedMovies;
    QList<std::shared_ptr<VLTrack>> m_attachedTracks;
    QUrl m_destination;
    std::shared_ptr<VLMetaData> m_metadata;
    std::shared_ptr<VLChapterTrack> m_chapters;
    VLTrackJobList m_tracks;
    int64_t m_status = 0;
    VLError m_error;
    QList<std::shared_ptr<VLTrack>> m_removedTracks;
};
