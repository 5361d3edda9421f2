/*
 * Reads and sets a video's values by dotted text paths such as "metaData.seasonNumber", between
 * plain outside values and the types the objects store. Both entry points first resolve the path
 * to an object and a last key. Reading then turns the stored value into text, number, boolean or
 * list. Setting checks type and range, converts, and writes only when all of that passed, so a
 * refused value leaves the target as it was. Metadata records go by their declared value types,
 * other objects by their Qt properties. Only the video's own properties, its working record and
 * its choice of preset can be set.
 */
#include "core/video/VLKeyPath.h"

#include "core/video/VLRecordValueCheck.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QDateTime>
#include <QHash>
#include <QMetaProperty>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The order counts: recordOf picks the record by index in this list, so a name moved here needs
// the same move there.
const QStringList kRecordKeys = {QStringLiteral("metaData"), QStringLiteral("movieMetadata"),
                                 QStringLiteral("trackMetadata")};

// Null for a key that names no record, and also whatever the video returns when it has no such
// record; resolve passes that null on in Target::object.
std::shared_ptr<VLMetaData> recordOf(const VLVideo &video, const QString &key)
{
    if (key == kRecordKeys[0])
        return video.metaData();
    if (key == kRecordKeys[1])
        return video.movieMetadata();
    if (key == kRecordKeys[2])
        return video.trackMetadata();
    return nullptr;
}

// The object a key path's leading segments lead to; the shared pointer keeps
// it alive while it is used.
struct Target {
    // Null when the path has a single segment: the object is then the video itself, which the
    // caller keeps alive.
    std::shared_ptr<QObject> owner;
    // May be null although the path was well formed, as with a video that has no preset; both
    // callers test it before use.
    QObject *object = nullptr;
    QString key;
};

// Only the shape of the path is judged here, not whether the last key exists: "preset.foo"
// resolves, and the property lookup fails later. Shapes not listed, such as "metaData.a.b", give
// nullopt.
std::optional<Target> resolve(const VLVideo &video, const QString &keyPath)
{
    const QStringList segments = keyPath.split(QLatin1Char('.'));
    // An empty path, a leading or trailing dot and a doubled dot all leave an empty segment, so
    // "metaData." is refused here rather than looked up with an empty key.
    if (segments.contains(QString()))
        return std::nullopt;
    // The const is cast away because reading and setting share this function; value() only reads
    // through the pointer, and setValue() was given a video it may change.
    if (segments.size() == 1)
        return Target{nullptr, const_cast<VLVideo *>(&video), segments[0]};
    if (kRecordKeys.contains(segments[0])) {
        if (segments.size() != 2)
            return std::nullopt;
        std::shared_ptr<VLMetaData> record = recordOf(video, segments[0]);
        // The raw pointer is taken before the move: a braced list is evaluated from left to right,
        // so get() after std::move in the same list would return null.
        QObject *object = record.get();
        return Target{std::move(record), object, segments[1]};
    }
    if (segments[0] == QLatin1String("preset") && segments.size() == 2) {
        std::shared_ptr<VLPreset> preset = video.preset();
        QObject *object = preset.get();
        return Target{std::move(preset), object, segments[1]};
    }
    if (segments[0] == QLatin1String("job")) {
        std::shared_ptr<VLJob> job = video.job();
        if (!job)
            return std::nullopt;
        // Two segments name a property of the job itself, three with "movie" in the middle one of
        // the job's movie: "job.movie" reads the job, "job.movie.name" the movie.
        if (segments.size() == 2) {
            QObject *object = job.get();
            return Target{std::move(job), object, segments[1]};
        }
        if (segments.size() == 3 && segments[1] == QLatin1String("movie")) {
            std::shared_ptr<VLMovie> movie = job->movie();
            if (!movie)
                return std::nullopt;
            QObject *object = movie.get();
            return Target{std::move(movie), object, segments[2]};
        }
    }
    return std::nullopt;
}

// Finds properties declared with Q_PROPERTY in the object's class or a base class; properties
// added at run time are not seen. The object must not be null.
std::optional<QMetaProperty> propertyOf(const QObject *object, const QString &key)
{
    const QMetaObject *meta = object->metaObject();
    const int index = meta->indexOfProperty(key.toLatin1().constData());
    if (index < 0)
        return std::nullopt;
    return meta->property(index);
}

// The outside form of a value: texts, numbers, booleans, lists of texts,
// dates as ISO 8601 text and URLs as paths.
QVariant outsideForm(const QVariant &value, int typeId)
{
    // The type is passed apart from the value, so that an unset value still takes the form of its
    // key: an invalid variant read as a date gives an empty text.
    switch (typeId) {
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? date.toString(Qt::ISODateWithMs) : QString();
    }
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        return url.isLocalFile() ? url.toLocalFile() : url.toString();
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toULongLong();
    default:
        // Integers of the remaining types, and enums that convert, become signed 64-bit numbers.
        // What has no such conversion is returned as it is.
        if (value.canConvert<qlonglong>() && value.typeId() != QMetaType::QString)
            return value.toLongLong();
        return value;
    }
}

// Sets `found` only to false, never to true: the caller sets it to true first and must pass a
// pointer that is not null.
QVariant recordValue(const VLMetaData &record, const QString &key, bool *found)
{
    // The declared type decides the form, not the type the variant happens to hold, so a declared
    // number that is unset reads as 0 and a declared text as "".
    const std::optional<VLMetaData::ValueType> type = VLMetaData::declaredType(key);
    const QVariant value = record.value(key);
    if (!type) {
        // Computed keys and keys the record holds beyond its own.
        if (const auto property = propertyOf(&record, key))
            return outsideForm(value, property->metaType().id());
        // A key is missing only if it has neither a value nor a place among the record's keys; one
        // that is listed without a value reads as an empty text.
        if (!value.isValid() && !record.allKeys().contains(key)) {
            *found = false;
            return {};
        }
        return value.isValid() ? outsideForm(value, value.typeId()) : QVariant(QString());
    }
    switch (*type) {
    case VLMetaData::ValueType::Text:
        return value.toString();
    case VLMetaData::ValueType::Unsigned64:
        return value.toULongLong();
    case VLMetaData::ValueType::Signed64:
    case VLMetaData::ValueType::Signed32:
    case VLMetaData::ValueType::NumberObject:
        return value.toLongLong();
    case VLMetaData::ValueType::Boolean:
        return value.toBool();
    case VLMetaData::ValueType::TextList:
        return value.toStringList();
    case VLMetaData::ValueType::Date:
        return outsideForm(value, QMetaType::QDateTime);
    case VLMetaData::ValueType::URL:
        return outsideForm(value, QMetaType::QUrl);
    case VLMetaData::ValueType::ImageList:
    case VLMetaData::ValueType::Image:
    case VLMetaData::ValueType::Data:
        break;
    }
    // Images have no outside form.
    *found = false;
    return {};
}

// Decides what clears a tag or a URL: null, "" and an empty list do. 0 and false are values and do
// not, and neither is a text of spaces.
bool isEmptyValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty();
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toList().isEmpty();
    return false;
}

// Returns false in every case, so that setValue can report and leave in one statement; a caller
// that wants no message passes null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The integers a stored type holds.
struct IntegerRange {
    qint64 minimum;
    // Unsigned while the minimum is signed, so that one struct spans everything from the lowest
    // qint64 to the highest quint64.
    quint64 maximum;
};

// Nullopt means the type is not handled as an integer here; checkedValue then goes on to the exact
// type test and insideForm.
std::optional<IntegerRange> integerRange(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
        return IntegerRange{std::numeric_limits<qint32>::min(), quint64(std::numeric_limits<qint32>::max())};
    case QMetaType::LongLong:
    case QMetaType::Long:
        return IntegerRange{std::numeric_limits<qint64>::min(), quint64(std::numeric_limits<qint64>::max())};
    case QMetaType::UInt:
        return IntegerRange{0, std::numeric_limits<quint32>::max()};
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return IntegerRange{0, std::numeric_limits<quint64>::max()};
    default:
        return std::nullopt;
    }
}

// The numbers a tag can hold as files and the saved list keep it: a value
// outside is refused rather than cut short when it is written.
std::optional<IntegerRange> recordKeyRange(const QString &key, VLMetaData::ValueType type)
{
    constexpr quint64 word = std::numeric_limits<quint32>::max();
    constexpr quint64 half = std::numeric_limits<quint16>::max();
    static const QHash<QString, IntegerRange> ranges = {
        // 32-bit items of MP4 files.
        {QStringLiteral("seasonNumber"), {0, word}}, {QStringLiteral("episodeNumber"), {0, word}},
        {QStringLiteral("contentID"), {0, word}}, {QStringLiteral("artistID"), {0, word}},
        {QStringLiteral("genreID"), {0, word}}, {QStringLiteral("composerID"), {0, word}},
        {QStringLiteral("iTunesCountry"), {0, word}},
        // 16-bit ones.
        {QStringLiteral("trackNumber"), {0, half}}, {QStringLiteral("trackCount"), {0, half}},
        {QStringLiteral("discNumber"), {0, half}}, {QStringLiteral("discCount"), {0, half}},
        {QStringLiteral("genreType"), {0, half}},
        // Codes and scales.
        {QStringLiteral("videoKind"), {0, 255}}, {QStringLiteral("hd"), {VLVideoDefinitionSD, VLVideoDefinition4K}},
        {QStringLiteral("advisoryRating"), {0, 4}}, {QStringLiteral("contentRating"), {0, quint64(VLNoContentRating)}},
        {QStringLiteral("rating"), {0, 100}}, {QStringLiteral("albumRating"), {0, 100}},
        {QStringLiteral("useSquareArtwork"), {VLArtworkTypeSystemDependent, VLArtworkTypeWide}},
        {QStringLiteral("artworkType"), {VLArtworkTypeSystemDependent, VLArtworkTypeWide}},
    };
    // The named limits come before the declared type: a trackNumber of 70000 is refused against 0
    // to 65535, however wide the type that stores it.
    if (const auto range = ranges.constFind(key); range != ranges.cend())
        return *range;
    switch (type) {
    case VLMetaData::ValueType::Signed32:
        return integerRange(QMetaType::Int);
    case VLMetaData::ValueType::Unsigned64:
        // The saved list keeps numbers as signed 64-bit integers.
        return IntegerRange{0, quint64(std::numeric_limits<qint64>::max())};
    // Signed64 and NumberObject keys without a limit of their own end here too; checkedValue then
    // uses the full range of the type they are stored as.
    default:
        return std::nullopt;
    }
}

// The narrow types count as well, since this asks what a caller handed in, not what a property
// stores.
bool isSignedInteger(int typeId)
{
    return typeId == QMetaType::Int || typeId == QMetaType::LongLong || typeId == QMetaType::Long
        || typeId == QMetaType::Short || typeId == QMetaType::SChar || typeId == QMetaType::Char;
}

bool isUnsignedInteger(int typeId)
{
    return typeId == QMetaType::UInt || typeId == QMetaType::ULongLong || typeId == QMetaType::ULong
        || typeId == QMetaType::UShort || typeId == QMetaType::UChar;
}

bool isNumber(int typeId)
{
    return isSignedInteger(typeId) || isUnsignedInteger(typeId) || typeId == QMetaType::Double
        || typeId == QMetaType::Float;
}

// Kept apart because checkedValue words them differently: OutOfRange names the limits, WrongType
// says that an integer is needed.
enum class Conversion { Done, WrongType, OutOfRange };

// An integer of `range` from a value; with `exactType` only numbers are
// taken, else also texts that are numbers and booleans.
Conversion integerValue(const QVariant &value, const IntegerRange &range, bool exactType, QVariant *result)
{
    const int from = value.typeId();
    // At most one of the two is set. Keeping negative numbers apart lets each be compared with a
    // limit of its own signedness; in a mixed comparison -1 would turn into the largest unsigned
    // number.
    std::optional<qint64> negative;
    std::optional<quint64> positive;
    const auto take = [&](qint64 number) {
        if (number < 0)
            negative = number;
        else
            positive = quint64(number);
    };
    if (isSignedInteger(from)) {
        take(value.toLongLong());
    } else if (isUnsignedInteger(from)) {
        positive = value.toULongLong();
    } else if (from == QMetaType::Double || from == QMetaType::Float || (!exactType && from == QMetaType::QString)) {
        bool ok = true;
        // Whole numbers are parsed as integers before the double is tried, because a double is
        // exact only up to 2^53: "9007199254740993" would come back as 9007199254740992. "-3"
        // fails the unsigned parse and is taken by the signed one.
        if (from == QMetaType::QString) {
            const QString text = value.toString().trimmed();
            const quint64 unsignedNumber = text.toULongLong(&ok);
            if (ok) {
                positive = unsignedNumber;
            } else if (const qint64 signedNumber = text.toLongLong(&ok); ok) {
                take(signedNumber);
            }
        }
        // Reached by doubles, floats and texts that are no plain integer. "5.0" and "1e3" are
        // whole and give 5 and 1000; "5.5", "abc" and infinity are the wrong type, not out of
        // range.
        if (!negative && !positive) {
            const double number = from == QMetaType::QString ? value.toString().toDouble(&ok) : value.toDouble();
            if (!ok || !std::isfinite(number) || std::trunc(number) != number)
                return Conversion::WrongType;
            if (number < double(range.minimum) || number > double(range.maximum))
                return Conversion::OutOfRange;
            if (number < 0)
                negative = qint64(number);
            else
                positive = quint64(number);
        }
    } else if (!exactType && from == QMetaType::Bool) {
        positive = value.toBool() ? 1 : 0;
    } else {
        return Conversion::WrongType;
    }
    if ((negative && *negative < range.minimum) || (positive && *positive > range.maximum))
        return Conversion::OutOfRange;
    *result = negative ? QVariant(*negative) : QVariant(*positive);
    // The result is a qint64 or a quint64 depending on its sign; checkedValue converts it to the
    // type to be stored.
    return Conversion::Done;
}

// Converts an outside value to the form `typeId` stores; invalid when it has
// no such form.
QVariant insideForm(const QVariant &value, int typeId)
{
    // Integers with a known range do not come this way: checkedValue has dealt with them before it
    // calls this.
    switch (typeId) {
    case QMetaType::QDateTime: {
        QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!date.isValid())
            date = QDateTime::fromString(value.toString(), Qt::ISODate);
        return date.isValid() ? QVariant(date) : QVariant();
    }
    case QMetaType::QUrl: {
        const QString text = value.toString();
        // Only "://" marks a URL; any other text is taken as a local path, so "/films/a.m4v"
        // becomes a file URL. outsideForm turns it back into the path.
        return text.contains(QLatin1String("://")) ? QVariant(QUrl(text)) : QVariant(QUrl::fromLocalFile(text));
    }
    case QMetaType::QStringList:
        if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
            return value.toStringList();
        return {};
    case QMetaType::QString:
        // Numbers and booleans are not turned into text, even when the caller does not ask for
        // exact types.
        return value.typeId() == QMetaType::QString ? value : QVariant();
    case QMetaType::Bool: {
        if (value.typeId() == QMetaType::Bool)
            return value;
        if (value.typeId() == QMetaType::QString) {
            // "no" is no truth.
            const QString text = value.toString().trimmed().toLower();
            // The words are compared here because QVariant's own conversion takes every text but
            // "", "0" and "false" as true. Any word outside the two lists is refused instead of
            // guessed.
            if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1"))
                return true;
            if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0"))
                return false;
            return {};
        }
        return isNumber(value.typeId()) ? QVariant(value.toDouble() != 0) : QVariant();
    }
    default: {
        QVariant converted = value;
        // The conversion works on a copy, as convert() changes the variant it is called on, also
        // when it fails.
        if (value.typeId() == QMetaType::QStringList || !converted.convert(QMetaType(typeId)))
            return {};
        // A text that is not a number converts to 0 without complaint.
        if (value.typeId() == QMetaType::QString && typeId != QMetaType::Bool) {
            bool ok = false;
            value.toString().toDouble(&ok);
            if (!ok)
                return {};
        }
        return converted;
    }
    }
}

// The one integer type for Signed32 is also 64 bits wide; its narrower limit comes from
// recordKeyRange. UnknownType marks the kinds, such as images, that setValue refuses to take from
// a value.
int storedTypeId(VLMetaData::ValueType type)
{
    switch (type) {
    case VLMetaData::ValueType::Text:
        return QMetaType::QString;
    case VLMetaData::ValueType::Unsigned64:
        return QMetaType::ULongLong;
    case VLMetaData::ValueType::Signed64:
    case VLMetaData::ValueType::Signed32:
    case VLMetaData::ValueType::NumberObject:
        return QMetaType::LongLong;
    case VLMetaData::ValueType::Boolean:
        return QMetaType::Bool;
    case VLMetaData::ValueType::TextList:
        return QMetaType::QStringList;
    case VLMetaData::ValueType::Date:
        return QMetaType::QDateTime;
    case VLMetaData::ValueType::URL:
        return QMetaType::QUrl;
    default:
        return QMetaType::UnknownType;
    }
}

} // namespace

namespace VLKeyPath {

QVariant value(const VLVideo &video, const QString &keyPath, bool *found)
{
    // Lets `found` be null: the reference then binds to a local flag, and the code below can write
    // to it without asking.
    bool localFound = true;
    bool &isFound = found ? *found : localFound;
    isFound = true;
    // Stays in scope to the end of the function, since its owner may be what keeps the record, job
    // or movie alive while it is read.
    const std::optional<Target> target = resolve(video, keyPath);
    if (!target || !target->object) {
        isFound = false;
        return {};
    }
    // Records are tried before properties because they can hold keys that are no Qt property, and
    // because their declared types choose the outside form.
    if (const auto *record = qobject_cast<const VLMetaData *>(target->object))
        return recordValue(*record, target->key, &isFound);
    const auto property = propertyOf(target->object, target->key);
    if (!property) {
        isFound = false;
        return {};
    }
    return outsideForm(property->read(target->object), property->metaType().id());
}

// Checks `value` against the stored type (and, for numbers, its range);
// the converted value, or invalid with the message set.
QVariant checkedValue(const QString &keyPath, const QVariant &value, int typeId,
                      std::optional<IntegerRange> range, bool exactType, QString *error)
{
    // A range given by the caller wins; without one the stored type sets it. If neither gives a
    // range, the value is not treated as an integer.
    if (!range)
        range = integerRange(typeId);
    if (range) {
        QVariant number;
        switch (integerValue(value, *range, exactType, &number)) {
        case Conversion::Done:
            // integerValue yields 64-bit numbers, so an int property given 5 gets its int here,
            // after the range test has ruled out a number that an int would cut short.
            number.convert(QMetaType(typeId));
            return number;
        case Conversion::OutOfRange:
            fail(error, QStringLiteral("%1 is out of range for %2 (%3 to %4)")
                            .arg(value.toString(), keyPath)
                            .arg(range->minimum)
                            .arg(range->maximum));
            return {};
        case Conversion::WrongType:
            fail(error, QStringLiteral("Wrong value for %1: it takes an integer").arg(keyPath));
            return {};
        }
    }
    // Dates and URLs have no type of their own outside, so with exact types they must come as
    // text. A Double takes any number, integers included, and a list may be a QVariantList.
    if (exactType) {
        const int from = value.typeId();
        bool matches = true;
        switch (typeId) {
        case QMetaType::Bool:
            matches = from == QMetaType::Bool;
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            matches = isNumber(from);
            break;
        case QMetaType::QStringList:
            matches = from == QMetaType::QStringList || from == QMetaType::QVariantList;
            break;
        case QMetaType::QString:
        case QMetaType::QDateTime:
        case QMetaType::QUrl:
            matches = from == QMetaType::QString;
            break;
        default:
            break;
        }
        if (!matches) {
            fail(error, QStringLiteral("Wrong value for %1: it takes a %2, not a %3")
                            .arg(keyPath, QString::fromLatin1(QMetaType(typeId).name()),
                                 QString::fromLatin1(value.metaType().name())));
            return {};
        }
    }
    const QVariant converted = insideForm(value, typeId);
    // An invalid result always comes with a message, on this path as on those above; setValue
    // relies on it and returns false without adding one.
    if (!converted.isValid())
        fail(error, QStringLiteral("Wrong value for %1").arg(keyPath));
    return converted;
}

// Returns false with `error` set when nothing was written. The order of the branches matters:
// records first, then the two preset cases, then the plain properties of the video.
bool setValue(VLVideo &video, const QString &keyPath, const QVariant &value, QString *error, bool exactType)
{
    const std::optional<Target> target = resolve(video, keyPath);
    if (!target || !target->object)
        return fail(error, QStringLiteral("Unknown key path %1").arg(keyPath));

    if (auto *record = qobject_cast<VLMetaData *>(target->object)) {
        // Stricter than reading: computed keys and extra keys that value() returns have no
        // declared type and are answered here as unknown.
        const std::optional<VLMetaData::ValueType> type = VLMetaData::declaredType(target->key);
        if (!type)
            return fail(error, QStringLiteral("Unknown key path %1").arg(keyPath));
        // The tags read from the file and those of the media library track
        // say what the sources hold; what is written comes from the working
        // record, and only it is saved with the video.
        if (record != video.metaData().get())
            return fail(error, QStringLiteral("%1 is read-only: it holds the tags of the video's source; edit "
                                              "metaData.%2")
                                   .arg(keyPath, target->key));
        const int typeId = storedTypeId(*type);
        if (typeId == QMetaType::UnknownType)
            return fail(error, QStringLiteral("%1 cannot be set from a value").arg(keyPath));
        // Clearing comes before the checks, so "" empties a number or date tag too, even with
        // exact types, where checkedValue would refuse a text. The cleared tag is stored as an
        // invalid variant.
        if (isEmptyValue(value)) {
            record->setValue(target->key, QVariant());
            return true;
        }
        const QVariant converted = checkedValue(keyPath, value, typeId, recordKeyRange(target->key, *type), exactType, error);
        if (!converted.isValid())
            return false;
        // Asked last, with the converted value, so the check sees the type the record would store
        // rather than the text or number that came in.
        if (const QString refusal = VLRecordValueCheck::refusal(*record, target->key, converted, keyPath); !refusal.isEmpty())
            return fail(error, refusal);
        record->setValue(target->key, converted);
        return true;
    }

    // Refused by name before the property lookup; the preset is chosen through "preset.identifier"
    // instead, handled next.
    if (target->object == &video && target->key == QLatin1String("presetIdentifier"))
        return fail(error, QStringLiteral("%1 is read-only").arg(keyPath));
    if (qobject_cast<VLPreset *>(target->object) && target->key == QLatin1String("identifier")) {
        // Does not rename the current preset: the video is asked to switch to the preset with that
        // identifier. The target still owns the former one until this function returns.
        if (!video.setPresetWithIdentifier(value.toString()))
            return fail(error, QStringLiteral("Unknown preset %1").arg(value.toString()));
        return true;
    }
    const auto property = propertyOf(target->object, target->key);
    if (!property)
        return fail(error, QStringLiteral("Unknown key path %1").arg(keyPath));
    // Whatever else a path leads to (preset, job, movie) can be read but not set, even where the
    // property itself is writable. Unknown names were answered just before, so the two messages
    // stay distinct.
    if (!property->isWritable() || target->object != &video)
        return fail(error, QStringLiteral("%1 is read-only").arg(keyPath));
    const int typeId = property->metaType().id();
    // An empty destination means "beside the source".
    const QVariant converted = typeId == QMetaType::QUrl && isEmptyValue(value)
                                   ? QVariant(QUrl())
                                   : checkedValue(keyPath, value, typeId, std::nullopt, exactType, error);
    // A cleared URL passes this test: a variant that holds an empty QUrl is valid, unlike the bare
    // QVariant that stands for a failed conversion.
    if (!converted.isValid())
        return false;
    // Qt has the last word: write() returns false when it cannot bring the value to the property's
    // type.
    if (!property->write(target->object, converted))
        return fail(error, QStringLiteral("Wrong value for %1").arg(keyPath));
    return true;
}

} // namespace VLKeyPath
