#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <VLMedia/reading/VLSampleConsumer.h>
#include <VLMedia/platform/VLArchive.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLTime.h>
#endif

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVStream;
class VLDispatchQueue;
class VLMovie;
class VLSemaphore;
namespace vl::mp4 {
class File;
}

// One track of a movie: a source track built from an FFmpeg stream while the
// movie opens, or a destination track copied from one (initWithTrack) that a
// conversion writes. Subclasses add the properties of their media kind.
//
// Properties are Qt properties under their model names, observable through
// their NOTIFY signals; `format` is notified with `codec_id`. A track is
// edited on one thread at a time (the owner's); the sample fan-out is the only
// part used across threads: processSample/outputSample on the reading thread,
// consumers on the track's own serial output queue, one sample at a time, in
// order, with at most 256 samples accepted but not yet delivered. A single
// consumer with a queue of its own (VLSampleConsumer::queuesSamples) is
// handed samples on the reading thread while nothing waits on the output
// queue.
//
// Tracks are held by std::shared_ptr; `source` is weak.
class VLTrack : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint32 streamIndex READ streamIndex WRITE setStreamIndex NOTIFY streamIndexChanged)
    Q_PROPERTY(qint32 trackID READ trackID WRITE setTrackID NOTIFY trackIDChanged)
    Q_PROPERTY(qint32 codec_id READ codec_id WRITE setCodec_id NOTIFY codec_idChanged)
    Q_PROPERTY(QString format READ format NOTIFY codec_idChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY flagsChanged)
    Q_PROPERTY(bool in_movie READ in_movie WRITE setIn_movie NOTIFY flagsChanged)
    Q_PROPERTY(bool in_preview READ in_preview WRITE setIn_preview NOTIFY flagsChanged)
    Q_PROPERTY(qint64 flags READ flags WRITE setFlags NOTIFY flagsChanged)
    Q_PROPERTY(qint64 layer READ layer WRITE setLayer NOTIFY layerChanged)
    Q_PROPERTY(quint64 alternate_group READ alternate_group WRITE setAlternate_group NOTIFY alternate_groupChanged)
    Q_PROPERTY(qint64 offset READ offset WRITE setOffset NOTIFY offsetChanged)
    Q_PROPERTY(VLTime duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(qint32 naturalTimeScale READ naturalTimeScale WRITE setNaturalTimeScale NOTIFY naturalTimeScaleChanged)
    Q_PROPERTY(quint32 bitrate READ bitrate WRITE setBitrate NOTIFY bitrateChanged)
    Q_PROPERTY(QByteArray extradata READ extradata WRITE setExtradata NOTIFY extradataChanged)
    Q_PROPERTY(QUrl sourceURL READ sourceURL WRITE setSourceURL NOTIFY sourceURLChanged)
    Q_PROPERTY(QString displayDescription READ displayDescription)
    Q_PROPERTY(QString displayLanguage READ displayLanguage)
    Q_PROPERTY(bool isMuxable READ isMuxable)
    Q_PROPERTY(bool isEncodable READ isEncodable)

public:
    static constexpr int32_t NoStreamIndex = INT32_MIN;

    enum class MediaType { None, Video, Audio, Subtitle };

    // init: the defaults, the output queue, the 256 permits and the codec
    // parameter record.
    VLTrack();
    ~VLTrack() override;

    // Copy constructor of destination tracks: codec, name, language, flags,
    // layer, alternate group, offset, duration, time scale, bit rate and
    // extradata; never the stream index, track id, source or outputs.
    virtual void initWithTrack(const VLTrack &track);
    // Builds a source track from stream `streamIndex` of an opened context
    // whose stream information has been read. Never fails in the base class.
    virtual bool initWithFormatContext(AVFormatContext *context, int streamIndex, VLError *error);

    // Writes the track-header properties into an MP4 file open for
    // modification, for the track `trackID`: name (UTF-8), language
    // (ISO 639-2/T, "und" without one), flags (other header flag bits are
    // kept), layer and alternate group. Fails only for track id 0
    // (VLMediaErrorInvalidPersistentTrackID); other library failures pass.
    virtual bool writeToFile(vl::mp4::File *file, VLError *error);
    // Writes the track's references; the base has none.
    virtual bool writeTrackAssociationsToFile(vl::mp4::File *file, VLError *error);
    // Points reference `type` ("chap", "fall", "folw", "forc") at `target`,
    // redirecting an existing first entry; without a target removes the
    // references of that type. VLMediaErrorInvalidPersistentTrackID for a
    // target without id, VLMediaErrorEditTrackPropertyFailed when the edit fails.
    bool writeTrackAssociation(const QString &type, const VLTrack *target, vl::mp4::File *file, VLError *error);

    // A new track of the same class made through initWithTrack.
    std::shared_ptr<VLTrack> copy() const;

    // Keyed archive: the base keys only. A decoded track is a description; it
    // never reads. decode() builds an object of the archived class.
    VLArchive encode() const;
    static std::shared_ptr<VLTrack> decode(const VLArchive &archive);
    // An empty track of the named class, or null.
    static std::shared_ptr<VLTrack> createWithClassName(const QString &className);

    int32_t streamIndex() const { return m_streamIndex; }
    void setStreamIndex(int32_t streamIndex);
    int32_t trackID() const { return m_trackID; }
    void setTrackID(int32_t trackID);
    int32_t codec_id() const { return m_codecId; }
    void setCodec_id(int32_t codecId);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString language() const { return m_language; }
    void setLanguage(const QString &language);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool in_movie() const { return m_inMovie; }
    void setIn_movie(bool inMovie);
    bool in_preview() const { return m_inPreview; }
    void setIn_preview(bool inPreview);
    // enabled + 2 x in_movie + 4 x in_preview; setting ignores the other bits.
    int64_t flags() const;
    void setFlags(int64_t flags);
    int64_t layer() const { return m_layer; }
    void setLayer(int64_t layer);
    uint64_t alternate_group() const { return m_alternateGroup; }
    void setAlternate_group(uint64_t alternateGroup);
    int64_t offset() const { return m_offset; }
    void setOffset(int64_t offset);
    VLTime duration() const { return m_duration; }
    void setDuration(const VLTime &duration);
    // When a source track's first sample is shown, as its container tells
    // (after the container's own edits: an MP4 track cut by its edit list
    // starts where the edit does); invalid when it does not tell.
    VLTime startTime() const { return m_startTime; }
    int32_t naturalTimeScale() const { return m_naturalTimeScale; }
    void setNaturalTimeScale(int32_t timeScale);
    uint32_t bitrate() const { return m_bitrate; }
    void setBitrate(uint32_t bitrate);
    QByteArray extradata() const { return m_extradata; }
    void setExtradata(const QByteArray &extradata);
    QUrl sourceURL() const { return m_sourceURL; }
    void setSourceURL(const QUrl &url);

    std::shared_ptr<VLMovie> source() const { return m_source.lock(); }
    void setSource(const std::weak_ptr<VLMovie> &movie) { m_source = movie; }

    // Filled from the stream only when FFmpeg has a decoder for the codec;
    // owned by the track. Null for decoded tracks.
    AVCodecParameters *codecParameters() const { return m_codecParameters; }

    MediaType mediaType() const;
    virtual QString format() const;
    virtual QString displayDescription() const;
    // "Unknown" without an ISO 639-1 form, else the locale's name for it.
    QString displayLanguage() const;
    virtual bool isMuxable() const;
    virtual bool isEncodable() const;

    // Class name, id and format, for logs.
    QString description() const;

    // The fan-out. Attach every output before samples flow; outputs stay until
    // the movie goes (removeAllOutputs). The three calls are safe from any
    // thread: a delivery in progress when the outputs are removed ends with
    // the consumers it started with, which stay alive until it returns. A null
    // sample is the end of the stream.
    void addOutput(const std::shared_ptr<VLSampleConsumer> &output);
    bool hasOutputs() const;
    void removeAllOutputs();
    void processSample(const VLSampleBufferRef &sample);
    // Blocks while 256 samples wait for delivery.
    void outputSample(const VLSampleBufferRef &sample);
    void markAsFinished();

    // The FFmpeg codec display names of the track model.
    static QString formatForCodecId(int32_t codecId);
    // "Audio Track", "Subtitle Track"... through the application's string table.
    static QString localizedString(const char *key);

signals:
    void streamIndexChanged();
    void trackIDChanged();
    void codec_idChanged();
    void nameChanged();
    void languageChanged();
    void flagsChanged();
    void layerChanged();
    void alternate_groupChanged();
    void offsetChanged();
    void durationChanged();
    void naturalTimeScaleChanged();
    void bitrateChanged();
    void extradataChanged();
    void sourceURLChanged();

protected:
    // Empty instance of the same class for copy().
    virtual std::shared_ptr<VLTrack> createEmpty() const;
    // Logs the side data of a stream the base does not read.
    static void logSideData(const AVStream *stream);

private:
    struct FanOut;

    int32_t m_streamIndex = NoStreamIndex;
    int32_t m_trackID = 0;
    int32_t m_codecId = 0;
    QString m_name;
    QString m_language = QStringLiteral("und");
    bool m_enabled = true;
    bool m_inMovie = true;
    bool m_inPreview = false;
    int64_t m_layer = 0;
    uint64_t m_alternateGroup = 0;
    int64_t m_offset = 0;
    VLTime m_duration;
    VLTime m_startTime;
    int32_t m_naturalTimeScale = 0;
    uint32_t m_bitrate = 0;
    QByteArray m_extradata;
    QUrl m_sourceURL;
    std::weak_ptr<VLMovie> m_source;
    AVCodecParameters *m_codecParameters = nullptr;
    std::shared_ptr<FanOut> m_fanOut;
};

using VLTrackRef = std::shared_ptr<VLTrack>;
