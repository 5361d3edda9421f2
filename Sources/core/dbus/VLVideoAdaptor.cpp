/*
 * Presents one video on the bus: its properties, its actions and access to its record by key path.
 * Each access asks video() anew and copes with null, as the video can go while its adaptor is
 * still there. Property getters then answer a neutral value, and setters, which have no call
 * message to answer, leave their refusal in m_refusal for takeRefusal. Methods that take the
 * message check its signature first and answer through the server, some of them later, from
 * callbacks. Such callbacks hold the server or the video in a way that outlives this adaptor.
 */
#include "core/dbus/VLVideoAdaptor.h"

#include "core/application/VLApplication.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/controller/VLVideoController.h"
#include "core/dbus/VLDBusServer.h"
#include "core/dbus/VLVidloreAdaptor.h"
#include "core/video/VLKeyPath.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDBusArgument>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// A URL that is not a local file gives an empty string, so clients see either a path or nothing.
QString pathOf(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace

VLVideoAdaptor::VLVideoAdaptor(QObject *object, const std::shared_ptr<VLVideo> &video, const QString &path,
                               VLDBusServer *server)
    : QDBusAbstractAdaptor(object)
    , m_video(video)
    , m_path(path)
    , m_server(server)
{
    // Changes go out as PropertiesChanged through propertyChanged, not as signals relayed from the
    // parent object.
    setAutoRelaySignals(false);
    VLVideo *raw = video.get();
    // The connections are queued, so the value is read when the event loop runs the lambda, not
    // when the signal was emitted. Two quick changes may therefore send the newest value twice.
    // With this as context, nothing runs once the adaptor is gone.
    connect(raw, &VLVideo::statusChanged, this, [this] { propertyChanged("Status", status()); }, Qt::QueuedConnection);
    connect(raw, &VLVideo::isEditableChanged, this, [this] { propertyChanged("IsEditable", isEditable()); },
            Qt::QueuedConnection);
    connect(raw, &VLVideo::metadataFoundChanged, this, [this] { propertyChanged("MetadataFound", metadataFound()); },
            Qt::QueuedConnection);
    connect(raw, &VLVideo::errorTextChanged, this, [this] { propertyChanged("ErrorText", errorText()); },
            Qt::QueuedConnection);
    // Progress changes many times a second; the bus gets the newest value
    // every 100 ms at most.
    connect(
        raw, &VLVideo::progressChanged, this,
        [this] {
            // The first change starts the timer and later ones are dropped until it fires. With
            // changes at 0, 30 and 60 ms, one signal goes out at about 100 ms with the value of
            // that moment; a change at 130 ms starts the next round. The last value is not lost,
            // because progress() is read when the timer fires.
            if (m_progressPending)
                return;
            m_progressPending = true;
            QTimer::singleShot(100, this, [this] {
                m_progressPending = false;
                propertyChanged("Progress", progress());
            });
        },
        Qt::QueuedConnection);
}

void VLVideoAdaptor::propertyChanged(const char *name, const QVariant &value)
{
    m_server->emitPropertiesChanged(m_path, QStringLiteral("org.vidlore.Video1"), {{QString::fromLatin1(name), value}});
}

// Keeps the text for takeRefusal as well as emitting it; a second refusal before it is taken
// replaces the first.
void VLVideoAdaptor::reportError(const QString &text)
{
    m_refusal = text;
    emit m_server->errorReported(text);
}

QString VLVideoAdaptor::takeRefusal()
{
    // Taking the text also clears it, so one refusal is not told again for a later property write.
    return std::exchange(m_refusal, QString());
}

// An empty result means the change is allowed, and a video that is gone gives empty too. The
// option flag chooses which rule the video applies, that for options or that for contents. Using v
// in the last line needs no check, since a reason can only have come from a video.
QString VLVideoAdaptor::changeRefusal(bool option) const
{
    const auto v = video();
    const QString reason =
        v ? v->changeRefusal(option ? VLVideo::Change::Options : VLVideo::Change::Contents) : QString();
    return reason.isEmpty() ? reason
                            : QStringLiteral("%1 cannot be changed: %2").arg(v->fileURL().toLocalFile(), reason);
}

QString VLVideoAdaptor::uniqueID() const
{
    const auto v = video();
    return v ? v->imageUID() : QString();
}

qlonglong VLVideoAdaptor::status() const
{
    const auto v = video();
    // A video that is gone reads as 0, the same value Start takes as pending, so this number alone
    // does not tell a client that the video still exists.
    return v ? v->status() : 0;
}

double VLVideoAdaptor::progress() const
{
    const auto v = video();
    return v ? v->progress() : 0.0;
}

QString VLVideoAdaptor::preset() const
{
    const auto v = video();
    return v ? v->presetIdentifier() : QString();
}

void VLVideoAdaptor::setPreset(const QString &identifier)
{
    const auto v = video();
    if (v && !v->setPresetWithIdentifier(identifier))
        reportError(QStringLiteral("No preset with the identifier %1").arg(identifier));
}

QString VLVideoAdaptor::fileURL() const
{
    const auto v = video();
    return v ? pathOf(v->fileURL()) : QString();
}

QString VLVideoAdaptor::outputURL() const
{
    const auto v = video();
    // A reader takes the first answer: the destination's files are looked
    // at for a moment (never again while that look is out).
    return v ? pathOf(v->outputURLWithin(std::chrono::seconds(1))) : QString();
}

QString VLVideoAdaptor::destination() const
{
    const auto v = video();
    return v ? pathOf(v->destination()) : QString();
}

void VLVideoAdaptor::setDestination(const QString &path)
{
    const auto v = video();
    if (!v)
        return;
    // An empty path is a valid value: it clears the video's own destination instead of being
    // refused as not absolute.
    if (path.isEmpty()) {
        v->setDestination(QUrl());
        return;
    }
    QString nameRefusal;
    const QString local = VLVidloreAdaptor::localPath(path, &nameRefusal);
    // Asked before the check for an empty path, so that a refused name is reported with its own
    // reason and not as a path that is not absolute.
    if (!nameRefusal.isEmpty()) {
        reportError(QStringLiteral("Destination %1 not taken: %2").arg(path, nameRefusal));
        return;
    }
    if (local.isEmpty()) {
        reportError(QStringLiteral("Destination is not an absolute path: %1").arg(path));
        return;
    }
    v->setDestination(QUrl::fromLocalFile(local));
}

QString VLVideoAdaptor::fileName() const
{
    const auto v = video();
    return v ? v->fileName() : QString();
}

void VLVideoAdaptor::setFileName(const QString &name)
{
    if (const auto v = video())
        v->setFileName(name);
}

// Defines a getter and setter pair for one flag. The getter is false and the setter does nothing
// when the video is gone; the setter reports no refusal. A flag added here needs matching
// declarations in the class.
#define VL_VIDEO_BOOL(getter, setter)                                                                                  \
    bool VLVideoAdaptor::getter() const                                                                                \
    {                                                                                                                  \
        const auto v = video();                                                                                        \
        return v && v->getter();                                                                                       \
    }                                                                                                                  \
    void VLVideoAdaptor::setter(bool value)                                                                            \
    {                                                                                                                  \
        if (const auto v = video())                                                                                    \
            v->setter(value);                                                                                          \
    }

VL_VIDEO_BOOL(optimize, setOptimize)
VL_VIDEO_BOOL(moveToTrash, setMoveToTrash)
VL_VIDEO_BOOL(addToiTunes, setAddToiTunes)
VL_VIDEO_BOOL(use64BitData, setUse64BitData)
VL_VIDEO_BOOL(autostart, setAutostart)

#undef VL_VIDEO_BOOL

bool VLVideoAdaptor::isEditable() const
{
    const auto v = video();
    return v && v->isEditable();
}

bool VLVideoAdaptor::metadataFound() const
{
    const auto v = video();
    return v && v->metadataFound();
}

QString VLVideoAdaptor::errorText() const
{
    const auto v = video();
    return v ? v->errorText() : QString();
}

QString VLVideoAdaptor::scriptStatus() const
{
    const auto v = video();
    // The code answered for a video that is gone; the other script getters likewise fall back to a
    // fixed code or to 0, so a client gets a value of the usual form.
    return v ? v->scriptStatus() : QStringLiteral("kUkn");
}

uint VLVideoAdaptor::scriptProgress() const
{
    const auto v = video();
    return v ? v->scriptProgress() : 0;
}

QString VLVideoAdaptor::scriptPreset() const
{
    const auto v = video();
    return v ? v->scriptPreset() : QStringLiteral("kITC");
}

void VLVideoAdaptor::setScriptPreset(const QString &code)
{
    // The video checks the code and returns false for one it does not take. The list in the
    // message is only text, so it has to be kept in step with what the video accepts.
    if (const auto v = video(); v && !v->setScriptPreset(code))
        reportError(QStringLiteral("ScriptPreset takes kATV, kIPA, kIPH, kIPO, kUdR, kUdt or kITC, not %1").arg(code));
}

QString VLVideoAdaptor::scriptAdvisoryRating() const
{
    const auto v = video();
    return v ? v->scriptAdvisoryRating() : QStringLiteral("0000");
}

void VLVideoAdaptor::setScriptAdvisoryRating(const QString &code)
{
    if (const auto v = video(); v && !v->setScriptAdvisoryRating(code))
        reportError(QStringLiteral("ScriptAdvisoryRating takes 0000, 0002 or 0004, not %1").arg(code));
}

QString VLVideoAdaptor::scriptDefinition() const
{
    const auto v = video();
    return v ? v->scriptDefinition() : QStringLiteral("0000");
}

void VLVideoAdaptor::setScriptDefinition(const QString &code)
{
    if (const auto v = video(); v && !v->setScriptDefinition(code))
        reportError(QStringLiteral("ScriptDefinition takes 0000, 0001, 0002 or 0003, not %1").arg(code));
}

QString VLVideoAdaptor::title() const
{
    const auto v = video();
    return v ? v->title() : QString();
}

// Checks run from the signature over the video's existence and status to the quit, and the first
// that fails answers the call. A video that passes is queued in one of three ways: directly after
// a failure or stop, after the destination check when headless, or once its metadata work is done.
void VLVideoAdaptor::Start(const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QString()))
        return;
    const auto v = video();
    if (!v) {
        m_server->replyError(message, QStringLiteral("NoSuchVideo"), QStringLiteral("The video is gone"));
        return;
    }
    // A failed or stopped video starts again: it is read again first.
    const bool ended = v->status() == VLJobStatusFailed || v->status() == VLJobStatusCancelled;
    // Status 0 is pending. Any other status is refused unless the video failed or was cancelled,
    // so a second Start on a converting video cannot queue it twice.
    if (v->status() != 0 && !ended) {
        m_server->replyError(message, QStringLiteral("NotPending"),
                             QStringLiteral("The video %1 is not pending").arg(v->fileURL().toLocalFile()));
        return;
    }
    // Checked before anything is changed, so a Start refused during the quit leaves the video as
    // it was.
    if (!VLWorkLifecycle::shared().isOpen()) {
        m_server->replyError(message, QStringLiteral("Quitting"),
                             QStringLiteral("Vidlore is quitting; %1 is not started").arg(v->fileURL().toLocalFile()));
        return;
    }
    if (ended) {
        VLVideoController *controller = VLVideoController::sharedController();
        controller->processVideo(v);
        controller->showQueue();
        m_server->reply(message);
        return;
    }
    // Without windows nobody can grant another folder: a destination that
    // cannot be written is refused, with the reason, and the video stays
    // pending. The destination is looked at in the background; a drive that
    // does not answer is not waited for: the call answers after a while, and
    // the video says it waits for that drive.
    if (VLApplication::sharedApplication()->isHeadless()) {
        message.setDelayedReply(true);
        struct Answer {
            bool given = false;
        };
        // Shared by both callbacks, as either may come first. If the patience runs out first, it
        // sets given and replies; a grant that comes later finds given true and sends nothing, but
        // still queues the video.
        const auto answer = std::make_shared<Answer>();
        QPointer<VLDBusServer> server = m_server;
        // Weak, so that a Start still waiting for a drive does not keep a removed video alive.
        std::weak_ptr<VLVideo> weakVideo = v;
        // The Start ends once whatever comes (the answer, a removal, the
        // quit); the call is answered by its end or its patience, once.
        v->beginStart(
            [server, message, answer, weakVideo](VLVideoStart::Ending ending, const VLError &failure) {
                const std::shared_ptr<VLVideo> checked = weakVideo.lock();
                if (ending == VLVideoStart::Ending::Granted) {
                    if (server && !std::exchange(answer->given, true))
                        server->reply(message);
                    // Outside the check above on purpose: the video is queued even if the call was
                    // answered earlier or the server is gone.
                    if (checked)
                        queueOnceReady(checked);
                    return;
                }
                // After the patience has answered with success, a late refusal can no longer reach
                // the caller, because a call takes one reply; the client then has to look at the
                // video's own properties.
                if (!server || std::exchange(answer->given, true))
                    return;
                if (ending == VLVideoStart::Ending::Refused) {
                    // The video's own error text is preferred; the failure's description serves
                    // when the video is gone or has no text.
                    const QString text = checked && !checked->errorText().isEmpty() ? checked->errorText()
                                                                                    : failure.description();
                    server->replyError(message, QStringLiteral("DestinationNotWritable"), text);
                    return;
                }
                // Removed and Quitting have names of their own; an ending not handled by then is
                // told as Cancelled.
                const QString reason = ending == VLVideoStart::Ending::Removed    ? QStringLiteral("NoSuchVideo")
                                       : ending == VLVideoStart::Ending::Quitting ? QStringLiteral("Quitting")
                                                                                  : QStringLiteral("Cancelled");
                server->replyError(message, reason, failure.localizedDescription());
            },
            [server, message, answer] {
                // Runs when the patience ends. It answers with success although nothing is decided
                // yet, and the Start goes on.
                if (server && !std::exchange(answer->given, true))
                    server->reply(message);
            });
        return;
    }
    // The reply is not delayed on this path, so Qt answers as soon as the slot returns, before the
    // video is queued.
    queueOnceReady(v);
}

void VLVideoAdaptor::queueOnceReady(const std::shared_ptr<VLVideo> &v)
{
    // Queued once its metadata work is done; the call answers at once.
    std::weak_ptr<VLVideo> weakVideo = v;
    // Runs on the main queue once the video's blocking group is empty. The video is held weakly,
    // so waiting does not prolong its life.
    v->blockingGroup()->notify(VLDispatchQueue::main(), [weakVideo] {
        const std::shared_ptr<VLVideo> started = weakVideo.lock();
        VLVideoController *controller = VLVideoController::sharedController();
        // Everything is checked again, since the video may have been removed or started during the
        // wait. It has to be alive, still pending and still known to the controller by its UID;
        // otherwise nothing happens and nobody is told, as this step holds no call to answer.
        if (!started || started->status() != 0 || !controller->videoWithUID(started->imageUID()))
            return;
        // A later Start under way decides: it queues the video once granted.
        if (started->isStartUnderWay())
            return;
        controller->processVideo(started);
        controller->showQueue();
    });
}

void VLVideoAdaptor::Remove(const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QString()))
        return;
    // Removing a video that is already gone is no error: the call is still answered once the list
    // is saved.
    if (const auto v = video())
        VLVideoController::sharedController()->removeVideo(v);
    replyOnceSaved(message);
}

void VLVideoAdaptor::replyOnceSaved(const QDBusMessage &message)
{
    // A caller answered may count on the edit being in the saved list: a
    // kill right after the answer does not lose it.
    message.setDelayedReply(true);
    // The server answers: a removed video's adaptor goes before the save.
    // A save held past its bound (a drive that does not answer takes 1.5 s
    // before the list is kept locally) does not hold the caller for good:
    // it is answered then, and the save goes on.
    const auto answered = std::make_shared<bool>(false);
    // Captures the server and not this adaptor, and shares the flag, because the save and the
    // timer each run their own copy: the first one replies, the second finds the flag set.
    const auto answer = [server = m_server, message, answered] {
        if (!std::exchange(*answered, true))
            server->reply(message);
    };
    VLVideoController::sharedController()->whenEditSaved(m_server, answer);
    // The answer may already have been given during whenEditSaved; then no timer is needed. The
    // 3000 ms leave room for the 1.5 s a silent drive takes. The server is the timer's context, so
    // nothing fires after it is gone.
    if (!*answered)
        QTimer::singleShot(3000, m_server, answer);
}

// True means the call has already been answered with NotEditable, so the slot only has to return.
bool VLVideoAdaptor::refusedChange(const QDBusMessage &message)
{
    const QString refusal = changeRefusal();
    if (!refusal.isEmpty())
        m_server->replyError(message, QStringLiteral("NotEditable"), refusal);
    return !refusal.isEmpty();
}

void VLVideoAdaptor::UpdateMetadata(const QDBusMessage &message)
{
    // The order matters: when the signature is wrong, the call is already answered, and the ||
    // keeps refusedChange from sending a second reply.
    if (!m_server->acceptsSignature(message, QString()) || refusedChange(message))
        return;
    if (const auto v = video())
        v->updateMetaData();
}

void VLVideoAdaptor::ReloadMetadata(const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QString()) || refusedChange(message))
        return;
    if (const auto v = video())
        v->reloadMetaData();
}

void VLVideoAdaptor::StopLoadingMetadata()
{
    // Does not ask refusedChange: loading is one of the states in which changes are refused, and a
    // stop has to get through just then.
    if (const auto v = video())
        v->stopLoadingMetadata();
}

// Answers true or false once the video's blocking group is empty, without holding up the main
// thread: the reply is delayed and sent from the group's notification. A video already gone gives
// false at once.
bool VLVideoAdaptor::WaitUntilMetadataUpdateComplete(const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QString()))
        return false;
    const auto v = video();
    if (!v)
        return false;
    message.setDelayedReply(true);
    std::weak_ptr<VLVideo> weakVideo = v;
    QPointer<VLDBusServer> server = m_server;
    v->blockingGroup()->notify(VLDispatchQueue::main(), [server, message, weakVideo] {
        if (!server)
            return;
        const std::shared_ptr<VLVideo> done = weakVideo.lock();
        // A video that went during the wait counts as no metadata found, so the caller still gets
        // an answer.
        server->reply(message, {QVariant(done && done->metadataFound())});
    });
    // Not sent to the caller, as the reply was marked as delayed; it only satisfies the return
    // type.
    return false;
}

// Reduces a value to a few types a D-Bus variant can carry. Integers widen to 64 bits with their
// sign kept, so an int 7 goes out as a qlonglong 7 and a ushort 7 as a qulonglong 7. Dates become
// ISO text, URLs become local paths and lists become lists of strings. What has no text form
// becomes an empty string, since an invalid variant cannot be sent.
QVariant VLVideoAdaptor::toDBus(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(value.toULongLong());
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QDateTime:
        return value.toDateTime().isValid() ? QVariant(value.toDateTime().toString(Qt::ISODate)) : QVariant(QString());
    case QMetaType::QDate:
        return value.toDate().isValid() ? QVariant(value.toDate().toString(Qt::ISODate)) : QVariant(QString());
    case QMetaType::QUrl:
        return QVariant(pathOf(value.toUrl()));
    case QMetaType::QStringList:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Double:
        return value;
    case QMetaType::QVariantList:
        return QVariant(value.toStringList());
    default:
        return value.isValid() && value.canConvert<QString>() ? QVariant(value.toString()) : QVariant(QString());
    }
}

QVariant VLVideoAdaptor::fromDBus(const QVariant &value)
{
    // Lists arrive as a D-Bus argument still to be read.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // Only an array of strings is read. Another signature, for instance a{sv}, gives an
        // invalid variant, which SetValue answers with InvalidArgument.
        if (argument.currentSignature() == QLatin1String("as")) {
            QStringList list;
            argument >> list;
            return list;
        }
        return QVariant();
    }
    return value;
}

QDBusVariant VLVideoAdaptor::GetValue(const QString &keyPath, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("s")))
        return {};
    const auto v = video();
    if (!v) {
        m_server->replyError(message, QStringLiteral("NoSuchVideo"), QStringLiteral("The video is gone"));
        return {};
    }
    bool found = false;
    const QVariant value = VLKeyPath::value(*v, keyPath, &found);
    // The flag tells an unknown key path from a known one without a value; the latter is answered
    // with an empty string.
    if (!found) {
        m_server->replyError(message, QStringLiteral("UnknownKeyPath"), QStringLiteral("Unknown key path %1").arg(keyPath));
        return {};
    }
    return QDBusVariant(toDBus(value));
}

void VLVideoAdaptor::SetValue(const QString &keyPath, const QDBusVariant &value, const QDBusMessage &message)
{
    if (!m_server->acceptsSignature(message, QStringLiteral("sv")))
        return;
    const auto v = video();
    if (!v) {
        m_server->replyError(message, QStringLiteral("NoSuchVideo"), QStringLiteral("The video is gone"));
        return;
    }
    // Loading, its rules and the lookups write the record as they go, and a
    // queued or converting video has taken what its output gets: a change
    // then is refused, by the window's rule. Reading key paths stays open.
    if (const QString refusal = changeRefusal(); !refusal.isEmpty()) {
        // Only a key path that exists is answered with NotEditable. An unknown one goes on to
        // setValue below, so a misspelled path is named as such even while the video cannot be
        // changed.
        bool found = false;
        VLKeyPath::value(*v, keyPath, &found);
        if (found) {
            m_server->replyError(message, QStringLiteral("NotEditable"), refusal);
            return;
        }
    }
    const QVariant converted = fromDBus(value.variant());
    if (!converted.isValid()) {
        m_server->replyError(message, QStringLiteral("InvalidArgument"),
                             QStringLiteral("Unsupported value type %1 for %2")
                                 .arg(value.variant().value<QDBusArgument>().currentSignature(), keyPath));
        return;
    }
    bool found = false;
    // Looked up before writing, because setValue only reports failure with a text: a path that was
    // found makes it InvalidArgument, one that was not makes it UnknownKeyPath.
    VLKeyPath::value(*v, keyPath, &found);
    QString error;
    if (!VLKeyPath::setValue(*v, keyPath, converted, &error, true)) {
        m_server->replyError(message, found ? QStringLiteral("InvalidArgument") : QStringLiteral("UnknownKeyPath"), error);
        return;
    }
    // Reached only after a successful write; the failures above have answered already, and a
    // second reply must not follow.
    replyOnceSaved(message);
}
