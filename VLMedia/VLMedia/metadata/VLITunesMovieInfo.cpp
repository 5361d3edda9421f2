/*
 * Carries the people lists and the studio between a record and a property list in XML. Writing
 * goes from fromMetaData() to toXML(), reading from fromXML() to applyTo(). kListEntries ties each
 * list's key to its member, and its positions are also the bits of m_presentEntries, by which
 * applyTo() knows which lists the XML named.
 */
#include "VLITunesMovieInfo.h"

#include <VLMedia/VLMetaData.h>
#include "VLMetaDataPropertyList.h"

#include <QVariantMap>

namespace {

// Pairs a property-list key with the member it fills, so that one loop can serve all the lists.
struct ListEntry {
    const char *name;
    std::optional<QStringList> VLITunesMovieInfo::*member;
};

// Serialisation order of the people lists.
const ListEntry kListEntries[] = {
    {"cast", &VLITunesMovieInfo::cast},
    {"directors", &VLITunesMovieInfo::directors},
    {"codirectors", &VLITunesMovieInfo::codirectors},
    {"producers", &VLITunesMovieInfo::producers},
    {"screenwriters", &VLITunesMovieInfo::screenwriters},
};

} // namespace

// Leaves m_presentEntries alone; hasPeople() and toXML() look at the lists themselves and do not
// need it.
VLITunesMovieInfo VLITunesMovieInfo::fromMetaData(const VLMetaData &metaData)
{
    VLITunesMovieInfo info;
    info.cast = metaData.actors();
    info.directors = metaData.directors();
    info.codirectors = metaData.codirectors();
    info.producers = metaData.producers();
    info.screenwriters = metaData.screenwriters();
    info.studio = metaData.studio();
    return info;
}

// A list that is set but empty counts as people; the studio does not count.
bool VLITunesMovieInfo::hasPeople() const
{
    for (const ListEntry &entry : kListEntries)
        if (this->*entry.member)
            return true;
    return false;
}

QByteArray VLITunesMovieInfo::toXML(bool studioWhenEmpty, QString *refusal) const
{
    QVariantMap root;
    for (const ListEntry &entry : kListEntries) {
        const auto &names = this->*entry.member;
        if (!names)
            continue;
        // Each name becomes a dictionary of its own, so two names give an array of two
        // dictionaries with one "name" key each. A set but empty list is written as an empty
        // array.
        QVariantList people;
        for (const QString &name : *names)
            people.append(QVariantMap{{QStringLiteral("name"), name}});
        root.insert(QString::fromLatin1(entry.name), people);
    }
    // A null studio is left out either way; the flag only decides whether an empty one is written.
    if (studioWhenEmpty ? !studio.isNull() : !studio.isEmpty())
        root.insert(QStringLiteral("studio"), studio);
    if (root.isEmpty())
        return {};
    return VLMetaDataPropertyList::toXML(root, refusal);
}

std::optional<VLITunesMovieInfo> VLITunesMovieInfo::fromXML(const QByteArray &bytes, bool checkKinds, QString *refusal,
                                                            vl::mp4::CostBudget *budget)
{
    const auto parsed = VLMetaDataPropertyList::parse(bytes, refusal, budget);
    if (!parsed || parsed->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap root = parsed->toMap();
    VLITunesMovieInfo info;
    for (int index = 0; index < int(std::size(kListEntries)); ++index) {
        const ListEntry &entry = kListEntries[index];
        const auto it = root.constFind(QString::fromLatin1(entry.name));
        if (it == root.constEnd())
            continue;
        const bool isArray = it->metaType().id() == QMetaType::QVariantList;
        // With checkKinds an entry of the wrong kind is treated as absent. Without it, the entry
        // is read as an empty list and still marked present.
        if (checkKinds && !isArray)
            continue;
        info.*entry.member = nameArrayFromPropertyList(isArray ? it->toList() : QVariantList());
        // Set even when no name was found, so applyTo() passes that nullopt on. Cast (0) and
        // producers (3) together give 1 | 8 = 9.
        info.m_presentEntries |= 1u << index;
    }
    const auto studio = root.constFind(QStringLiteral("studio"));
    if (studio != root.constEnd()) {
        const bool isText = studio->metaType().id() == QMetaType::QString;
        // Null is kept for an absent key, since applyTo() skips a null studio; a value that
        // converts to null text is therefore stored as empty.
        if (isText || !checkKinds)
            info.studio = studio->toString().isNull() ? QString(QLatin1StringView("")) : studio->toString();
    }
    return info;
}

void VLITunesMovieInfo::applyTo(VLMetaData &metaData) const
{
    const auto apply = [this](int index, auto setter) {
        if (m_presentEntries & (1u << index))
            setter(this->*kListEntries[index].member);
    };
    // These numbers are positions in kListEntries; reordering that array means renumbering the
    // calls.
    apply(0, [&](const auto &names) { metaData.setActors(names); });
    apply(1, [&](const auto &names) { metaData.setDirectors(names); });
    apply(2, [&](const auto &names) { metaData.setCodirectors(names); });
    apply(3, [&](const auto &names) { metaData.setProducers(names); });
    apply(4, [&](const auto &names) { metaData.setScreenwriters(names); });
    if (!studio.isNull())
        metaData.setStudio(studio);
}

// An element that is no dictionary converts to an empty map and is skipped, like a person without
// a "name" key. When no names remain the result is nullopt, not an empty list.
std::optional<QStringList> VLITunesMovieInfo::nameArrayFromPropertyList(const QVariantList &list)
{
    QStringList names;
    for (const QVariant &element : list) {
        const QVariantMap person = element.toMap();
        const auto name = person.constFind(QStringLiteral("name"));
        if (name != person.constEnd())
            names.append(name->toString());
    }
    if (names.isEmpty())
        return std::nullopt;
    return names;
}
