// probe [--each] FILE...: opens the files as one movie (or each as its own)
// and prints its properties and one flat object per track, keyed by the
// model's property names.
#include "ToolCommand.h"

#include <VLMedia/VLAudioTrack.h>
#include <VLMedia/VLBitmapSubtitleTrack.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLSubtitleTrack.h>
#include <VLMedia/VLVideoTrack.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>
#include <QUrl>

namespace {

// An invalid time becomes null instead of an object whose numbers mean nothing. A valid one keeps
// its raw value, timescale and flags beside the seconds, so two times that agree in seconds but
// sit on different timescales can still be told apart.
QJsonValue timeJson(const VLTime &time)
{
    if (!time.isValid())
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("value"), qint64(time.value)},
                       {QStringLiteral("timescale"), time.timescale},
                       {QStringLiteral("flags"), qint64(time.flags)},
                       {QStringLiteral("seconds"), time.seconds()}};
}

// Goes from the particular to the general: exact type matches for the model's own types, byte
// arrays and URLs, then the scalar types by id, then Qt's own conversion. A property of a type
// with no branch here reaches that last step, which yields null when Qt cannot turn the type into
// JSON or text, so a new model type needs its own branch above the switch.
QJsonValue variantJson(const QVariant &value)
{
    if (!value.isValid())
        return QJsonValue::Null;
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<VLTime>())
        return timeJson(value.value<VLTime>());
    if (type == QMetaType::fromType<VLAffineTransform>()) {
        const auto t = value.value<VLAffineTransform>();
        return QJsonArray{t.a, t.b, t.c, t.d, t.tx, t.ty};
    }
    // Binary data prints as lower-case hex, bytes 01 FF as "01ff". A null array prints null and an
    // empty one "", which keeps absent and empty data distinct.
    if (type == QMetaType::fromType<QByteArray>()) {
        const QByteArray bytes = value.toByteArray();
        return bytes.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromLatin1(bytes.toHex()));
    }
    // Entries get no null test of their own: a null array in the list prints as "", the same as an
    // empty one.
    if (type == QMetaType::fromType<QList<QByteArray>>()) {
        QJsonArray list;
        for (const QByteArray &bytes : value.value<QList<QByteArray>>())
            list.append(QString::fromLatin1(bytes.toHex()));
        return list;
    }
    // toString() gives the readable form, with a space in a file name as a space; the fallback at
    // the end would print it as %20.
    if (type == QMetaType::fromType<QUrl>())
        return value.toUrl().toString();
    switch (type.id()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // The same key can therefore hold a number or a text. 9007199254740992 (2^53) still goes
        // out as a number, one more goes as text, and a 32-bit all-ones value, 4294967295, stays a
        // number.
        const qulonglong v = value.toULongLong();
        // JSON numbers are doubles; all-ones and other huge values go as text.
        return v > (1ULL << 53) ? QJsonValue(QString::number(v)) : QJsonValue(qint64(v));
    }
    case QMetaType::Float:
    case QMetaType::Double: return value.toDouble();
    default: break;
    }
    return QJsonValue::fromVariant(value);
}

// Works from the track's run-time class, so the set of keys differs between kinds of track. The
// casts below add what the property loop cannot print usefully, such as links to other tracks.
QJsonObject trackJson(const VLTrack &track)
{
    QJsonObject json;
    json.insert(QStringLiteral("class"), QString::fromLatin1(track.metaObject()->className()));
    const QMetaObject *meta = track.metaObject();
    // Starting after QObject's own properties drops objectName but keeps those of every class
    // between QObject and the concrete one. propertyOffset() would keep only the most derived
    // class's.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        json.insert(QString::fromLatin1(property.name()), variantJson(property.read(&track)));
    }
    // A linked track is given by its ID, not as a nested object: the track object stays flat, and
    // two tracks that point at each other cannot recurse.
    auto reference = [](const std::shared_ptr<VLTrack> &target) {
        return target ? QJsonValue(target->trackID()) : QJsonValue(QJsonValue::Null);
    };
    // The words are made unsigned before they are widened, so the bit pattern survives: -1 prints
    // as 4294967295. Widening first would carry the sign along.
    if (const auto *visual = qobject_cast<const VLVisualTrack *>(&track)) {
        QJsonArray words;
        for (int32_t word : visual->matrixWords())
            words.append(qint64(uint32_t(word)));
        json.insert(QStringLiteral("matrix"), words);
    }
    // The rate stays an exact fraction in text, for example "30000/1001", which a decimal could
    // only approximate.
    if (const auto *video = qobject_cast<const VLVideoTrack *>(&track)) {
        json.insert(QStringLiteral("frameRate"),
                    QStringLiteral("%1/%2").arg(video->frameRate().num).arg(video->frameRate().den));
    }
    if (const auto *audio = qobject_cast<const VLAudioTrack *>(&track)) {
        json.insert(QStringLiteral("fallback_track"), reference(audio->fallback_track()));
        json.insert(QStringLiteral("subtitle_track"), reference(audio->subtitle_track()));
    }
    if (const auto *subtitle = qobject_cast<const VLSubtitleTrack *>(&track))
        json.insert(QStringLiteral("forced_track"), reference(subtitle->forced_track()));
    if (const auto *bitmap = qobject_cast<const VLBitmapSubtitleTrack *>(&track))
        json.insert(QStringLiteral("forced_track"), reference(bitmap->forced_track()));
    return json;
}

// One movie of the files, as JSON; false (with the error as JSON) when it
// does not open.
bool probeMovie(const QList<QUrl> &urls, QJsonObject *out)
{
    VLError error;
    const VLMovieRef movie = VLMovie::initWithURLs(urls, &error);
    // On failure the object holds "error" alone and none of the movie's keys. The caller prints it
    // all the same, and the return value sets the exit code.
    if (!movie) {
        *out = QJsonObject{
            {QStringLiteral("error"),
             QJsonObject{{QStringLiteral("domain"), error.domain()},
                         {QStringLiteral("code"), qint64(error.code())},
                         {QStringLiteral("description"), error.localizedDescription()}}}};
        return false;
    }

    QJsonObject json;
    json.insert(QStringLiteral("class"), QString::fromLatin1(movie->metaObject()->className()));
    const QMetaObject *meta = movie->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        json.insert(QString::fromLatin1(property.name()), variantJson(property.read(movie.get())));
    }
    // These inserts must follow the property loop: insert() replaces a key that is already there,
    // so on a shared name the form written here wins.
    QJsonArray fileURLs;
    for (const QUrl &url : movie->fileURLs())
        fileURLs.append(url.toString());
    json.insert(QStringLiteral("fileURLs"), fileURLs);
    json.insert(QStringLiteral("videoTrack"),
                movie->videoTrack() ? QJsonValue(movie->videoTrack()->trackID()) : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("chapterImageTrack"), movie->chapterImageTrack()
                                                         ? QJsonValue(movie->chapterImageTrack()->trackID())
                                                         : QJsonValue(QJsonValue::Null));
    // Null means that the movie has no chapter track, 0 that it has one without chapters. The
    // "chapters" array is left out only in the first case.
    json.insert(QStringLiteral("chapterCount"),
                movie->chapters() ? QJsonValue(qint64(movie->chapters()->chapterCount())) : QJsonValue(QJsonValue::Null));
    if (movie->chapters()) {
        QJsonArray chapters;
        for (const auto &chapter : movie->chapters()->chapters())
            chapters.append(QJsonObject{{QStringLiteral("title"), chapter->title()},
                                        {QStringLiteral("time"), chapter->timestamp().seconds()}});
        json.insert(QStringLiteral("chapters"), chapters);
    }
    // A movie can open and still carry an error. It then has "error" next to its other keys and
    // counts as opened, so that key alone does not mean failure.
    if (movie->error()) {
        json.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("domain"), movie->error().domain()},
                                                         {QStringLiteral("code"), qint64(movie->error().code())}});
    }
    QJsonArray tracks;
    for (const VLTrackRef &track : movie->tracks())
        tracks.append(trackJson(*track));
    json.insert(QStringLiteral("tracks"), tracks);
    *out = json;
    return true;
}

// probe FILE...: the files as one movie. probe --each FILE...: each file as a
// movie of its own, one after another in this process, as an array; fails
// when any of them does not open.
int probeCommand(const QStringList &arguments)
{
    // The option counts only in first place; anywhere later it is taken as a file name.
    const bool each = !arguments.isEmpty() && arguments.first() == QLatin1String("--each");
    const QStringList paths = each ? arguments.mid(1) : arguments;
    // Also catches "--each" with no file after it.
    if (paths.isEmpty())
        return ToolCommand::fail(QStringLiteral("probe [--each] FILE..."));
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));

    if (!each) {
        QJsonObject json;
        const bool opened = probeMovie(urls, &json);
        ToolCommand::print(json);
        return opened ? 0 : 1;
    }
    QJsonArray movies;
    bool allOpened = true;
    for (const QUrl &url : urls) {
        QJsonObject json;
        // probeMovie stands to the left of && so that it runs for every file. The other way round,
        // the first failure would skip the remaining files and append empty objects for them.
        allOpened = probeMovie({url}, &json) && allOpened;
        movies.append(json);
    }
    ToolCommand::print(movies);
    return allOpened ? 0 : 1;
}

// The 0 is firstListedFile: the list of files starts at the first argument, so "--each" falls
// inside it too.
const ToolCommand::Registration probeRegistration("probe", "[--each] FILE...", probeCommand, 0);

} // namespace
