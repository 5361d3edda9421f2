/*
 * Checks the catalogue of rule criteria: how many rows it offers per state, what it answers for a
 * type name, and which entries its value lists hold. Most tests read the one shared catalogue
 * through catalogue() and rowOf(). The last test builds a catalogue of its own, because the preset
 * it adds must be present while the lists are made. It changes the shared presets controller for
 * that time and restores it before checking anything.
 */
#include "rules/catalogue/VLRuleEditorCriteriaLoader.h"
#include "rules/formatters/VLNumberFormatter.h"
#include "rules/formatters/VLURLFormatter.h"

#include "base/presets/VLPresetsController.h"

#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <gtest/gtest.h>

namespace {

const VLRuleEditorCriteriaLoader &catalogue()
{
    return VLRuleEditorCriteriaLoader::sharedInstance();
}

TEST(RuleCatalogue, RowsPerStateAndCounts)
{
    // The counts by formatter and by control below each add up to these 84 rows, so a row added to
    // the catalogue changes this number and one count in each group.
    EXPECT_EQ(catalogue().defaultCriteria().size(), 84);
    EXPECT_EQ(catalogue().typeData().size(), 87);
    EXPECT_EQ(catalogue().criteriaForState(QStringLiteral("VideoLoaded")).size(), 82);
    EXPECT_EQ(catalogue().criteriaForState(QStringLiteral("VideoMetadataDidChange")).size(), 82);
    const auto finished = catalogue().criteriaForState(QStringLiteral("VideoProcessingFinished"));
    // Has to be an ASSERT, since the next line indexes the first element.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].typeName, QStringLiteral("script"));
    EXPECT_TRUE(catalogue().criteriaForState(QStringLiteral("Foo")).isEmpty());

    QMap<VLValueFormatter::Kind, int> byFormatter;
    QMap<VLRuleActionRow::Control, int> byControl;
    for (const VLRuleActionRow &row : catalogue().defaultCriteria()) {
        ++byFormatter[row.formatter];
        ++byControl[row.control];
    }
    using F = VLValueFormatter::Kind;
    EXPECT_EQ(byFormatter[F::None], 41);
    EXPECT_EQ(byFormatter[F::Number], 18);
    EXPECT_EQ(byFormatter[F::PlainNumber], 14);
    EXPECT_EQ(byFormatter[F::Array], 6);
    EXPECT_EQ(byFormatter[F::Date], 3);
    EXPECT_EQ(byFormatter[F::Image], 1);
    EXPECT_EQ(byFormatter[F::URL], 1);
    using C = VLRuleActionRow::Control;
    EXPECT_EQ(byControl[C::PatternField], 56);
    EXPECT_EQ(byControl[C::ValueList], 22);
    EXPECT_EQ(byControl[C::None], 3);
    // Only the sum of these three controls is fixed, so a failure here doesn't tell which of them
    // changed.
    EXPECT_EQ(byControl[C::FolderField] + byControl[C::ArtworkView] + byControl[C::ScriptView], 3);
}

TEST(RuleCatalogue, LookupsByType)
{
    EXPECT_EQ(catalogue().keyPathForType(QStringLiteral("fileURL")), QStringLiteral("fileURL"));
    EXPECT_TRUE(dynamic_cast<VLURLFormatter *>(catalogue().formatterForType(QStringLiteral("fileURL")).get()));
    EXPECT_EQ(catalogue().keyPathForType(QStringLiteral("hdString")), QStringLiteral("metaData.hdString"));
    EXPECT_EQ(catalogue().keyPathForType(QStringLiteral("contentRatingString")),
              QStringLiteral("metaData.contentRatingString"));
    // The first three types have a key path, as checked above, but no row of their own, so a
    // caller must expect null even for a type the catalogue knows. "nosuch" has neither.
    for (const char *labelOnly : {"fileURL", "hdString", "contentRatingString", "nosuch"})
        EXPECT_EQ(catalogue().findMatchingCriteria(QString::fromLatin1(labelOnly)), nullptr) << labelOnly;
    EXPECT_FALSE(catalogue().formatterForType(QStringLiteral("hdString")));
    EXPECT_EQ(catalogue().keyPathForType(QStringLiteral("destination")), QStringLiteral("destination"));
    // A type and its key path can differ, so one can't stand in for the other.
    EXPECT_EQ(catalogue().keyPathForType(QStringLiteral("preset")), QStringLiteral("presetWithIdentifier"));
    EXPECT_EQ(catalogue().keyPathForType(QStringLiteral("useSquareArtwork")), QStringLiteral("metaData.artworkType"));
    EXPECT_TRUE(catalogue().keyPathForType(QStringLiteral("nosuch")).isNull());
    EXPECT_FALSE(catalogue().formatterForType(QStringLiteral("name")));
    const auto first = catalogue().formatterForType(QStringLiteral("seasonNumber"));
    const auto second = catalogue().formatterForType(QStringLiteral("seasonNumber"));
    EXPECT_TRUE(dynamic_cast<VLNumberFormatter *>(first.get()));
    // Each lookup makes a new formatter. Both are still held here, so equal addresses could only
    // mean a shared object.
    EXPECT_NE(first.get(), second.get());
    const VLRuleActionRow *row = catalogue().findMatchingCriteria(QStringLiteral("removeChapters"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->control, VLRuleActionRow::Control::None);
    EXPECT_EQ(row->label, QString(""));
}

// Only for types that have a row: the lookup result is dereferenced unchecked, and it is null for
// types such as "fileURL". The result refers into the shared catalogue and is not a copy.
const VLRuleActionRow &rowOf(const char *type)
{
    return *catalogue().findMatchingCriteria(QString::fromLatin1(type));
}

TEST(RuleCatalogue, ValueLists)
{
    const auto &ratings = rowOf("contentRating").values;
    ASSERT_FALSE(ratings.isEmpty());
    EXPECT_EQ(ratings[0].representedObject.toULongLong(), 2147483647u);
    EXPECT_EQ(ratings[0].value, QString());
    bool movie = false;
    bool show = false;
    for (const auto &entry : ratings) {
        movie |= entry.representedObject.toString().endsWith(QLatin1StringView("tv"));
        show |= entry.representedObject.toString().endsWith(QLatin1StringView("movie"));
    }
    EXPECT_TRUE(movie && show);

    const auto &artworkTypes = rowOf("useSquareArtwork").values;
    QList<int> values;
    for (const auto &entry : artworkTypes)
        values.append(entry.representedObject.toInt());
    // List equality includes the order, so this fixes the sequence of the entries as well as their
    // values.
    EXPECT_EQ(values, QList<int>({0, 3, 4, 1, 2}));
    EXPECT_EQ(rowOf("limitArtworkSize:").values.last().value, QStringLiteral("2400 x 2400"));

    const auto &presets = rowOf("preset").values;
    ASSERT_FALSE(presets.isEmpty());
    // A separator comes in with custom presets, as CustomPresetsFollowASeparator shows, so this
    // expects the shared catalogue to have been built without any.
    for (const auto &entry : presets)
        EXPECT_FALSE(entry.isSeparator);

    // Languages the locale cannot name, and the separator markers, are left out.
    const auto &languages = rowOf("removeAudioTracks:").values;
    // A lower bound instead of an exact count, because the number of languages depends on what the
    // locale can name.
    EXPECT_GT(languages.size(), 100);
    EXPECT_EQ(languages[0].representedObject, QStringLiteral("und"));
    for (const auto &entry : languages) {
        EXPECT_FALSE(entry.isSeparator);
        EXPECT_FALSE(entry.value.isEmpty());
    }
    EXPECT_EQ(rowOf("genreType").values.size(), 148);
    EXPECT_GT(rowOf("iTunesCountry").values.size(), 100);
}

} // namespace

namespace {

TEST(RuleCatalogue, CustomPresetsFollowASeparator)
{
    VLPresetsController *presets = VLPresetsController::sharedController();
    // Works on a copy, so the new name doesn't touch the built-in preset.
    const auto custom = presets->builtinPresets().last()->copy();
    custom->setName(QStringLiteral("My Preset"));
    presets->addPreset(custom);
    const VLRuleEditorCriteriaLoader catalogue; // the lists are a snapshot of their building
    // Removed before the first check, so that a failing ASSERT, which leaves the test at once,
    // can't leave the preset behind in the shared controller for other tests.
    presets->removePreset(custom);
    const auto &entries = catalogue.findMatchingCriteria(QStringLiteral("preset"))->values;
    // Guards the index size() - 2 below: the separator comes right before the custom preset, which
    // is the last entry.
    ASSERT_GE(entries.size(), 2);
    EXPECT_TRUE(entries[entries.size() - 2].isSeparator);
    EXPECT_EQ(entries.last().representedObject, custom->identifier());
    EXPECT_EQ(entries.last().value, QStringLiteral("My Preset"));
}

} // namespace
