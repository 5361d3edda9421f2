#include "core/controller/VLSavedListChoice.h"

#include <VLMedia/platform/VLArchive.h>

#include <QCborArray>
#include <QHash>
#include <QUrl>

namespace {

// An entry as it compares: without what describes the drive it was saved
// on, which another machine sees otherwise.
QCborMap comparableEntry(const QCborValue &entry)
{
    QCborMap map = entry.toMap();
    map.remove(QStringLiteral("volume"));
    map.remove(QStringLiteral("fileSystem"));
    return map;
}

} // namespace

VLSavedListChoice::Outcome VLSavedListChoice::choose(const QList<Candidate> &candidates)
{
    Outcome outcome;
    for (int index = 0; index < candidates.size(); ++index) {
        if (outcome.winner < 0 || candidates.at(index).stamp.winsOver(candidates.at(outcome.winner).stamp))
            outcome.winner = index;
    }
    if (outcome.winner < 0)
        return outcome;
    const Candidate &winner = candidates.at(outcome.winner);
    for (int index = 0; index < candidates.size(); ++index) {
        const Candidate &candidate = candidates.at(index);
        if (index == outcome.winner) {
            outcome.verdicts.append(Verdict::Winner);
            continue;
        }
        if (candidate.stamp.generation == winner.stamp.generation && candidate.stamp.session() != winner.stamp.session())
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
