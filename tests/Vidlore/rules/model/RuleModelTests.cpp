/*
 * The tests follow a rule from its JSON form into a VLRule and back to file data. ruleDictionary
 * and NameRow supply a valid rule, and the tests then change or drop one part of it to see what is
 * repaired, refused or kept. Single rules go through ruleWithDictionary, which gives null on
 * failure; whole files go through rulesWithFileData, which gives an empty list. In both cases the
 * reason is in the VLError passed along.
 */
#include "rules/model/VLRule.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The "active" key is left out on purpose to stay minimal; FileRoundTrip relies on this when it
// expects a rule without the key to be inactive.
QJsonObject ruleDictionary(const QString &predicate, const QJsonArray &rows)
{
    return {{"description", "A rule"}, {"predicate", predicate}, {"state", "VideoLoaded"}, {"rows", rows}};
}

const QJsonArray NameRow{QJsonObject{{"type", "name"}, {"value", "{name}"}}};

TEST(RuleModel, PredicateRepair)
{
    // The stored predicate must have a compound at its top, so a lone comparison gets "1 == 1 AND"
    // in front. A predicate that is compound already is not wrapped again, and outer spaces and
    // tabs are dropped. After NOT the wrapping goes inside: NOT a == 1 becomes NOT (1 == 1 AND a
    // == 1). The key "notes" checks that its first three letters are not read as the keyword.
    const struct {
        const char *input;
        const char *stored;
    } cases[] = {
        {"metaData.videoKind == 9", "1 == 1 AND metaData.videoKind == 9"},
        {" \t1 == 1 AND metaData.videoKind == 10\t", "1 == 1 AND metaData.videoKind == 10"},
        {"NOT (a == 1 OR b == 2)", "NOT (a == 1 OR b == 2)"},
        {"not (a == 1 OR b == 2)", "NOT (a == 1 OR b == 2)"},
        {"NOT a == 1", "NOT (1 == 1 AND a == 1)"},
        {"notes == 1", "1 == 1 AND notes == 1"},
        {"a == 1 OR b == 2", "a == 1 OR b == 2"},
    };
    for (const auto &entry : cases) {
        VLError error;
        const auto rule = VLRule::ruleWithDictionary(ruleDictionary(QString::fromUtf8(entry.input), NameRow), &error);
        // Both pointers are asserted before use, since the following lines dereference them and a
        // failed EXPECT would let the test run on.
        ASSERT_TRUE(rule) << entry.input;
        ASSERT_TRUE(rule->predicate);
        EXPECT_TRUE(rule->predicate->isCompound()) << entry.input;
        // format() is turned into a std::string so that the comparison is by content and a failure
        // prints readable text.
        EXPECT_EQ(rule->predicate->format().toStdString(), entry.stored);
    }
}

TEST(RuleModel, RefusedDictionaries)
{
    QJsonObject withoutState = ruleDictionary("a == 1", NameRow);
    withoutState.remove("state");
    // The cases cover a missing key, an unfinished comparison, a format placeholder, incomplete
    // rows, no rows, and a predicate that is a number. Each has to give null together with the
    // same domain and code.
    const QJsonObject refused[] = {
        withoutState,
        ruleDictionary("a ==", NameRow),
        ruleDictionary("name == %@", NameRow),
        ruleDictionary("a == 1", QJsonArray{QJsonObject{{"value", "x"}}, QJsonObject{{"type", "name"}}}),
        ruleDictionary("a == 1", QJsonArray{}),
        QJsonObject{{"description", "x"}, {"predicate", 5}, {"state", "VideoLoaded"}, {"rows", NameRow}},
    };
    for (const QJsonObject &dictionary : refused) {
        VLError error;
        EXPECT_FALSE(VLRule::ruleWithDictionary(dictionary, &error)) << QJsonDocument(dictionary).toJson().toStdString();
        EXPECT_EQ(error.domain(), QString::fromLatin1(VLCocoaErrorDomain));
        EXPECT_EQ(error.code(), 259);
    }
    // One refused rule refuses the whole file: nothing half-imported.
    VLError error;
    // The first rule in this file is valid and would be accepted alone, so an empty result shows
    // that the second one stopped the import of both.
    const QByteArray file = QJsonDocument(QJsonArray{ruleDictionary("a == 1", NameRow), withoutState}).toJson();
    EXPECT_TRUE(VLRule::rulesWithFileData(file, &error).isEmpty());
    EXPECT_EQ(error.code(), 259);
    EXPECT_TRUE(VLRule::rulesWithFileData("not json", &error).isEmpty());
}

TEST(RuleModel, FileRoundTrip)
{
    // A real picture is encoded in memory, as the artwork row must hold data that decodes to an
    // image. The buffer writes straight into png.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    // The rows mix the value forms a file can hold: template text, "(null)", a list, a number, a
    // boolean and a picture. "filename" and "move_to_trash" are spellings that reading turns into
    // fileName and moveToTrash. The line break put into the base64 text must not keep it from
    // being decoded.
    const QJsonArray rows{
        QJsonObject{{"type", "filename"}, {"value", "{show} S{seasonNumber|pad}"}},
        QJsonObject{{"type", "removeChapters"}, {"value", "(null)"}},
        QJsonObject{{"type", "audioLanguages"}, {"value", QJsonArray{"eng", "und"}}},
        QJsonObject{{"type", "hd"}, {"value", 1}},
        QJsonObject{{"type", "artwork"}, {"value", QString::fromLatin1(png.toBase64()).insert(4, QLatin1Char('\n'))}},
        QJsonObject{{"type", "artwork"}, {"value", "{show}"}},
        QJsonObject{{"type", "move_to_trash"}, {"value", true}},
    };
    QJsonObject input = ruleDictionary("metaData.videoKind == 9", rows);
    // Neither addition may cause a refusal: the extra "version" key is dropped when the rule is
    // written, while a state name the program does not use is kept as it is.
    input.insert("version", 3);
    input.insert("state", "SomeOtherState");
    VLError error;
    // The input is a bare object, not an array, and is read as a file with one rule.
    const auto rules = VLRule::rulesWithFileData(QJsonDocument(input).toJson(), &error);
    ASSERT_EQ(rules.size(), 1);
    const auto &rule = rules.first();
    EXPECT_FALSE(rule->active);
    EXPECT_EQ(rule->ruleState, QStringLiteral("SomeOtherState"));
    ASSERT_EQ(rule->ruleActions.size(), 7);
    EXPECT_EQ(rule->ruleActions[0]->actionType(), QStringLiteral("fileName"));
    // "(null)" is read as an invalid QVariant, not as that text, so an action can tell "no value"
    // from a value.
    EXPECT_FALSE(rule->ruleActions[1]->actionValue().isValid());
    // The two artwork rows differ only in their value: base64 picture data becomes a QImage, while
    // "{show}" does not decode and stays text.
    EXPECT_EQ(rule->ruleActions[4]->actionValue().typeId(), QMetaType::QImage);
    EXPECT_EQ(rule->ruleActions[5]->actionValue(), QStringLiteral("{show}"));
    EXPECT_EQ(rule->ruleActions[6]->actionType(), QStringLiteral("moveToTrash"));

    // The writer puts even a single rule into an array, hence array().first() here although the
    // input was an object.
    const QJsonObject output = QJsonDocument::fromJson(VLRule::fileData(rules)).array().first().toObject();
    EXPECT_EQ(output.value("active"), QJsonValue(false));
    EXPECT_EQ(output.value("predicate"), QJsonValue("1 == 1 AND metaData.videoKind == 9"));
    EXPECT_FALSE(output.contains("version"));
    const QJsonArray written = output.value("rows").toArray();
    EXPECT_EQ(written[0].toObject().value("type"), QJsonValue("fileName"));
    // The missing value is written as "(null)" and the key is kept, because a row without "value"
    // would be refused on the next import.
    EXPECT_EQ(written[1].toObject().value("value"), QJsonValue("(null)"));
    EXPECT_EQ(written[2].toObject().value("value"), QJsonValue(QJsonArray{"eng", "und"}));
    EXPECT_EQ(written[3].toObject().value("value"), QJsonValue(1));

    // Exported and imported again: the same rule.
    const auto again = VLRule::rulesWithFileData(VLRule::fileData(rules), &error);
    ASSERT_EQ(again.size(), 1);
    // The pointers are dereferenced so that the predicates are compared by content; the two
    // objects have different addresses.
    EXPECT_TRUE(*again.first()->predicate == *rule->predicate);
    EXPECT_EQ(again.first()->ruleActions[4]->actionValue().value<QImage>().pixelColor(1, 1), QColor(Qt::red));
    // Writing the re-read rule gives the same dictionary as the first export, so repairs and
    // renames happen once and do not pile up.
    EXPECT_EQ(again.first()->dictionaryRepresentation(), output);

    // For this action the description gives the length of the value in place of its text: "secret"
    // has six characters and none of them appear.
    EXPECT_EQ(VLRuleAction(QStringLiteral("script"), QStringLiteral("secret")).description(),
              QStringLiteral("script = <6 characters>"));
}

// Every malformed rule file is refused whole, with a message in plain words
// that names the refused rules.
TEST(RuleModel, MalformedRuleFilesAreRefusedInPlainWords)
{
    // Passing QJsonValue::Undefined leaves the key out altogether, which is different from a null
    // value and gives the cases for missing keys.
    const auto rule = [](const QString &description, const QJsonValue &predicate, const QJsonValue &rows) {
        QJsonObject object{{"active", true}, {"description", description}, {"state", "VideoLoaded"}};
        if (!predicate.isUndefined())
            object.insert("predicate", predicate);
        if (!rows.isUndefined())
            object.insert("rows", rows);
        return object;
    };
    // The bad rule comes last, at position 11, so the message can be checked for the right count
    // and for numbering that starts at one.
    QJsonArray tenGoodOneBad;
    for (int i = 1; i <= 10; ++i)
        tenGoodOneBad += rule(QStringLiteral("Good %1").arg(i), "metaData.videoKind == 9", NameRow);
    tenGoodOneBad += rule("Bad One", "name CONTAINS[", NameRow);
    const QByteArray good = QJsonDocument(rule("Good", "metaData.videoKind == 9", NameRow)).toJson();

    // Each case lists fragments the message must contain, not its full wording, so the text may be
    // rephrased around them. The truncated case is the first half of a valid file. The non-UTF-8
    // case holds the lone byte 0xe9, which the closing quote after it makes invalid UTF-8.
    const struct {
        const char *what;
        QByteArray data;
        QStringList says;
    } cases[] = {
        {"empty", "", {"empty"}},
        {"blank", " \n\t", {"empty"}},
        {"junk bytes", QByteArray("\x01\x02\xfe\xff junk", 10), {"not a rule file"}},
        {"truncated JSON", good.left(good.size() / 2), {"not a rule file", "damaged or incomplete"}},
        {"a number", "42", {"single value"}},
        {"a string", "\"rule\"", {"single value"}},
        {"null", "null", {"single value"}},
        {"empty array", "[]", {"no rules"}},
        {"empty object", "{}", {"\"description\" is missing"}},
        {"rows missing", QJsonDocument(rule("No Rows", "a == 1", QJsonValue::Undefined)).toJson(),
         {"No Rows", "\"rows\" is missing"}},
        {"row without value", QJsonDocument(rule("No Value", "a == 1", QJsonArray{QJsonObject{{"type", "name"}}})).toJson(),
         {"No Value", "action 1 has no value"}},
        {"bad predicate", QJsonDocument(rule("Broken", "name CONTAINS[", NameRow)).toJson(),
         {"Broken", "condition \"name CONTAINS[\" cannot be read"}},
        {"predicate not text", QJsonDocument(rule("Numbered", 3, NameRow)).toJson(), {"Numbered", "not a text"}},
        {"non-UTF-8", QByteArray(R"({"description": "Caf)") + char(0xe9) + R"(", "predicate": "a == 1",
            "state": "VideoLoaded", "rows": [{"type": "name", "value": "x"}]})", {"not UTF-8"}},
        {"ten good and one bad", QJsonDocument(tenGoodOneBad).toJson(),
         {"No rule was imported", "1 of the 11 rules", "Rule 11 (\"Bad One\")", "cannot be read"}},
        {"an item that is no rule", QJsonDocument(QJsonArray{rule("Fine", "a == 1", NameRow), 7}).toJson(),
         {"Rule 2: it is not a rule"}},
    };
    for (const auto &c : cases) {
        VLError error;
        EXPECT_TRUE(VLRule::rulesWithFileData(c.data, &error).isEmpty()) << c.what;
        const QString message = error.localizedDescription();
        EXPECT_EQ(error.code(), 259) << c.what;
        for (const QString &part : c.says)
            EXPECT_TRUE(message.contains(part)) << c.what << ": " << message.toStdString();
        // The code is available through code(), but the text shown to a user must not carry the
        // raw domain or number.
        EXPECT_FALSE(message.contains("Domain=")) << c.what;
        EXPECT_FALSE(message.contains("error 259")) << c.what;
        EXPECT_FALSE(message.contains("NSCocoaErrorDomain")) << c.what;
    }
    // The good rules alone are read, with actions of unknown (newer) types.
    VLError error;
    // With the bad rule replaced by one whose action type is unknown, all eleven are read. Unknown
    // types pass the import and are left for the executor to skip.
    tenGoodOneBad.removeLast();
    tenGoodOneBad += rule("Newer", "a == 1", QJsonArray{QJsonObject{{"type", "fromTheFuture"}, {"value", 1}}});
    EXPECT_EQ(VLRule::rulesWithFileData(QJsonDocument(tenGoodOneBad).toJson(), &error).size(), 11);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
}

} // namespace
