// The condition editor: the criteria per rule state, the mapping between
// predicates and rows, and rows driven through the widgets.
#include "ruleseditor/predicate/VLPredicateEditor.h"
#include "ruleseditor/predicate/VLPredicateRowTemplates.h"

#include "base/platform/VLUserDefaults.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Gives a pointer into the list passed in, so that list must stay alive and unchanged while the
// result is used. The name has to match exactly, case included, and null means it was not found.
const VLPredicateCriterion *criterionNamed(const QList<VLPredicateCriterion> &criteria, const QString &name)
{
    for (const VLPredicateCriterion &criterion : criteria)
        if (criterion.name == name)
            return &criterion;
    return nullptr;
}

// Reports a text that cannot be parsed, together with the parser's message, but does not stop the
// test: the caller then gets a null pointer.
VLPredicate::Pointer parsed(const QString &text)
{
    QString error;
    VLPredicate::Pointer predicate = VLPredicate::parse(text, &error);
    EXPECT_TRUE(predicate) << text.toStdString() << ": " << error.toStdString();
    return predicate;
}

TEST(ConditionTemplates, CriteriaPerStateSortedByName)
{
    struct Case {
        QString state;
        int count;
    };
    // The number of criteria depends on the rule state, and an extra or missing criterion in one
    // state shows up in its count.
    for (const Case &c : QList<Case> {{"VideoLoaded", 58}, {"VideoMetadataDidChange", 59},
             {"VideoProcessingFinished", 54}}) {
        const QList<VLPredicateCriterion> criteria = VLPredicateRowTemplates::criteriaForState(c.state);
        EXPECT_EQ(criteria.size(), c.count) << c.state.toStdString();
        // Compares each name with the one before it, ignoring case. Equal neighbours are allowed.
        for (qsizetype i = 1; i < criteria.size(); ++i)
            EXPECT_LE(QString::compare(criteria[i - 1].name, criteria[i].name, Qt::CaseInsensitive), 0)
                << criteria[i - 1].name.toStdString() << " / " << criteria[i].name.toStdString();
        EXPECT_EQ(criteria.first().name, QStringLiteral("Absolute Episode Number"));
        EXPECT_EQ(criteria.last().name, QStringLiteral("Where from"));
        // Comparing two truth values checks both directions at once: the criterion must be there
        // in this state and must be absent in the others.
        EXPECT_EQ(criterionNamed(criteria, "Metadata found") != nullptr, c.state == "VideoMetadataDidChange");
        EXPECT_EQ(criterionNamed(criteria, "Video Codec") != nullptr, c.state != "VideoProcessingFinished");
    }
    EXPECT_EQ(VLPredicateRowTemplates::compoundTypes(),
        QList<VLPredicate::Type>({VLPredicate::Type::Not, VLPredicate::Type::And, VLPredicate::Type::Or}));
}

TEST(ConditionTemplates, OperatorsAndValueLists)
{
    const QList<VLPredicateCriterion> criteria = VLPredicateRowTemplates::criteriaForState("VideoLoaded");
    struct Case {
        QString name;
        QList<int> operators;
    };
    // The order of the numbers matters, as the first one is what a row falls back to. The bit rate
    // stops at 3, while the file size goes on to 4 and 5, so a bit rate cannot be tested for
    // equality. The track criteria offer just 99, which gives CONTAINS.
    const QList<Case> cases = {
        {"Bit Rate (Mbit/s)", {0, 1, 2, 3}},
        {"File Size (MB)", {0, 1, 2, 3, 4, 5}},
        {"Video Width", {0, 1, 2, 3, 4, 5}},
        {"Actors", {99}},
        {"Tags", {99}},
        {"Audio tracks", {99}},
        {"Subtitle tracks", {99}},
        {"Video Kind", {4, 5}},
        {"Name", {4, 5, 6, 7, 8, 9, 99}},
    };
    for (const Case &c : cases) {
        const VLPredicateCriterion *criterion = criterionNamed(criteria, c.name);
        ASSERT_NE(criterion, nullptr) << c.name.toStdString();
        EXPECT_EQ(criterion->operators, c.operators) << c.name.toStdString();
    }
    EXPECT_EQ(VLPredicateCriterion::operatorTitle(3), QStringLiteral("is greater than or equal to"));
    EXPECT_EQ(VLPredicateCriterion::operatorTitle(11), QStringLiteral("custom"));
    // A number without a title gives a readable text instead of an empty one.
    EXPECT_EQ(VLPredicateCriterion::operatorTitle(42), QStringLiteral("unknown"));

    const VLPredicateCriterion *audio = criterionNamed(criteria, "Surround audio tracks");
    EXPECT_EQ(audio->criteria.first().representedObject, QVariant(QStringLiteral("und")));
    EXPECT_EQ(audio->criteria.first().text, QStringLiteral("any tracks"));
    const VLPredicateCriterion *codec = criterionNamed(criteria, "Video Codec");
    ASSERT_EQ(codec->criteria.size(), 2);
    EXPECT_EQ(codec->criteria[1].representedObject.toLongLong(), 173);
    // Rows carrying a type and a list are list rows.
    EXPECT_TRUE(criterionNamed(criteria, "Content Rating")->isValueList());
    EXPECT_TRUE(criterionNamed(criteria, "Video is updatable")->isValueList());
}

TEST(ConditionTemplates, ContentRatingsUnknownFirstAndCodesAsText)
{
    // These defaults are shared by the whole program, so a country left there by something else
    // must not influence the list.
    VLUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("countryCode"));
    const QList<VLPredicateCriterion::Value> ratings = VLPredicateRowTemplates::contentRatingValues();
    ASSERT_GT(ratings.size(), 2);
    EXPECT_EQ(ratings.first().representedObject.toLongLong(), 2147483647);
    EXPECT_EQ(ratings.first().text, QStringLiteral("Unknown"));
    QStringList codes;
    // Starts at 1 because the "Unknown" entry is pinned to the top and takes no part in the
    // sorting.
    for (qsizetype i = 1; i < ratings.size(); ++i)
        codes.append(QString::number(ratings[i].representedObject.toLongLong()));
    // The codes are put in order as text, not as numbers, so "10" would come before "9". The same
    // locale-aware comparison is used here, to agree with the order under test.
    QStringList asText = codes;
    std::sort(asText.begin(), asText.end(),
        [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    EXPECT_EQ(codes, asText);
    // The US movie and TV systems share codes under different names.
    EXPECT_TRUE(std::any_of(ratings.begin(), ratings.end(),
        [](const VLPredicateCriterion::Value &value) { return value.text.contains(QStringLiteral(", ")); }));
}

// Each text is parsed, turned into rows and read back. The results are compared through format(),
// so differences in how the source text is spelled do not count.
TEST(ConditionRows, FormatTextsRoundTrip)
{
    // The texts cover plain comparisons, AND, OR and NOT, nested groups, a date written as a CAST,
    // an empty text value and the 1 == 1 prefix.
    const QStringList texts = {
        R"(metaData.name CONTAINS[cd] "Alpha")",
        R"(metaData.videoKind ==[cd] 9 AND metaData.seasonNumber >[cd] 2)",
        R"(metaData.show BEGINSWITH[cd] "The" OR metaData.genre ==[cd] "Drama")",
        R"(NOT (metaData.name ENDSWITH[cd] "x" OR metaData.actors CONTAINS[cd] "Ann"))",
        R"(audioTrackLanguages CONTAINS[cd] "und")",
        R"(bitrate <[cd] 5.5)",
        R"(metaData.contentRating ==[cd] 2147483647)",
        R"(metaData.releaseDate >[cd] CAST(631152000.000000, "NSDate"))",
        R"(1 == 1 AND (metaData.name ==[cd] "" AND fileSize >=[cd] 100))",
        R"(metaData.name MATCHES[cd] "a.*" AND (metaData.hd ==[cd] 2 OR job.movie.isMuxable ==[cd] 1))",
    };
    for (const QString &text : texts) {
        VLPredicateRowModel model(VLPredicateRowTemplates::criteriaForState("VideoMetadataDidChange"));
        const VLPredicate::Pointer predicate = parsed(text);
        model.setPredicate(predicate);
        // Stops before the result is used below if the rows gave no predicate.
        ASSERT_TRUE(model.predicate());
        EXPECT_EQ(model.predicate()->format(), predicate->format()) << text.toStdString();
    }
}

TEST(ConditionRows, UnmatchedPartsKeptAndPrefixHidden)
{
    VLPredicateRowModel model(VLPredicateRowTemplates::criteriaForState("VideoLoaded"));
    // Unknown key path, an operator the row does not offer, a value the list
    // does not have, and a value of the wrong kind.
    const QString text = R"(foo.bar == 3 AND bitrate ==[cd] 2 AND metaData.videoKind ==[cd] 77)"
                         R"( AND metaData.seasonNumber >[cd] "two" AND metaData.name ==[cd] "A")";
    // The first four parts each fail to match a row for a different reason, and only the name at
    // the end fits. The bit rate fails on its operator, because == is not among those offered for
    // it.
    model.setPredicate(parsed(text));
    const QList<VLPredicateRowModel::Row> &rows = model.root().children;
    ASSERT_EQ(rows.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[i].kind, VLPredicateRowModel::Row::Kind::Raw) << i;
    EXPECT_EQ(rows[4].kind, VLPredicateRowModel::Row::Kind::Comparison);
    // Raw rows give back the part they were made from, so the whole predicate survives although
    // four of its five parts cannot be edited.
    EXPECT_EQ(model.predicate()->format(), parsed(text)->format());

    // The 1 == 1 part still takes up a child row, but a hidden one, which keeps it in the
    // predicate when it is read back.
    model.setPredicate(parsed(R"(1 == 1 AND metaData.name = "")"));
    ASSERT_EQ(model.root().children.size(), 2);
    EXPECT_EQ(model.root().children[0].kind, VLPredicateRowModel::Row::Kind::Hidden);
    // A matched row is written again with its own operator form, so the plain = comes back as
    // ==[cd]. A raw row is not rewritten, as the last check of this test shows.
    EXPECT_EQ(model.predicate()->format(), parsed(R"(1 == 1 AND metaData.name ==[cd] "")")->format());

    // A lone comparison comes back without a compound around it.
    model.setPredicate(parsed(R"(foo == 1)"));
    EXPECT_EQ(model.predicate()->format(), QStringLiteral("foo == 1"));
}

// Gives each test a fresh editor and finds its widgets by row and object name. The widgets are
// looked up anew for each step, because choosing another criterion can replace the value control,
// for example a list by a text field.
class ConditionEditor : public testing::Test {
protected:
    // Counts only the widgets named "comparison", from 0, and gives null for a row past the last
    // one.
    QWidget *comparisonRow(int index)
    {
        const QList<QWidget *> rows = editor.findChildren<QWidget *>(QStringLiteral("comparison"));
        return index < rows.size() ? rows[index] : nullptr;
    }
    // Null means that the row is missing, or that it has no control with this name and type.
    // Asking for a line edit where the row shows a list therefore gives null too.
    template<typename T>
    T *control(int row, const char *name)
    {
        QWidget *widget = comparisonRow(row);
        return widget ? widget->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    // Picks an entry the way a user would. A failed assertion leaves only this helper, so the test
    // itself goes on with the old choice.
    void choose(QComboBox *combo, const QString &text)
    {
        ASSERT_NE(combo, nullptr);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        // Qt sends activated() only when a user makes the choice, not for setCurrentIndex(), so it
        // is sent by hand. The event loop then gets a turn, so that work the editor has put off is
        // done before the next lookup.
        emit combo->activated(index);
        QCoreApplication::processEvents();
    }

    VLPredicateEditor editor;
};

// Changes one row through several criteria in turn and checks the predicate after each. Every step
// starts from what the one before left, so the order of the steps matters.
TEST_F(ConditionEditor, RowsDrivenThroughTheWidgets)
{
    editor.loadRowTemplatesForState(QStringLiteral("VideoLoaded"));
    // Starts without a predicate, so the condition added below is row 0.
    editor.setObjectValue(nullptr);
    editor.show();
    editor.addCondition();
    choose(control<QComboBox>(0, "criterion"), QStringLiteral("Video Kind"));
    choose(control<QComboBox>(0, "operator"), QStringLiteral("is"));
    choose(control<QComboBox>(0, "value"), QStringLiteral("Movie"));
    // The list shows "Movie", but the predicate holds its number, 9.
    EXPECT_EQ(editor.objectValue()->format(), parsed("metaData.videoKind ==[cd] 9")->format());
    EXPECT_TRUE(editor.isEdited());

    // No operator is chosen for this criterion: it has a single one, and the row takes it by
    // itself.
    choose(control<QComboBox>(0, "criterion"), QStringLiteral("Audio tracks"));
    choose(control<QComboBox>(0, "value"), QStringLiteral("any tracks"));
    EXPECT_EQ(editor.objectValue()->format(), parsed(R"(audioTrackLanguages CONTAINS[cd] "und")")->format());

    // "contains" is not offered: the first operator is taken.
    choose(control<QComboBox>(0, "criterion"), QStringLiteral("Content Rating"));
    EXPECT_EQ(control<QComboBox>(0, "operator")->currentText(), QStringLiteral("is less than"));
    // Chosen here, and kept when the criterion changes to the name further down.
    choose(control<QComboBox>(0, "operator"), QStringLiteral("is"));
    choose(control<QComboBox>(0, "value"), QStringLiteral("Unknown"));
    EXPECT_EQ(editor.objectValue()->format(), parsed("metaData.contentRating ==[cd] 2147483647")->format());

    // Name keeps "is"; a typed value goes into the predicate.
    choose(control<QComboBox>(0, "criterion"), QStringLiteral("Name"));
    EXPECT_EQ(control<QComboBox>(0, "operator")->currentText(), QStringLiteral("is"));
    QLineEdit *name = control<QLineEdit>(0, "value");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->width(), 350);
    // Typed without Return and without leaving the field: the predicate follows each key.
    QTest::keyClicks(name, QStringLiteral("Alpha"));
    EXPECT_EQ(editor.objectValue()->format(), parsed(R"(metaData.name ==[cd] "Alpha")")->format());
    EXPECT_EQ(control<QComboBox>(0, "criterion")->accessibleDescription(), QStringLiteral("Criterion"));
}

TEST_F(ConditionEditor, NumberFieldsAndAcceptableInput)
{
    editor.loadRowTemplatesForState(QStringLiteral("VideoLoaded"));
    editor.setObjectValue(parsed("bitrate <[cd] 5 AND fileSize >[cd] 700"));
    editor.show();
    QLineEdit *bitrate = control<QLineEdit>(0, "value");
    QLineEdit *size = control<QLineEdit>(1, "value");
    ASSERT_TRUE(bitrate && size);
    EXPECT_EQ(bitrate->width(), 100);
    EXPECT_EQ(size->width(), 100);
    // The bit rate is a decimal field and shows 5 as "5.0", while the file size is shown as a
    // whole number.
    EXPECT_EQ(bitrate->text(), QStringLiteral("5.0"));
    EXPECT_EQ(size->text(), QStringLiteral("700"));
    EXPECT_TRUE(editor.hasAcceptableInput());
    size->clear();
    // One empty number field is enough to make the input of the whole editor unacceptable.
    EXPECT_FALSE(editor.hasAcceptableInput());
    QTest::keyClicks(size, QStringLiteral("12x"));
    // The field refuses the letter and keeps the digits typed before it, so the input is
    // acceptable again.
    EXPECT_EQ(size->text(), QStringLiteral("12"));
    EXPECT_TRUE(editor.hasAcceptableInput());
    // The "5.0" in the other field still stands for the same number as the 5 it was loaded from.
    EXPECT_EQ(editor.objectValue()->format(), parsed("bitrate <[cd] 5 AND fileSize >[cd] 12")->format());
}

TEST_F(ConditionEditor, ThreeRowScreenshot)
{
    editor.loadRowTemplatesForState(QStringLiteral("VideoMetadataDidChange"));
    editor.setObjectValue(parsed(R"(foo.bar == 3 AND metaData.name CONTAINS[cd] "Alpha")"
                                 R"( AND metaData.videoKind ==[cd] 10)"));
    editor.resize(760, 200);
    editor.show();
    // The unmatched part is shown as plain text, so it is found as a label and not as a comparison
    // row.
    ASSERT_NE(editor.findChild<QLabel *>(QStringLiteral("raw")), nullptr);
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("raw"))->text(), QStringLiteral("foo.bar == 3"));
    // Removing the unmatched row drops it; the others stay.
    editor.findChild<QLabel *>(QStringLiteral("raw"))->parentWidget()->findChild<QToolButton *>("remove")->click();
    // Gives the editor a turn of the event loop to finish the removal before the predicate is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.objectValue()->format(),
        parsed(R"(metaData.name CONTAINS[cd] "Alpha" AND metaData.videoKind ==[cd] 10)")->format());
    // Added after the last check of the predicate, so it only affects the picture: two matched
    // rows and a new one.
    editor.addCondition();
    // Kept next to the test binary for review.
    const QString artefacts = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
    // Also succeeds when the folder is already there from an earlier run.
    QDir().mkpath(artefacts);
    // Checks only that the picture could be written; it is not compared with a stored one.
    EXPECT_TRUE(editor.grab().save(QDir(artefacts).filePath(QStringLiteral("condition-editor.png"))));
}

} // namespace
