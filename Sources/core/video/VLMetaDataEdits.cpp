/*
 * Works out which archived tags a user changed and lays those changes over a newly read record.
 * between() produces the edits map and appliedTo() consumes it, so both must agree on its form:
 * ordinary keys carry their new value, the tagsDict key carries just the extra keys that were set
 * or changed, and a separate list names the extra keys that were removed. Keys starting with "$"
 * stay out of both directions. The work is done on copies of the archived maps, so neither input
 * record is altered.
 */
#include "core/video/VLMetaDataEdits.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QStringList>

#include <iterator>

namespace {

const QString kTagsKey = QStringLiteral("tagsDict");

bool isArchiveHeader(const QString &key)
{
    return key.startsWith(QLatin1Char('$'));
}

} // namespace

QCborMap VLMetaDataEdits::between(const VLMetaData &working, const VLMetaData &read)
{
    return between(working.archive().map(), read.archive().map());
}

QCborMap VLMetaDataEdits::between(const QCborMap &working, const QCborMap &read)
{
    QCborMap edits;
    // Both records are archived with their keys in one order: the read one's
    // entry at the same place is the one looked for, without a search.
    auto readEntry = read.constBegin();
    for (auto entry = working.constBegin(); entry != working.constEnd(); ++entry) {
        const bool inStep = readEntry != read.constEnd() && readEntry.key() == entry.key();
        // Falls back to a search when the two records drift apart, then carries on from the place
        // found. With A, C, D in the working record and A, B, C, D in the read one, C is searched
        // for and D is in step again.
        const auto readValue = inStep ? readEntry : read.constFind(entry.key());
        if (readValue != read.constEnd())
            readEntry = std::next(readValue);
        const QString key = entry.key().toString();
        // The extra keys are left to the loop below. Inserted whole here, the dictionary would
        // count as edited when one of its entries differs.
        if (isArchiveHeader(key) || key == kTagsKey)
            continue;
        if (readValue == read.constEnd() || readValue.value() != entry.value())
            edits.insert(entry.key(), entry.value());
    }
    // The extra keys one by one: one the user set, changed or removed.
    const QCborMap workingTags = working.value(kTagsKey).toMap();
    const QCborMap readTags = read.value(kTagsKey).toMap();
    QCborMap tags;
    for (auto entry = workingTags.constBegin(); entry != workingTags.constEnd(); ++entry) {
        if (!readTags.contains(entry.key()) || readTags.value(entry.key()) != entry.value())
            tags.insert(entry.key(), entry.value());
    }
    // A map of new values cannot express that a key is gone, so removals travel as a list of their
    // own.
    QCborArray removed;
    for (auto entry = readTags.constBegin(); entry != readTags.constEnd(); ++entry) {
        if (!workingTags.contains(entry.key()))
            removed.append(entry.key());
    }
    if (!tags.isEmpty())
        edits.insert(kTagsKey, tags);
    if (!removed.isEmpty())
        edits.insert(QString::fromLatin1(RemovedTagsKey), removed);
    return edits;
}

std::shared_ptr<VLMetaData> VLMetaDataEdits::appliedTo(const QCborMap &edits, const VLMetaData &read)
{
    QCborMap merged = read.archive().map();
    // Starts from the extra keys just read, so those the edits do not mention keep the file's
    // values.
    QCborMap tags = merged.value(kTagsKey).toMap();
    for (auto entry = edits.constBegin(); entry != edits.constEnd(); ++entry) {
        const QString key = entry.key().toString();
        if (key == kTagsKey) {
            const QCborMap edited = entry.value().toMap();
            for (auto tag = edited.constBegin(); tag != edited.constEnd(); ++tag)
                tags.insert(tag.key(), tag.value());
        } else if (key == QLatin1String(RemovedTagsKey)) {
            // The order of the two cases does not matter for edits made by between(): a removed
            // key is one the working tags lack, so it is never also among the changed ones.
            for (const QCborValue &removed : entry.value().toArray())
                tags.remove(removed);
        } else if (!isArchiveHeader(key)) {
            merged.insert(entry.key(), entry.value());
        }
    }
    merged.insert(kTagsKey, tags);
    std::shared_ptr<VLMetaData> record = VLMetaData::fromArchive(VLArchive::fromMap(merged));
    // If the merged map gives no record, the edits are dropped and the caller gets the tags as
    // read.
    return record ? record : read.copy();
}

QStringList VLMetaDataEdits::keys(const QCborMap &edits)
{
    QStringList names;
    for (auto entry = edits.constBegin(); entry != edits.constEnd(); ++entry) {
        const QString key = entry.key().toString();
        if (key == kTagsKey) {
            const QCborMap tags = entry.value().toMap();
            for (auto tag = tags.constBegin(); tag != tags.constEnd(); ++tag)
                names.append(tag.key().toString());
        } else if (key == QLatin1String(RemovedTagsKey)) {
            for (const QCborValue &removed : entry.value().toArray())
                names.append(removed.toString());
        } else {
            names.append(key);
        }
    }
    return names;
}
