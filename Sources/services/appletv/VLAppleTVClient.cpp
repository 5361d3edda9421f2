/*
 * Searches the TV catalogue and fetches a show's seasons, turning JSON replies into lists of
 * items. Requests go through the client's own GET(), which adds the parameters common to them all.
 * The film and show searches are the general search with a filter placed before the caller's
 * success callback. Reply handlers do not call back themselves but return a closure that will
 * deliver either the items or the error.
 */
#include "services/appletv/VLAppleTVClient.h"

#include "VLLogger.h"
#include "services/VLServiceSettings.h"
#include "services/json/VLJSONModelMapper.h"
#include "services/http/VLSharedClient.h"

#include <QUuid>

#include <mutex>

namespace {

// Carries status 200 because the fault lies in the content and not in the HTTP exchange.
VLServiceError readError(const QString &error)
{
    return {VLServiceError::Kind::BadReply, 200, QStringLiteral("The TV catalogue's reply cannot be read: %1").arg(error)};
}

// Wraps a callback so that it receives only items of the given class, in their original order.
// Null items fail the cast and are dropped. The callback runs even if nothing is left, so an empty
// result still reaches the caller.
template <class Item>
VLAppleTVClient::ItemsSuccess keepOnly(VLAppleTVClient::ItemsSuccess success)
{
    return [success = std::move(success)](const VLAppleTVClient::Items &items) {
        VLAppleTVClient::Items kept;
        for (const VLAppleTVItemPtr &item : items) {
            if (dynamic_cast<const Item *>(item.get()))
                kept.append(item);
        }
        success(kept);
    };
}

} // namespace

std::shared_ptr<VLAppleTVClient> VLAppleTVClient::sharedClient()
{
    return VLSharedClient<VLAppleTVClient>(VLServiceSettings::AppleTV);
}

VLAppleTVClient::VLAppleTVClient(const QUrl &baseURL)
    : VLHTTPClient(baseURL)
{
    setHeaderHook([](Headers &headers) { headers.append({QByteArrayLiteral("User-Agent"), QByteArrayLiteral("AppleTV")}); });
}

// Hides the base class's GET() and calls it by its qualified name; without that the call would
// come back here. The caller's parameters stay first and the shared ones follow.
VLURLTaskPtr VLAppleTVClient::GET(const QString &path, const QueryItems &parameters, const Headers &headers,
                                  Success success, Failure failure)
{
    QueryItems all = parameters;
    all.append({QStringLiteral("sf"), QStringLiteral("143441")});
    all.append({QStringLiteral("locale"), QStringLiteral("de")});
    all.append({QStringLiteral("caller"), QStringLiteral("wta")});
    // A new identifier is made for every request, in upper case and without braces.
    all.append({QStringLiteral("utsk"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
    all.append({QStringLiteral("v"), QStringLiteral("34")});
    all.append({QStringLiteral("pfm"), QStringLiteral("desktop")});
    return VLHTTPClient::GET(path, all, headers, std::move(success), std::move(failure));
}

// The country is accepted but not used, so it has no effect on searchMovie() and searchTVShow()
// either. The failure callback is copied, not moved, as both the reply handler and the error
// handler need it.
VLURLTaskPtr VLAppleTVClient::search(const QString &term, const QString &, ItemsSuccess success, ErrorFailure failure)
{
    return GET(
        QStringLiteral("uts/v2/search/incremental"), {{QStringLiteral("q"), term}}, {},
        [success = std::move(success), failure](const VLURLTaskPtr &, const Response &response) -> Answer {
            const QJsonValue canvasJSON =
                response.json.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("canvas"));
            // An explicit null counts as a search without hits and succeeds with an empty list. A
            // missing canvas is undefined, not null, and goes on to the mapper.
            if (canvasJSON.isNull())
                return [success] { success({}); };
            QString error;
            const std::optional<VLAppleTVCanvas> canvas = VLJSONModelMapper::mapObject<VLAppleTVCanvas>(canvasJSON, &error);
            if (!canvas)
                return [failure, error] { failure(readError(error)); };
            // The shelves are flattened in order without removing duplicates: an item on two
            // shelves appears twice.
            Items items;
            for (const VLAppleTVShelf &shelf : canvas->shelves)
                items.append(shelf.items);
            return [success, items] { success(items); };
        },
        [failure](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); });
}

VLURLTaskPtr VLAppleTVClient::searchMovie(const QString &term, const QString &country, ItemsSuccess success,
                                          ErrorFailure failure)
{
    return search(term, country, keepOnly<VLAppleTVMovie>(std::move(success)), std::move(failure));
}

VLURLTaskPtr VLAppleTVClient::searchTVShow(const QString &term, const QString &country, ItemsSuccess success,
                                           ErrorFailure failure)
{
    return search(term, country, keepOnly<VLAppleTVShow>(std::move(success)), std::move(failure));
}

// Takes the show's identifier from the last part of its address path: "/show/name/id5" gives
// "id5", with or without a final slash.
VLURLTaskPtr VLAppleTVClient::fetchSeasons(const VLAppleTVItem &show, ItemsSuccess success, ErrorFailure failure)
{
    const QStringList components = show.url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        // No request is sent here, yet the caller still gets a task and hears of the failure
        // through its callback, as with a real request.
        VLURLTaskPtr task = makeTask();
        failSoon(task, readError(QStringLiteral("the show has no address")),
                 [failure](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); });
        return task;
    }
    // Encoded, so that the identifier stays one path segment whatever it holds.
    const QString showId = QString::fromLatin1(QUrl::toPercentEncoding(components.last()));
    return GET(
        QStringLiteral("uts/v2/show/%1/itunesSeasons").arg(showId), {}, {},
        [success = std::move(success)](const VLURLTaskPtr &, const Response &response) -> Answer {
            // Each value in this object is an array of items. QJsonObject runs through its keys in
            // sorted order, so the items follow that and not the order in the reply. If the object
            // is missing, the loop does nothing and the result is an empty success.
            const QJsonObject seasons =
                response.json.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("seasons")).toObject();
            Items items;
            for (const QJsonValue &entries : seasons) {
                QString error;
                // One unreadable group is logged and left out while the others are still
                // delivered, unlike search(), where a mapping error fails the whole call.
                if (const auto mapped = VLAppleTVItem::mapArray(entries, &error))
                    items.append(*mapped);
                else
                    VLLogWarning(QStringLiteral("Failed to parse: %1").arg(error));
            }
            return [success, items] { success(items); };
        },
        [failure](const VLURLTaskPtr &, const VLServiceError &error) { failure(error); });
}
