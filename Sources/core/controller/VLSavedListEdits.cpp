/*
 * Stamps each video entry of a saved list with the time and session of its last edit, and turns
 * videos that vanish between saves into dated removals. Static helpers read and write these marks
 * in the CBOR and order a removal against an edit; the members hold what the last save or read
 * looked like. `remember` sets that memory, and each `marked` call compares the new state with it
 * and then replaces it. `adopt`, `adoptRemovals` and `restored` adjust the memory between saves,
 * so that changes which are not this session's edits don't get a fresh mark from the next one.
 */
#include "core/controller/VLSavedListEdits.h"

#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListStamp.h"

#include <QCborArray>
#include <QDateTime>
#include <QSet>
#include <QStringList>

// An entry that is no map, or has no mark, reads as empty maps and so gives time 0. A time of zero
// or less makes the whole mark unknown, its session included.
VLSavedListEdits::Mark VLSavedListEdits::markOf(const QCborValue &entry)
{
    const QCborMap mark = entry.toMap().value(key()).toMap();
    const qint64 at = mark.value(QStringLiteral("at")).toInteger(0);
    if (at <= 0)
        return {};
    return {at, mark.value(QStringLiteral("by")).toString()};
}

qint64 VLSavedListEdits::editedAt(const QCborValue &entry, qint64 saved)
{
    const Mark mark = markOf(entry);
    return mark.isKnown() ? mark.at : saved;
}

VLSavedListEdits::Removals VLSavedListEdits::removalsOf(const QCborMap &state)
{
    Removals removals;
    for (const QCborValue &value : state.value(removedKey()).toArray()) {
        const QCborMap removal = value.toMap();
        const QString file = removal.value(QStringLiteral("file")).toString();
        const qint64 at = removal.value(QStringLiteral("at")).toInteger(0);
        // A removal without a file or a positive time could be matched to no video or ordered
        // against no edit.
        if (file.isEmpty() || at <= 0)
            continue;
        // Of two removals of one video, the later.
        if (const auto known = removals.constFind(file); known != removals.cend() && known->at >= at)
            continue;
        removals.insert(file, {at, removal.value(QStringLiteral("by")).toString()});
    }
    return removals;
}

void VLSavedListEdits::setRemovals(QCborMap &state, const Removals &removals)
{
    QSet<QString> listed;
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        listed.insert(VLSavedListChoice::entryFile(entry));
    // Marks are in the state folder's clock, so the cutoff is too: this machine's time plus the
    // offset, less 30 days.
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() + VLSavedListStamp::folderClockOffset() - RemovalLifetime;
    QStringList files;
    for (auto it = removals.cbegin(); it != removals.cend(); ++it) {
        if (it->at >= oldest && !listed.contains(it.key()))
            files.append(it.key());
    }
    // In one order, so that lists of the same removals are the same bytes.
    files.sort();
    QCborArray array;
    for (const QString &file : std::as_const(files)) {
        const Mark mark = removals.value(file);
        array.append(QCborMap{{QStringLiteral("file"), file},
                              {QStringLiteral("at"), mark.at},
                              {QStringLiteral("by"), mark.by}});
    }
    if (array.isEmpty())
        state.remove(removedKey());
    else
        state.insert(removedKey(), array);
}

// A time in the future is ruled out first, or a clock set ahead would win each comparison. The
// allowance is exclusive: a removal at 10000 against an edit at 8000 is unordered, at 10001 it is
// the later one.
VLSavedListEdits::Order VLSavedListEdits::orderOf(qint64 removedAt, qint64 editedAt)
{
    if (inFuture(removedAt) || inFuture(editedAt))
        return Order::Unordered;
    if (removedAt > editedAt + OrderAllowance)
        return Order::RemovalLater;
    if (editedAt > removedAt + OrderAllowance)
        return Order::EditLater;
    return Order::Unordered;
}

QString VLSavedListEdits::whereAndWhen(const Mark &mark)
{
    const QString when = QDateTime::fromMSecsSinceEpoch(mark.at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The machine is what stands before the first slash of the session; a mark without a session
    // gives an empty one, and only the time is told.
    const QString machine = mark.by.section(QLatin1Char('/'), 0, 0);
    if (machine.isEmpty())
        return QStringLiteral("at %1").arg(when);
    if (machine == VLSavedListStamp::ofThisProcess().machine)
        return QStringLiteral("on this computer at %1").arg(when);
    // Both arguments go in at once, so a percent sign within the machine's name is not taken for a
    // placeholder.
    return QStringLiteral("on another computer (machine %1) at %2").arg(machine, when);
}

bool VLSavedListEdits::inFuture(qint64 at)
{
    return at > QDateTime::currentMSecsSinceEpoch() + VLSavedListStamp::folderClockOffset()
                    + VLSavedListStamp::ClockAllowance;
}

bool VLSavedListEdits::sameEdits(const QCborValue &before, const QCborValue &after)
{
    QCborMap first = before.toMap();
    QCborMap second = after.toMap();
    first.remove(QStringLiteral("job"));
    second.remove(QStringLiteral("job"));
    return VLSavedListChoice::sameEntry(first, second);
}

// Forgetting what was given makes the next save compare each entry field by field, since nothing
// has been encoded from this list yet.
void VLSavedListEdits::remember(const QCborMap &state)
{
    m_entries.clear();
    m_given.clear();
    m_removed = removalsOf(state);
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        m_entries.insert(VLSavedListChoice::entryFile(entry), entry.toMap());
}

QCborMap VLSavedListEdits::marked(const QCborMap &state)
{
    QHash<QString, QCborMap> seen;
    QHash<QString, QCborMap> given;
    Removals removals;
    const QCborMap marked = markedAsRemembered(state, &seen, &given, &removals);
    // Without a videos array nothing was gathered: taking over the empty results would forget each
    // entry and removal, and the next save would mark every video as new.
    if (state.value(QStringLiteral("videos")).isArray()) {
        m_entries = seen;
        m_given = given;
        m_removed = removals;
    }
    return marked;
}

QCborMap VLSavedListEdits::markedNow(const QCborMap &state) const
{
    QHash<QString, QCborMap> seen;
    QHash<QString, QCborMap> given;
    Removals removals;
    return markedAsRemembered(state, &seen, &given, &removals);
}

void VLSavedListEdits::adopt(const QList<QCborMap> &entries)
{
    for (const QCborMap &entry : entries) {
        if (const QString file = VLSavedListChoice::entryFile(entry); !file.isEmpty()) {
            m_entries.insert(file, entry);
            // Were the old given entry left, a save still passing it would match the shortcut in
            // `markedAsRemembered` and write the adopted entry in its place.
            m_given.remove(file);
        }
    }
}

void VLSavedListEdits::adoptRemovals(const Removals &removals)
{
    for (auto it = removals.cbegin(); it != removals.cend(); ++it) {
        // A video still remembered but no longer listed would be taken by the next save for a
        // removal made now by this session.
        m_entries.remove(it.key());
        m_given.remove(it.key());
        if (const auto known = m_removed.constFind(it.key()); known == m_removed.cend() || known->at < it->at)
            m_removed.insert(it.key(), *it);
    }
}

void VLSavedListEdits::restored(const QCborMap &saved, const QCborMap &restored)
{
    const QString file = VLSavedListChoice::entryFile(saved);
    const auto before = m_entries.find(file);
    // Only the entry remembered as it was saved: one edited meanwhile is
    // marked by its edit.
    if (file.isEmpty() || before == m_entries.end() || !VLSavedListChoice::sameEntry(*before, saved)
        || VLSavedListChoice::entryFile(restored) != file)
        return;
    QCborMap entry = restored;
    // The mark comes from the remembered entry alone; where that has none, the entry stays without
    // one.
    entry.remove(key());
    if (const Mark mark = markOf(*before); mark.isKnown())
        entry.insert(key(), QCborMap{{QStringLiteral("at"), mark.at}, {QStringLiteral("by"), mark.by}});
    *before = entry;
    m_given.remove(file);
}

// Works on the memory without changing it, which lets `marked` and `markedNow` share it: the
// results go to the out parameters, and the caller decides whether to keep them.
QCborMap VLSavedListEdits::markedAsRemembered(const QCborMap &state, QHash<QString, QCborMap> *seen,
                                              QHash<QString, QCborMap> *given, Removals *removals) const
{
    const QString videos = QStringLiteral("videos");
    if (!state.value(videos).isArray())
        return state;
    QCborArray entries;
    Mark now;
    for (const QCborValue &value : state.value(videos).toArray()) {
        QCborMap entry = value.toMap();
        const QString file = VLSavedListChoice::entryFile(entry);
        const auto before = m_entries.constFind(file);
        const auto lastGiven = m_given.constFind(file);
        if (before != m_entries.cend() && lastGiven != m_given.cend() && *lastGiven == entry) {
            // Given exactly as at the last save (most entries of a save
            // are): marked as it was then, without comparing it field by field.
            given->insert(file, entry);
            seen->insert(file, *before);
            entries.append(*before);
            continue;
        }
        if (!file.isEmpty())
            given->insert(file, entry);
        if (before != m_entries.cend() && sameEdits(*before, entry)) {
            // As it was, or its conversion moved on: its mark stays (or its
            // lack of one, of a list an older version wrote).
            entry.remove(key());
            if (const Mark mark = markOf(*before); mark.isKnown())
                entry.insert(key(), QCborMap{{QStringLiteral("at"), mark.at}, {QStringLiteral("by"), mark.by}});
        } else if (!markOf(entry).isKnown()) {
            // Made at the first change and reused, so that all edits and removals of one save
            // carry the same time. An entry that differs but brings its own mark keeps that one.
            if (!now.isKnown())
                now = {VLSavedListStamp::writtenAfter(0), VLSavedListStamp::ofThisProcess().session()};
            entry.insert(key(), QCborMap{{QStringLiteral("at"), now.at}, {QStringLiteral("by"), now.by}});
        }
        // An entry without a file is still saved, but can't be remembered, as the file is the key.
        if (!file.isEmpty())
            seen->insert(file, entry);
        entries.append(entry);
    }
    // A video remembered and no longer listed was removed now, by this
    // session (a video never remembered, one this session never saw, is
    // not removed by leaving it out).
    *removals = m_removed;
    // A listed video ends its removal, whether its entry is new or unchanged.
    for (auto it = seen->cbegin(); it != seen->cend(); ++it)
        removals->remove(it.key());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().isEmpty() || seen->contains(it.key()))
            continue;
        if (!now.isKnown())
            now = {VLSavedListStamp::writtenAfter(0), VLSavedListStamp::ofThisProcess().session()};
        // Replaces an earlier removal of the same file, so the latest one counts.
        removals->insert(it.key(), now);
    }
    QCborMap marked = state;
    marked.insert(videos, entries);
    // Drops expired removals from the written list only; `removals` still holds them, and each
    // later save filters them again.
    setRemovals(marked, *removals);
    return marked;
}
