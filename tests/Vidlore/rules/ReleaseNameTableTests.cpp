// The parser against a table of release names as they are found in the wild
// (data/release-names.tsv), each with what a person reading it answers. Single
// names may miss; the share that comes out right must not fall.
#include "rules/releasename/VLReleaseNameParser.h"

#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using Cat = VLReleaseNameCategory;

struct TableRow {
    QString name;
    QString title, season, episode, year, group, resolution;
};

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
        if (fields.size() != 7) {
            ADD_FAILURE() << "malformed table line: " << line.toStdString();
            continue;
        }
        auto value = [&](int i) { return fields[i] == QLatin1StringView("-") ? QString() : fields[i]; };
        rows.append({fields[0], value(1), value(2), value(3), value(4), value(5), value(6)});
    }
    return rows;
}

// "01, 2" and "1,02" are the same numbers.
QString numbers(const QString &text)
{
    QStringList result;
    for (QString number : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        number = number.trimmed();
        while (number.size() > 1 && number.startsWith(QLatin1Char('0')) && number.at(1).isDigit())
            number.remove(0, 1);
        result.append(number);
    }
    return result.join(QLatin1Char(','));
}

struct Comparison {
    QStringList coreMisses;  // title, season, episode
    QStringList otherMisses; // year, group, resolution
};

Comparison compare(const TableRow &row)
{
    const QList<VLReleaseNameElement> elements = VLReleaseNameParser::parse(row.name);
    auto joined = [&](Cat category) {
        return VLReleaseNameParser::values(elements, category).join(QLatin1StringView(", "));
    };
    Comparison result;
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
    ASSERT_GE(rows.size(), 150);

    int coreRight = 0;
    int wholeRight = 0;
    for (const TableRow &row : rows) {
        const Comparison comparison = compare(row);
        if (comparison.coreMisses.isEmpty())
            ++coreRight;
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
    EXPECT_GE(100.0 * coreRight / total, 96.0);
    EXPECT_GE(100.0 * wholeRight / total, 95.0);
}

} // namespace
