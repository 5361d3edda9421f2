/*
 * Collects track header fields, sample entry types and track references from a parsed MP4 file
 * into a map keyed by track ID, the key by which references name their targets too.
 */
#include "VLMP4TrackHeaderReader.h"

#include <VLMedia/mp4/File.h>

#include <cmath>

QMap<int, VLMP4TrackHeaderReader::TrackHeader> VLMP4TrackHeaderReader::read(const vl::mp4::File &file)
{
    QMap<int, TrackHeader> headers;
    const uint32_t count = file.trackCount();
    for (uint32_t index = 0; index < count; ++index) {
        const vl::mp4::TrackId id = file.findTrackId(uint16_t(index));
        if (id == vl::mp4::invalidTrackId)
            continue;
        // Starts from the defaults for each track; a property that cannot be read leaves its field
        // at them.
        TrackHeader header;
        int64_t value = 0;
        if (file.getTrackIntegerProperty(id, QStringLiteral("tkhd.flags"), &value))
            header.flags = uint32_t(value);
        if (file.getTrackIntegerProperty(id, QStringLiteral("tkhd.layer"), &value))
            header.layer = int16_t(value);
        if (file.getTrackIntegerProperty(id, QStringLiteral("tkhd.alternate_group"), &value))
            header.alternateGroup = int16_t(value);
        double volume = 0;
        // Back to the 8.8 fixed point of the file: 1.0 becomes 256, 0.5 becomes 128.
        if (file.getTrackFloatProperty(id, QStringLiteral("tkhd.volume"), &volume))
            header.volume = int16_t(std::lround(volume * 256.0));
        const QByteArray entryType = file.trackMediaDataName(id);
        if (entryType.size() == 4) {
            // First character in the highest byte: "avc1" becomes 0x61766331. Going through
            // uint8_t keeps characters above 0x7F from sign-extending over the others.
            header.sampleEntryType = (uint32_t(uint8_t(entryType[0])) << 24) | (uint32_t(uint8_t(entryType[1])) << 16)
                                     | (uint32_t(uint8_t(entryType[2])) << 8) | uint8_t(entryType[3]);
        }
        for (const char *type : {"chap", "fall", "folw", "forc"}) {
            QList<int> ids;
            for (vl::mp4::TrackId target : file.trackReferences(id, QByteArray(type)))
                ids.append(int(target));
            // A type without targets gets no entry, so a present key means at least one ID.
            if (!ids.isEmpty())
                header.references.insert(QString::fromLatin1(type), ids);
        }
        headers.insert(int(id), header);
    }
    return headers;
}
