// The parser against two tables of release names, each name with what a
// person reading it answers: names as they are found in the wild
// (data/release-names.tsv), and names in the shapes releases take, every
// element compared, counted per class (data/release-name-patterns.tsv). Single
// names may miss; the share that comes out right must not fall.
#include "rules/releasename/VLReleaseNameParser.h"

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using Cat = VLReleaseNameCategory;

// loadTable fills this by position, so the members must stay in the order of the table's columns.
// An empty expected value means the parser should find nothing for that element.
struct TableRow {
    QString name;
    QString title, season, episode, year, group, resolution;
};

// A file that cannot be opened gives an empty list, which the minimum row count in
// RealNamesMostlyRight turns into a failure.
QList<TableRow> loadTable()
{
    QFile file(QStringLiteral(VL_TEST_SOURCE_DIR "/Vidlore/rules/data/release-names.tsv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<TableRow> rows;
    QTextStream input(&file);
    input.setEncoding(QStringConverter::Utf8);
    QString line;
    while (input.readLineInto(&line)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // A line with the wrong number of columns fails the test but does not stop the loading, so
        // one run reports every such line. The check also keeps the fixed indices 0 to 6 below in
        // range.
        if (fields.size() != 7) {
            ADD_FAILURE() << "malformed table line: " << line.toStdString();
            continue;
        }
        // A "-" column becomes an empty string, which is also what joining no parser values gives,
        // so an absent element compares equal without a special case.
        auto value = [&](int i) { return fields[i] == QLatin1StringView("-") ? QString() : fields[i]; };
        rows.append({fields[0], value(1), value(2), value(3), value(4), value(5), value(6)});
    }
    return rows;
}

// "01, 2" and "1,02" are the same numbers.
QString numbers(const QString &text)
{
    QStringList result;
    // Empty parts are dropped but the order is kept, so "1,2" and "2,1" stay different.
    for (QString number : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        number = number.trimmed();
        // A zero goes only while a digit follows it: "007" becomes "7", "00" becomes "0", and
        // "0.5" keeps its zero.
        while (number.size() > 1 && number.startsWith(QLatin1Char('0')) && number.at(1).isDigit())
            number.remove(0, 1);
        result.append(number);
    }
    return result.join(QLatin1Char(','));
}

// The misses are kept in two lists because the test counts names with the core elements right
// apart from names with everything right.
struct Comparison {
    QStringList coreMisses;  // title, season, episode
    QStringList otherMisses; // year, group, resolution
};

Comparison compare(const TableRow &row)
{
    const QList<VLReleaseNameElement> elements = VLReleaseNameParser::parse(row.name);
    // Several values of one category become one string joined with ", ". Title, year, group and
    // resolution are compared without splitting, so the table has to write multiple values with
    // that same separator and in the parser's order.
    auto joined = [&](Cat category) {
        return VLReleaseNameParser::values(elements, category).join(QLatin1StringView(", "));
    };
    Comparison result;
    // The caller decides what counts as the same, since the rule differs per element; the two
    // strings serve only the message. The three-argument arg() fills all places in one pass, so a
    // "%2" inside a title is not replaced.
    auto check = [](QStringList &misses, const char *what, const QString &actual, const QString &expected,
                    bool same) {
        if (!same)
            misses.append(QStringLiteral("%1 \"%2\" (expected \"%3\")").arg(QLatin1StringView(what), actual, expected));
    };
    const QString title = joined(Cat::AnimeTitle);
    const QString season = joined(Cat::AnimeSeason);
    const QString episode = joined(Cat::EpisodeNumber);
    const QString year = joined(Cat::AnimeYear);
    const QString group = joined(Cat::ReleaseGroup);
    const QString resolution = joined(Cat::VideoResolution);
    check(result.coreMisses, "title", title, row.title, title == row.title);
    // Season and episode compare as numbers, so a parsed "01" matches a "1" in the table.
    check(result.coreMisses, "season", season, row.season, numbers(season) == numbers(row.season));
    check(result.coreMisses, "episode", episode, row.episode, numbers(episode) == numbers(row.episode));
    check(result.otherMisses, "year", year, row.year, year == row.year);
    check(result.otherMisses, "group", group, row.group, group == row.group);
    check(result.otherMisses, "resolution", resolution, row.resolution,
          resolution.compare(row.resolution, Qt::CaseInsensitive) == 0);
    return result;
}

TEST(ReleaseNameTable, RealNamesMostlyRight)
{
    const QList<TableRow> rows = loadTable();
    // Stops the test when the table is missing or was cut short, and keeps the divisions by the
    // row count below away from zero.
    ASSERT_GE(rows.size(), 150);

    int coreRight = 0;
    int wholeRight = 0;
    for (const TableRow &row : rows) {
        const Comparison comparison = compare(row);
        if (comparison.coreMisses.isEmpty())
            ++coreRight;
        // A whole name also has its core right, so wholeRight can't exceed coreRight. Names with a
        // miss are printed below and don't fail the test by themselves.
        if (comparison.coreMisses.isEmpty() && comparison.otherMisses.isEmpty()) {
            ++wholeRight;
            continue;
        }
        std::cout << "miss: " << row.name.toStdString() << ": "
                  << (comparison.coreMisses + comparison.otherMisses).join(QLatin1StringView("; ")).toStdString()
                  << "\n";
    }
    const double total = double(rows.size());
    std::cout << "title, season and episode right: " << coreRight << "/" << rows.size() << " ("
              << 100.0 * coreRight / total << " %); whole names right: " << wholeRight << "/" << rows.size() << " ("
              << 100.0 * wholeRight / total << " %)\n";
    EXPECT_GE(100.0 * coreRight / total, 98.0);
    // With 150 rows, 98 % leaves room for three misses: 147 of 150 is exactly 98.
    EXPECT_GE(100.0 * wholeRight / total, 98.0);
}

// data/release-name-patterns.tsv: one name a line in the shapes releases take,
// every element of each name compared.
struct PatternRow {
    QString kind; // anime, tv or movie
    QString name;
    // The keys are full category names, such as "anime_title", not the short keys of the table. A
    // category without an entry is expected to be empty.
    QMap<QString, QString> expected; // category name -> values joined with ", "
};

QList<PatternRow> loadPatterns()
{
    // Abbreviations the table may use. A key not listed here is taken as a full category name, so
    // "title=X" and "anime_title=X" mean the same.
    static const QMap<QString, QString> shortKeys = {
        {QStringLiteral("title"), QStringLiteral("anime_title")},
        {QStringLiteral("season"), QStringLiteral("anime_season")},
        {QStringLiteral("ep"), QStringLiteral("episode_number")},
        {QStringLiteral("alt"), QStringLiteral("episode_number_alt")},
        {QStringLiteral("year"), QStringLiteral("anime_year")},
        {QStringLiteral("group"), QStringLiteral("release_group")},
        {QStringLiteral("ver"), QStringLiteral("release_version")},
        {QStringLiteral("res"), QStringLiteral("video_resolution")},
        {QStringLiteral("crc"), QStringLiteral("file_checksum")},
        {QStringLiteral("type"), QStringLiteral("anime_type")},
        {QStringLiteral("eptitle"), QStringLiteral("episode_title")},
        {QStringLiteral("vol"), QStringLiteral("volume_number")},
    };
    QFile file(QStringLiteral(VL_TEST_SOURCE_DIR "/Vidlore/rules/data/release-name-patterns.tsv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<PatternRow> rows;
    QTextStream input(&file);
    input.setEncoding(QStringConverter::Utf8);
    QString line;
    while (input.readLineInto(&line)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // value() gives an empty string for a column that isn't there, so a line with only a kind
        // reaches the empty-name check below instead of indexing out of range.
        PatternRow row{fields.value(0), fields.value(1), {}};
        for (qsizetype i = 2; i < fields.size(); ++i) {
            // Only the first "=" splits the element, so "eptitle=A=B" expects the title "A=B".
            // Repeating a key replaces the earlier value; several values belong in one element,
            // joined with ", ".
            const qsizetype equals = fields[i].indexOf(QLatin1Char('='));
            const QString key = shortKeys.value(fields[i].left(equals), fields[i].left(equals));
            // A bad element fails the test, but its row is still loaded without it. Rejecting
            // unknown category names keeps a typing error from becoming an expectation that is
            // never compared.
            if (equals <= 0 || !VLReleaseNameParser::categoryForName(key))
                ADD_FAILURE() << "malformed element \"" << fields[i].toStdString() << "\" of " << line.toStdString();
            else
                row.expected.insert(key, fields[i].mid(equals + 1));
        }
        if (row.name.isEmpty())
            ADD_FAILURE() << "malformed table line: " << line.toStdString();
        else
            rows.append(row);
    }
    return rows;
}

// The categories that differ, each with what was found and what was expected.
QStringList patternMisses(const PatternRow &row, bool *coreMissed)
{
    static const QStringList numeric = {QStringLiteral("anime_season"), QStringLiteral("episode_number"),
                                        QStringLiteral("episode_number_alt"), QStringLiteral("release_version"),
                                        QStringLiteral("volume_number")};
    static const QStringList exact = {QStringLiteral("anime_title"), QStringLiteral("episode_title"),
                                      QStringLiteral("release_group")};
    static const QStringList core = {QStringLiteral("anime_title"), QStringLiteral("anime_season"),
                                     QStringLiteral("episode_number")};
    const QList<VLReleaseNameElement> elements = VLReleaseNameParser::parse(row.name);
    QStringList misses;
    *coreMissed = false;
    // Goes through every category, not just those the row lists, so an element the parser finds
    // but the row doesn't mention is a miss too. The cast relies on the categories being numbered
    // from 0 without gaps.
    for (int c = 0; c < VLReleaseNameCategoryCount; ++c) {
        const auto category = Cat(c);
        if (category == Cat::FileName || category == Cat::FileExtension)
            continue;
        const QString name = VLReleaseNameParser::categoryName(category);
        const QString actual = VLReleaseNameParser::values(elements, category).join(QLatin1StringView(", "));
        const QString expected = row.expected.value(name);
        // Numeric categories ignore leading zeros, names and titles must match to the letter, and
        // the rest ignore case, so "1080P" matches "1080p".
        const bool same = numeric.contains(name) ? numbers(actual) == numbers(expected)
                          : exact.contains(name) ? actual == expected
                                                 : actual.compare(expected, Qt::CaseInsensitive) == 0;
        if (same)
            continue;
        *coreMissed = *coreMissed || core.contains(name);
        misses.append(QStringLiteral("%1 \"%2\" (expected \"%3\")").arg(name, actual, expected));
    }
    return misses;
}

TEST(ReleaseNameTable, NamingPatternsPerClass)
{
    const QList<PatternRow> rows = loadPatterns();
    // An unreadable pattern file yields no rows and ends the test here.
    ASSERT_GE(rows.size(), 550);

    struct Share {
        int names = 0, whole = 0, core = 0;
    };
    QMap<QString, Share> shares;
    for (const PatternRow &row : rows) {
        bool coreMissed = false;
        const QStringList misses = patternMisses(row, &coreMissed);
        // The first name of a kind creates its entry with zero counts. A kind other than anime, tv
        // or movie is counted and printed, but no minimum applies to it.
        Share &share = shares[row.kind];
        ++share.names;
        share.whole += misses.isEmpty() ? 1 : 0;
        share.core += coreMissed ? 0 : 1;
        if (!misses.isEmpty())
            std::cout << "miss (" << row.kind.toStdString() << "): " << row.name.toStdString() << ": "
                      << misses.join(QLatin1StringView("; ")).toStdString() << "\n";
    }
    // If a kind has no names, this computes 0.0 / 0, which is NaN; no comparison with NaN holds,
    // so the minimum for that kind fails instead of passing unnoticed.
    auto percent = [](int part, int whole) { return 100.0 * part / whole; };
    for (auto it = shares.cbegin(); it != shares.cend(); ++it)
        std::cout << it.key().toStdString() << ": every element right " << it->whole << "/" << it->names << " ("
                  << percent(it->whole, it->names) << " %); title, season and episode right " << it->core << "/"
                  << it->names << " (" << percent(it->core, it->names) << " %)\n";
    // The shares may only grow (the goal was 90 % of names with every
    // element right); a few names may miss once new ones join the table.
    EXPECT_GE(percent(shares[QStringLiteral("anime")].whole, shares[QStringLiteral("anime")].names), 98.0);
    EXPECT_GE(percent(shares[QStringLiteral("tv")].whole, shares[QStringLiteral("tv")].names), 98.0);
    // Stricter than the line above: of 200 tv names, four may have some miss, but only two of them
    // in title, season or episode.
    EXPECT_GE(percent(shares[QStringLiteral("tv")].core, shares[QStringLiteral("tv")].names), 99.0);
    EXPECT_GE(percent(shares[QStringLiteral("movie")].whole, shares[QStringLiteral("movie")].names), 95.0);
}

} // namespace
