/*
 * Holds a constant two-level table, from video kind to identifier to name, and answers lookups in
 * both directions. genreIDs() owns the one instance, and the other two methods go through it.
 * Going from a name to its identifier needs the kind as well, because the same name can stand in
 * several tables.
 */
#include "VLGenreIDs.h"

namespace {

QMap<int64_t, VLGenreIDs::GenreTable> makeTable()
{
    // The name of 1604 is spelt with U+2019. Names are compared exactly, so the same words with a
    // straight apostrophe find nothing.
    const VLGenreIDs::GenreTable musicVideos{
        {1602, QStringLiteral("Blues")},
        {1603, QStringLiteral("Comedy")},
        {1604, QStringLiteral("Children\u2019s Music")},
        {1605, QStringLiteral("Classical")},
        {1606, QStringLiteral("Country")},
        {1607, QStringLiteral("Electronic")},
        {1608, QStringLiteral("Holiday")},
        {1609, QStringLiteral("Opera")},
        {1610, QStringLiteral("Singer/Songwriter")},
        {1611, QStringLiteral("Jazz")},
        {1612, QStringLiteral("Latino")},
        {1613, QStringLiteral("New Age")},
        {1614, QStringLiteral("Pop")},
        {1615, QStringLiteral("R&B/Soul")},
        {1616, QStringLiteral("Soundtrack")},
        {1617, QStringLiteral("Dance")},
        {1618, QStringLiteral("Hip-Hop/Rap")},
        {1619, QStringLiteral("World")},
        {1620, QStringLiteral("Alternative")},
        {1621, QStringLiteral("Rock")},
        {1622, QStringLiteral("Christian & Gospel")},
        {1623, QStringLiteral("Vocal")},
        {1624, QStringLiteral("Reggae")},
        {1625, QStringLiteral("Easy Listening")},
        {1626, QStringLiteral("Podcasts")},
        {1627, QStringLiteral("J-Pop")},
        {1628, QStringLiteral("Enka")},
        {1629, QStringLiteral("Anime")},
        {1630, QStringLiteral("Kayokyoku")},
        {1631, QStringLiteral("Disney")},
        {1632, QStringLiteral("French Pop")},
        {1633, QStringLiteral("German Pop")},
        {1634, QStringLiteral("German Folk")},
    };
    const VLGenreIDs::GenreTable tvShows{
        {4000, QStringLiteral("Comedy")},
        {4001, QStringLiteral("Drama")},
        {4002, QStringLiteral("Animation")},
        {4003, QStringLiteral("Action & Adventure")},
        {4004, QStringLiteral("Classic")},
        {4005, QStringLiteral("Kids")},
        {4006, QStringLiteral("Nonfiction")},
        {4007, QStringLiteral("Reality TV")},
        {4008, QStringLiteral("Sci-Fi & Fantasy")},
        {4009, QStringLiteral("Sports")},
        {4010, QStringLiteral("Teens")},
        {4011, QStringLiteral("Latino TV")},
    };
    const VLGenreIDs::GenreTable movies{
        {4401, QStringLiteral("Action & Adventure")},
        {4402, QStringLiteral("Anime")},
        {4403, QStringLiteral("Classics")},
        {4404, QStringLiteral("Comedy")},
        {4405, QStringLiteral("Documentary")},
        {4406, QStringLiteral("Drama")},
        {4407, QStringLiteral("Foreign")},
        {4408, QStringLiteral("Horror")},
        {4409, QStringLiteral("Independent")},
        {4410, QStringLiteral("Kids & Family")},
        {4411, QStringLiteral("Musicals")},
        {4412, QStringLiteral("Romance")},
        {4413, QStringLiteral("Sci-Fi & Fantasy")},
        {4414, QStringLiteral("Short Films")},
        {4415, QStringLiteral("Special Interest")},
        {4416, QStringLiteral("Thriller")},
        {4417, QStringLiteral("Sports")},
        {4418, QStringLiteral("Western")},
        {4419, QStringLiteral("Urban")},
        {4420, QStringLiteral("Holiday")},
        {4421, QStringLiteral("Made for TV")},
        {4422, QStringLiteral("Concert Films")},
        {4423, QStringLiteral("Music Documentaries")},
        {4424, QStringLiteral("Music Feature Films")},
        {4425, QStringLiteral("Japanese Cinema")},
        {4426, QStringLiteral("Jidaigeki")},
        {4427, QStringLiteral("Tokusatsu")},
        {4428, QStringLiteral("Korean Cinema")},
    };
    // The outer keys are the video kinds callers pass in. QMap sorts by key, so the order written
    // here has no effect on lookups.
    return {{6, musicVideos}, {10, tvShows}, {9, movies}};
}

} // namespace

const QMap<int64_t, VLGenreIDs::GenreTable> &VLGenreIDs::genreIDs()
{
    // Built on the first call and kept until the program ends; the language makes this
    // initialisation happen once even when threads race to it. The lookups below compare an
    // iterator from one call with the end from another, which is valid only because each call
    // returns this same map.
    static const QMap<int64_t, GenreTable> table = makeTable();
    return table;
}

std::optional<VLGenreIDs::GenreTable> VLGenreIDs::genreIDsForVideoKind(int64_t videoKind)
{
    const auto it = genreIDs().constFind(videoKind);
    if (it == genreIDs().constEnd())
        return std::nullopt;
    // Returns the table by value, but QMap shares its data implicitly, so no entries are copied
    // unless the caller changes its own table.
    return *it;
}

// The kind picks the table before the name is compared: "Comedy" gives 1603 for kind 6, 4000 for
// kind 10 and 4404 for kind 9.
uint64_t VLGenreIDs::genreIDForString(const QString &name, int64_t videoKind)
{
    const auto it = genreIDs().constFind(videoKind);
    if (it == genreIDs().constEnd())
        return 0;
    // The tables are keyed by identifier, so finding a name means walking the entries in ascending
    // order; the first match wins, which would be the lowest identifier if a name were ever listed
    // twice.
    for (auto entry = it->constBegin(); entry != it->constEnd(); ++entry) {
        if (entry.value() == name)
            return entry.key();
    }
    // Zero can mean "not found" because no table uses it as an identifier; keep it free when
    // adding entries.
    return 0;
}
