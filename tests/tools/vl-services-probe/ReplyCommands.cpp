/*
 * Times how long a stored service reply takes to be read and counts the entries in it. The kind
 * picks one of three readers of the same signature, each of which runs the services' own decoding
 * code and gives a count, or nothing with the error text set. The chosen reader runs within a cost
 * budget sized by the body, and a spent budget overrules whatever the reader returned.
 */
#include "ReplyCommands.h"

#include "services/chapterdb/VLChapterDbClient.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"
#include "services/opensubtitles/VLXMLRPCCodec.h"
#include "services/themoviedb/VLTheMovieDBModels.h"

#include <VLMedia/mp4/CostScope.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

namespace {

// Adds up the chapters over all sets: two sets of 12 and 20 chapters give 32, not 2.
std::optional<qsizetype> chapterEntries(const QByteArray &body, QString *error)
{
    const auto sets = VLChapterDbClient::setsFromReply(body, error);
    if (!sets)
        return std::nullopt;
    qsizetype count = 0;
    for (const VLChapterInfo &set : *sets)
        count += set.chapters.size();
    return count;
}

std::optional<qsizetype> subtitleEntries(const QByteArray &body, QString *error)
{
    VLError decodeError;
    const std::optional<QVariant> reply = VLXMLRPCCodec::decodeMethodResponse(body, &decodeError);
    if (!reply) {
        *error = decodeError.localizedDescription();
        return std::nullopt;
    }
    // A reply without "data" gives an invalid variant, which reaches the mapper as JSON null.
    const QVariant data = reply->toMap().value(QStringLiteral("data"));
    const auto subtitles = VLJSONModelMapper::mapArray<VLOpenSubtitlesSubtitleInfo>(QJsonValue::fromVariant(data), error);
    if (!subtitles)
        return std::nullopt;
    return subtitles->size();
}

std::optional<qsizetype> castEntries(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    // object() is empty when the document is an array, so the mapper then decides what an object
    // without members means.
    const auto movie = VLJSONModelMapper::mapObject<VLTheMovieDBMovie>(document.object(), error);
    if (!movie)
        return std::nullopt;
    return movie->cast.size();
}

} // namespace

bool ReplyCommands::handles(const QString &command)
{
    return command == QStringLiteral("read-reply");
}

bool ReplyCommands::run(const QStringList &arguments, QJsonObject &output, QString *error)
{
    if (arguments.size() != 2) {
        *error = QStringLiteral("read-reply takes a kind (chapter-db, xml-rpc, json) and a file");
        return false;
    }
    const QString &kind = arguments[0];
    // All three readers decay to the same function pointer type, which lets null stand for an
    // unknown kind.
    const auto read = kind == QStringLiteral("chapter-db") ? chapterEntries
                      : kind == QStringLiteral("xml-rpc")  ? subtitleEntries
                      : kind == QStringLiteral("json")     ? castEntries
                                                           : nullptr;
    if (!read) {
        *error = QStringLiteral("unknown reply kind %1").arg(kind);
        return false;
    }
    QFile file(arguments[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(arguments[1], file.errorString());
        return false;
    }
    const QByteArray body = file.readAll();
    // Started after the file has been read, so disk time stays out of "parseSeconds".
    QElapsedTimer timer;
    timer.start();
    // Read within the reply's budget, as the services' clients read replies.
    const std::shared_ptr<vl::mp4::CostBudget> budget = vl::mp4::CostBudget::forFile(body.size());
    std::optional<qsizetype> entries;
    vl::mp4::CostScope::run(budget, [&] { entries = read(body, error); });
    // Asked before the result is looked at, so the budget's refusal is what gets reported even if
    // the reader gave a count or an error of its own.
    if (budget->isSpent()) {
        *error = QStringLiteral("the reply cannot be read: %1").arg(budget->refusal());
        return false;
    }
    if (!entries)
        return false;
    output.insert(QStringLiteral("entries"), qint64(*entries));
    output.insert(QStringLiteral("parseSeconds"), double(timer.nsecsElapsed()) / 1e9);
    return true;
}
