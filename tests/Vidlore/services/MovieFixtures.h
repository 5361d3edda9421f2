/*
 * Builds a complete movie details reply as a JSON object, ready to be served by a fake movie
 * database. The caller picks the identifier, the title and the release date; the rest is fixed,
 * and tests compare records against these exact values, so changing one here changes what they
 * must expect. Two small lambdas make the repeated image and person entries, and one nested
 * initializer puts them together. A test that needs another value replaces a top-level key in the
 * returned object with insert().
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>

namespace vltest {

// A "movie/<id>" reply shaped like the service's, with fields no source reads
// and JSON nulls among them.
inline QJsonObject movieDetails(qint64 id, const QString &title, const QString &releaseDate)
{
    // The language is a QJsonValue rather than a QString so that a caller can pass JSON null for a
    // picture without a language. Size and vote count are the same for each picture, which leaves
    // language and vote average as the values an ordering can depend on.
    auto image = [](const QString &file, const QJsonValue &language, double vote) {
        return QJsonObject{{QStringLiteral("aspect_ratio"), 0.667}, {QStringLiteral("file_path"), file},
                           {QStringLiteral("height"), 900},         {QStringLiteral("iso_639_1"), language},
                           {QStringLiteral("vote_average"), vote},  {QStringLiteral("vote_count"), 4},
                           {QStringLiteral("width"), 600}};
    };
    // Serves both cast and crew. Cast entries pass an empty department and differ by their order;
    // crew entries pass order 0 and differ by their department. The id and credit_id are equal for
    // all of them, so nothing may use these to tell people apart.
    auto person = [](const QString &name, const QString &department, int order) {
        return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("department"), department},
                           {QStringLiteral("order"), order}, {QStringLiteral("id"), 1},
                           {QStringLiteral("credit_id"), QStringLiteral("c")}, {QStringLiteral("profile_path"), QJsonValue::Null}};
    };
    // The lists are deliberately not in the order a record should end up with. The cast has order
    // 1 before order 0, "Crime" stands before "Drama", and the posters mix languages and votes,
    // with the best vote (9.0) on the one without a language. Code that merely copied the lists or
    // took the first entry would therefore give visibly different results.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("imdb_id"), QStringLiteral("tt0078748")},
        {QStringLiteral("title"), title},
        {QStringLiteral("original_title"), title},
        {QStringLiteral("release_date"), releaseDate},
        {QStringLiteral("vote_average"), 7.35},
        {QStringLiteral("vote_count"), 12000},
        {QStringLiteral("tagline"), QString()},
        {QStringLiteral("overview"), QStringLiteral("A crew wakes up. Something is aboard! Who survives?")},
        {QStringLiteral("belongs_to_collection"), QJsonValue::Null},
        {QStringLiteral("backdrop_path"), QJsonValue::Null},
        {QStringLiteral("video"), false},
        {QStringLiteral("production_companies"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Brandywine")}},
                    QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("name"), QStringLiteral("Fox")}}}},
        {QStringLiteral("genres"), QJsonArray{QJsonObject{{QStringLiteral("id"), 80}, {QStringLiteral("name"), QStringLiteral("Crime")}},
                                              QJsonObject{{QStringLiteral("id"), 18}, {QStringLiteral("name"), QStringLiteral("Drama")}}}},
        {QStringLiteral("credits"),
         QJsonObject{{QStringLiteral("cast"), QJsonArray{person(QStringLiteral("Tom Skerritt"), QString(), 1),
                                                         person(QStringLiteral("Sigourney Weaver"), QString(), 0)}},
                     {QStringLiteral("crew"), QJsonArray{person(QStringLiteral("Ridley Scott"), QStringLiteral("Directing"), 0),
                                                         person(QStringLiteral("Dan O'Bannon"), QStringLiteral("Writing"), 0),
                                                         person(QStringLiteral("Jim Shields"), QStringLiteral("Sound"), 0)}}}},
        {QStringLiteral("images"),
         QJsonObject{{QStringLiteral("backdrops"), QJsonArray{image(QStringLiteral("/b1.jpg"), QJsonValue::Null, 9.0)}},
                     {QStringLiteral("posters"), QJsonArray{image(QStringLiteral("/p-none.jpg"), QJsonValue::Null, 9.0),
                                                            image(QStringLiteral("/p-en-low.jpg"), QStringLiteral("en"), 2.0),
                                                            image(QStringLiteral("/p-fr.jpg"), QStringLiteral("fr"), 8.0),
                                                            image(QStringLiteral("/p-en-high.jpg"), QStringLiteral("en"), 6.0)}}}},
        {QStringLiteral("releases"),
         QJsonObject{{QStringLiteral("countries"),
                      QJsonArray{QJsonObject{{QStringLiteral("iso_3166_1"), QStringLiteral("US")}, {QStringLiteral("certification"), QStringLiteral("R")},
                                             {QStringLiteral("primary"), false}, {QStringLiteral("release_date"), QStringLiteral("1979-05-25")}},
                                 QJsonObject{{QStringLiteral("iso_3166_1"), QStringLiteral("DE")}, {QStringLiteral("certification"), QStringLiteral("16")},
                                             {QStringLiteral("primary"), false}, {QStringLiteral("release_date"), QStringLiteral("1979-10-25")}}}}}},
        {QStringLiteral("alternative_titles"), QJsonObject{{QStringLiteral("titles"), QJsonArray{}}}},
        {QStringLiteral("external_ids"), QJsonObject{{QStringLiteral("imdb_id"), QStringLiteral("tt0078748")}}},
    };
}

} // namespace vltest
