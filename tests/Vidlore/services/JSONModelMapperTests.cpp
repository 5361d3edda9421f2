/*
 * Checks how VLJSONModelMapper turns a JSON object into plain structs through their static map
 * functions. The helper mapped parses a literal and maps it to an Item, whose cast list is mapped
 * in turn by Credit. The tests separate three outcomes: absent or null values leave fields empty,
 * a value of the wrong kind rejects the reply, and a chooser may skip array elements.
 */
#include "services/json/VLJSONModelMapper.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

struct Credit {
    QString name;
    quint64 order = 0;
    static Credit map(VLJSONModelMapper &m) { return {m.text(QStringLiteral("name")), m.unsignedNumber(QStringLiteral("order"))}; }
};

struct Item {
    QString title;
    std::optional<double> id;
    QDate date;
    QList<Credit> cast;
    bool adult = false;
    static Item map(VLJSONModelMapper &m)
    {
        Item item;
        item.title = m.text(QStringLiteral("title"));
        item.id = m.number(QStringLiteral("id"));
        item.date = m.date(QStringLiteral("release_date"));
        item.cast = m.array<Credit>(QStringLiteral("credits.cast"));
        item.adult = m.boolean(QStringLiteral("adult"));
        return item;
    }
};

std::optional<Item> mapped(const char *json, QString *error)
{
    // Text that does not parse gives an empty object here, so a typo in a test literal looks like
    // missing keys, not like an error.
    return VLJSONModelMapper::mapObject<Item>(QJsonDocument::fromJson(json).object(), error);
}

TEST(JSONModelMapper, KeyPathsMissingKeysAndNulls)
{
    QString error;
    auto item = mapped(R"({"title":"A","id":7,"release_date":"2019-05-03","credits":{"cast":[{"name":"X","order":2}]},"adult":true})", &error);
    ASSERT_TRUE(item) << error.toStdString();
    EXPECT_EQ(item->date, QDate(2019, 5, 3));
    EXPECT_EQ(item->cast.value(0).name, QStringLiteral("X"));
    EXPECT_EQ(item->cast.value(0).order, 2u);
    EXPECT_TRUE(item->adult);

    item = mapped(R"({"title":null,"id":null,"release_date":"","credits":null,"unread":{"deep":[1,2]}})", &error);
    ASSERT_TRUE(item) << error.toStdString();
    EXPECT_TRUE(item->title.isNull());
    EXPECT_FALSE(item->id);
    EXPECT_FALSE(item->date.isValid());
    EXPECT_TRUE(item->cast.isEmpty());
    // A date without zero padding gives an invalid QDate but no failure; the arrow relies on that,
    // as it needs a mapped Item.
    EXPECT_FALSE(mapped(R"({"release_date":"2019-5-3"})", &error)->date.isValid());
}

TEST(JSONModelMapper, WrongKindFailsTheWholeReply)
{
    const char *wrong[] = {
        R"({"title":5})",
        R"({"id":"7"})",
        R"({"credits":{"cast":{"name":"X"}}})",
        R"({"credits":{"cast":[{"name":"X","order":"first"}]}})",
        R"({"credits":{"cast":[3]}})",
    };
    for (const char *json : wrong) {
        // A fresh string per literal, so a message left by an earlier one cannot satisfy the check
        // below.
        QString error;
        EXPECT_FALSE(mapped(json, &error)) << json;
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(JSONModelMapper, ModelKindChosenByAValue)
{
    const QJsonObject object = QJsonDocument::fromJson(R"({"items":[{"kind":"credit","name":"A"},{"kind":"other"},{"kind":"credit","name":"B"}]})").object();
    VLJSONModelMapper mapper(object);
    const QList<Credit> credits = mapper.array<Credit>(QStringLiteral("items"), [](VLJSONModelMapper &m) -> std::optional<Credit> {
        if (m.text(QStringLiteral("kind")) != QStringLiteral("credit"))
            return std::nullopt;
        return Credit::map(m);
    });
    ASSERT_EQ(credits.size(), 2);
    // "B" was element 2 of the array; the skipped "other" leaves no gap, so it moves up to 1.
    EXPECT_EQ(credits[1].name, QStringLiteral("B"));
    EXPECT_FALSE(mapper.hasFailed());
}

} // namespace
