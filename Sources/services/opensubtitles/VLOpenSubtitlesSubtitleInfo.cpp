/*
 * Turns one entry of a search reply into a typed record, and a record into a map of displayable
 * values. A single table pairs property, reply key and conversion; map() walks it, fetching each
 * value as text, converting it and writing it to the property by name through Qt's meta-object.
 * toVariantMap() walks the meta-object's own property list instead of the table. The conversions
 * are static and keep no state between calls, and they give an empty, zero, false or invalid value
 * for text they can't read.
 */
#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"

#include "services/json/VLJSONModelMapper.h"
#include "services/json/VLNumberRange.h"

#include <VLMedia/platform/VLSmpteTime.h>

#include <QLocale>
#include <QMetaProperty>
#include <QRegularExpression>

#include <unicode/ucnv.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A new enumerator needs its own case in converted(); without one its properties would be handed
// an invalid QVariant.
enum class Conversion { None, Integer, Float, Boolean, URL, IMDb, Date, Charset, Time };

// The property text must match a Q_PROPERTY name exactly. It is looked up at run time, so a
// misspelt name still compiles, but the write then finds no property and the value is dropped.
struct Row {
    const char *property;
    const char *key;
    Conversion conversion;
};

// The one table of properties, reply keys and conversions.
constexpr Row Rows[] = {
    {"movieId", "IDMovie", Conversion::Integer},
    {"movieImdbId", "IDMovieImdb", Conversion::IMDb},
    {"subMovieFileId", "IDSubMovieFile", Conversion::None},
    {"subtitleId", "IDSubtitle", Conversion::None},
    {"subtitleFileId", "IDSubtitleFile", Conversion::None},
    {"language", "ISO639", Conversion::None},
    {"languageName", "LanguageName", Conversion::None},
    {"matchedBy", "MatchedBy", Conversion::None},
    {"movieSize", "MovieByteSize", Conversion::None},
    {"movieFps", "MovieFPS", Conversion::Float},
    {"movieHash", "MovieHash", Conversion::None},
    {"movieImdbRating", "MovieImdbRating", Conversion::None},
    {"movieKind", "MovieKind", Conversion::None},
    {"movieName", "MovieName", Conversion::None},
    {"movieNameEng", "MovieNameEng", Conversion::None},
    {"movieReleaseName", "MovieReleaseName", Conversion::None},
    {"movieDuration", "MovieTimeMS", Conversion::None},
    {"movieYear", "MovieYear", Conversion::None},
    {"seriesEpisode", "SeriesEpisode", Conversion::Integer},
    {"seriesParentImdbId", "SeriesIMDBParent", Conversion::IMDb},
    {"seriesSeason", "SeriesSeason", Conversion::Integer},
    {"subActualCD", "SubActualCD", Conversion::None},
    {"subtitleAddDate", "SubAddDate", Conversion::Date},
    {"subAuthorComment", "SubAuthorComment", Conversion::None},
    {"subAutoTranslation", "SubAutoTranslation", Conversion::Boolean},
    {"subBad", "SubBad", Conversion::Boolean},
    {"subComments", "SubComments", Conversion::None},
    {"subtitleDownloadURL", "SubDownloadLink", Conversion::URL},
    {"subDownloadCounts", "SubDownloadsCnt", Conversion::None},
    {"subtitleEncoding", "SubEncoding", Conversion::Charset},
    {"subFeatured", "SubFeatured", Conversion::Boolean},
    {"subFileName", "SubFileName", Conversion::None},
    {"subForeignPartsOnly", "SubForeignPartsOnly", Conversion::Boolean},
    {"subFormat", "SubFormat", Conversion::None},
    {"subFromTrusted", "SubFromTrusted", Conversion::Boolean},
    {"subHD", "SubHD", Conversion::None},
    {"subHash", "SubHash", Conversion::None},
    {"subHearingImpaired", "SubHearingImpaired", Conversion::Boolean},
    {"subLanguageId", "SubLanguageID", Conversion::None},
    {"subtitleLastTimestamp", "SubLastTS", Conversion::Time},
    {"subRating", "SubRating", Conversion::None},
    {"subSize", "SubSize", Conversion::None},
    {"subSumCD", "SubSumCD", Conversion::None},
    {"subTSGroup", "SubTSGroup", Conversion::None},
    {"subTSGroupHash", "SubTSGroupHash", Conversion::None},
    {"subtitleURL", "SubtitlesLink", Conversion::URL},
    {"userId", "UserID", Conversion::None},
    {"userNickname", "UserNickName", Conversion::None},
    {"userRank", "UserRank", Conversion::None},
    {"zipDownloadURL", "ZipDownloadLink", Conversion::URL},
};
// Counts rows without comparing names: a new property needs its Q_PROPERTY, its row and a higher
// number here.
static_assert(std::size(Rows) == 50, "one row per property");

// Each branch has to yield the type its properties are declared with, for example quint64 for
// Integer and VLTime for Time, because the result is written straight to the member by
// writeOnGadget().
QVariant converted(Conversion conversion, const QString &text)
{
    using Info = VLOpenSubtitlesSubtitleInfo;
    switch (conversion) {
    case Conversion::None:
        return text;
    case Conversion::Integer:
        return QVariant::fromValue(Info::integerValue(text));
    case Conversion::Float:
        return QVariant::fromValue(Info::floatValue(text));
    case Conversion::Boolean:
        return Info::booleanValue(text);
    case Conversion::URL:
        return Info::urlValue(text);
    case Conversion::IMDb:
        return Info::imdbForm(text);
    case Conversion::Date:
        return Info::dateValue(text);
    case Conversion::Charset:
        return Info::stringEncoding(text);
    case Conversion::Time:
        return QVariant::fromValue(Info::timeValue(text));
    }
    // There is no default label, so a compiler can warn about an enumerator left out of the
    // switch.
    return {};
}

// The reply value as text, numbers through their text; nullopt (and the
// mapping failed) for a struct or an array.
std::optional<QString> textOf(VLJSONModelMapper &mapper, const QString &key)
{
    const std::optional<QJsonValue> found = mapper.value(key);
    if (!found)
        return std::nullopt;
    if (found->isString())
        return found->toString();
    // These are the digits booleanValue() and integerValue() understand, so a real Boolean and the
    // text "1" end up alike.
    if (found->isBool())
        return found->toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // A number beyond any integer's range is missing.
    if (found->isDouble())
        return VLNumberRange::integer<qint64>(found->toDouble()) ? std::optional(found->toVariant().toString()) : std::nullopt;
    mapper.text(key); // records the failure
    return std::nullopt;
}

// Blanks, then an optional sign; the position after them.
qsizetype skipBlanksAndSign(const QString &text, bool *negative)
{
    qsizetype position = 0;
    while (position < text.size() && text.at(position).isSpace())
        ++position;
    *negative = false;
    // One sign at most is taken, and blanks after it are not skipped: "+-5" and "- 5" leave the
    // position on a character that is no digit, which integerValue() reads as 0.
    if (position < text.size() && (text.at(position) == u'+' || text.at(position) == u'-')) {
        *negative = text.at(position) == u'-';
        ++position;
    }
    // This can equal text.size(), so callers must check the bound before reading a character.
    return position;
}

} // namespace

QList<QPair<QString, QString>> VLOpenSubtitlesSubtitleInfo::JSONKeyPathsByPropertyKey()
{
    QList<QPair<QString, QString>> table;
    for (const Row &row : Rows)
        table.append({QLatin1String(row.property), QLatin1String(row.key)});
    return table;
}

// A struct or array value does not stop the loop: the failure is recorded in the mapper and the
// remaining rows are still read. The returned record alone therefore doesn't show that mapping
// failed.
VLOpenSubtitlesSubtitleInfo VLOpenSubtitlesSubtitleInfo::map(VLJSONModelMapper &mapper)
{
    VLOpenSubtitlesSubtitleInfo info;
    const QMetaObject &meta = staticMetaObject;
    for (const Row &row : Rows) {
        // A skipped row keeps the member's initial value. Empty text is not skipped; it goes
        // through its conversion like any other.
        const std::optional<QString> text = textOf(mapper, QLatin1String(row.key));
        if (!text)
            continue;
        const QMetaProperty property = meta.property(meta.indexOfProperty(row.property));
        property.writeOnGadget(&info, converted(row.conversion, *text));
    }
    return info;
}

QVariantMap VLOpenSubtitlesSubtitleInfo::toVariantMap() const
{
    QVariantMap values;
    const QMetaObject &meta = staticMetaObject;
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        QVariant value = property.readOnGadget(this);
        // Values are picked out by type, not by name, so a new address, date or time property is
        // covered without a change here.
        if (value.metaType() == QMetaType::fromType<QUrl>()) {
            const QUrl url = value.toUrl();
            value = url.isEmpty() ? QVariant() : QVariant(url.toString());
        } else if (value.metaType() == QMetaType::fromType<QDateTime>()) {
            const QDateTime date = value.toDateTime();
            // The text carries no zone offset, as the date is in local time: "2015-03-01 20:15:00"
            // from the reply comes out as "2015-03-01T20:15:00".
            value = date.isValid() ? QVariant(date.toString(Qt::ISODate)) : QVariant();
        } else if (value.metaType() == QMetaType::fromType<VLTime>()) {
            const VLTime time = value.value<VLTime>();
            value = time.isValid() ? QVariant(CMTimeCopySmpteDescription(time)) : QVariant();
        }
        // Absent values are inserted too, so every property has its key in the map.
        values.insert(QLatin1String(property.name()), value);
    }
    return values;
}

quint64 VLOpenSubtitlesSubtitleInfo::integerValue(const QString &text)
{
    bool negative = false;
    qsizetype position = skipBlanksAndSign(text, &negative);
    quint64 value = 0;
    bool overflow = false;
    bool digits = false;
    for (; position < text.size() && text.at(position) >= u'0' && text.at(position) <= u'9'; ++position) {
        digits = true;
        const quint64 digit = quint64(text.at(position).unicode() - u'0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a digit 5 passes and gives exactly the maximum
        // 18446744073709551615; a digit 6 lowers the bound to 1844674407370955160 and sets the
        // flag, which stays set.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    // Text after the digits is ignored, so "12abc" gives 12. A result of 0 can mean either a real
    // zero or a missing value.
    if (!digits || negative || overflow)
        return 0;
    return value;
}

float VLOpenSubtitlesSubtitleInfo::floatValue(const QString &text)
{
    // The exponent counts only with digits of its own: "23.976 fps" captures "23.976", and "1e"
    // captures "1".
    static const QRegularExpression leadingNumber(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = leadingNumber.match(text);
    if (!match.hasMatch())
        return 0;
    // A number beyond a float's range is missing.
    const double value = QLocale::c().toDouble(match.captured(1));
    // The range is checked as a double because narrowing an out-of-range value to float is
    // undefined; "1e39" gives 0.
    return std::isfinite(value) && std::fabs(value) <= double(std::numeric_limits<float>::max()) ? float(value) : 0;
}

bool VLOpenSubtitlesSubtitleInfo::booleanValue(const QString &text)
{
    bool negative = false;
    qsizetype position = skipBlanksAndSign(text, &negative);
    // "007" stops at 7 and is true, "00" runs to the end and is false, and "0.5" stops at the
    // point and is false. The sign has no effect, so "-1" is true.
    while (position < text.size() && text.at(position) == u'0')
        ++position;
    if (position >= text.size())
        return false;
    const QChar c = text.at(position);
    return (c >= u'1' && c <= u'9') || c == u'Y' || c == u'y' || c == u'T' || c == u't';
}

QUrl VLOpenSubtitlesSubtitleInfo::urlValue(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Strict mode refuses malformed text, where Qt's default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QString VLOpenSubtitlesSubtitleInfo::imdbForm(const QString &text)
{
    // The prefix goes before the original text, not the parsed number, which keeps leading zeros:
    // "0133093" becomes "tt0133093". Text that already starts with "tt" has no leading digits,
    // parses as 0 and is not prefixed twice.
    if (!text.isEmpty() && integerValue(text) > 0)
        return QStringLiteral("tt%1").arg(text);
    return text;
}

QDateTime VLOpenSubtitlesSubtitleInfo::dateValue(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    if (!shape.match(text).hasMatch())
        return {};
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The pattern checks only the shape; "0000-00-00 00:00:00" matches it but is no date and is
    // dropped here.
    if (!date.isValid())
        return {};
    // Sets how the clock reading is interpreted without shifting it.
    date.setTimeSpec(Qt::LocalTime);
    return date;
}

QString VLOpenSubtitlesSubtitleInfo::stringEncoding(const QString &text)
{
    const QByteArray name = text.trimmed().toLatin1();
    // An empty name would open ICU's default converter.
    if (name.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // The converter is opened just to learn its name, and the deleter closes it on every return
    // path.
    std::unique_ptr<UConverter, void (*)(UConverter *)> converter(ucnv_open(name.constData(), &status), ucnv_close);
    if (U_FAILURE(status) || !converter)
        return {};
    // ucnv_open() can succeed and still leave a warning in status, so it is cleared before the
    // next call.
    status = U_ZERO_ERROR;
    const char *canonical = ucnv_getName(converter.get(), &status);
    // ICU owns the name's memory, so it is copied into a QString while the converter is still
    // open.
    return U_FAILURE(status) || !canonical ? QString() : QString::fromLatin1(canonical);
}

VLTime VLOpenSubtitlesSubtitleInfo::timeValue(const QString &text)
{
    // Only the number of parts is checked: "01:32:10.500" goes on to the parser, while "92:10" and
    // "01:32:10:12" are invalid.
    if (text.isEmpty() || text.split(QLatin1Char(':')).size() != 3)
        return VLTime::invalid();
    return CMTimeFromSmpteString(text);
}
