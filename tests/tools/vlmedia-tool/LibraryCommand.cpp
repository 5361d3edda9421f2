// library [--library DB] add FILE [--kind N] | find ID | tags ID | reveal ID:
// the local media library; "tags" prints the tag record read from the track.
// "add" chooses the application by the video kind (--kind, else the file's
// own) as a job does, and reports -13005 as a job does when the library
// gives back a track that was added before the command started. Prints the
// track as JSON; exits 1 with an "error" member when the library answers
// with an error or nothing.
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/library/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrack.h>
#include <VLMedia/library/VLMediaManagerTrackTagMapping.h>
#include <VLMedia/VLMetaData.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Works on the media library through one dispatcher, libraryCommand, which takes off a leading
// --library and hands the rest to addCommand or trackCommand. Adding goes through the application
// chosen by video kind and ends in either a track object or an object with an error member. The
// other subcommands share a lookup by persistent ID, and a miss there is told on standard error
// without JSON. The library path is set before any application object is made, an order to keep
// when adding subcommands.
QJsonObject errorJson(const VLError &error)
{
    return QJsonObject{{QStringLiteral("domain"), error.domain()},
                       {QStringLiteral("code"), qint64(error.code())},
                       {QStringLiteral("description"), error.localizedDescription()}};
}

QJsonObject trackJson(const VLMediaManagerTrack &track)
{
    return QJsonObject{{QStringLiteral("persistentID"), track.persistentID()},
                       {QStringLiteral("application"), track.identifier()},
                       {QStringLiteral("location"), track.location().toLocalFile()},
                       {QStringLiteral("dateAdded"), track.dateAdded().toString(Qt::ISODate)}};
}

// The record's present values; artworks as their count.
QJsonObject tagsJson(const VLMetaData &metadata)
{
    QJsonObject json;
    for (const QString &key : VLMetaData::defaultKeys()) {
        const QVariant value = metadata.value(key);
        if (!value.isValid())
            continue;
        // The image lists are too bulky to print, so their length stands in for them; a key with a
        // value but no list counts as 0.
        if (key == QLatin1String(VLArtworks))
            json.insert(key, qint64(metadata.artworks().value_or(VLArtworkList()).size()));
        else if (value.metaType() == QMetaType::fromType<QDateTime>())
            json.insert(key, value.toDateTime().toString(Qt::ISODate));
        else
            json.insert(key, QJsonValue::fromVariant(value));
    }
    return json;
}

// Starts from the track's members when one is given, so a caller can see which track came back
// along with the error. Without a track the object holds the error alone. The result is the
// command's exit code.
int printError(const VLError &error, const QJsonObject &track = {})
{
    QJsonObject json = track;
    json.insert(QStringLiteral("error"), errorJson(error));
    ToolCommand::print(json);
    return 1;
}

int addCommand(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return ToolCommand::fail(QStringLiteral("library add FILE [--kind N]"));
    const QString path = QFileInfo(arguments.first()).absoluteFilePath();
    const auto fileTags = VLMediaManagerTrackTagMapping::tagsOfFile(path);
    // A file whose tags cannot be read counts as kind 0, unless --kind replaces it below.
    qint64 kind = fileTags ? fileTags->videoKind() : 0;
    const qsizetype kindIndex = arguments.indexOf(QStringLiteral("--kind"));
    if (kindIndex >= 0) {
        bool ok = false;
        // For a trailing --kind, value() gives an empty string instead of reading past the end;
        // that fails the number test and leads to the message below.
        kind = arguments.value(kindIndex + 1).toLongLong(&ok);
        if (!ok)
            return ToolCommand::fail(QStringLiteral("--kind takes a number"));
    }
    const QUrl url = QUrl::fromLocalFile(path);
    // The job compares the date added with its start in whole seconds.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const auto application = VLMediaManagerApplication::applicationForMediaKind(kind);
    VLError error;
    const auto track = application->add(url, &error);
    if (!track) {
        // The library may give neither a track nor an error, so one is made here to keep the error
        // member filled.
        if (error.isNull())
            error = VLMedia::errorWithCode(VLMediaErrorLibraryRejectedFile, {{QLatin1String(VLFilePathErrorKey), url.toLocalFile()}});
        return printError(error);
    }
    const QDateTime dateAdded = track->dateAdded();
    // A start at 10:00:05.7 is cut to 10:00:05, so a track dated 10:00:05 counts as new and one
    // dated 10:00:04 as already there. Without the cut, a date in whole seconds could look older
    // than the start. A track without a valid date is taken as new.
    if (dateAdded.isValid() && dateAdded < start) {
        return printError(VLMedia::errorWithCode(VLMediaErrorLibraryReturnedOtherItem,
                                                 {{QLatin1String(VLFilePathErrorKey), url.toLocalFile()}}),
                          trackJson(*track));
    }
    ToolCommand::print(trackJson(*track));
    return 0;
}

// Tries the TV, Music and iTunes applications in that order and returns the first match, so the
// caller needs only the ID. Empty when none of them knows it.
std::shared_ptr<VLMediaManagerTrack> findTrack(const QString &persistentID)
{
    for (const QString *identifier : {&kIdentifierTV, &kIdentifierMusic, &kIdentifierITunes}) {
        if (auto track = VLMediaManagerApplication(*identifier).trackWithPersistentID(persistentID))
            return track;
    }
    return {};
}

int trackCommand(const QString &name, const QStringList &arguments)
{
    if (arguments.size() != 1)
        return ToolCommand::fail(QStringLiteral("library %1 ID").arg(name));
    const auto track = findTrack(arguments.first());
    if (!track) {
        fprintf(stderr, "vlmedia-tool: no library track %s\n", arguments.first().toUtf8().constData());
        return 1;
    }
    if (name == QLatin1String("tags")) {
        ToolCommand::print(tagsJson(*track->metadata()));
        return 0;
    }
    // Reveal is an extra step before the common output: it prints the same track object as find.
    if (name == QLatin1String("reveal"))
        track->reveal();
    ToolCommand::print(trackJson(*track));
    return 0;
}

int libraryCommand(const QStringList &allArguments)
{
    QStringList arguments = allArguments;
    // The option counts only as the first word and with a path after it; anywhere else it is
    // passed on as an ordinary argument.
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--library")) {
        VLMediaLibraryStore::setDefaultPath(QFileInfo(arguments[1]).absoluteFilePath());
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty())
        return ToolCommand::fail(QStringLiteral("library [--library DB] add|find|tags|reveal ..."));
    const QString subcommand = arguments.takeFirst();
    if (subcommand == QLatin1String("add"))
        return addCommand(arguments);
    if (subcommand == QLatin1String("find") || subcommand == QLatin1String("tags")
        || subcommand == QLatin1String("reveal"))
        return trackCommand(subcommand, arguments);
    return ToolCommand::fail(QStringLiteral("unknown library command %1").arg(subcommand));
}

const ToolCommand::Registration libraryRegistration("library",
                                             "[--library DB] add FILE [--kind N] | find ID | tags ID | reveal ID",
                                             libraryCommand);

} // namespace
