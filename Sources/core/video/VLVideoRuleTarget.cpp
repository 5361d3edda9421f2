/*
 * Translates the names used in rules into reads, writes and calls on one video. A key path is
 * tried against the tag records first, then against a few special names, and then against the Qt
 * properties of the video; deeper paths can be read through VLKeyPath but not set. Writes are
 * checked or converted before they reach the video, and a refusal returns false with a message.
 * Operations come from two fixed tables, and a plain property name is accepted as an operation
 * without effect. The object keeps no state besides the reference to the video.
 */
#include "core/video/VLVideoRuleTarget.h"

#include "core/video/VLKeyPath.h"
#include "core/video/VLRecordValueCheck.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/VLMetaData.h>

#include <QMetaProperty>
#include <QUrl>

namespace {

// Both tables must agree with the chain in performOperation(): a name listed here without a branch
// there would report success and do nothing. The trailing colon marks an operation that takes an
// argument.
const char *const kOperationsWithoutArgument[] = {"removeChapters", "removeSubtitles", "removeSurroundAudio"};
const char *const kOperationsWithArgument[] = {"removeAudioTracks:", "removeSubtitleTracks:",
                                               "removeSurroundAudioTracks:", "downloadSubtitles:", "runScript:",
                                               "limitArtworkSize:"};

QString withoutSelf(const QString &keyPath)
{
    // "self.title" becomes "title"; "self" without a dot is left as it is.
    return keyPath.startsWith(QLatin1StringView("self.")) ? keyPath.mid(5) : keyPath;
}

bool refuseWith(QString *error, const QString &message)
{
    // The caller may pass null when it does not want the message. Returning false lets a refusal
    // be written as a single return statement.
    if (error)
        *error = message;
    return false;
}

template <std::size_t N>
bool listed(const char *const (&names)[N], const QString &name)
{
    for (const char *candidate : names) {
        if (name == QLatin1StringView(candidate))
            return true;
    }
    return false;
}

std::shared_ptr<VLMetaData> recordNamed(const VLVideo &video, const QString &name)
{
    if (name == QLatin1StringView("metaData"))
        return video.metaData();
    if (name == QLatin1StringView("movieMetadata"))
        return video.movieMetadata();
    if (name == QLatin1StringView("trackMetadata"))
        return video.trackMetadata();
    // Null means either that the name is not one of the three or that the video has no such
    // record. Callers then go on and treat the path as an ordinary one.
    return nullptr;
}

// The form a writable property of the video stores; invalid when the value
// cannot take it.
QVariant propertyForm(const QVariant &value, int typeId)
{
    switch (typeId) {
    case QMetaType::QUrl: {
        if (value.typeId() == QMetaType::QUrl)
            return value;
        const QString text = value.toString();
        // The variant holds an empty URL but is itself valid, so the caller takes it as a value to
        // write and not as a failed conversion.
        if (text.isEmpty())
            return QVariant(QUrl()); // beside the source
        // "/films/a.mkv" becomes a file URL, while a text containing "://" is parsed as the URL it
        // already is.
        return QVariant(text.contains(QLatin1StringView("://")) ? QUrl(text) : QUrl::fromLocalFile(text));
    }
    case QMetaType::Bool:
        // A missing value turns into false here and into an empty text below, so a rule can clear
        // such properties by setting nothing.
        return QVariant(value.isValid() && value.toBool());
    case QMetaType::QString:
        return QVariant(value.isValid() ? value.toString() : QString());
    default: {
        QVariant converted = value;
        // Other types go through Qt's conversion: "12" fits an integer property, "abc" does not
        // and gives an invalid variant, which the caller refuses.
        return converted.convert(QMetaType(typeId)) ? converted : QVariant();
    }
    }
}

} // namespace

VLVideoRuleTarget::VLVideoRuleTarget(VLVideo &video)
    : m_video(video)
{
}

// Looks up a single name without dots. Unlike in the public methods, found must not be null. The
// preset and the track are answered first, in a plain form that rules can compare: a map with the
// identifier, and the persistent ID.
QVariant VLVideoRuleTarget::propertyValue(const QString &key, bool *found) const
{
    *found = true;
    if (key == QLatin1StringView("preset"))
        return QVariantMap{{QStringLiteral("identifier"), m_video.presetIdentifier()}};
    if (key == QLatin1StringView("track")) {
        const std::shared_ptr<VLMediaManagerTrack> track = m_video.track();
        // A video without a track still counts as found, with an invalid value, so a rule can test
        // for its absence.
        return track ? QVariant(track->persistentID()) : QVariant();
    }
    const QMetaObject *meta = m_video.metaObject();
    const int index = meta->indexOfProperty(key.toLatin1().constData());
    if (index < 0) {
        *found = false;
        return {};
    }
    return meta->property(index).read(&m_video);
}

QVariant VLVideoRuleTarget::valueForKeyPath(const QString &keyPath, bool *found) const
{
    bool ignored = false;
    // Gives the rest of the method one flag to write to, whether or not the caller asked for it.
    bool &isFound = found ? *found : ignored;
    isFound = true;
    const QString path = withoutSelf(keyPath);
    const QStringList parts = path.split(QLatin1Char('.'));
    if (const std::shared_ptr<VLMetaData> record = recordNamed(m_video, parts.first())) {
        // The name of a record alone is known but has no value of its own, so found stays true. A
        // path such as "metaData.a.b" is reported as not found, because records have a single
        // level of keys.
        if (parts.size() == 1)
            return {};
        if (parts.size() > 2) {
            isFound = false;
            return {};
        }
        return record->value(parts[1]);
    }
    if (parts.size() == 1)
        return propertyValue(parts.first(), &isFound);
    if (parts.size() == 2 && parts.first() == QLatin1StringView("preset") && parts[1] == QLatin1StringView("identifier"))
        return m_video.presetIdentifier();
    // Deeper paths ("job.status") in their outside form.
    return VLKeyPath::value(m_video, path, &isFound);
}

bool VLVideoRuleTarget::setValueForKeyPath(const QVariant &value, const QString &keyPath, QString *error)
{
    // Only the first dot splits the path: "metaData.name" gives the record "metaData" and the key
    // "name". A record without a key, or a key with another dot, is refused.
    const QString path = withoutSelf(keyPath);
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    const QString first = dot < 0 ? path : path.left(dot);
    if (const std::shared_ptr<VLMetaData> record = recordNamed(m_video, first)) {
        const QString key = dot < 0 ? QString() : path.mid(dot + 1);
        if (key.isEmpty() || key.contains(QLatin1Char('.')))
            return refuseWith(error, QStringLiteral("Cannot set %1").arg(keyPath));
        // The value is checked before the record is touched, so a refused one leaves the tags
        // unchanged.
        if (const QString refusal = VLRecordValueCheck::refusal(*record, key, value, path); !refusal.isEmpty())
            return refuseWith(error, refusal);
        // A rule that sets what the record holds changes nothing to save
        // (the encoding tool's rule runs after every lookup).
        record->setValueIfChanged(key, value);
        return true;
    }
    // This key can only be set. It selects a preset by its identifier and fails when the video
    // finds none.
    if (path == QLatin1StringView("presetWithIdentifier")) {
        if (!m_video.setPresetWithIdentifier(value.toString()))
            return refuseWith(error, QStringLiteral("No preset with the identifier %1").arg(value.toString()));
        return true;
    }
    const QMetaObject *meta = m_video.metaObject();
    // A dotted path that names no record gets -1 and is refused below, so "job.status" can be read
    // but not set.
    const int index = dot < 0 ? meta->indexOfProperty(path.toLatin1().constData()) : -1;
    const QMetaProperty property = index < 0 ? QMetaProperty() : meta->property(index);
    if (!property.isValid() || !property.isWritable())
        return refuseWith(error, QStringLiteral("The video has no writable key %1").arg(keyPath));
    const QVariant converted = propertyForm(value, property.metaType().id());
    // Two failures share this message: a value that does not convert to the property's type, and a
    // write that Qt reports as failed.
    if (!converted.isValid() || !property.write(&m_video, converted))
        return refuseWith(error, QStringLiteral("Wrong value for %1").arg(keyPath));
    return true;
}

bool VLVideoRuleTarget::respondsToOperation(const QString &name) const
{
    if (listed(kOperationsWithoutArgument, name) || listed(kOperationsWithArgument, name))
        return true;
    // Names with a dot or colon are operations only when listed. Any other name is answered if
    // propertyValue() finds it, which also runs the property's getter.
    if (name.contains(QLatin1Char('.')) || name.contains(QLatin1Char(':')))
        return false;
    bool found = false;
    propertyValue(name, &found);
    return found;
}

bool VLVideoRuleTarget::performOperation(const QString &name, const QVariant &argument, QString *error)
{
    const bool takesArgument = name.endsWith(QLatin1Char(':'));
    // An invalid variant means that no argument was given. "limitArtworkSize:" without one is
    // refused, as is "removeChapters" with one, before anything on the video changes.
    if (!respondsToOperation(name) || takesArgument != argument.isValid())
        return refuseWith(error, QStringLiteral("The video does not answer %1").arg(name));
    const QString text = argument.toString();
    if (name == QLatin1StringView("removeChapters"))
        m_video.removeChapters();
    else if (name == QLatin1StringView("removeSubtitles"))
        m_video.removeSubtitles();
    else if (name == QLatin1StringView("removeSurroundAudio"))
        m_video.removeSurroundAudio();
    else if (name == QLatin1StringView("removeAudioTracks:"))
        m_video.removeAudioTracks(text);
    else if (name == QLatin1StringView("removeSubtitleTracks:"))
        m_video.removeSubtitleTracks(text);
    else if (name == QLatin1StringView("removeSurroundAudioTracks:"))
        m_video.removeSurroundAudioTracks(text);
    else if (name == QLatin1StringView("downloadSubtitles:"))
        m_video.downloadSubtitles(text);
    else if (name == QLatin1StringView("runScript:"))
        m_video.runScript(text);
    else if (name == QLatin1StringView("limitArtworkSize:"))
        m_video.limitArtworkSize(argument.toInt());
    // A getter performed for its value changes nothing.
    return true;
}
