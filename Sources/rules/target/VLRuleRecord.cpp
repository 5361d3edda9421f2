/*
 * Models a video as a set of values that rules can read and change through key paths, loaded from
 * JSON and written back to it. Plain keys live in one value map, while tags live in up to three
 * metadata records, of which the track record may be absent. Reads try the stored value first,
 * then a derived one, then a default for the key's kind; writes are limited to the records, the
 * preset and the keys marked writable. Operations are not carried out here but appended to a list
 * in the order they were performed.
 */
#include "rules/target/VLRuleRecord.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/platform/VLPictureDecoder.h>

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

// The kind of a key decides both how a given value is converted (coerced) and what an unset key
// reads as (defaultValue).
enum class Kind { Text, Boolean, Double, Unsigned, TextList, Location, Object };

// The writable flag binds setValueForKeyPath only: fromJsonObject fills read-only keys such as
// fileSize as well.
struct VideoKey {
    const char *name;
    Kind kind;
    bool writable;
};

// The video's own key paths that rules read or set.
const VideoKey kVideoKeys[] = {
    {"originalFilename", Kind::Text, false},
    {"originalPath", Kind::Text, false},
    {"fileURL", Kind::Location, false},
    {"fileSize", Kind::Unsigned, false},
    {"bitrate", Kind::Double, false},
    {"videoWidth", Kind::Double, false},
    {"videoHeight", Kind::Double, false},
    {"hasTrack", Kind::Boolean, false},
    {"isTVShow", Kind::Boolean, false},
    {"audioTrackLanguages", Kind::TextList, false},
    {"surroundAudioTrackLanguages", Kind::TextList, false},
    {"subtitleTrackLanguages", Kind::TextList, false},
    {"metadataFound", Kind::Boolean, false},
    {"versionNumber", Kind::Text, false},
    {"title", Kind::Text, false},
    {"uniqueID", Kind::Text, false},
    {"preset", Kind::Object, false},
    {"track", Kind::Object, false},
    {"fileName", Kind::Text, true},
    {"destination", Kind::Location, true},
    {"addToiTunes", Kind::Boolean, true},
    {"autostart", Kind::Boolean, true},
    {"moveToTrash", Kind::Boolean, true},
    {"automaticMetaDataLookup", Kind::Boolean, true},
    {"use64BitData", Kind::Boolean, true},
    {"optimize", Kind::Boolean, true},
};

// The trailing colon is part of an operation's name and marks that it takes an argument;
// performOperation relies on this, so a new name must go in the list that matches its spelling.
const char *const kOperationsWithoutArgument[] = {"removeChapters", "removeSubtitles", "removeSurroundAudio"};
const char *const kOperationsWithArgument[] = {"removeAudioTracks:", "removeSubtitleTracks:",
                                               "removeSurroundAudioTracks:", "downloadSubtitles:", "runScript:",
                                               "limitArtworkSize:"};
// The order matters, since the code refers to these names by index: 0 and 1 are records that
// always exist, 2 is the one that may be null.
const QString kRecordNames[] = {QStringLiteral("metaData"), QStringLiteral("movieMetadata"),
                                QStringLiteral("trackMetadata")};

// Matches the whole name, case included. The result points into the static table, or is null for a
// key the video does not declare.
const VideoKey *videoKey(const QString &name)
{
    for (const VideoKey &key : kVideoKeys)
        if (name == QLatin1StringView(key.name))
            return &key;
    return nullptr;
}

// Removes one leading "self." only, so "self.title" becomes "title" while a bare "self" stays as
// it is.
QString withoutSelf(const QString &keyPath)
{
    return keyPath.startsWith(QLatin1StringView("self.")) ? keyPath.mid(5) : keyPath;
}

// Accepts a URL, a text starting with "file:" or a plain path; other text is taken as a local
// path, and empty text gives an empty URL.
QUrl locationFrom(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QUrl)
        return value.toUrl();
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    return text.startsWith(QLatin1StringView("file:")) ? QUrl(text) : QUrl::fromLocalFile(text);
}

// Converts a value to the kind its key declares, so that later reads and comparisons see one type.
// An invalid value stays invalid for text, but becomes false or 0 for booleans and numbers.
// Unsigned goes through double, so 1500.9 is stored as 1500, and a lone string for a list becomes
// a list of one entry.
QVariant coerced(Kind kind, const QVariant &value)
{
    switch (kind) {
    case Kind::Text: return value.isValid() ? QVariant(value.toString()) : QVariant();
    case Kind::Boolean: return QVariant(value.isValid() && value.toBool());
    case Kind::Double: return QVariant(value.toDouble());
    case Kind::Unsigned: return QVariant::fromValue(quint64(value.toDouble()));
    case Kind::TextList: return QVariant(value.toStringList());
    case Kind::Location: {
        const QUrl url = locationFrom(value);
        return url.isEmpty() ? QVariant() : QVariant(url);
    }
    case Kind::Object: return value;
    }
    return value;
}

// Text, locations and objects have no default and read as an invalid value; the other kinds read
// as false, zero or an empty list.
QVariant defaultValue(Kind kind)
{
    switch (kind) {
    case Kind::Boolean: return QVariant(false);
    case Kind::Double: return QVariant(0.0);
    case Kind::Unsigned: return QVariant::fromValue(quint64(0));
    case Kind::TextList: return QVariant(QStringList());
    default: return {};
    }
}

// Follows the rest of a key path through nested maps.
QVariant nestedValue(const QVariant &root, const QStringList &parts, int from, bool *found)
{
    QVariant current = root;
    for (int i = from; i < parts.size(); ++i) {
        // A missing value ends the walk without clearing found, so a path through an unset key is
        // known but empty. Only a step into something that is not a map makes the path unknown.
        // With preset holding just an identifier, "preset.name.first" is found and invalid, while
        // "preset.identifier.first" is not found. The caller must have set found to true, as it is
        // only ever cleared here.
        if (!current.isValid())
            return {};
        if (current.metaType().id() != QMetaType::QVariantMap) {
            *found = false;
            return {};
        }
        const QVariantMap map = current.toMap();
        current = map.value(parts[i]);
    }
    return current;
}

// JSON has no dates, URLs or pictures, so strings are converted by the tag's declared type before
// they are set; artwork is recognised by its key and holds Base64 picture data. Values that are
// not strings are set as they come.
void readMetaData(VLMetaData *record, const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        QVariant value = it.value().toVariant();
        const auto type = VLMetaData::declaredType(it.key());
        if (type == VLMetaData::ValueType::Date && it.value().isString())
            value = QDateTime::fromString(it.value().toString(), Qt::ISODateWithMs);
        else if (type == VLMetaData::ValueType::URL && it.value().isString())
            value = QUrl(it.value().toString());
        else if ((it.key() == QLatin1StringView("artwork")) && it.value().isString())
            value = VLPictureDecoder::decode(QByteArray::fromBase64(it.value().toString().toLatin1()));
        record->setValue(it.key(), value);
    }
}

QJsonObject changedKeys(const VLMetaData &record)
{
    // An untouched record supplies the default of each declared tag. It is made once and kept for
    // the whole process.
    static const VLMetaData *const fresh = new VLMetaData;
    QJsonObject object;
    for (const QString &key : record.allKeys()) {
        const auto type = VLMetaData::declaredType(key);
        // Pictures and raw data are left out, so artwork read from JSON does not appear when the
        // record is written again.
        if (type == VLMetaData::ValueType::ImageList || type == VLMetaData::ValueType::Image
            || type == VLMetaData::ValueType::Data)
            continue;
        const QVariant value = record.value(key);
        // A declared tag that equals its default is left out, even if it was set explicitly. A tag
        // without a declared type has no default to compare with and is written whenever it is
        // valid.
        if (!value.isValid() || (type && value == fresh->value(key)))
            continue;
        object.insert(key, VLRuleRecord::jsonValue(value));
    }
    return object;
}

} // namespace

VLRuleRecord::VLRuleRecord()
    : m_metaData(std::make_shared<VLMetaData>())
    , m_movieMetadata(std::make_shared<VLMetaData>())
{
}

VLRuleRecord::~VLRuleRecord() = default;

std::unique_ptr<VLRuleRecord> VLRuleRecord::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        // Text that is not JSON gives a null document and the parser's message; well-formed JSON
        // of another shape, such as an array, gives the fixed message.
        if (error)
            *error = document.isNull() ? parseError.errorString() : QStringLiteral("A record is a JSON object");
        return nullptr;
    }
    return fromJsonObject(document.object());
}

std::unique_ptr<VLRuleRecord> VLRuleRecord::fromJsonObject(const QJsonObject &object)
{
    auto record = std::make_unique<VLRuleRecord>();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (key == kRecordNames[0] || key == kRecordNames[1] || key == kRecordNames[2]) {
            // A record name with anything but an object as its value is skipped, so the record
            // stays as constructed.
            if (!it.value().isObject())
                continue;
            // The track record exists only when the JSON has one. It must be made before
            // recordNamed is called, whose result is dereferenced at once.
            if (key == kRecordNames[2])
                record->m_trackMetadata = std::make_shared<VLMetaData>();
            readMetaData(record->recordNamed(key).get(), it.value().toObject());
            continue;
        }
        const VideoKey *known = videoKey(key);
        const QVariant value = it.value().toVariant();
        // Keys the table does not know are kept unconverted, and rules can read them like the
        // declared ones.
        record->m_values.insert(key, known ? coerced(known->kind, value) : value);
    }
    return record;
}

// Writes stored values only: derived ones, such as a title taken from metaData, and defaults are
// left out, as are the recorded operations. The first two records are written even when nothing in
// them changed.
QJsonObject VLRuleRecord::toJsonObject() const
{
    QJsonObject object;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        object.insert(it.key(), jsonValue(it.value()));
    object.insert(kRecordNames[0], changedKeys(*m_metaData));
    object.insert(kRecordNames[1], changedKeys(*m_movieMetadata));
    if (m_trackMetadata)
        object.insert(kRecordNames[2], changedKeys(*m_trackMetadata));
    return object;
}

QJsonValue VLRuleRecord::jsonValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType: return QJsonValue::Null;
    case QMetaType::QString: return value.toString();
    case QMetaType::Bool: return value.toBool();
    case QMetaType::QDateTime: {
        // With the offset, so that local times read back as the same moment.
        const QDateTime date = value.toDateTime();
        return date.toOffsetFromUtc(date.offsetFromUtc()).toString(Qt::ISODate);
    }
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate);
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        // Local files are written as plain paths, which locationFrom turns back into the same
        // location on reading.
        return url.isLocalFile() ? url.toLocalFile() : url.toString();
    }
    case QMetaType::QImage: {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        value.value<QImage>().save(&buffer, "PNG");
        return QString::fromLatin1(png.toBase64());
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        // Lists and maps convert their items through this same method, so nested dates and URLs
        // get the same text form.
        for (const QVariant &item : value.toList())
            array.append(jsonValue(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), jsonValue(it.value()));
        return object;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    default: return value.toString();
    }
}

// Any name other than the first two gives the track record, which may be null, so callers check
// the name beforehand. The pointer is shared: a tag set through it changes this video.
std::shared_ptr<VLMetaData> VLRuleRecord::recordNamed(const QString &name) const
{
    if (name == kRecordNames[0])
        return m_metaData;
    if (name == kRecordNames[1])
        return m_movieMetadata;
    return m_trackMetadata;
}

QVariant VLRuleRecord::topLevelValue(const QString &key, bool *found) const
{
    *found = true;
    // A stored value wins over the derived ones below, even when it is empty.
    const auto it = m_values.constFind(key);
    if (it != m_values.constEnd())
        return it.value();
    // Empty when fileURL is unset or not a local file; the file name and folder then read as
    // invalid values. For a file at /films/Heat.mkv, originalFilename is "Heat.mkv" and
    // originalPath is "/films". Both are put in composed Unicode form, so an accented name
    // compares equal however the file system spells it.
    const QString path = m_values.value(QStringLiteral("fileURL")).toUrl().toLocalFile();
    if (key == QLatin1StringView("originalFilename"))
        return path.isEmpty() ? QVariant() : QVariant(QFileInfo(path).fileName().normalized(QString::NormalizationForm_C));
    if (key == QLatin1StringView("originalPath"))
        return path.isEmpty() ? QVariant() : QVariant(QFileInfo(path).path().normalized(QString::NormalizationForm_C));
    if (key == QLatin1StringView("versionNumber"))
        return QStringLiteral(VIDLORE_VERSION);
    // Worked out on each read, so it follows a rule that changes the kind in metaData, as the
    // title below follows its tag.
    if (key == QLatin1StringView("isTVShow"))
        return m_metaData->videoKind() == 10;
    if (key == QLatin1StringView("title"))
        return m_metaData->title();
    // A declared key without a value still counts as found, which sets an unset key such as
    // autostart apart from a misspelt one.
    if (const VideoKey *known = videoKey(key))
        return defaultValue(known->kind);
    *found = false;
    return {};
}

QVariant VLRuleRecord::valueForKeyPath(const QString &keyPath, bool *found) const
{
    bool dummy = false;
    // Lets the code below report the outcome without checking whether the caller asked for it.
    bool &isFound = found ? *found : dummy;
    const QStringList parts = withoutSelf(keyPath).split(QLatin1Char('.'));
    const QString &first = parts.first();
    if (first == kRecordNames[0] || first == kRecordNames[1] || first == kRecordNames[2]) {
        isFound = true;
        const std::shared_ptr<VLMetaData> record = recordNamed(first);
        // A record named on its own, or an absent track record, reads as an invalid value but
        // counts as found.
        if (parts.size() == 1 || !record)
            return {};
        // Only the first key after the record names a tag; the record's
        // values are not key-value objects themselves.
        return parts.size() == 2 ? record->value(parts[1]) : nestedValue(record->value(parts[1]), parts, 2, &isFound);
    }
    const QVariant value = topLevelValue(first, &isFound);
    if (!isFound || parts.size() == 1)
        return value;
    return nestedValue(value, parts, 1, &isFound);
}

bool VLRuleRecord::setValueForKeyPath(const QVariant &value, const QString &keyPath, QString *error)
{
    const QString path = withoutSelf(keyPath);
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    const QString first = dot < 0 ? path : path.left(dot);
    if (first == kRecordNames[0] || first == kRecordNames[1] || first == kRecordNames[2]) {
        const QString key = dot < 0 ? QString() : path.mid(dot + 1);
        // Exactly one key must follow the record name: "metaData.name" is accepted, while
        // "metaData" and "metaData.name.first" are refused.
        if (key.isEmpty() || key.contains(QLatin1Char('.'))) {
            if (error)
                *error = QStringLiteral("Cannot set %1").arg(keyPath);
            return false;
        }
        if (first == kRecordNames[2] && !m_trackMetadata)
            return true; // Setting through a nil record does nothing.
        recordNamed(first)->setValue(key, value);
        return true;
    }
    if (path == QLatin1StringView("presetWithIdentifier")) {
        // The preset itself is not writable; this key replaces it with a map holding only the
        // identifier, which then reads back as "preset.identifier".
        m_values.insert(QStringLiteral("preset"), QVariantMap{{QStringLiteral("identifier"), value.toString()}});
        return true;
    }
    // A dotted path outside the records finds no key and is refused, so "preset.identifier" can be
    // read but not set.
    const VideoKey *known = dot < 0 ? videoKey(path) : nullptr;
    if (!known || !known->writable) {
        if (error)
            *error = QStringLiteral("The video has no writable key %1").arg(keyPath);
        return false;
    }
    m_values.insert(path, coerced(known->kind, value));
    return true;
}

bool VLRuleRecord::respondsToOperation(const QString &name) const
{
    for (const char *operation : kOperationsWithoutArgument)
        if (name == QLatin1StringView(operation))
            return true;
    for (const char *operation : kOperationsWithArgument)
        if (name == QLatin1StringView(operation))
            return true;
    // Comes after the operation lists because their names may hold a colon. What remains must be a
    // plain key, and any key that can be read counts as an operation: "title" answers,
    // "metaData.name" does not.
    if (name.contains(QLatin1Char('.')) || name.contains(QLatin1Char(':')))
        return false;
    bool found = false;
    valueForKeyPath(name, &found);
    return found;
}

bool VLRuleRecord::performOperation(const QString &name, const QVariant &argument, QString *error)
{
    const bool takesArgument = name.endsWith(QLatin1Char(':'));
    // The argument must match the spelling: "runScript:" needs a valid one, and "removeChapters"
    // must get an invalid one.
    if (!respondsToOperation(name) || takesArgument != argument.isValid()) {
        if (error)
            *error = QStringLiteral("The video does not answer %1").arg(name);
        return false;
    }
    bool isProperty = true;
    for (const char *operation : kOperationsWithoutArgument)
        if (name == QLatin1StringView(operation))
            isProperty = false;
    // The loop clears isProperty only for operations without an argument, so names ending in a
    // colon are told apart by takesArgument. Performing "title" therefore succeeds and records
    // nothing, while "removeChapters" and "runScript:" are both appended.
    if (isProperty && !takesArgument)
        return true; // A getter performed for its value changes nothing.
    m_operations.append({name, argument});
    return true;
}
