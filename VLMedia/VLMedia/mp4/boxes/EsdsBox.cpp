/*
 * Parses nested, length-prefixed descriptors into plain fields and writes them out again.
 * parseFullPayload saves the raw payload before decoding it, and writing and sizing both use that
 * copy while m_keepOriginal is set. setProperty ends in markChanged, which drops the copy, so from
 * then on build makes the bytes from the fields. Code that assigns the public fields directly has
 * to call markChanged itself, or the old bytes are written.
 */
#include "EsdsBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

namespace {

// Reads a descriptor header; false when the tag differs or the length runs
// past the enclosing bytes.
bool readDescriptor(ByteReader &reader, uint8_t tag, ByteReader *body)
{
    if (reader.u8() != tag)
        return false;
    // The length comes in groups of seven bits, highest first, and a set top bit means another
    // byte follows: 0x81 0x02 gives (1 << 7) | 2 = 130. At most four bytes are read.
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = reader.u8();
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    // A length beyond the enclosing bytes is refused before sub is called, so a child reader can't
    // reach past its parent.
    if (reader.failed() || length > reader.remaining())
        return false;
    *body = reader.sub(length);
    return true;
}

void writeDescriptor(ByteWriter &writer, uint8_t tag, const QByteArray &body)
{
    writer.u8(tag);
    // Four length bytes, as most muxers write them, so sizes never shift.
    const uint32_t length = uint32_t(body.size());
    // The top bit is set on the first three bytes and clear on the last, which is where
    // readDescriptor stops. A body of 300 bytes gives 80 80 82 2C, as 300 = 2 * 128 + 44. Four
    // groups hold 28 bits, so a body must stay below 268435456 bytes.
    writer.u8(uint8_t(0x80 | ((length >> 21) & 0x7F)));
    writer.u8(uint8_t(0x80 | ((length >> 14) & 0x7F)));
    writer.u8(uint8_t(0x80 | ((length >> 7) & 0x7F)));
    writer.u8(uint8_t(length & 0x7F));
    writer.bytes(body);
}

} // namespace

bool EsdsBox::parseFullPayload(ByteReader &reader, ParseContext &)
{
    // The bytes are taken through a copy, so that reader itself stays at the start for the
    // decoding below.
    const ByteReader whole = reader;
    m_original = ByteReader(whole).rest();
    ByteReader es(nullptr, 0);
    if (!readDescriptor(reader, 0x03, &es))
        return false;
    esId = es.u16();
    // Three flag bits announce optional fields, which must be passed in this order to reach the
    // next descriptor. Their values are not stored, and build writes a flags byte of 0 without
    // them.
    const uint8_t flags = es.u8();
    if (flags & 0x80)
        es.u16();
    if (flags & 0x40)
        es.skip(es.u8());
    if (flags & 0x20)
        es.u16();
    ByteReader config(nullptr, 0);
    if (!readDescriptor(es, 0x04, &config))
        return false;
    objectTypeId = config.u8();
    // The stream type is the upper six bits: 0x15 gives 5. The lower two are dropped, and build
    // always puts 1 there, so 5 becomes 0x15 again.
    streamType = config.u8() >> 2;
    bufferSizeDB = config.u24();
    maxBitrate = config.u32();
    avgBitrate = config.u32();
    // Cleared first so that parsing again can't leave earlier info behind. The info is optional:
    // when it is absent or has another tag, the field stays empty and parsing goes on.
    decoderSpecificInfo.clear();
    if (!config.atEnd()) {
        ByteReader info(nullptr, 0);
        if (readDescriptor(config, 0x05, &info))
            decoderSpecificInfo = info.rest();
    }
    // Bytes after the outer descriptor are consumed here; they survive in m_original but not in a
    // rebuild.
    reader.skip(reader.remaining());
    m_keepOriginal = !es.failed() && !config.failed();
    return !es.failed() && !config.failed();
}

// Builds from the inside out, because each header needs the finished length of its body. With two
// info bytes, config is 13 + 7 = 20 bytes, es is 2 + 1 + 25 + 6 = 34, and the result is 39.
QByteArray EsdsBox::build() const
{
    QByteArray info;
    QByteArray config;
    ByteWriter configWriter(config);
    configWriter.u8(objectTypeId);
    configWriter.u8(uint8_t((streamType << 2) | 1));
    configWriter.u24(bufferSizeDB);
    configWriter.u32(maxBitrate);
    configWriter.u32(avgBitrate);
    // Empty info leaves out the whole descriptor instead of writing one of length zero.
    if (!decoderSpecificInfo.isEmpty())
        writeDescriptor(configWriter, 0x05, decoderSpecificInfo);
    QByteArray es;
    ByteWriter esWriter(es);
    esWriter.u16(esId);
    esWriter.u8(0);
    writeDescriptor(esWriter, 0x04, config);
    writeDescriptor(esWriter, 0x06, QByteArray(1, '\x02'));
    QByteArray out;
    ByteWriter writer(out);
    writeDescriptor(writer, 0x03, es);
    return out;
}

void EsdsBox::writeFullPayload(ByteWriter &writer) const
{
    writer.bytes(m_keepOriginal ? m_original : build());
}

uint64_t EsdsBox::fullPayloadSize() const
{
    // This has to make the same choice as writeFullPayload. After a change it runs a full build
    // just to measure it.
    return uint64_t(m_keepOriginal ? m_original.size() : build().size());
}

bool EsdsBox::getProperty(const QString &name, PropertyValue *value) const
{
    if (propertyNameEquals(name, "ESID"))
        *value = PropertyValue::fromInteger(esId);
    else if (propertyNameEquals(name, "decConfigDescr.objectTypeId"))
        *value = PropertyValue::fromInteger(objectTypeId);
    else if (propertyNameEquals(name, "decConfigDescr.streamType"))
        *value = PropertyValue::fromInteger(streamType);
    else if (propertyNameEquals(name, "decConfigDescr.bufferSizeDB"))
        *value = PropertyValue::fromInteger(bufferSizeDB);
    else if (propertyNameEquals(name, "decConfigDescr.maxBitrate"))
        *value = PropertyValue::fromInteger(maxBitrate);
    else if (propertyNameEquals(name, "decConfigDescr.avgBitrate"))
        *value = PropertyValue::fromInteger(avgBitrate);
    else if (propertyNameEquals(name, "decConfigDescr.decSpecificInfo.info"))
        *value = PropertyValue::fromBytes(decoderSpecificInfo);
    else
        return FullBox::getProperty(name, value);
    return true;
}

bool EsdsBox::setProperty(const QString &name, const PropertyValue &value)
{
    if (propertyNameEquals(name, "decConfigDescr.objectTypeId"))
        objectTypeId = uint8_t(value.integer);
    else if (propertyNameEquals(name, "decConfigDescr.bufferSizeDB"))
        bufferSizeDB = uint32_t(value.integer) & 0xFFFFFF;
    else if (propertyNameEquals(name, "decConfigDescr.maxBitrate"))
        maxBitrate = uint32_t(value.integer);
    else if (propertyNameEquals(name, "decConfigDescr.avgBitrate"))
        avgBitrate = uint32_t(value.integer);
    else if (propertyNameEquals(name, "decConfigDescr.decSpecificInfo.info"))
        decoderSpecificInfo = value.bytes;
    else
        return FullBox::setProperty(name, value);
    // Reached only when a field of this class was set; names passed on to FullBox return earlier
    // and leave the stored descriptors in use.
    markChanged();
    return true;
}

QStringList EsdsBox::propertyNames() const
{
    return FullBox::propertyNames() << QStringLiteral("ESID") << QStringLiteral("decConfigDescr.objectTypeId")
                                    << QStringLiteral("decConfigDescr.streamType")
                                    << QStringLiteral("decConfigDescr.bufferSizeDB")
                                    << QStringLiteral("decConfigDescr.maxBitrate")
                                    << QStringLiteral("decConfigDescr.avgBitrate")
                                    << QStringLiteral("decConfigDescr.decSpecificInfo.info");
}

} // namespace vl::mp4
