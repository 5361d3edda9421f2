#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>

// The bytes of the saved list. The state map is written as a run of
// records, one per element of each array (one per video) and one per other
// value, after a header record that counts them:
//
//   file   := "\x89VLVLIST" record*
//   record := marker (8 bytes) | length (32-bit big endian) | SHA-256 of the
//             payload | payload (CBOR: [0, version, count] for the header,
//             [1, key, value] for a whole value, [2, key, element] for the
//             next element of an array)
//
// A record whose length, digest or payload is damaged costs that record
// alone: reading goes on at the next marker. The list written before this
// form (one CBOR map, with the digests of its elements under "checksums")
// is still read, as far as it is whole.
class VLSavedListRecords {
public:
    struct Reading {
        QCborMap state;
        // Some of the file could not be used: bytes changed or missing.
        bool damaged = false;
        // Why, for the log; empty when the file was whole.
        QString problem;
    };

    static QByteArray encode(const QCborMap &state);
    // Reads either form; never fails, answers what is whole.
    static Reading decode(const QByteArray &data);

private:
    static bool decodeRecords(const QByteArray &data, Reading *reading);
    static Reading decodeSingleMap(const QByteArray &data);
};
