// The vocabulary menus as pop-up buttons show them.
#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLAdvisoryRatingMenu.h"
#include "ui/menus/VLContentRatingLanguagesMenu.h"
#include "ui/menus/VLContentRatingsMenu.h"
#include "ui/menus/VLDatabaseSelectionMenu.h"
#include "ui/menus/VLGenreIDMenu.h"
#include "ui/menus/VLGenreTypeMenu.h"
#include "ui/menus/VLITunesCountryMenu.h"
#include "ui/menus/VLMetadataLanguagesMenu.h"
#include "ui/menus/VLPopUpButton.h"
#include "ui/menus/VLSubtitleLanguagesMenu.h"
#include "ui/menus/VLTrackLanguagesMenu.h"
#include "ui/menus/VLVideoDefinitionMenu.h"
#include "ui/menus/VLVideoKindMenu.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Gives the tags in row order, so a comparison checks the order of the items as well as their
// values.
QList<qint64> tagsOf(const VLMenu &menu)
{
    QList<qint64> tags;
    for (int row = 0; row < menu.rowCount(); ++row)
        tags.append(menu.tagAt(row));
    return tags;
}

// Titles and their order depend on the default locale. It is set to US English for each test, and
// the one kept in m_saved when the fixture was built comes back afterwards.
class Menus : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST_F(Menus, CatalogueMenus)
{
    EXPECT_EQ(VLVideoDefinitionMenu().titles(), QStringList({"SD", "HD 720p", "HD 1080p", "4K"}));
    EXPECT_EQ(tagsOf(VLVideoDefinitionMenu()), QList<qint64>({0, 1, 2, 3}));
    VLVideoKindMenu kinds;
    EXPECT_EQ(kinds.titles(), QStringList({"Home Video", "Music Video", "Movie", "TV Show"}));
    // The tags are the video kinds, not row numbers: Movie stands in row 2 but has tag 9.
    EXPECT_EQ(tagsOf(kinds), QList<qint64>({0, 6, 9, 10}));
    EXPECT_EQ(tagsOf(VLAdvisoryRatingMenu()), QList<qint64>({0, 2, 4}));
    EXPECT_EQ(VLDatabaseSelectionMenu().titles(), QStringList({"TheMovieDB", "TheTVDB"}));
    EXPECT_EQ(tagsOf(VLDatabaseSelectionMenu()), QList<qint64>({0, 1}));

    // Plain, case-sensitive order: "A capella" first, "JPop" before "Jazz".
    VLGenreTypeMenu genreTypes;
    const QStringList types = genreTypes.titles();
    EXPECT_EQ(types.size(), 148);
    EXPECT_EQ(types.first(), QStringLiteral("A capella"));
    // Upper-case letters come before lower-case ones in this order, so the "P" of JPop sorts
    // before the "a" of Jazz.
    EXPECT_LT(types.indexOf(QStringLiteral("JPop")), types.indexOf(QStringLiteral("Jazz")));
    EXPECT_EQ(genreTypes.tagAt(types.indexOf(QStringLiteral("Blues"))), 1);
    // Tags are independent of the rows: 148 items fill rows 0 to 147, so 148 could not be a row.
    EXPECT_EQ(genreTypes.tagAt(types.indexOf(QStringLiteral("SynthPop"))), 148);

    // No ratings exist for XX, so the menu shows the US ones, after the empty item that stands for
    // no rating.
    VLContentRatingsMenu ratings(9, QStringLiteral("XX"));
    EXPECT_EQ(ratings.titles().first(), QString());
    EXPECT_EQ(ratings.tagAt(0), 2147483647);
    EXPECT_EQ(ratings.titles().mid(1, 2), QStringList({"G", "PG"}));

    VLITunesCountryMenu stores;
    EXPECT_EQ(stores.rowCount(), 130);
    EXPECT_EQ(stores.tagAt(stores.titles().indexOf(QStringLiteral("United Kingdom"))), 143444);

    VLContentRatingLanguagesMenu countries;
    // The item shows the country's name but holds its code, which is what has to be stored or
    // looked up.
    EXPECT_EQ(countries.representedObjectAt(countries.titles().indexOf(QStringLiteral("United States"))).toString(),
              QStringLiteral("US"));
}

TEST_F(Menus, GenreIdMenus)
{
    VLGenreIDMenu homeVideo(0);
    // A home video gets just one empty item with tag 0, although genresForVideoKind(0) answers
    // with the movie genres.
    EXPECT_EQ(homeVideo.titles(), QStringList({QString()}));
    EXPECT_EQ(homeVideo.tagAt(0), 0);
    VLGenreIDMenu tvShows(10);
    // All 12 TV genres are there and no empty item is added, unlike the home video menu.
    EXPECT_EQ(tvShows.rowCount(), 12);
    EXPECT_EQ(tvShows.titles().first(), QStringLiteral("Action & Adventure"));
    EXPECT_EQ(tvShows.tagAt(0), 4003);
    EXPECT_EQ(VLGenreIDMenu(6).rowCount(), 33);
}

// Overrides nothing, so that the behaviour of the base class without any codes can be seen.
class BareLanguagesMenu : public VLLanguagesMenu {
public:
    BareLanguagesMenu() = default;
};

TEST_F(Menus, LanguageMenuBaseNeedsCodes)
{
    BareLanguagesMenu menu;
    try {
        // The menu is built outside the try block: constructing it must not throw, only asking it
        // for its codes. FAIL ends the test if the call returns.
        menu.sortedLanguageCodes();
        FAIL() << "no exception";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "You must override languageCodes in a subclass");
    }
}

TEST_F(Menus, PopUpShowsValuesAndReverts)
{
    VLPopUpButton popUp;
    auto *menu = new VLMenu();
    // The rows are Two 0, separator 1, Text 2 and None 3. Two can be found by its tag, the other
    // items by the object they hold.
    menu->addItem(QStringLiteral("Two"), 2);
    menu->addSeparator();
    menu->addItemWithObject(QStringLiteral("Text"), QStringLiteral("text"));
    menu->addItemWithObject(QStringLiteral("None"), VLMenu::nullObject());
    popUp.setMenu(menu);

    popUp.setObjectValue(QStringLiteral("text"));
    EXPECT_EQ(popUp.currentText(), QStringLiteral("Text"));
    popUp.setObjectValue(qint64(2)); // by tag; the previous item stays
    EXPECT_EQ(popUp.currentIndex(), 0);
    // Goes back to the item shown before the last setObjectValue, here from Two to Text.
    popUp.revertSelection();
    EXPECT_EQ(popUp.currentText(), QStringLiteral("Text"));
    // The null object is a value like the others and selects the item that holds it.
    popUp.setObjectValue(VLMenu::nullObject());
    EXPECT_EQ(popUp.currentText(), QStringLiteral("None"));
    popUp.setObjectValue(QStringLiteral("missing"));
    // A value without an item clears the selection; keeping None would show something that is not
    // the value set.
    EXPECT_EQ(popUp.currentIndex(), -1);

    popUp.setTitle(QStringLiteral("Things"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&popUp);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Things"));
    // Named by its label, its item the value: what a screen reader says.
    popUp.setCurrentIndex(0);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Things"));
    EXPECT_EQ(accessible->text(QAccessible::Value), popUp.currentText());
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
}

// The language menus depend on the locale and the preferred languages of the
// process, so they are checked in child processes of this program.
bool runLanguageChild(const QString &test, const QMap<QString, QString> &environment)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // What the parent inherited must not decide the result. LANGUAGE matters most: the German test
    // does not set it, so a list left over from the user's session could put other languages at
    // the head.
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.remove(QStringLiteral("LANG"));
    env.remove(QStringLiteral("LANGUAGE"));
    // The child runs its one test, whichever shard of the tests this is.
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    // In any shard but the first, a child filtered down to one test would run nothing and still
    // exit with 0, which would count as a pass.
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    // The caller's variables go in after the removals, so a LANGUAGE given here survives.
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    // Without this mark the child would skip its test and exit with 0, and the parent would pass
    // with nothing checked.
    env.insert(QStringLiteral("VL_LANGUAGE_MENU_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The child's output goes straight to that of this process, so its failed checks can be read
    // there.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LanguageMenusChild.") + test});
    // A child that does not start, runs out of time, crashes or has a failed check all give false.
    // The exit status is asked first because the exit code means something only after a normal
    // exit.
    return child.waitForFinished(vltest::remainingMs()) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

TEST(LanguageMenus, PreferredLanguagesHeadTheMenus)
{
    // LANGUAGE is a list in order of preference, separated by colons: US English first, then
    // German.
    EXPECT_TRUE(runLanguageChild(QStringLiteral("EnglishThenGerman"),
                                 {{QStringLiteral("LANGUAGE"), QStringLiteral("en_US:de")},
                                  {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")}}));
}

// The window speaks English in any locale, and so do its language names;
// the user's language still heads the menu.
TEST(LanguageMenus, AGermanLocaleKeepsTheWindowsEnglishNames)
{
    EXPECT_TRUE(runLanguageChild(QStringLiteral("German"), {{QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8")}}));
}

// These tests belong in the child processes started above. In an ordinary run the mark is absent,
// and a skip in SetUp keeps the test body from running.
class LanguageMenusChild : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("VL_LANGUAGE_MENU_CHILD"))
            GTEST_SKIP() << "run by LanguageMenus in a process of its own";
    }
};

TEST_F(LanguageMenusChild, EnglishThenGerman)
{
    VLTrackLanguagesMenu tracks;
    const QStringList titles = tracks.titles();
    // The head of the track menu is "Undefined", a separator, the preferred languages in their
    // order and another separator.
    EXPECT_EQ(titles.mid(0, 5), QStringList({"Undefined", "-", "English", "German", "-"}));
    EXPECT_EQ(tracks.representedObjectAt(0).toString(), QStringLiteral("und"));
    // A preferred language is moved to the head, not repeated in the list below.
    EXPECT_EQ(titles.count(QStringLiteral("English")), 1);
    EXPECT_EQ(titles.count(QStringLiteral("German")), 1);
    // Five rows of head and 182 other languages, 187 in all.
    EXPECT_EQ(titles.size(), 5 + 182);

    EXPECT_EQ(VLMetadataLanguagesMenu().titles().mid(0, 3), QStringList({"English", "German", "-"}));
    // The subtitle service's own codes have no name and no item.
    VLSubtitleLanguagesMenu subtitles;
    // Three rows of head, English, German and the separator, and then 65 languages.
    EXPECT_EQ(subtitles.rowCount(), 3 + 65);
    EXPECT_EQ(subtitles.rowForObject(QStringLiteral("pb")), -1);
    EXPECT_EQ(subtitles.rowForObject(QStringLiteral("bs")) >= 0, true);
}

TEST_F(LanguageMenusChild, German)
{
    VLMetadataLanguagesMenu menu;
    const QStringList titles = menu.titles();
    EXPECT_EQ(titles.mid(0, 2), QStringList({"German", "-"}));
    const QStringList names = titles.mid(2);
    QStringList sorted = names;
    // The collator is given US English explicitly because the default locale of this process is
    // German, which could sort differently. Only the names after the two head rows are compared,
    // as German stands out of order there.
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(sorted.begin(), sorted.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(names.contains(QStringLiteral("English")));
    EXPECT_FALSE(names.contains(QStringLiteral("Englisch")));
    const QStringList tracks = VLTrackLanguagesMenu().titles();
    EXPECT_TRUE(tracks.contains(QStringLiteral("French")) && tracks.contains(QStringLiteral("Japanese")));
    // Country names keep to English too, not just language names.
    EXPECT_EQ(VLVocabularies::countryDisplayName(QStringLiteral("DE")), QStringLiteral("Germany"));
}

} // namespace
