/*
 * Describes one entry of a sample description: a type code picks a kind, the kind picks a field
 * table, and the table drives parsing, writing and property access through m_fields. The
 * constructor settles this once, so the layout is in place before a reader arrives. Bytes that
 * follow the fixed fields without being boxes sit in m_extension and are written back unchanged.
 * Child boxes are left to ContainerBox, which this class feeds through the prefix methods.
 */
#include "SampleEntryBox.h"

#include "../ByteReader.h"
#include "../ByteWriter.h"

namespace vl::mp4 {

namespace {

using K = FieldKind;

// Order and widths are the file format itself: the entries are read and written in sequence, so
// moving or resizing one shifts all that follow. This layout adds up to 78 bytes before the first
// child box.
constexpr FieldSpec visual[] = {
    {"reserved", K::Bytes, 6}, {"dataReferenceIndex", K::U16}, {"version", K::U16}, {"revision", K::U16},
    {"vendor", K::U32}, {"temporalQuality", K::U32}, {"spatialQuality", K::U32}, {"width", K::U16},
    {"height", K::U16}, {"hResolution", K::Fixed16_16}, {"vResolution", K::Fixed16_16}, {"dataSize", K::U32},
    {"frameCount", K::U16}, {"compressorName", K::Bytes, 32}, {"depth", K::U16}, {"colorTableId", K::I16},
};
// 28 bytes in all. parsePrefix looks up "soundVersion" by name to decide how many extension bytes
// follow, so that name must stay in step with it.
constexpr FieldSpec audio[] = {
    {"reserved", K::Bytes, 6}, {"dataReferenceIndex", K::U16}, {"soundVersion", K::U16}, {"revision", K::U16},
    {"vendor", K::U32}, {"channels", K::U16}, {"sampleSize", K::U16}, {"compressionId", K::I16},
    {"packetSize", K::U16}, {"timeScale", K::Fixed16_16},
};
constexpr FieldSpec timedText[] = {
    {"reserved", K::Bytes, 6}, {"dataReferenceIndex", K::U16}, {"displayFlags", K::U32},
    {"horizontalJustification", K::U8}, {"verticalJustification", K::U8}, {"bgColorRed", K::U8},
    {"bgColorGreen", K::U8}, {"bgColorBlue", K::U8}, {"bgColorAlpha", K::U8}, {"defTextBoxTop", K::U16},
    {"defTextBoxLeft", K::U16}, {"defTextBoxBottom", K::U16}, {"defTextBoxRight", K::U16},
    {"startChar", K::U16}, {"endChar", K::U16}, {"fontID", K::U16}, {"fontFace", K::U8}, {"fontSize", K::U8},
    {"fontColorRed", K::U8}, {"fontColorGreen", K::U8}, {"fontColorBlue", K::U8}, {"fontColorAlpha", K::U8},
};
// Colours take 16 bits a channel here against 8 in timedText, and the fields end after 51 bytes,
// where the font name starts.
constexpr FieldSpec quickTimeText[] = {
    {"reserved", K::Bytes, 6}, {"dataReferenceIndex", K::U16}, {"displayFlags", K::U32},
    {"textJustification", K::U32}, {"bgColorRed", K::U16}, {"bgColorGreen", K::U16}, {"bgColorBlue", K::U16},
    {"defTextBoxTop", K::U16}, {"defTextBoxLeft", K::U16}, {"defTextBoxBottom", K::U16},
    {"defTextBoxRight", K::U16}, {"reserved8", K::Bytes, 8}, {"fontNumber", K::U16}, {"fontFace", K::U16},
    {"reserved1", K::U8}, {"reserved2", K::U16}, {"foreColorRed", K::U16}, {"foreColorGreen", K::U16},
    {"foreColorBlue", K::U16},
};

} // namespace

SampleEntryBox::SampleEntryBox(FourCC type) : ContainerBox(type)
{
    // The result is not checked: a type that kindOf does not list leaves m_kind at its default,
    // Visual, and so gets the visual layout.
    kindOf(type, &m_kind);
    switch (m_kind) {
    case Kind::Visual:
        m_fields.setLayout(visual);
        break;
    case Kind::Audio:
        m_fields.setLayout(audio);
        break;
    case Kind::TimedText:
        m_fields.setLayout(timedText);
        break;
    case Kind::QuickTimeText:
        m_fields.setLayout(quickTimeText);
        break;
    }
}

// Writes *kind only when it returns true, so a caller's earlier value survives a failed lookup. A
// new sample entry type has to be added to one of these lists to get typed fields.
bool SampleEntryBox::kindOf(FourCC type, Kind *kind)
{
    static const FourCC visualTypes[] = {
        fourCC("avc1"), fourCC("avc2"), fourCC("avc3"), fourCC("avc4"), fourCC("hvc1"), fourCC("hev1"),
        fourCC("dvh1"), fourCC("dvhe"), fourCC("jpeg"), fourCC("mp4v"), fourCC("encv"), fourCC("drmi"),
        fourCC("mjp2"), fourCC("s263"), fourCC("av01"), fourCC("vp09"),
    };
    static const FourCC audioTypes[] = {
        fourCC("mp4a"), fourCC("ac-3"), fourCC("ec-3"), fourCC("enca"), fourCC("drms"), fourCC("alac"),
        fourCC("samr"), fourCC("sawb"), fourCC("Opus"), fourCC("fLaC"), fourCC(".mp3"), fourCC("lpcm"),
        fourCC("sowt"), fourCC("twos"), fourCC("ac-4"),
    };
    for (FourCC t : visualTypes) {
        if (t == type) {
            *kind = Kind::Visual;
            return true;
        }
    }
    for (FourCC t : audioTypes) {
        if (t == type) {
            *kind = Kind::Audio;
            return true;
        }
    }
    if (type == fourCC("tx3g")) {
        *kind = Kind::TimedText;
        return true;
    }
    if (type == fourCC("text")) {
        *kind = Kind::QuickTimeText;
        return true;
    }
    return false;
}

// Reads the part ahead of the child boxes. The fields must be parsed first because the extension
// length depends on one of them: version 0 ends after 28 bytes, version 1 after 28 + 16 = 44 and
// version 2 after 28 + 36 = 64.
bool SampleEntryBox::parsePrefix(ByteReader &reader)
{
    if (!m_fields.parse(reader))
        return false;
    if (m_kind == Kind::Audio) {
        // QuickTime sound description versions 1 and 2 append fixed fields.
        const uint64_t soundVersion = m_fields.integer("soundVersion");
        if (soundVersion == 1)
            m_extension = reader.bytes(16);
        else if (soundVersion == 2)
            m_extension = reader.bytes(36);
    }
    return !reader.failed();
}

// Must emit exactly the bytes that prefixSize counts. For QuickTime text m_extension is the font
// name, so this one path serves both uses.
void SampleEntryBox::writePrefix(ByteWriter &writer) const
{
    m_fields.write(writer);
    writer.bytes(m_extension);
}

uint64_t SampleEntryBox::prefixSize() const
{
    return m_fields.size() + uint64_t(m_extension.size());
}

// QuickTime text bypasses the container parser, since reading the font name as box headers would
// give nonsense. An empty remainder is accepted and leaves an empty name.
bool SampleEntryBox::parsePayload(ByteReader &reader, ParseContext &context)
{
    if (m_kind == Kind::QuickTimeText) {
        if (!parsePrefix(reader))
            return false;
        // The rest is a Pascal font name, not boxes.
        m_extension = reader.rest();
        return true;
    }
    return ContainerBox::parsePayload(reader, context);
}

void SampleEntryBox::writePayload(ByteWriter &writer) const
{
    ContainerBox::writePayload(writer);
}

uint64_t SampleEntryBox::payloadSize() const
{
    return ContainerBox::payloadSize();
}

bool SampleEntryBox::getProperty(const QString &name, PropertyValue *value) const
{
    return m_fields.get(name, value);
}

bool SampleEntryBox::setProperty(const QString &name, const PropertyValue &value)
{
    return m_fields.set(name, value);
}

QStringList SampleEntryBox::propertyNames() const
{
    return m_fields.names();
}

} // namespace vl::mp4
