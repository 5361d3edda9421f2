#include "core/controller/VLSavedListChoice.h"

#include "core/controller/VLSavedListEdits.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QHash>

#include <algorithm>
#include <QUrl>

namespace {

// A value as it compares: a field left empty is one not set (a video
// restored writes its unset fields as empty, a video read anew as null).
QCborValue comparableValue(const QCborValue &value)
{
    if (value.isArray()) {
        QCborArray array;
        for (const QCborValue &element : value.toArray())
            array.append(comparableValue(element));
        return array;
    }
    if (!value.isMap())
        return value;
    QCborMap map;
    const QCborMap source = value.toMap();
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        const QCborValue element = comparableValue(it.value());
        if (element.isNull() || element.isUndefined() || (element.isString() && element.toString().isEmpty()))
            continue;
        map.insert(it.key(), element);
    }
    return map;
}

// An entry as it compares: the same video with the same edits, whichever
// machine saved it. Without what describes the drive it was saved on and the
// device and inode numbers of its file, which another machine sees otherwise,
// and with
// any unfinished state of its job as pending (a conversion that did not end
// comes back pending).
QCborMap comparableEntry(const QCborValue &entry)
{
    QCborMap map = entry.toMap();
    // When and by whom it was edited is not what it holds.
    map.remove(VLSavedListEdits::key());
    map.remove(QStringLiteral("volume"));
    map.remove(QStringLiteral("fileSystem"));
    QCborArray fingerprints;
    for (const QCborValue &fingerprint : map.value(QStringLiteral("sourceFingerprints")).toArray()) {
        QCborMap seen = fingerprint.toMap();
        // A share shows each machine its own device and inode numbers
        // (a FUSE mount numbers its files itself).
        seen.remove(QStringLiteral("device"));
        seen.remove(QStringLiteral("inode"));
        seen.remove(QStringLiteral("knownStates"));
        fingerprints.append(seen);
    }
    if (map.contains(QStringLiteral("sourceFingerprints")))
        map.insert(QStringLiteral("sourceFingerprints"), fingerprints);
    QCborMap job = map.value(QStringLiteral("job")).toMap();
    // VLJobStatusNew through VLJobStatusAddingToLibrary.
    if (const qint64 status = job.value(QStringLiteral("status")).toInteger(-1); status > 0 && status <= 4) {
        job.insert(QStringLiteral("status"), 0);
        map.insert(QStringLiteral("job"), job);
    }
    return comparableValue(map).toMap();
}

} // namespace

VLSavedListChoice::Outcome VLSavedListChoice::choose(const QList<Candidate> &candidates)
{
    Outcome outcome;
    // A list another (read whole) descends from is not the newest, whatever
    // its time or generation; of the others, the one saved last.
    const auto descendedFrom = [&](int index) {
        for (int other = 0; other < candidates.size(); ++other) {
            if (other != index && !candidates.at(other).damaged
                && candidates.at(other).stamp.strictlyDescendsFrom(candidates.at(index).stamp))
                return true;
        }
        return false;
    };
    const auto pick = [&](bool skipDescended) {
        for (int index = 0; index < candidates.size(); ++index) {
            if (skipDescended && descendedFrom(index))
                continue;
            if (outcome.winner < 0 || candidates.at(index).stamp.winsOver(candidates.at(outcome.winner).stamp))
                outcome.winner = index;
        }
    };
    pick(true);
    // Bases that name one another in a circle (lists put back from a
    // backup): the one saved last.
    if (outcome.winner < 0)
        pick(false);
    if (outcome.winner < 0)
        return outcome;
    const Candidate &winner = candidates.at(outcome.winner);
    for (int index = 0; index < candidates.size(); ++index) {
        const Candidate &candidate = candidates.at(index);
        if (index == outcome.winner) {
            outcome.verdicts.append(Verdict::Winner);
            continue;
        }
        if (candidate.stamp.written == winner.stamp.written && candidate.stamp.session() != winner.stamp.session()
            && !descendedFrom(index))
            outcome.tie = true;
        outcome.verdicts.append(holdsChangesLackedBy(candidate, winner) ? Verdict::Diverged : Verdict::Covered);
    }
    return outcome;
}

bool VLSavedListChoice::holdsChangesLackedBy(const Candidate &older, const Candidate &newer)
{
    if (!newer.damaged && older.stamp.isAncestorOf(newer.stamp))
        return false;
    const QCborArray kept = newer.state.value(QStringLiteral("videos")).toArray();
    QList<QCborMap> newerEntries;
    for (const QCborValue &entry : kept)
        newerEntries.append(comparableEntry(entry));
    for (const QCborValue &entry : older.state.value(QStringLiteral("videos")).toArray()) {
        if (!newerEntries.contains(comparableEntry(entry)))
            return true;
    }
    return false;
}

bool VLSavedListChoice::sameEntry(const QCborValue &a, const QCborValue &b)
{
    return comparableEntry(a) == comparableEntry(b);
}

bool VLSavedListChoice::sameVideos(const QCborMap &a, const QCborMap &b)
{
    const QString videos = QStringLiteral("videos");
    QCborMap otherKeys = a;
    QCborMap theirOtherKeys = b;
    otherKeys.remove(videos);
    theirOtherKeys.remove(videos);
    if (otherKeys != theirOtherKeys || a.value(videos).type() != b.value(videos).type())
        return false;
    if (!a.value(videos).isArray())
        return a.value(videos) == b.value(videos);
    const QCborArray first = a.value(videos).toArray();
    const QCborArray second = b.value(videos).toArray();
    if (first.size() != second.size())
        return false;
    QList<QCborMap> entries;
    for (const QCborValue &entry : second)
        entries.append(comparableEntry(entry));
    for (const QCborValue &entry : first) {
        if (!entries.removeOne(comparableEntry(entry)))
            return false;
    }
    return true;
}

VLSavedListChoice::TakenIn VLSavedListChoice::takeInAdditions(QCborMap &state, VLSavedListStamp &stamp,
                                                              const QList<Candidate> &additions)
{
    TakenIn taken;
    const VLSavedListStamp listStamp = stamp;
    QCborArray entries = state.value(QStringLiteral("videos")).toArray();
    QHash<QString, qsizetype> places;
    QHash<QString, QCborValue> base;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        places.insert(entryFile(entries.at(index)), index);
        base.insert(entryFile(entries.at(index)), entries.at(index));
    }
    // Oldest first: of two changes of a video the later is met last.
    QList<int> order;
    for (int index = 0; index < additions.size(); ++index)
        order.append(index);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return additions.at(b).stamp.winsOver(additions.at(a).stamp); });
    // Which addition's change stands for a video, and when the entry that
    // stands was last edited.
    QHash<QString, int> changedBy;
    QHash<QString, qint64> editedAt;
    for (const QCborValue &entry : std::as_const(entries))
        editedAt.insert(entryFile(entry), VLSavedListEdits::editedAt(entry, listStamp.written));
    bool changed = false;
    for (const int index : std::as_const(order)) {
        const Candidate &addition = additions.at(index);
        taken.merged.append(index);
        // Saved before the list was, by a session whose list it took in
        // (or the very save the list is).
        const bool sameSave = addition.stamp.session() == listStamp.session()
                              && addition.stamp.generation == listStamp.generation
                              && addition.stamp.written == listStamp.written;
        if (!addition.damaged && addition.stamp.isKnown() && (listStamp.strictlyDescendsFrom(addition.stamp) || sameSave))
            continue;
        const bool descends = listStamp.isAncestorOf(addition.stamp);
        // Of two lists that diverged, each video's later edit stands; one
        // whose time lies in the future is not known to be the later.
        const bool unordered = !descends && addition.stamp.writtenInFuture();
        const bool savedLater = !descends && !unordered && addition.stamp.winsOver(listStamp);
        bool conflicting = false;
        bool editedEarlier = false;
        for (const QCborValue &entry : addition.state.value(QStringLiteral("videos")).toArray()) {
            const QString file = entryFile(entry);
            const qint64 edited = VLSavedListEdits::editedAt(entry, addition.stamp.written);
            const auto place = places.constFind(file);
            if (place == places.cend()) {
                places.insert(file, entries.size());
                entries.append(entry);
                changedBy.insert(file, index);
                editedAt.insert(file, edited);
                changed = true;
                continue;
            }
            if (sameEntry(entries.at(*place), entry))
                continue;
            const auto other = changedBy.constFind(file);
            const auto before = base.constFind(file);
            const bool leftAsListed = descends && before != base.cend() && sameEntry(*before, entry);
            if (leftAsListed)
                continue;
            // Which of the entry standing and this one was edited later: a
            // time in the future orders nothing; of two edits at one time,
            // the later save's.
            // An edit dated in the future stands over none that follows.
            const qint64 standing = VLSavedListEdits::inFuture(editedAt.value(file)) ? 0 : editedAt.value(file);
            const bool editUnordered = unordered || VLSavedListEdits::inFuture(edited);
            const bool bothMarked = VLSavedListEdits::markOf(entry).isKnown()
                                    && VLSavedListEdits::markOf(entries.at(*place)).isKnown();
            if (other == changedBy.cend()) {
                // The list's own entry: taken over by a change made since
                // the list (what a session that started from it saved
                // otherwise than the list has it), or by a later edit.
                if (!descends) {
                    const bool later =
                        !editUnordered && (edited > standing || (edited == standing && savedLater));
                    if (!later) {
                        conflicting = true;
                        editedEarlier = editedEarlier || (bothMarked && !editUnordered);
                        continue;
                    }
                    // The list's edit is kept aside, unless it was this
                    // session's own (it edited again knowing it).
                    const VLSavedListEdits::Mark listed = VLSavedListEdits::markOf(entries.at(*place));
                    if (!listed.isKnown() || listed.by != addition.stamp.session())
                        taken.listKeptAside = true;
                }
            } else {
                // Another addition changed it: one that left it as the list
                // had it leaves that change; otherwise both changed it, and
                // the later edit stands (of one time, the later save's:
                // this one).
                if (editUnordered) {
                    conflicting = true;
                    continue;
                }
                if (edited < standing) {
                    conflicting = true;
                    editedEarlier = true;
                    taken.told.append(QStringLiteral("%1 was edited both in %2 (%3) and in %4 (%5); the later edit, "
                                                     "in %4, stands")
                                          .arg(file, addition.path, addition.stamp.description(),
                                               additions.at(*other).path, additions.at(*other).stamp.description()));
                    continue;
                }
                if (!taken.keptAside.contains(*other))
                    taken.keptAside.append(*other);
                taken.told.append(QStringLiteral("%1 was edited both in %2 (%3) and in %4 (%5); the later edit, in %4, "
                                                 "stands")
                                      .arg(file, additions.at(*other).path, additions.at(*other).stamp.description(),
                                           addition.path, addition.stamp.description()));
            }
            entries[*place] = entry;
            changedBy.insert(file, index);
            editedAt.insert(file, edited);
            changed = true;
        }
        if (conflicting && !taken.keptAside.contains(index)) {
            taken.keptAside.append(index);
            if (unordered) {
                taken.told.append(QStringLiteral("%1 (%2) says it was saved later than this computer's clock allows "
                                                 "(by more than %3 minutes): whether its changes are newer than the "
                                                 "list's cannot be told, and the list's stand")
                                      .arg(addition.path, addition.stamp.description())
                                      .arg(VLSavedListStamp::ClockAllowance / 60000));
                continue;
            }
            if (editedEarlier) {
                taken.told.append(QStringLiteral("%1 (%2) holds edits of videos that were edited again later; the "
                                                 "later edits stand")
                                      .arg(addition.path, addition.stamp.description()));
                continue;
            }
            taken.told.append(QStringLiteral("%1 (%2) holds videos changed otherwise than in the list saved after it "
                                             "started; the list's stand")
                                  .arg(addition.path, addition.stamp.description()));
        }
    }
    for (const int index : std::as_const(taken.merged)) {
        if (!taken.keptAside.contains(index))
            stamp.takeInBasisOf(additions.at(index).stamp);
    }
    if (changed)
        state.insert(QStringLiteral("videos"), entries);
    return taken;
}

VLSavedListChoice::LaterEdits VLSavedListChoice::takeLaterEdits(QCborMap &state, const VLSavedListStamp &stamp,
                                                                const Candidate &other, bool listMissing)
{
    LaterEdits edits;
    QCborArray entries = state.value(QStringLiteral("videos")).toArray();
    QHash<QString, qsizetype> places;
    for (qsizetype index = 0; index < entries.size(); ++index)
        places.insert(entryFile(entries.at(index)), index);
    // A list saved later than this machine's clock allows orders nothing.
    const bool unordered = other.stamp.writtenInFuture();
    bool changed = false;
    for (const QCborValue &entry : other.state.value(QStringLiteral("videos")).toArray()) {
        const QString file = entryFile(entry);
        const auto place = places.constFind(file);
        if (place == places.cend()) {
            if (listMissing && !file.isEmpty()) {
                places.insert(file, entries.size());
                entries.append(entry);
                edits.added.append(file);
                changed = true;
            }
            continue;
        }
        if (sameEntry(entries.at(*place), entry))
            continue;
        // An entry without a mark is not known to be edited later than
        // anything of the list saved after it.
        const VLSavedListEdits::Mark mark = VLSavedListEdits::markOf(entry);
        const qint64 standing = VLSavedListEdits::editedAt(entries.at(*place), stamp.written);
        if (unordered || !mark.isKnown() || VLSavedListEdits::inFuture(mark.at) || mark.at <= standing) {
            edits.keptOver.append(file);
            continue;
        }
        const VLSavedListEdits::Mark replaced = VLSavedListEdits::markOf(entries.at(*place));
        if (!replaced.isKnown() || replaced.by != other.stamp.session())
            edits.replaced.append(entries.at(*place).toMap());
        entries[*place] = entry;
        edits.taken.append(file);
        changed = true;
    }
    if (changed)
        state.insert(QStringLiteral("videos"), entries);
    return edits;
}

QString VLSavedListChoice::entryFile(const QCborValue &entry)
{
    const QUrl url = VLArchive::fromMap(entry.toMap()).urlValue(QStringLiteral("fileURL"));
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QCborMap VLSavedListChoice::withMissingVideos(const QCborMap &newer, const QCborMap &older, bool *conflicts)
{
    *conflicts = false;
    QCborArray entries = newer.value(QStringLiteral("videos")).toArray();
    QHash<QString, QCborMap> listed;
    for (const QCborValue &entry : std::as_const(entries))
        listed.insert(entryFile(entry), comparableEntry(entry));
    for (const QCborValue &entry : older.value(QStringLiteral("videos")).toArray()) {
        const QString file = entryFile(entry);
        if (const auto place = listed.constFind(file); place != listed.cend()) {
            *conflicts = *conflicts || *place != comparableEntry(entry);
            continue;
        }
        listed.insert(file, comparableEntry(entry));
        entries.append(entry);
    }
    QCborMap state = newer;
    state.insert(QStringLiteral("videos"), entries);
    return state;
}
