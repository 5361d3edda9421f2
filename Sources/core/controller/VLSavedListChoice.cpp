#include "core/controller/VLSavedListChoice.h"

#include "core/controller/VLSavedListEdits.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QHash>
#include <QSet>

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

// The entries but those at `dropped`.
QCborArray withoutEntries(const QCborArray &entries, const QSet<qsizetype> &dropped)
{
    QCborArray kept;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (!dropped.contains(index))
            kept.append(entries.at(index));
    }
    return kept;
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
    // A removal of a video newer lists, not known to be followed by its edit.
    const VLSavedListEdits::Removals removals = VLSavedListEdits::removalsOf(older.state);
    if (!removals.isEmpty()) {
        for (const QCborValue &entry : kept) {
            const auto removal = removals.constFind(entryFile(entry));
            if (removal != removals.cend()
                && VLSavedListEdits::orderOf(removal->at, VLSavedListEdits::editedAt(entry, newer.stamp.written))
                       != VLSavedListEdits::Order::EditLater)
                return true;
        }
    }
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
    // The removals standing: the list's, and those of the additions taken
    // so far.
    VLSavedListEdits::Removals removals = VLSavedListEdits::removalsOf(state);
    QHash<QString, int> removedBy;
    QSet<qsizetype> dropped;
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
            if (const auto removal = removals.constFind(file); place == places.cend() && removal != removals.cend()) {
                // Removed: listed again only by an edit known to be later.
                const VLSavedListEdits::Mark mark = VLSavedListEdits::markOf(entry);
                const VLSavedListEdits::Order sequence =
                    unordered || !mark.isKnown() ? VLSavedListEdits::Order::Unordered
                                                 : VLSavedListEdits::orderOf(removal->at, mark.at);
                const QString where = removedBy.contains(file) ? additions.at(removedBy.value(file)).path
                                                               : QStringLiteral("the list");
                if (sequence != VLSavedListEdits::Order::EditLater) {
                    conflicting = true;
                    taken.told.append(QStringLiteral("%1 was removed %2 (%3) %4 it was edited in %5: it stays removed")
                                          .arg(file, VLSavedListEdits::whereAndWhen(*removal), where,
                                               sequence == VLSavedListEdits::Order::RemovalLater
                                                   ? QStringLiteral("later than")
                                                   : QStringLiteral("at about the time (which was later cannot be "
                                                                    "told)"),
                                               addition.path));
                    continue;
                }
                taken.told.append(QStringLiteral("%1, removed %2 (%3), was edited later %4 in %5: it is listed again")
                                      .arg(file, VLSavedListEdits::whereAndWhen(*removal), where,
                                           VLSavedListEdits::whereAndWhen(mark), addition.path));
                removals.remove(file);
                removedBy.remove(file);
            }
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
        // Its removals against the entries standing now.
        const VLSavedListEdits::Removals removed = VLSavedListEdits::removalsOf(addition.state);
        for (auto removal = removed.cbegin(); removal != removed.cend(); ++removal) {
            const QString &file = removal.key();
            const auto place = places.constFind(file);
            if (place == places.cend()) {
                if (VLSavedListEdits::inFuture(removal->at))
                    continue;
                if (const auto known = removals.constFind(file); known == removals.cend() || known->at < removal->at) {
                    removals.insert(file, *removal);
                    removedBy.insert(file, index);
                }
                continue;
            }
            const qint64 standing = editedAt.value(file);
            const VLSavedListEdits::Order sequence =
                unordered ? VLSavedListEdits::Order::Unordered : VLSavedListEdits::orderOf(removal->at, standing);
            const auto other = changedBy.constFind(file);
            const QString editedIn = other == changedBy.cend() ? QStringLiteral("the list") : additions.at(*other).path;
            if (sequence == VLSavedListEdits::Order::EditLater) {
                taken.told.append(QStringLiteral("%1, removed %2 (%3), was edited later in %4: it stays listed")
                                      .arg(file, VLSavedListEdits::whereAndWhen(*removal), addition.path, editedIn));
                continue;
            }
            if (sequence == VLSavedListEdits::Order::Unordered) {
                conflicting = true;
                taken.told.append(QStringLiteral("%1 was removed %2 (%3) at about the time it was edited in %4 (which "
                                                 "was later cannot be told): it stays listed")
                                      .arg(file, VLSavedListEdits::whereAndWhen(*removal), addition.path, editedIn));
                continue;
            }
            // The entry that gives way is kept as an edit's is: the list as
            // it was, or the addition that edited it.
            TakenIn::Removed gone{file, *removal, index, other == changedBy.cend() ? -1 : *other, false};
            if (other == changedBy.cend()) {
                const VLSavedListEdits::Mark listed = VLSavedListEdits::markOf(entries.at(*place));
                gone.kept = !descends && (!listed.isKnown() || listed.by != addition.stamp.session());
                taken.listKeptAside = taken.listKeptAside || gone.kept;
            } else if (*other != index) {
                gone.kept = true;
                if (!taken.keptAside.contains(*other))
                    taken.keptAside.append(*other);
            }
            taken.removed.append(gone);
            dropped.insert(*place);
            places.remove(file);
            changedBy.remove(file);
            editedAt.remove(file);
            removals.insert(file, *removal);
            removedBy.insert(file, index);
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
        state.insert(QStringLiteral("videos"), withoutEntries(entries, dropped));
    VLSavedListEdits::setRemovals(state, removals);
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
    const VLSavedListEdits::Removals ours = VLSavedListEdits::removalsOf(state);
    const VLSavedListEdits::Removals theirs = VLSavedListEdits::removalsOf(other.state);
    const auto order = [&](qint64 removedAt, qint64 editedAt) {
        return unordered ? VLSavedListEdits::Order::Unordered : VLSavedListEdits::orderOf(removedAt, editedAt);
    };
    bool changed = false;
    for (const QCborValue &entry : other.state.value(QStringLiteral("videos")).toArray()) {
        const QString file = entryFile(entry);
        const auto place = places.constFind(file);
        if (const auto removal = ours.constFind(file); place == places.cend() && removal != ours.cend()) {
            // Removed here: listed again only by an edit known to be later.
            const VLSavedListEdits::Mark mark = VLSavedListEdits::markOf(entry);
            if (mark.isKnown() && order(removal->at, mark.at) == VLSavedListEdits::Order::EditLater) {
                places.insert(file, entries.size());
                entries.append(entry);
                edits.added.append(file);
                edits.told.append(QStringLiteral("%1, removed %2, was edited later %3 in %4: it is listed again")
                                      .arg(file, VLSavedListEdits::whereAndWhen(*removal),
                                           VLSavedListEdits::whereAndWhen(mark), other.path));
                changed = true;
                continue;
            }
            edits.keptOver.append(file);
            edits.told.append(
                mark.isKnown() && order(removal->at, mark.at) == VLSavedListEdits::Order::RemovalLater
                    ? QStringLiteral("%1 was removed %2, later than it was edited in %3: it stays removed")
                          .arg(file, VLSavedListEdits::whereAndWhen(*removal), other.path)
                    : QStringLiteral("%1 was removed %2, and whether %3 edited it later cannot be told (the times lie "
                                     "within %4 s of each other, or are not known): it stays removed")
                          .arg(file, VLSavedListEdits::whereAndWhen(*removal), other.path)
                          .arg(VLSavedListEdits::OrderAllowance / 1000));
            continue;
        }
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
    // The other list's removals against the entries standing now.
    QSet<qsizetype> dropped;
    VLSavedListEdits::Removals carried = ours;
    for (auto removal = theirs.cbegin(); removal != theirs.cend(); ++removal) {
        const QString &file = removal.key();
        const auto place = places.constFind(file);
        if (place == places.cend()) {
            // One dated in the future is not carried: it would stand over
            // every edit to come.
            if (VLSavedListEdits::inFuture(removal->at))
                continue;
            if (const auto known = carried.constFind(file); known == carried.cend() || known->at < removal->at)
                carried.insert(file, *removal);
            continue;
        }
        const QCborValue standing = entries.at(*place);
        const qint64 edited = VLSavedListEdits::editedAt(standing, stamp.written);
        switch (order(removal->at, edited)) {
        case VLSavedListEdits::Order::RemovalLater: {
            const VLSavedListEdits::Mark replaced = VLSavedListEdits::markOf(standing);
            if (!replaced.isKnown() || replaced.by != other.stamp.session())
                edits.replaced.append(standing.toMap());
            // Told by the caller, with where the entry is kept.
            edits.removed.insert(file, *removal);
            carried.insert(file, *removal);
            dropped.insert(*place);
            places.remove(file);
            changed = true;
            break;
        }
        case VLSavedListEdits::Order::EditLater:
            edits.told.append(QStringLiteral("%1, removed %2 (%3), was edited later %4: it stays listed")
                                  .arg(file, VLSavedListEdits::whereAndWhen(*removal), other.path,
                                       VLSavedListEdits::whereAndWhen({edited, VLSavedListEdits::markOf(standing).by})));
            break;
        case VLSavedListEdits::Order::Unordered:
            edits.keptOver.append(file);
            edits.told.append(QStringLiteral("%1 was removed %2 (%3), and whether it was edited later cannot be told "
                                             "(the times lie within %4 s of each other, or are not known): it stays "
                                             "listed")
                                  .arg(file, VLSavedListEdits::whereAndWhen(*removal), other.path)
                                  .arg(VLSavedListEdits::OrderAllowance / 1000));
            break;
        }
    }
    if (changed)
        state.insert(QStringLiteral("videos"), withoutEntries(entries, dropped));
    VLSavedListEdits::setRemovals(state, carried);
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
    // A video newer removed was not missing from it.
    const VLSavedListEdits::Removals removals = VLSavedListEdits::removalsOf(newer);
    for (const QCborValue &entry : older.value(QStringLiteral("videos")).toArray()) {
        const QString file = entryFile(entry);
        if (const auto removal = removals.constFind(file); removal != removals.cend()) {
            const VLSavedListEdits::Mark mark = VLSavedListEdits::markOf(entry);
            if (!mark.isKnown()
                || VLSavedListEdits::orderOf(removal->at, mark.at) != VLSavedListEdits::Order::EditLater) {
                *conflicts = true;
                continue;
            }
        }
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
