#include "core/controller/VLSavedListEdits.h"

#include "core/controller/VLSavedListChoice.h"
#include "core/controller/VLSavedListStamp.h"

#include <QCborArray>
#include <QDateTime>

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

bool VLSavedListEdits::inFuture(qint64 at)
{
    return at > QDateTime::currentMSecsSinceEpoch() + VLSavedListStamp::folderClockOffset()
                    + VLSavedListStamp::ClockAllowance;
}

void VLSavedListEdits::remember(const QCborMap &state)
{
    m_entries.clear();
    m_given.clear();
    for (const QCborValue &entry : state.value(QStringLiteral("videos")).toArray())
        m_entries.insert(VLSavedListChoice::entryFile(entry), entry.toMap());
}

QCborMap VLSavedListEdits::marked(const QCborMap &state)
{
    QHash<QString, QCborMap> seen;
    QHash<QString, QCborMap> given;
    const QCborMap marked = markedAsRemembered(state, &seen, &given);
    if (state.value(QStringLiteral("videos")).isArray()) {
        m_entries = seen;
        m_given = given;
    }
    return marked;
}

QCborMap VLSavedListEdits::markedNow(const QCborMap &state) const
{
    QHash<QString, QCborMap> seen;
    QHash<QString, QCborMap> given;
    return markedAsRemembered(state, &seen, &given);
}

void VLSavedListEdits::adopt(const QList<QCborMap> &entries)
{
    for (const QCborMap &entry : entries) {
        if (const QString file = VLSavedListChoice::entryFile(entry); !file.isEmpty()) {
            m_entries.insert(file, entry);
            m_given.remove(file);
        }
    }
}

QCborMap VLSavedListEdits::markedAsRemembered(const QCborMap &state, QHash<QString, QCborMap> *seen,
                                              QHash<QString, QCborMap> *given) const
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
        if (before != m_entries.cend() && VLSavedListChoice::sameEntry(*before, entry)) {
            // As it was: its mark stays (or its lack of one, of a list an
            // older version wrote).
            entry.remove(key());
            if (const Mark mark = markOf(*before); mark.isKnown())
                entry.insert(key(), QCborMap{{QStringLiteral("at"), mark.at}, {QStringLiteral("by"), mark.by}});
        } else if (!markOf(entry).isKnown()) {
            if (!now.isKnown())
                now = {VLSavedListStamp::writtenAfter(0), VLSavedListStamp::ofThisProcess().session()};
            entry.insert(key(), QCborMap{{QStringLiteral("at"), now.at}, {QStringLiteral("by"), now.by}});
        }
        if (!file.isEmpty())
            seen->insert(file, entry);
        entries.append(entry);
    }
    QCborMap marked = state;
    marked.insert(videos, entries);
    return marked;
}
