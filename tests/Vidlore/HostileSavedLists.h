#pragma once

// Saved lists that cannot be read whole, made from a real one: what another
// program, a damaged share or a hostile user may leave where a list is read.

#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListRecords.h"

#include <QCborArray>
#include <QCborMap>
#include <QCryptographicHash>
#include <QList>
#include <QUrl>
#include <QtEndian>

struct HostileSavedList {
    const char *what;
    QByteArray bytes;
};

// One record of the list's form around `payload` (CBOR), its digest right.
inline QByteArray hostileSavedListRecord(const QByteArray &payload)
{
    QByteArray record = QByteArrayLiteral("\xd3\x1b\xf7VLrec");
    char length[4];
    qToBigEndian(quint32(payload.size()), length);
    record.append(length, 4);
    record.append(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    return record + payload;
}

// From `real`, a list of whole entries (each naming its file by a tagged
// URL) as the program writes it, and `whole`, an entry of a video it does
// not hold: lists each of which holds damage, and `whole` where it says so.
inline QList<HostileSavedList> hostileSavedLists(const QByteArray &real, const QCborMap &whole)
{
    const VLSavedListRecords::Reading reading = VLSavedListRecords::decode(real);
    QList<HostileSavedList> lists;

    const auto withEdited = [&](const QCborValue &edited) {
        QCborMap entry = whole;
        entry.insert(QStringLiteral("fileURL"), QCborValue(QUrl(QStringLiteral("file:///nowhere/damaged.mkv"))));
        entry.insert(VLSavedListEdits::key(), edited);
        return entry;
    };
    QCborMap notAMap = whole;
    notAMap.insert(QStringLiteral("fileURL"), QCborValue(QUrl(QStringLiteral("file:///nowhere/metadata.mkv"))));
    notAMap.insert(QStringLiteral("metaData"), QStringLiteral("not a map"));
    QCborMap types = reading.state;
    types.insert(QStringLiteral("videos"),
                 QCborArray{42, QStringLiteral("a string"), QCborArray{1, 2}, QCborMap{{QStringLiteral("fileURL"), 7}},
                            notAMap, withEdited(QStringLiteral("yes")),
                            withEdited(QCborMap{{QStringLiteral("at"), -5}, {QStringLiteral("by"), 3}}),
                            withEdited(QCborMap{{QStringLiteral("at"), QStringLiteral("soon")}}), whole});
    lists.append({"entries of wrong types, a mark that is not a map, a negative time",
                  VLSavedListRecords::encode(types, reading.stamp)});

    // An entry nested deeper than any reader goes, its digest right.
    QCborMap one = reading.state;
    one.insert(QStringLiteral("videos"), QCborArray{whole});
    QByteArray deep = VLSavedListRecords::encode(one, reading.stamp);
    QByteArray nested = QByteArrayLiteral("\x83\x02\x66videos") + QByteArray(100000, '\x81') + QByteArrayLiteral("\x00");
    deep.append(hostileSavedListRecord(nested));
    lists.append({"an entry nested 100000 deep", deep});

    // The last record claims more bytes than the file holds.
    QByteArray lying = VLSavedListRecords::encode(one, reading.stamp);
    lying.append(hostileSavedListRecord(QByteArrayLiteral("\x83\x02\x66videos\xf6")));
    const qsizetype last = lying.lastIndexOf(QByteArrayLiteral("\xd3\x1b\xf7VLrec"));
    qToBigEndian(quint32(0xffffffff), lying.data() + last + 8);
    lists.append({"a record whose length lies", lying});

    lists.append({"a list cut short", real.left(real.size() * 2 / 3)});

    // The real list rewritten by a tool that drops CBOR's tags: each file's
    // URL a bare string.
    QCborArray untagged;
    for (const QCborValue &entry : reading.state.value(QStringLiteral("videos")).toArray()) {
        QCborMap map = entry.toMap();
        map.insert(QStringLiteral("fileURL"), map.value(QStringLiteral("fileURL")).toUrl().toString());
        untagged.append(map);
    }
    QCborMap bare = reading.state;
    bare.insert(QStringLiteral("videos"), untagged);
    lists.append({"a real list without its tags", VLSavedListRecords::encode(bare, reading.stamp)});
    return lists;
}
