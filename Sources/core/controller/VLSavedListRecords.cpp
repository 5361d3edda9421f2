#include "core/controller/VLSavedListRecords.h"

#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListEdits.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborStreamWriter>
#include <QCborStreamReader>
#include <QCborValue>
#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

const QByteArray SavedListFileMagic = QByteArrayLiteral("\x89VLVLIST");
// Not valid UTF-8 and not the start of a likely CBOR item, so that it rarely
// turns up inside a payload; one that does is passed over, since a record is
// only taken with its digest.
const QByteArray SavedListRecordMarker = QByteArrayLiteral("\xd3\x1b\xf7VLrec");
constexpr qsizetype SavedListDigestSize = 32;
// The marker, the length and the digest.
const qsizetype SavedListRecordHeaderSize = SavedListRecordMarker.size() + 4 + SavedListDigestSize;
constexpr qint64 SavedListVersion = 1;

enum SavedListRecordKind : qint64 { HeaderRecord = 0, ValueRecord = 1, ElementRecord = 2 };

// The stamp's key among the value records.
const QString SavedListStampKey = QStringLiteral("stamp");

// The earlier form's digests, under this key of the one map.
const QString SavedListChecksumsKey = QStringLiteral("checksums");

QByteArray savedListDigest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Appends one record to `out` through `device`, which writes at the end of
// `out`: the payload is written in place and its length and digest filled in
// after it, so that no record is copied once it is encoded.
void appendSavedListRecord(QByteArray &out, QBuffer &device, const QCborArray &payload)
{
    const qsizetype start = out.size();
    device.write(SavedListRecordMarker);
    // The length and the digest, filled in below.
    static constexpr char Unknown[4 + SavedListDigestSize] = {};
    device.write(Unknown, sizeof Unknown);
    const qsizetype payloadStart = out.size();
    QCborStreamWriter writer(&device);
    payload.toCborValue().toCbor(writer);
    const qsizetype length = out.size() - payloadStart;
    char *header = out.data() + start + SavedListRecordMarker.size();
    qToBigEndian(quint32(length), header);
    const QByteArray digest = savedListDigest(QByteArrayView(out.constData() + payloadStart, length));
    std::memcpy(header + 4, digest.constData(), SavedListDigestSize);
}

// One value of the earlier form as read, with the bytes it was read from.
struct SavedListReadValue {
    QCborValue value;
    QByteArray bytes;
};

bool readSavedListValue(QCborStreamReader &reader, const QByteArray &data, SavedListReadValue *read)
{
    const qint64 start = reader.currentOffset();
    read->value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return false;
    read->bytes = data.mid(start, reader.currentOffset() - start);
    return true;
}

} // namespace

QByteArray VLSavedListRecords::encode(const QCborMap &state, const VLSavedListStamp &stamp)
{
    // The header counts the records that follow it.
    qint64 count = stamp.isKnown() ? 1 : 0;
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        if (it.key() == SavedListStampKey)
            continue;
        const QCborValue value = it.value();
        count += value.isArray() && !value.toArray().isEmpty() ? value.toArray().size() : 1;
    }
    // The list is written again and again while videos come in, each time a
    // little longer: sized from the last one, the buffer is seldom grown (and
    // each growth copies all of it into fresh pages).
    static std::atomic<qsizetype> lastSize = 0;
    QByteArray file;
    file.reserve(lastSize.load(std::memory_order_relaxed) + lastSize.load(std::memory_order_relaxed) / 8 + 4096);
    QBuffer device(&file);
    device.open(QIODevice::WriteOnly | QIODevice::Append);
    device.write(SavedListFileMagic);
    appendSavedListRecord(file, device, QCborArray{HeaderRecord, SavedListVersion, count});
    if (stamp.isKnown())
        appendSavedListRecord(file, device, QCborArray{ValueRecord, SavedListStampKey, stamp.toCbor()});
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        if (it.key() == SavedListStampKey)
            continue;
        const QCborValue value = it.value();
        // An empty array is kept as a value, so that it is there when read.
        if (value.isArray() && !value.toArray().isEmpty()) {
            for (const QCborValue &element : value.toArray())
                appendSavedListRecord(file, device, QCborArray{ElementRecord, it.key(), element});
        } else {
            appendSavedListRecord(file, device, QCborArray{ValueRecord, it.key(), value});
        }
    }
    device.close();
    lastSize.store(file.size(), std::memory_order_relaxed);
    return file;
}

VLSavedListRecords::Reading VLSavedListRecords::decode(const QByteArray &data)
{
    Reading reading;
    if (!decodeRecords(data, &reading))
        reading = decodeSingleMap(data);
    const QCborValue stamp = reading.state.take(SavedListStampKey);
    if (stamp.isMap())
        reading.stamp = VLSavedListStamp::fromCbor(stamp.toMap());
    return reading;
}

bool VLSavedListRecords::decodeRecords(const QByteArray &data, Reading *reading)
{
    const bool hasMagic = data.startsWith(SavedListFileMagic);
    qsizetype position = hasMagic ? SavedListFileMagic.size() : 0;
    int dropped = 0;
    bool skippedBytes = false;
    qint64 expected = -1;
    qint64 records = 0;
    // The keys in their first order, and each key's value as read so far.
    QList<QCborValue> keys;
    QCborMap values;
    // Each array's elements gathered apart and put in once: appending to an
    // array held in the map copies it whole each time.
    QHash<QString, QCborArray> arrays;
    while (position < data.size()) {
        const qsizetype at = data.indexOf(SavedListRecordMarker, position);
        if (at < 0) {
            skippedBytes = true;
            break;
        }
        if (at != position)
            skippedBytes = true;
        // A record that is not whole is passed over: reading goes on at the
        // next marker after its own.
        const auto passOver = [&] {
            ++dropped;
            position = at + 1;
        };
        if (data.size() - at < SavedListRecordHeaderSize) {
            passOver();
            continue;
        }
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at + SavedListRecordMarker.size());
        const qsizetype payloadStart = at + SavedListRecordHeaderSize;
        if (qsizetype(length) > data.size() - payloadStart) {
            passOver();
            continue;
        }
        const QByteArray payload = data.mid(payloadStart, length);
        if (savedListDigest(payload) != data.mid(at + SavedListRecordMarker.size() + 4, SavedListDigestSize)) {
            passOver();
            continue;
        }
        QCborParserError error;
        const QCborArray record = QCborValue::fromCbor(payload, &error).toArray();
        const qint64 kind = record.at(0).toInteger(-1);
        if (error.error != QCborError::NoError || (kind == HeaderRecord && record.size() != 3)
            || ((kind == ValueRecord || kind == ElementRecord) && (record.size() != 3 || !record.at(1).isString()))
            || kind < HeaderRecord || kind > ElementRecord) {
            passOver();
            continue;
        }
        position = payloadStart + length;
        if (kind == HeaderRecord) {
            expected = record.at(2).toInteger(-1);
            reading->counted = expected;
            continue;
        }
        ++records;
        const QCborValue key = record.at(1);
        if (!values.contains(key))
            keys.append(key);
        if (kind == ValueRecord) {
            values.insert(key, record.at(2));
            arrays.remove(key.toString());
        } else {
            auto elements = arrays.find(key.toString());
            if (elements == arrays.end()) {
                elements = arrays.insert(key.toString(), values.value(key).toArray());
                values.insert(key, QCborArray());
            }
            elements->append(record.at(2));
        }
    }
    for (auto it = arrays.begin(); it != arrays.end(); ++it)
        values.insert(it.key(), std::move(it.value()));
    // Bytes of the earlier form hold no whole record: that form reads them.
    if (!hasMagic && records == 0 && expected < 0)
        return false;
    for (const QCborValue &key : std::as_const(keys))
        reading->state.insert(key, values.value(key));
    if (dropped > 0 || skippedBytes || expected != records || !hasMagic) {
        reading->damaged = true;
        reading->lost = std::max<qint64>({1, dropped, expected - records});
        if (expected >= 0 && records < expected)
            reading->problem = QStringLiteral("%1 of its %2 entries are damaged or missing and were left out")
                                   .arg(expected - records)
                                   .arg(expected);
        else
            reading->problem = QStringLiteral("parts of the file are damaged (%1 records could not be read)").arg(dropped);
    }
    return true;
}

VLSavedListRecords::Reading VLSavedListRecords::decodeSingleMap(const QByteArray &data)
{
    Reading reading;
    const auto fail = [&](const QString &why) {
        reading.damaged = true;
        reading.problem = why;
    };
    QCborStreamReader reader(data);
    if (!reader.isMap() || !reader.enterContainer()) {
        fail(QStringLiteral("not a CBOR map"));
        return reading;
    }

    // Read value by value, so that a file cut short or changed still gives
    // what comes before the damage; each value is checked against its digest
    // (written first) when the file has them.
    QCborMap &state = reading.state;
    QCborMap checksums;
    bool hasChecksums = false;
    int dropped = 0;
    const auto isWhole = [&](const QCborValue &expected, const QByteArray &bytes) {
        if (!hasChecksums)
            return true;
        if (expected.isByteArray() && expected.toByteArray() == savedListDigest(bytes))
            return true;
        ++dropped;
        return false;
    };
    bool complete = false;
    while (reader.lastError() == QCborError::NoError) {
        if (!reader.hasNext()) {
            complete = reader.leaveContainer();
            break;
        }
        if (!reader.isString())
            break;
        SavedListReadValue key;
        if (!readSavedListValue(reader, data, &key) || !key.value.isString())
            break;
        const QString name = key.value.toString();
        if (name == SavedListChecksumsKey && !hasChecksums && state.isEmpty()) {
            SavedListReadValue value;
            if (!readSavedListValue(reader, data, &value))
                break;
            checksums = value.value.toMap();
            hasChecksums = true;
            continue;
        }
        if (!reader.isArray()) {
            SavedListReadValue value;
            if (!readSavedListValue(reader, data, &value))
                break;
            if (isWhole(checksums.value(name), value.bytes))
                state.insert(name, value.value);
            continue;
        }
        if (!reader.enterContainer())
            break;
        const QCborArray digests = checksums.value(name).toArray();
        QCborArray elements;
        qsizetype index = 0;
        bool arrayEnded = false;
        while (reader.lastError() == QCborError::NoError) {
            if (!reader.hasNext()) {
                arrayEnded = reader.leaveContainer();
                break;
            }
            SavedListReadValue element;
            if (!readSavedListValue(reader, data, &element))
                break;
            if (isWhole(digests.at(index), element.bytes))
                elements.append(element.value);
            ++index;
        }
        if (hasChecksums && index != digests.size())
            ++dropped;
        state.insert(name, elements);
        if (!arrayEnded)
            break;
    }
    if (!complete)
        fail(QStringLiteral("the file is cut short or damaged (%1)").arg(reader.lastError().toString()));
    else if (dropped > 0)
        fail(QStringLiteral("%1 damaged entries were left out").arg(dropped));
    if (reading.damaged)
        reading.lost = std::max(1, dropped);
    return reading;
}

qint64 VLSavedListRecords::keepWholeEntries(QCborMap &state)
{
    const QString videos = QStringLiteral("videos");
    if (!state.contains(videos))
        return 0;
    const QCborValue value = state.value(videos);
    if (!value.isArray()) {
        state.remove(videos);
        return 1;
    }
    QCborArray whole;
    qint64 taken = 0;
    for (const QCborValue &entry : value.toArray()) {
        const QCborMap map = entry.toMap();
        const QCborValue metaData = map.value(QStringLiteral("metaData"));
        const QCborValue edited = map.value(VLSavedListEdits::key());
        const QCborValue at = edited.toMap().value(QStringLiteral("at"));
        const QCborValue by = edited.toMap().value(QStringLiteral("by"));
        const bool markWhole = edited.isUndefined()
                               || (edited.isMap() && at.isInteger() && at.toInteger() > 0
                                   && (by.isUndefined() || by.isString()));
        if (!entry.isMap() || VLSavedListChoice::entryFile(entry).isEmpty()
            || !(metaData.isUndefined() || metaData.isMap()) || !markWhole) {
            ++taken;
            continue;
        }
        whole.append(entry);
    }
    if (taken > 0)
        state.insert(videos, whole);
    return taken;
}
