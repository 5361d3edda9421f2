/*
 * Reads a binary property list into nested QVariants in two passes. The trailer is checked first,
 * then measure() walks everything reachable from the top object, validating headers and references
 * and adding up depth, values and size. Only after that does build() create values, relying on
 * those checks instead of repeating them. Both passes remember results per object index, so an
 * object referred to many times is measured once. Crossing a limit leaves a reason for the caller,
 * while damaged input is refused with an empty one.
 */
#include "VLBinaryPropertyListReader.h"

#include <QDateTime>
#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Binary property-list dates count seconds from 2001-01-01 UTC.
const QDateTime kBinaryListEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

constexpr qsizetype kBinaryListTrailerSize = 32;

// The high four bits of an object's marker byte. Values not listed here are refused in object().
enum BinaryListType : uint8_t {
    SimpleType = 0x0, // null, false, true, fill
    IntegerType = 0x1,
    RealType = 0x2,
    DateType = 0x3,
    DataType = 0x4,
    ASCIIStringType = 0x5,
    UTF16StringType = 0x6,
    UIDType = 0x8,
    ArrayType = 0xA,
    DictionaryType = 0xD,
};

class BinaryListParser {
public:
    // The limits are clamped before the unsigned conversion, since a negative one would turn into
    // a huge bound. At least one value is allowed, for the top object itself.
    BinaryListParser(QByteArrayView bytes, int maximumDepth, int64_t maximumValues, int64_t maximumSize)
        : m_bytes(bytes), m_maximumDepth(maximumDepth), m_maximumValues(uint64_t(std::max<int64_t>(maximumValues, 1))),
          m_maximumSize(uint64_t(std::max<int64_t>(maximumSize, 0)))
    {
    }

    std::optional<QVariant> read(QString *refusal)
    {
        std::optional<QVariant> value;
        // The order matters: readTrailer() sets the offsets and allocates the states that
        // measure() uses, and build() needs a measured object.
        if (readTrailer() && measure(m_top, 0)) {
            value = build(m_top);
            // A top object that is null or a UID builds an invalid variant and is reported as no
            // result, with an empty refusal.
            if (!value->isValid())
                value.reset();
        }
        if (!value && refusal)
            *refusal = m_refusal;
        return value;
    }

private:
    // One object's header: its type, the low nibble of its marker, its
    // element count (for data, texts and collections) and where its
    // payload starts.
    struct Object {
        uint8_t type = 0;
        uint8_t info = 0;
        // For numbers, dates and UIDs this is the payload's width in bytes; simple values leave it
        // 0.
        uint64_t count = 0;
        uint64_t payload = 0;
    };

    // Does no bounds check of its own: callers must have shown that `width` bytes from `at` lie in
    // the input. The bytes 0x01 0x02 give 258.
    uint64_t bigEndian(uint64_t at, int width) const
    {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | uchar(m_bytes[qsizetype(at) + i]);
        return value;
    }

    bool readTrailer()
    {
        const qsizetype size = m_bytes.size();
        // Header and trailer together need 40 bytes. The size test comes first, so the comparison
        // and the trailer reads below stay inside the input.
        if (size < 8 + kBinaryListTrailerSize || std::memcmp(m_bytes.data(), "bplist00", 8) != 0)
            return false;
        const uint64_t trailer = uint64_t(size - kBinaryListTrailerSize);
        m_offsetSize = uchar(m_bytes[qsizetype(trailer) + 6]);
        m_referenceSize = uchar(m_bytes[qsizetype(trailer) + 7]);
        m_objectCount = bigEndian(trailer + 8, 8);
        m_top = bigEndian(trailer + 16, 8);
        const uint64_t table = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
            return false;
        // `table > trailer` is tested before the subtraction, which would wrap otherwise. Dividing
        // avoids an overflow that count times offset size could cause: with 20 bytes of table and
        // two-byte offsets, at most 10 objects fit.
        if (m_objectCount == 0 || m_top >= m_objectCount || table < 8 || table > trailer
            || m_objectCount > (trailer - table) / uint64_t(m_offsetSize))
            return false;
        // Every object takes a byte at least before the offset table, and
        // each is a value of its own: the declared count is checked before
        // any state is made for it.
        if (m_objectCount > table - 8)
            return false;
        if (m_objectCount > m_maximumValues)
            return tooMany();
        m_table = table;
        m_end = trailer;
        m_state.assign(size_t(m_objectCount), State{});
        return true;
    }

    // Decodes the header at an object's offset and checks that its whole payload ends before the
    // trailer. The caller must pass an index below m_objectCount, as the offset table is read
    // without a further test.
    bool object(uint64_t index, Object *object)
    {
        const uint64_t offset = bigEndian(m_table + index * uint64_t(m_offsetSize), m_offsetSize);
        if (offset < 8 || offset >= m_end)
            return false;
        const uchar marker = uchar(m_bytes[qsizetype(offset)]);
        object->type = marker >> 4;
        object->info = marker & 0xF;
        uint64_t at = offset + 1;
        uint64_t unit = 0;
        switch (object->type) {
        case SimpleType: unit = 0; break;
        case IntegerType:
            if (object->info > 4)
                return false;
            object->count = uint64_t(1) << object->info;
            unit = 1;
            break;
        case RealType:
            if (object->info != 2 && object->info != 3)
                return false;
            object->count = uint64_t(1) << object->info;
            unit = 1;
            break;
        case DateType:
            if (object->info != 3)
                return false;
            object->count = 8;
            unit = 1;
            break;
        case UIDType:
            object->count = uint64_t(object->info) + 1;
            unit = 1;
            break;
        case DataType:
        case ASCIIStringType:
        case UTF16StringType:
        case ArrayType:
        case DictionaryType:
            object->count = object->info;
            if (object->info == 0xF) {
                // The count follows as an integer object.
                if (at >= m_end || uchar(m_bytes[qsizetype(at)]) >> 4 != IntegerType || (uchar(m_bytes[qsizetype(at)]) & 0xF) > 3)
                    return false;
                // For example, 0x5F 0x10 0x14 is an ASCII text whose count follows: 0x10 announces
                // a one-byte integer, 0x14 makes the count 20, and the payload starts three bytes
                // after the marker.
                const int width = 1 << (uchar(m_bytes[qsizetype(at)]) & 0xF);
                if (m_end - at - 1 < uint64_t(width))
                    return false;
                object->count = bigEndian(at + 1, width);
                at += 1 + uint64_t(width);
            }
            // The unit is the number of payload bytes per element. A dictionary stores a key
            // reference and a value reference for each entry, hence twice the reference size.
            unit = object->type == UTF16StringType ? 2
                   : object->type == ArrayType     ? uint64_t(m_referenceSize)
                   : object->type == DictionaryType ? 2 * uint64_t(m_referenceSize)
                                                   : 1;
            break;
        default: return false;
        }
        // Dividing the remaining bytes keeps a huge declared count from overflowing a product.
        // Simple values have unit 0 and skip the test, which also avoids a division by zero.
        if (unit && object->count > (m_end - at) / unit)
            return false;
        object->payload = at;
        return true;
    }

    uint64_t reference(const Object &collection, uint64_t position) const
    {
        return bigEndian(collection.payload + position * uint64_t(m_referenceSize), m_referenceSize);
    }

    // Measures an object inside `enclosing` collections before anything is
    // built: the collections nested in it and the values it expands to,
    // each object once however often it is referred to.
    bool measure(uint64_t index, int enclosing)
    {
        if (index >= m_objectCount)
            return false;
        State &state = m_state[size_t(index)];
        // Meeting an object that is still being measured means it contains itself, directly or
        // through others. Such a cycle could never be expanded, so the list is refused.
        if (state.measuring)
            return false;
        if (!state.measured) {
            Object header;
            if (!object(index, &header))
                return false;
            uint64_t values = 1;
            uint64_t size = ownSize(header);
            int height = 0;
            if (header.type == ArrayType || header.type == DictionaryType) {
                // Checked before descending, so the limit also bounds the recursion of this method
                // and later of build().
                if (enclosing + 1 > m_maximumDepth)
                    return tooDeep();
                state.measuring = true;
                const uint64_t references = header.type == DictionaryType ? 2 * header.count : header.count;
                for (uint64_t i = 0; i < references; ++i) {
                    const uint64_t child = reference(header, i);
                    if (!measure(child, enclosing + 1))
                        return false;
                    const State &measured = m_state[size_t(child)];
                    // The first `count` references of a dictionary are its keys, and each must be
                    // a text.
                    if (header.type == DictionaryType && i < header.count && !measured.isText)
                        return false;
                    // The child's full totals are added at every reference, even though it was
                    // measured once. An array of 10 references to one array of 10 numbers counts 1
                    // + 10 * 11 = 111 values. This stops a small input from expanding enormously
                    // through sharing.
                    values += measured.values;
                    size += measured.size;
                    height = std::max(height, measured.height);
                    // Testing after each addition keeps the sums from wrapping: the running total
                    // and the child's total are both within the limit beforehand.
                    if (values > m_maximumValues)
                        return tooMany();
                    if (size > m_maximumSize)
                        return tooLarge();
                }
                // Numbers and texts have height 0, a collection one more than its tallest child.
                // An empty array has height 1, an array holding it 2.
                ++height;
                state.measuring = false;
            }
            state.measured = true;
            // The loop above does not run for a text or data, so one that is too large by itself
            // is caught here.
            if (size > m_maximumSize)
                return tooLarge();
            state.values = values;
            state.size = size;
            state.height = height;
            state.isText = header.type == ASCIIStringType || header.type == UTF16StringType;
        }
        // Runs for remembered objects too, because the same object can sit at different depths.
        // With a limit of 4, a collection of height 2 passes inside one other but is refused
        // inside three, where 3 + 2 = 5.
        if (enclosing + state.height > m_maximumDepth)
            return tooDeep();
        return true;
    }

    bool tooDeep()
    {
        m_refusal = QStringLiteral("it is nested deeper than %1 levels").arg(m_maximumDepth);
        return false;
    }

    bool tooLarge()
    {
        m_refusal = QStringLiteral("its texts and data expand to more than %1 bytes").arg(m_maximumSize);
        return false;
    }

    // What a value's own payload adds to the expanded list: the units of a
    // text, the bytes of data, eight for a number or date.
    static uint64_t ownSize(const Object &header)
    {
        switch (header.type) {
        case IntegerType:
        case RealType:
        case DateType: return 8;
        case DataType:
        case ASCIIStringType:
        case UTF16StringType: return header.count;
        // Collections and simple values add nothing themselves; a collection's size comes from its
        // children in measure().
        default: return 0;
        }
    }

    bool tooMany()
    {
        m_refusal = QStringLiteral("it holds more than %1 values").arg(m_maximumValues);
        return false;
    }

    // Only measured objects are built, so every header and reference is sound.
    // A text, data or collection referred to many times is built once: its
    // copies share the one built value.
    QVariant build(uint64_t index)
    {
        const auto built = m_built.constFind(index);
        if (built != m_built.constEnd())
            return *built;
        // Building recurses and inserts into m_built, so the iterator from the lookup above must
        // not be used after this call.
        QVariant value = buildObject(index);
        switch (value.typeId()) {
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QVariantList:
        case QMetaType::QVariantMap: m_built.insert(index, value); break;
        default: break;
        }
        return value;
    }

    QVariant buildObject(uint64_t index)
    {
        Object header;
        // The result can be ignored because measure() has already accepted this same header.
        object(index, &header);
        const char *payload = m_bytes.data() + header.payload;
        switch (header.type) {
        case SimpleType:
            // Null and fill give an invalid variant. Inside an array it still takes its place, so
            // the later elements keep their positions.
            if (header.info == 0x8 || header.info == 0x9)
                return header.info == 0x9;
            return {};
        case IntegerType: {
            // Sixteen-byte integers hold unsigned values; their low half counts.
            const uint64_t value = header.info == 4 ? bigEndian(header.payload + 8, 8) : bigEndian(header.payload, int(header.count));
            // Eight-byte integers are signed, so eight bytes of 0xFF read as -1. Shorter ones are
            // unsigned: a single 0xFF is 255.
            if (header.info == 3)
                return QVariant::fromValue(qint64(value));
            // Only the sixteen-byte form can get here with a value above the signed range; it
            // becomes a quint64 instead of turning negative.
            if (value > uint64_t(std::numeric_limits<qint64>::max()))
                return QVariant::fromValue(quint64(value));
            return QVariant::fromValue(qint64(value));
        }
        case RealType:
            if (header.info == 2)
                return double(std::bit_cast<float>(uint32_t(bigEndian(header.payload, 4))));
            return std::bit_cast<double>(bigEndian(header.payload, 8));
        case DateType: {
            const double seconds = std::bit_cast<double>(bigEndian(header.payload, 8));
            // Beyond about 30,000 years a date is no date.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12)
                return QDateTime();
            // The bound above keeps the milliseconds within 1e15, which fits the rounded integer.
            // A stored 86400.0 gives 2001-01-02 00:00 UTC.
            return kBinaryListEpoch.addMSecs(std::llround(seconds * 1000));
        }
        // Copies the bytes, so the result does not depend on the caller's buffer.
        case DataType: return QByteArray(payload, qsizetype(header.count));
        case ASCIIStringType: return text(header);
        case UTF16StringType: return text(header);
        case UIDType: return {};
        case ArrayType: {
            QVariantList list;
            list.reserve(qsizetype(header.count));
            for (uint64_t i = 0; i < header.count; ++i)
                list.append(build(reference(header, i)));
            return list;
        }
        case DictionaryType: {
            QVariantMap map;
            // Keys come first, then the values in the same order: with two entries, references 0
            // and 1 are keys and 2 and 3 their values. When a key occurs twice, the later entry
            // replaces the earlier one.
            for (uint64_t i = 0; i < header.count; ++i)
                map.insert(build(reference(header, i)).toString(), build(reference(header, header.count + i)));
            return map;
        }
        default: return {};
        }
    }

    // A text ends at its first NUL, as it does for every reader of the tags.
    QString text(const Object &header) const
    {
        const char *payload = m_bytes.data() + header.payload;
        // The payload has no terminator of its own, so the search for a NUL is bounded by the
        // count. Bytes above 0x7F are read as UTF-8.
        if (header.type == ASCIIStringType)
            return QString::fromUtf8(payload, qsizetype(strnlen(payload, size_t(header.count))));
        QString result(qsizetype(header.count), Qt::Uninitialized);
        qsizetype length = 0;
        for (; length < qsizetype(header.count); ++length) {
            const char16_t unit = char16_t(uchar(payload[2 * length]) << 8 | uchar(payload[2 * length + 1]));
            if (unit == 0)
                break;
            result[length] = QChar(unit);
        }
        // Cuts off the tail that was never filled after an early NUL; the string was created
        // uninitialized.
        result.truncate(length);
        return result;
    }

    // What measure() remembers about one object. The totals include the object itself and
    // everything below it, and hold only once `measured` is set. A failure may leave `measuring`
    // set, which does no harm because it ends the whole read.
    struct State {
        bool measuring = false;
        bool measured = false;
        bool isText = false;
        int height = 0;
        uint64_t values = 0;
        uint64_t size = 0;
    };

    // A view, not a copy: the caller's bytes must stay alive while the parser runs.
    QByteArrayView m_bytes;
    const int m_maximumDepth;
    const uint64_t m_maximumValues;
    const uint64_t m_maximumSize;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    uint64_t m_objectCount = 0;
    uint64_t m_top = 0;
    uint64_t m_table = 0;
    uint64_t m_end = 0;
    std::vector<State> m_state;
    // Keyed by object index, like the positions in m_state.
    QHash<uint64_t, QVariant> m_built;
    // Set only for a list past the bounds; damage refuses a list silently.
    QString m_refusal;
};

} // namespace

std::optional<QVariant> VLBinaryPropertyListReader::read(QByteArrayView bytes, int maximumDepth, int64_t maximumValues,
                                                         int64_t maximumSize, QString *refusal)
{
    // Each call uses a fresh parser, so no measured or built state carries over between lists.
    return BinaryListParser(bytes, maximumDepth, maximumValues, maximumSize).read(refusal);
}
