/*
 * Turns the catalogue's JSON into typed objects through a mapper that looks values up by dotted
 * key path. A canvas maps its shelves, each shelf maps its entries, and VLAppleTVItem::map chooses
 * the entry's class and lets the virtual read() fill it. Each read() override calls its base class
 * first and then adds its own keys. Failures are recorded in the mapper instead of being returned,
 * so whoever created the mapper must ask it once the reading is done.
 */
#include "services/appletv/VLAppleTVModels.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/json/VLNumberRange.h"

namespace {

// A JSON object kept as it is; another kind of value fails the reply.
QJsonObject dictionary(VLJSONModelMapper &m, const QString &keyPath)
{
    // Reads nothing from the object; it exists so that m.object() below checks the kind of the
    // value and records a failure in the mapper. The content itself comes from toObject(), which
    // gives an empty object for other kinds.
    struct AnyObject {
        static AnyObject map(VLJSONModelMapper &) { return {}; }
    };
    const std::optional<QJsonValue> found = m.value(keyPath);
    if (!found)
        return {};
    m.object<AnyObject>(keyPath);
    return found->toObject();
}

QString decimalText(double number)
{
    // Up to 17 significant digits without trailing zeros, so 1920.0 gives "1920" and whole numbers
    // carry no decimal point. isSeasonsCollection() relies on this when it compares the text with
    // a word of the title.
    return QString::number(number, 'g', 17);
}

} // namespace

QUrl VLAppleTVImage::url() const
{
    // A format ending in "{w}x{h}.{f}" with width 3840 and height 2160 ends in "3840x2160.jpg". An
    // empty format gives an empty address, which callers have to check for.
    QString text = urlFormat;
    text.replace(QStringLiteral("{w}"), decimalText(width));
    text.replace(QStringLiteral("{h}"), decimalText(height));
    text.replace(QStringLiteral("{f}"), QStringLiteral("jpg"));
    return QUrl(text);
}

VLAppleTVImage VLAppleTVImage::map(VLJSONModelMapper &m)
{
    VLAppleTVImage image;
    image.height = m.real(QStringLiteral("height"));
    image.width = m.real(QStringLiteral("width"));
    image.joeColor = m.text(QStringLiteral("joeColor"));
    image.urlFormat = m.text(QStringLiteral("url"));
    image.supportsLayeredImage = m.boolean(QStringLiteral("supportsLayeredImage"));
    return image;
}

VLAppleTVItemPtr VLAppleTVItem::map(VLJSONModelMapper &m)
{
    const QString type = m.text(QStringLiteral("type"));
    // Held by the base type so that one virtual read() call serves all classes. An unknown or
    // missing type still gives a plain entry with the common fields and an empty itemTitle(), so a
    // new kind in the catalogue does not fail the whole reply.
    std::shared_ptr<VLAppleTVItem> item;
    if (type == QStringLiteral("Movie"))
        item = std::make_shared<VLAppleTVMovie>();
    else if (type == QStringLiteral("MovieBundle"))
        item = std::make_shared<VLAppleTVMovieBundle>();
    else if (type == QStringLiteral("Person"))
        item = std::make_shared<VLAppleTVPerson>();
    else if (type == QStringLiteral("Season"))
        item = std::make_shared<VLAppleTVSeason>();
    else if (type == QStringLiteral("Show"))
        item = std::make_shared<VLAppleTVShow>();
    else
        item = std::make_shared<VLAppleTVItem>();
    item->read(m);
    return item;
}

void VLAppleTVItem::read(VLJSONModelMapper &m)
{
    itemId = m.text(QStringLiteral("id"));
    type = m.text(QStringLiteral("type"));
    url = m.url(QStringLiteral("url"));
    // The dot steps into the nested "images" object; each picture is optional on its own, so one
    // missing picture does not affect the others.
    bannerUberImage = m.object<VLAppleTVImage>(QStringLiteral("images.bannerUberImage"));
    centeredFullScreenBackgroundImage = m.object<VLAppleTVImage>(QStringLiteral("images.centeredFullScreenBackgroundImage"));
    centeredFullScreenBackgroundSmallImage =
        m.object<VLAppleTVImage>(QStringLiteral("images.centeredFullScreenBackgroundSmallImage"));
    contentLogo = m.object<VLAppleTVImage>(QStringLiteral("images.contentLogo"));
    coverArt = m.object<VLAppleTVImage>(QStringLiteral("images.coverArt"));
    coverArt16X9 = m.object<VLAppleTVImage>(QStringLiteral("images.coverArt16X9"));
    fullColorContentLogo = m.object<VLAppleTVImage>(QStringLiteral("images.fullColorContentLogo"));
    fullScreenBackground = m.object<VLAppleTVImage>(QStringLiteral("images.fullScreenBackground"));
    previewFrame = m.object<VLAppleTVImage>(QStringLiteral("images.previewFrame"));
    singleColorContentLogo = m.object<VLAppleTVImage>(QStringLiteral("images.singleColorContentLogo"));
}

void VLAppleTVItemCollection::read(VLJSONModelMapper &m)
{
    VLAppleTVItem::read(m);
    ratingValue = m.real(QStringLiteral("ratingValue"));
    title = m.text(QStringLiteral("title"));
    isEntitledToPlay = m.boolean(QStringLiteral("isEntitledToPlay"));
}

void VLAppleTVMovieBundle::read(VLJSONModelMapper &m)
{
    VLAppleTVItemCollection::read(m);
    adamId = m.text(QStringLiteral("adamId"));
    // Keeps the whole "images" object as raw JSON, beside the typed pictures the base class has
    // already read from the same key.
    images = dictionary(m, QStringLiteral("images"));
}

void VLAppleTVMovie::read(VLJSONModelMapper &m)
{
    VLAppleTVItem::read(m);
    movieDescription = m.text(QStringLiteral("description"));
    rating = dictionary(m, QStringLiteral("rating"));
    // The JSON seconds become milliseconds, so 86400 gives 86400000 and thus 2 January 1970, 00:00
    // UTC. Without a date, or when the conversion to a 64-bit integer gives nothing, releaseDate
    // stays invalid.
    if (const std::optional<double> seconds = m.number(QStringLiteral("releaseDate")))
        if (const std::optional<qint64> milliseconds = VLNumberRange::integer<qint64>(*seconds * 1000))
            releaseDate = QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC);
    tomatometerFreshness = m.text(QStringLiteral("tomatometerFreshness"));
    backgroundVideo = dictionary(m, QStringLiteral("backgroundVideo"));
    rolesSummary = dictionary(m, QStringLiteral("rolesSummary"));
    title = m.text(QStringLiteral("title"));
    isEntitledToPlay = m.boolean(QStringLiteral("isEntitledToPlay"));
    contentAdvisories = m.plainArray(QStringLiteral("contentAdvisories"));
    commonSenseRecommendedAge = m.real(QStringLiteral("commonSenseRecommendedAge"));
    duration = m.real(QStringLiteral("duration"));
    tomatometerPercentage = m.real(QStringLiteral("tomatometerPercentage"));
}

void VLAppleTVPerson::read(VLJSONModelMapper &m)
{
    VLAppleTVItem::read(m);
    images = dictionary(m, QStringLiteral("images"));
    birthplace = m.text(QStringLiteral("birthplace"));
    bio = m.text(QStringLiteral("bio"));
    birthdate = m.real(QStringLiteral("birthdate"));
    name = m.text(QStringLiteral("name"));
    headshot = m.object<VLAppleTVImage>(QStringLiteral("headshot"));
}

void VLAppleTVSeason::read(VLJSONModelMapper &m)
{
    VLAppleTVItem::read(m);
    // Read as an optional number, so a missing season number stays distinct from season 0;
    // isSeasonsCollection() and the search for a record's season depend on that.
    seasonNumber = m.number(QStringLiteral("seasonNumber"));
    itunesMediaApiData = dictionary(m, QStringLiteral("itunesMediaApiData"));
    showId = m.text(QStringLiteral("showId"));
    showImage = m.object<VLAppleTVImage>(QStringLiteral("showImages.coverArt"));
    showTitle = m.text(QStringLiteral("showTitle"));
    title = m.text(QStringLiteral("title"));
    adamId = m.text(QStringLiteral("adamId"));
    canonicalId = m.text(QStringLiteral("canonicalId"));
}

bool VLAppleTVSeason::isSeasonsCollection() const
{
    if (!seasonNumber)
        return true;
    // "Season 3" with number 3 compares "3" with "3" and gives false; "Seasons 1-3" compares "1-3"
    // with "3" and gives true. An empty title splits into one empty word, so last() always has an
    // element, and the result is true.
    return title.split(QLatin1Char(' ')).last() != decimalText(*seasonNumber);
}

namespace {

QList<VLAppleTVItemPtr> itemList(VLJSONModelMapper &m, const QString &keyPath)
{
    // The list holds pointers, which have no map() of their own, so this function builds each
    // element through VLAppleTVItem::map and its choice of class.
    return m.array<VLAppleTVItemPtr>(keyPath, [](VLJSONModelMapper &nested) {
        return std::optional<VLAppleTVItemPtr>(VLAppleTVItem::map(nested));
    });
}

} // namespace

VLAppleTVShelf VLAppleTVShelf::map(VLJSONModelMapper &m)
{
    VLAppleTVShelf shelf;
    shelf.shelfId = m.text(QStringLiteral("id"));
    shelf.displayType = m.text(QStringLiteral("displayType"));
    shelf.items = itemList(m, QStringLiteral("items"));
    shelf.nextToken = m.text(QStringLiteral("nextToken"));
    shelf.title = m.text(QStringLiteral("title"));
    shelf.url = m.url(QStringLiteral("url"));
    shelf.version = m.text(QStringLiteral("version"));
    return shelf;
}

VLAppleTVCanvas VLAppleTVCanvas::map(VLJSONModelMapper &m)
{
    VLAppleTVCanvas canvas;
    canvas.canvasId = m.text(QStringLiteral("id"));
    canvas.metrics = dictionary(m, QStringLiteral("metrics"));
    canvas.nextToken = m.text(QStringLiteral("nextToken"));
    // Each element goes through VLAppleTVShelf::map, which in turn reads the entries of that
    // shelf.
    canvas.shelves = m.array<VLAppleTVShelf>(QStringLiteral("shelves"));
    canvas.title = m.text(QStringLiteral("title"));
    canvas.type = m.text(QStringLiteral("type"));
    return canvas;
}

std::optional<QList<VLAppleTVItemPtr>> VLAppleTVItem::mapArray(const QJsonValue &json, QString *error)
{
    // A JSON null is refused here as well. `error` is written without a check, so callers must
    // pass a valid pointer.
    if (!json.isArray()) {
        *error = QStringLiteral("the reply holds no array");
        return std::nullopt;
    }
    // The mapper starts from an object and looks values up by key, so the bare array is wrapped
    // under a key of its own.
    VLJSONModelMapper mapper(QJsonObject{{QStringLiteral("items"), json}});
    QList<VLAppleTVItemPtr> models = itemList(mapper, QStringLiteral("items"));
    // Must follow itemList(), which reports a bad entry only through the mapper; the list read so
    // far is then dropped.
    if (mapper.hasFailed()) {
        *error = mapper.error();
        return std::nullopt;
    }
    return models;
}
