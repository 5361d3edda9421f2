#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusVariant>

#include <memory>

class VLDBusServer;
class VLVideo;

// org.vidlore.Video1: one listed video. Paths are absolute ("" = none; a
// Destination of "" means beside the source). PropertiesChanged is sent for
// Status, Progress (at most ten times a second), IsEditable, MetadataFound
// and ErrorText. A property takes only its own type (VLVideoPropertiesAdaptor
// answers the property calls); a failed write of a well-typed value is
// refused with an error reply and reported as the Error signal. A change
// that cannot reach the output is refused with NotEditable, by the window's
// rule: once the video is queued, converting or done; SetValue and the
// lookups also while its metadata work runs (it writes the record), while
// the properties (options of the conversion) are taken then. Autostart,
// which says only when to start, is always taken.
class VLVideoAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vidlore.Video1")
    Q_PROPERTY(QString UniqueID READ uniqueID)
    Q_PROPERTY(qlonglong Status READ status)
    Q_PROPERTY(double Progress READ progress)
    Q_PROPERTY(QString Preset READ preset WRITE setPreset)
    Q_PROPERTY(QString FileURL READ fileURL)
    Q_PROPERTY(QString OutputURL READ outputURL)
    Q_PROPERTY(QString Destination READ destination WRITE setDestination)
    Q_PROPERTY(QString FileName READ fileName WRITE setFileName)
    Q_PROPERTY(bool Optimize READ optimize WRITE setOptimize)
    Q_PROPERTY(bool MoveToTrash READ moveToTrash WRITE setMoveToTrash)
    Q_PROPERTY(bool AddToiTunes READ addToiTunes WRITE setAddToiTunes)
    Q_PROPERTY(bool Use64BitData READ use64BitData WRITE setUse64BitData)
    Q_PROPERTY(bool Autostart READ autostart WRITE setAutostart)
    Q_PROPERTY(bool IsEditable READ isEditable)
    Q_PROPERTY(bool MetadataFound READ metadataFound)
    // Why the video could not be started or its processing failed; "" when
    // nothing went wrong.
    Q_PROPERTY(QString ErrorText READ errorText)
    // Scripting codes: four-character texts ("kQue").
    Q_PROPERTY(QString ScriptStatus READ scriptStatus)
    Q_PROPERTY(uint ScriptProgress READ scriptProgress)
    Q_PROPERTY(QString ScriptPreset READ scriptPreset WRITE setScriptPreset)
    Q_PROPERTY(QString ScriptAdvisoryRating READ scriptAdvisoryRating WRITE setScriptAdvisoryRating)
    Q_PROPERTY(QString ScriptDefinition READ scriptDefinition WRITE setScriptDefinition)
    Q_PROPERTY(QString Title READ title)

public:
    VLVideoAdaptor(QObject *object, const std::shared_ptr<VLVideo> &video, const QString &path, VLDBusServer *server);

    QString uniqueID() const;
    qlonglong status() const;
    double progress() const;
    QString preset() const;
    void setPreset(const QString &identifier);
    QString fileURL() const;
    QString outputURL() const;
    QString destination() const;
    void setDestination(const QString &path);
    QString fileName() const;
    void setFileName(const QString &name);
    bool optimize() const;
    void setOptimize(bool value);
    bool moveToTrash() const;
    void setMoveToTrash(bool value);
    bool addToiTunes() const;
    void setAddToiTunes(bool value);
    bool use64BitData() const;
    void setUse64BitData(bool value);
    bool autostart() const;
    void setAutostart(bool value);
    bool isEditable() const;
    bool metadataFound() const;
    QString errorText() const;
    QString scriptStatus() const;
    uint scriptProgress() const;
    QString scriptPreset() const;
    void setScriptPreset(const QString &code);
    QString scriptAdvisoryRating() const;
    void setScriptAdvisoryRating(const QString &code);
    QString scriptDefinition() const;
    void setScriptDefinition(const QString &code);
    QString title() const;

    // A D-Bus value of a key path's value: integers as x, dates already text,
    // lists of texts as as.
    static QVariant toDBus(const QVariant &value);
    static QVariant fromDBus(const QVariant &value);

    // Why the last write was refused, "" when it was not; cleared.
    QString takeRefusal();
    // Why a change cannot reach the video's output now, by the rule the
    // window greys its editors by (VLVideo::changeRefusal), as the text of a
    // NotEditable error; "" when it can, or when the video is gone. For an
    // option of the conversion with `option`, else for what the metadata
    // work writes.
    QString changeRefusal(bool option = false) const;

public slots:
    void Start(const QDBusMessage &message);
    // Answered once the removal is in the saved list.
    void Remove(const QDBusMessage &message);
    // A lookup writes the record: refused, by the same rule as SetValue, when
    // what it finds could not reach the output.
    void UpdateMetadata(const QDBusMessage &message);
    void ReloadMetadata(const QDBusMessage &message);
    void StopLoadingMetadata();
    bool WaitUntilMetadataUpdateComplete(const QDBusMessage &message);
    QDBusVariant GetValue(const QString &keyPath, const QDBusMessage &message);
    // Answered once the edit is in the saved list.
    void SetValue(const QString &keyPath, const QDBusVariant &value, const QDBusMessage &message);
    // Answers `message` once the edits made so far are in the saved list.
    void replyOnceSaved(const QDBusMessage &message);

private:
    // Answers `message` with a NotEditable error and true when a change of
    // the metadata is refused now.
    bool refusedChange(const QDBusMessage &message);
    void propertyChanged(const char *name, const QVariant &value);
    // Hands the video to the controller once its metadata work is done.
    static void queueOnceReady(const std::shared_ptr<VLVideo> &v);
    void reportError(const QString &text);

    std::weak_ptr<VLVideo> m_video;
    std::shared_ptr<VLVideo> video() const { return m_video.lock(); }
    QString m_path;
    VLDBusServer *m_server;
    QString m_refusal;
    bool m_progressPending = false;
};
