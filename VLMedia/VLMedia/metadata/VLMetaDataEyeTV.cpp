// The EyeTV sidecar readers of VLMetaData: the recording file (".eyetvr")
// and the programme file (".eyetvp"), property lists in XML or binary form.
#include "VLMedia/VLMedia.h"
#include "VLMedia/VLMetaData.h"

#include "VLMedia/metadata/VLMetaDataPropertyList.h"
#include "VLMedia/platform/VLSideFileReader.h"

namespace {

// EyeTV writes a few kilobytes of programme information.
constexpr int64_t kEyeTVSidecarMaximumSize = 8 << 20;

// The dictionary under `key` of the property list at `path`; empty when the
// file cannot be read or holds no such dictionary.
QVariantMap sidecarDictionary(const QUrl &url, const char *key)
{
    const QString path = url.toLocalFile();
    QString refusal;
    const std::optional<QByteArray> bytes = VLSideFileReader::read(path, kEyeTVSidecarMaximumSize, &refusal);
    // Parsing runs only on bytes that were read, and both steps write to the same refusal text, so
    // one warning below serves either failure. A step that fails without giving a reason is not
    // logged.
    const std::optional<QVariant> root = bytes ? VLMetaDataPropertyList::parse(*bytes, &refusal) : std::nullopt;
    if (!refusal.isEmpty())
        VLMEDIA_LOG_WARN("The EyeTV file %@ is left out: %@", path, refusal);
    // An empty map stands for every failure here. Lookups in it give invalid variants, which pass
    // none of the kind checks, so the callers return a record with nothing set.
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant inner = root->toMap().value(QString::fromLatin1(key));
    return inner.typeId() == QMetaType::QVariantMap ? inner.toMap() : QVariantMap();
}

bool isText(const QVariant &value) { return value.typeId() == QMetaType::QString; }

// Lists the variant types accepted as numbers. A plain Int is not among them, so a number must
// arrive as a 64-bit integer, a double or a Boolean, where true counts as 1.
bool isEyeTVNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool: return true;
    default: return false;
    }
}

quint64 unsignedValue(const QVariant &number)
{
    // Doubles lose their fraction, so 2.9 gives 2. Negative values and NaN fail the comparison and
    // give 0, which keeps them out of the cast to an unsigned type.
    if (number.typeId() == QMetaType::Double)
        return number.toDouble() > 0 ? quint64(number.toDouble()) : 0;
    return number.typeId() == QMetaType::ULongLong ? number.toULongLong() : quint64(number.toLongLong());
}

// Leading digits after optional white space and a sign, as a number; 0
// when there are none. Negative numbers count as 0.
quint64 integerValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    // The increment steps over the sign in either case, while only a minus sets the flag. " +12b"
    // gives 12, "-3" gives 0, and "S02" gives 0 because it does not start with a digit.
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    quint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = value * 10 + quint64(text[i].unicode() - '0');
    return negative ? 0 : value;
}

} // namespace

std::shared_ptr<VLMetaData> VLMetaData::initWithFromURLEyeTVr(const QUrl &url)
{
    auto record = std::make_shared<VLMetaData>();
    const QVariantMap info = sidecarDictionary(url, "info");
    const QVariant title = info.value(QStringLiteral("recording title"));
    // A missing or non-text entry leaves the field of the new record untouched rather than setting
    // it to an empty text.
    if (isText(title))
        record->setName(title.toString());
    const QVariant description = info.value(QStringLiteral("description"));
    if (isText(description))
        record->setLongDescription(description.toString());
    return record;
}

std::shared_ptr<VLMetaData> VLMetaData::initWithFromURLEyeTVp(const QUrl &url)
{
    auto record = std::make_shared<VLMetaData>();
    const QVariantMap epg = sidecarDictionary(url, "epg info");

    const QVariant season = epg.value(QStringLiteral("SEASONID"));
    if (isEyeTVNumber(season))
        record->setSeasonNumber(unsignedValue(season));
    // The episode is read only when SEASONID is present, whatever its kind: a text there sets no
    // season number but still lets the episode through.
    if (season.isValid()) {
        const QVariant episode = epg.value(QStringLiteral("EPISODENUM"));
        const QVariant count = epg.value(QStringLiteral("EPISODECOUNT"));
        // EPISODECOUNT is consulted only when EPISODENUM is neither a number nor a text. An
        // EPISODENUM text without leading digits, such as "abc", therefore still decides and
        // stores 0.
        if (isEyeTVNumber(episode))
            record->setEpisodeNumber(unsignedValue(episode));
        else if (isText(episode))
            record->setEpisodeNumber(integerValue(episode.toString()));
        else if (isEyeTVNumber(count))
            record->setEpisodeNumber(unsignedValue(count));
        else if (isText(count))
            record->setEpisodeNumber(integerValue(count.toString()));
    }

    const QVariant abstract = epg.value(QStringLiteral("ABSTRACT"));
    const QVariant description = epg.value(QStringLiteral("DESCRIPTION"));
    // An empty ABSTRACT counts as missing, so DESCRIPTION gets its turn; DESCRIPTION itself is
    // stored even when empty.
    if (isText(abstract) && !abstract.toString().isEmpty())
        record->setLongDescription(abstract.toString());
    else if (isText(description))
        record->setLongDescription(description.toString());

    const QVariant title = epg.value(QStringLiteral("TITLE"));
    if (isText(title))
        record->setShortDescription(title.toString());
    return record;
}
