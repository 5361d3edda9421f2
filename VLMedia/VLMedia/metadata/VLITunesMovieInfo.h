#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class VLMetaData;

namespace vl::mp4 {
class CostBudget;
}

// The "iTunMOVI" item of MP4 files: an XML property list whose root dictionary
// holds "cast", "directors", "codirectors", "producers" and "screenwriters"
// (arrays of {"name": text}) and "studio" (text). Absent lists and a null
// studio stand for missing entries.
class VLITunesMovieInfo {
public:
    std::optional<QStringList> cast;
    std::optional<QStringList> directors;
    std::optional<QStringList> codirectors;
    std::optional<QStringList> producers;
    std::optional<QStringList> screenwriters;
    QString studio;

    static VLITunesMovieInfo fromMetaData(const VLMetaData &metaData);
    bool hasPeople() const;
    // The XML property list; empty when there is nothing to store. An empty
    // studio is stored only with studioWhenEmpty.
    QByteArray toXML(bool studioWhenEmpty, QString *refusal = nullptr) const;

    // nullopt when the bytes are no property list dictionary, or a list past
    // the property lists' bounds (then `refusal` says why). With checkKinds,
    // entries of the wrong kind are left out; without, a list entry that is no
    // array reads as no names and a studio of another kind as its text form.
    // Reading a list read from a file charges the file's `budget`.
    static std::optional<VLITunesMovieInfo> fromXML(const QByteArray &bytes, bool checkKinds,
                                                    QString *refusal = nullptr, vl::mp4::CostBudget *budget = nullptr);
    // Stores the entries that a parsed text held into the record.
    void applyTo(VLMetaData &metaData) const;

    // The "name" of every dictionary of the list, in order; nullopt when none.
    static std::optional<QStringList> nameArrayFromPropertyList(const QVariantList &list);

private:
    // Which list entries a parsed text held, one bit per entry in the order
    // cast, directors, codirectors, producers, screenwriters; a present entry
    // without names still stores absent.
    unsigned m_presentEntries = 0;
};
