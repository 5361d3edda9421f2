#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include "core/controller/VLSavedListStamp.h"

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
// The list's stamp (its generation, VLSavedListStamp) is a value record of
// its own, the first after the header, under the key "stamp": a program that
// predates it takes it for a value it does not use.
//
// A record whose length, digest or payload is damaged costs that record
// alone: reading goes on at the next marker. The list written before this
// form (one CBOR map, with the digests of its elements under "checksums")
// is still read, as far as it is whole.
class VLSavedListRecords {
public:
    struct Reading {
        QCborMap state;
        // Generation 0, of no known session, for a list without one (or
        // whose stamp is damaged).
        VLSavedListStamp stamp;
        // Some of the file could not be used: bytes changed or missing.
        bool damaged = false;
        // Why, for the log; empty when the file was whole.
        QString problem;
        // How many records (entries, most of them) were lost: at least one
        // where `damaged` is set.
        qint64 lost = 0;
        // How many records the header counts; -1 without one.
        qint64 counted = -1;
    };

    static QByteArray encode(const QCborMap &state, const VLSavedListStamp &stamp = {});
    // Reads either form; never fails, answers what is whole.
    static Reading decode(const QByteArray &data);
    // How many bytes at the start of a list hold its stamp (the first
    // record after the header, with a basis of at most BasisLimit sessions).
    // Leaves in `state`'s videos only the entries that can be read whole (a
    // map naming its file, its metadata a map, its edit mark, where it has
    // one, a map of a time after 1970); answers how many it took out.
    static qint64 keepWholeEntries(QCborMap &state);
    static constexpr qint64 StampPrefixSize = 64 * 1024;
    // The stamp of the list whose first bytes are `prefix`; of no known
    // session where they do not hold it whole.
    static VLSavedListStamp stampOf(const QByteArray &prefix) { return decode(prefix).stamp; }

private:
    static bool decodeRecords(const QByteArray &data, Reading *reading);
    static Reading decodeSingleMap(const QByteArray &data);
};
