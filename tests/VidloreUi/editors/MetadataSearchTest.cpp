/*
 * Runs the metadata editor's search popover and its refresh button against a local HTTP server
 * that stands in for the movie and series databases. Opening the popover starts a search by
 * itself; after that a test changes the term, the language, the service settings or the server's
 * answer, calls updateFilter and waits until isFetchingResults turns false before it reads the
 * table or the failure text. The requests the server has recorded show whether a search really
 * went out or was answered from earlier results. Settings and user defaults outlive a single
 * widget, so they have to be in place before the search that reads them.
 */
#include "../../Vidlore/services/thetvdb/TheTVDBTestSupport.h"
#include "../mainwindow/UiTestSupport.h"

#include "VLFakeMovieDatabase.h"

#include "base/platform/VLUserDefaults.h"
#include "services/lookup/VLMetadataOperation.h"
#include "services/search/VLMetadataSearchSource.h"
#include "services/thetvdb/VLTheTVDBMetadataSource.h"
#include "services/VLServiceSettings.h"
#include "ui/editors/controls/VLOutlineView.h"
#include "ui/editors/metadata/VLMetaDataViewController.h"
#include "ui/editors/search/VLSearchViewController.h"
#include "ui/mainwindow/VLSelectionHub.h"
#include "ui/menus/VLPopUpButton.h"
#include "TestSupport.h"

#include <VLMedia/VLMetaData.h>
#include <VLMedia/metadata/VLMetaDataKeys.h>

#include "VLUserPrompt.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThreadPool>

#include <array>


class MetadataSearchTest : public uitest::VideoListFixture {
protected:
    void SetUp() override
    {
        VideoListFixture::SetUp();
        hub = std::make_unique<VLSelectionHub>(controller.get());
        // The answer is deliberately not in ranked order: "Alpha Movie 2" comes before "Alpha
        // Movie", so a table that merely kept the server's order would fail the ranking test.
        // "Zeta" has no date and so gives titles() a row with no year to strip.
        movieDatabase.setSearchResults({VLFakeMovieDatabase::searchResult(1, QStringLiteral("Alpha Movie 2"), "2001-01-01"),
                                        VLFakeMovieDatabase::searchResult(2, QStringLiteral("Alpha Movie"), "1999-05-01"),
                                        VLFakeMovieDatabase::searchResult(3, QStringLiteral("Zeta"), "")});
    }
    void TearDown() override
    {
        // The editor was built on the hub's raw pointer and the hub on the controller's, so they
        // go in that order, and both before the base fixture takes down its own part.
        editor.reset();
        hub.reset();
        // The defaults object is shared by the tests of the process. Removing the key here, and
        // not at the end of the test that sets it, also covers a test that an ASSERT ends early.
        VLUserDefaults::standardUserDefaults()->removeObjectForKey(QLatin1String(VLDatabaseForTVShow));
        VideoListFixture::TearDown();
    }

    // Writes straight into the video's record. Call it before openSearch, because the popover
    // takes its first term from these fields: the name for a movie, the show for an episode. With
    // the defaults a video is a movie with an empty show and season and episode 0.
    void nameVideo(int row, const QString &name, qint64 kind = VLVideoKindMovie, const QString &show = {},
                   quint64 season = 0, quint64 episode = 0)
    {
        const auto record = videos.at(row)->metaData();
        record->setName(name);
        record->setVideoKind(kind);
        record->setShow(show);
        record->setSeasonNumber(season);
        record->setEpisodeNumber(episode);
    }

    // Selects the rows, shows a new editor on them and starts its search. A function that returns
    // a value cannot use ASSERT, so a missing popover is only recorded here and each caller
    // asserts the pointer before using it. The popover is a child of the editor: the pointer is
    // good until the popover closes or the editor is reset.
    VLSearchViewController *openSearch(const QList<int> &rows, qint64 kind)
    {
        select(rows);
        editor = std::make_unique<VLMetaDataViewController>(hub.get());
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get(), vltest::remainingMs()));
        editor->search(editor.get(), kind);
        auto *popover = editor->findChild<VLSearchViewController *>();
        EXPECT_TRUE(popover);
        return popover;
    }

    // The titles shown, without the year the movie database adds.
    static QStringList titles(const VLSearchViewController *popover)
    {
        // Only four digits in brackets at the very end are cut, so "Alpha Movie (1999)" becomes
        // "Alpha Movie" while the 2 of "Alpha Movie 2" stays. The text is a copy; the table itself
        // is not changed.
        QStringList shown;
        for (int row = 0; row < popover->tableView()->rowCount(); ++row)
            shown.append(popover->tableView()->item(row, 0)->text().remove(QRegularExpression(" \\(\\d{4}\\)$")));
        return shown;
    }

    // The order of these members matters: the settings and the movie database are constructed from
    // the server, so it must come first, and it is then destroyed after them.
    VLTestHTTPServer server;
    vltest::MovieDatabaseSettings movieSettings{server};
    VLFakeMovieDatabase movieDatabase{server};
    std::unique_ptr<VLSelectionHub> hub;
    std::unique_ptr<VLMetaDataViewController> editor;
};

TEST_F(MetadataSearchTest, ResultsAreRankedAndEachTermIsSearchedOncePerLanguage)
{
    addVideos(1);
    nameVideo(0, QStringLiteral("Alpha Movie"));
    VLSearchViewController *popover = openSearch({0}, VLVideoKindMovie);
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->searchTerm()->text(), QStringLiteral("Alpha Movie"));
    EXPECT_EQ(popover->searchTerm()->accessibleName(), QStringLiteral("Search"));
    EXPECT_EQ(popover->tableView()->accessibleName(), QStringLiteral("Results"));
    EXPECT_EQ(popover->searchLanguage()->selectedObject().toString(), QStringLiteral("en"));
    // Checked before the wait, which would pass at once if opening had not started a search.
    EXPECT_TRUE(popover->isFetchingResults());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    // The best match first, then by title.
    EXPECT_EQ(titles(popover), QStringList({"Alpha Movie", "Alpha Movie 2", "Zeta"}));
    EXPECT_FALSE(popover->okButton()->isEnabled()) << "nothing chosen yet";

    // The same text again searches nothing; the list is re-ranked against
    // the new text and keeps what earlier texts found.
    const auto searched = server.requests(QStringLiteral("/3/search/movie")).size();
    // Guards the comparison below: with a count of 0 it would hold even if no search had ever
    // reached this path.
    ASSERT_GT(searched, 0);
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_EQ(server.requests(QStringLiteral("/3/search/movie")).size(), searched);
    // From here the server knows only "Zeta Two", so the other three rows expected below can only
    // be results kept from the first search. For the text "Zeta" the exact title leads, "Zeta Two"
    // follows, and the two that do not match come last by title.
    movieDatabase.setSearchResults({VLFakeMovieDatabase::searchResult(4, QStringLiteral("Zeta Two"), "")});
    popover->searchTerm()->setText(QStringLiteral("Zeta"));
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_EQ(titles(popover), QStringList({"Zeta", "Zeta Two", "Alpha Movie", "Alpha Movie 2"}));

    // Another language is another search.
    const auto before = server.requests(QStringLiteral("/3/search/movie")).size();
    popover->searchLanguage()->setObjectValue(QStringLiteral("de"));
    // If the menu had no such entry the language would stay as it was, and the request count below
    // would say nothing about languages.
    ASSERT_EQ(popover->searchLanguage()->selectedObject().toString(), QStringLiteral("de"));
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_GT(server.requests(QStringLiteral("/3/search/movie")).size(), before);

    // Clearing forgets the results and searches again.
    popover->clearResults();
    // No updateFilter is needed after clearResults. The four rows shrink to one because the
    // server's present answer is "Zeta Two" alone.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_EQ(titles(popover), QStringList({"Zeta Two"}));
}

TEST_F(MetadataSearchTest, TheTVSeriesDatabaseIsAskedForEveryTermOfTheShow)
{
    vltest::TheTVDBSettings tvdbSettings(server);
    // Has to be set before the popover opens; the cast further down confirms that this choice gave
    // it the series source.
    VLUserDefaults::standardUserDefaults()->setObject(qint64(1), QLatin1String(VLDatabaseForTVShow));
    // Every series search gets the same single candidate whatever its term, so several terms must
    // still end as one row in the table. A path other than these two gets a 404.
    server.setHandler([](const VLTestHTTPServer::Request &request) {
        if (request.path == QStringLiteral("/login"))
            return VLTestHTTPServer::Reply::json(R"({"token":"T"})");
        if (request.path == QStringLiteral("/search/series"))
            return VLTestHTTPServer::Reply::json(R"({"data":[{"id":5,"seriesName":"Night Show"}]})");
        return VLTestHTTPServer::Reply::withStatus(404);
    });
    addVideos(2);
    nameVideo(0, QStringLiteral("Episode One"), VLVideoKindTVShow, QStringLiteral("Night Show"), 1, 1);
    nameVideo(1, QStringLiteral("Episode Two"), VLVideoKindTVShow, QStringLiteral("Night Show"), 1, 2);
    // Only the first video gets a purchase date. The candidate carries none, so the date must
    // still be there after OK.
    videos.at(0)->metaData()->setPurchaseDate(QDateTime(QDate(2020, 1, 2), QTime(3, 4)));

    VLSearchViewController *popover = openSearch({0, 1}, VLVideoKindTVShow);
    ASSERT_TRUE(popover);
    ASSERT_TRUE(dynamic_cast<VLTheTVDBMetadataSource *>(popover->source().get()));
    EXPECT_EQ(popover->searchTerm()->text(), QStringLiteral("Night Show"));
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    QStringList asked;
    for (const auto &request : server.requests(QStringLiteral("/search/series")))
        asked.append(request.queryValue(QStringLiteral("name")));
    // Searches may arrive in any order and a term may be asked more than once, so both lists are
    // sorted and repeats are dropped from what was asked. What remains must be exactly the terms
    // derived from the show's name.
    QStringList terms = VLMetadataSearchSource::searchTermsForPhrase(QStringLiteral("Night Show"));
    terms.sort();
    asked.removeDuplicates();
    asked.sort();
    EXPECT_EQ(asked, terms);
    ASSERT_EQ(titles(popover), QStringList({"Night Show"}));

    // OK gives both the candidate and keeps what belongs to each episode.
    popover->tableView()->selectRow(0);
    ASSERT_TRUE(popover->okButton()->isEnabled());
    // Taken before the click, so that the wait at the end can tell the lookups OK starts from the
    // ones the videos already had.
    const std::array earlierLookups{videos.at(0)->metadataOperation(), videos.at(1)->metadataOperation()};
    popover->okButton()->click();
    // One candidate is applied to both records, yet each keeps its own number: row 0 stays episode
    // 1 and row 1 stays episode 2.
    for (int row = 0; row < 2; ++row) {
        const auto record = videos.at(row)->metaData();
        EXPECT_EQ(record->show(), QStringLiteral("Night Show")) << row;
        EXPECT_EQ(record->seasonNumber(), 1u) << row;
        EXPECT_EQ(record->episodeNumber(), quint64(row + 1)) << row;
    }
    EXPECT_EQ(videos.at(0)->metaData()->purchaseDate(), QDateTime(QDate(2020, 1, 2), QTime(3, 4)));
    EXPECT_TRUE(popover->isVisible()) << "OK leaves the popover open";
    // OK started the videos' lookups in the background; they finish on the
    // main thread, which paints meanwhile.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("true"), [&] {
        // Each video must have a different lookup than before, that lookup must be finished, and
        // the video must be editable again. Without the first condition an earlier, already
        // finished lookup would end the wait too soon.
        for (int row = 0; row < 2; ++row) {
            const auto lookup = videos.at(row)->metadataOperation();
            if (lookup == earlierLookups[row] || !lookup->isFinished() || !videos.at(row)->isEditable())
                return false;
        }
        return true;
    }));
}

TEST_F(MetadataSearchTest, AShowWithoutSeriesNameSearchesNothingAndClosingDropsRunningSearches)
{
    addVideos(1);
    // The video's own lookup after opening asks the server too: let it end first.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videos.at(0)->isEditable()"), [&] { return videos.at(0)->isEditable(); }));
    // The name is set but the show is left empty. For an episode the term comes from the show, so
    // "Pilot" must not turn up in the search field.
    nameVideo(0, QStringLiteral("Pilot"), VLVideoKindTVShow);
    const qsizetype asked = server.requests().size();
    VLSearchViewController *popover = openSearch({0}, VLVideoKindTVShow);
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->searchTerm()->text().isEmpty());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    EXPECT_EQ(server.requests().size(), asked);

    // A search still running when the popover closes ends unseen.
    movieDatabase.setDelayMs(400);
    popover->searchTerm()->setText(QStringLiteral("Pilot"));
    popover->updateFilter();
    // Closing only once the request has arrived makes sure a search is really under way; asked is
    // the count from before this popover opened.
    ASSERT_TRUE(server.waitForRequests(int(asked) + 1, vltest::remainingMs()));
    // Closing destroys the popover, so from here on only this guarded pointer may be looked at,
    // not the raw one.
    QPointer<VLSearchViewController> closing(popover);
    popover->close();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("closing.isNull()"), [&] { return closing.isNull(); })) << "closing does not wait";
    // The search ends after the close, and what it found reaches no popover.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the search to end"),
                                [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    // The pool is idle now, so a result still queued for the main thread is delivered here, with
    // the popover gone, and not during a later test.
    vltest::handlePostedEvents();
}

TEST_F(MetadataSearchTest, RefreshWithoutTheServiceSaysSoOnceInPlainWords)
{
    addVideos(2);
    // The videos' own lookups must be over before the address changes, or their failures could mix
    // with those of the refresh.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videos.at(0)->isEditable() && videos.at(1)->isEditable()"), [&] { return videos.at(0)->isEditable() && videos.at(1)->isEditable(); }));
    nameVideo(0, QStringLiteral("Alpha Movie"));
    nameVideo(1, QStringLiteral("Beta Movie"));
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "BaseURL", QStringLiteral("http://127.0.0.1:1/3/"));
    select({0, 1});
    editor = std::make_unique<VLMetaDataViewController>(hub.get());
    editor->show();
    // The spy is in place before the click so that no alert can slip past it.
    QSignalSpy presented(VLUserPrompt::shared(), &VLUserPrompt::errorPresented);
    editor->refreshButton()->click();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!presented.isEmpty()"), [&] { return !presented.isEmpty(); })) << "the failed refresh is told";
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("videos.at(0)->isEditable() && videos.at(1)->isEditable()"), [&] { return videos.at(0)->isEditable() && videos.at(1)->isEditable(); }));
    // Both videos have ended their lookups; one more round of events gives a second alert the
    // chance to arrive before they are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(presented.size(), 1) << "one alert for the command, not one per video";
    EXPECT_EQ(presented.first().first().toString(),
              QStringLiteral("TheMovieDB cannot be reached. Check the network connection, then try again."));
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "BaseURL", server.url(QStringLiteral("/3/")).toString());
}

TEST_F(MetadataSearchTest, ASearchThatCannotRunSaysWhyAndAnEmptyAnswerIsAnEmptyList)
{
    addVideos(1);
    nameVideo(0, QStringLiteral("Alpha Movie"));
    // Changed before the popover opens, since opening already starts the first search.
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ApiKey", QString());
    VLSearchViewController *popover = openSearch({0}, VLVideoKindMovie);
    ASSERT_TRUE(popover);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    // The failure text takes the table's place: one is hidden while the other is shown, and the
    // last part of this test expects the reverse.
    EXPECT_FALSE(popover->failureText()->isHidden());
    EXPECT_TRUE(popover->tableView()->isHidden());
    EXPECT_EQ(popover->failureText()->text(),
              QStringLiteral("The movie database has no API key (setting Services/TheMovieDB/ApiKey)"));
    EXPECT_EQ(popover->failureText()->accessibleName(), popover->failureText()->text());

    // No server listens: plain words, without the address, that fit the
    // popover (an address is one long word that no wrapping can break).
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "ApiKey", vltest::TestMovieDatabaseKey);
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "BaseURL", QStringLiteral("http://127.0.0.1:1/3/"));
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    QLabel *failure = popover->failureText();
    EXPECT_EQ(failure->text(), QStringLiteral("TheMovieDB cannot be reached. Check the network connection, then try again."));
    // The width check covers the longest piece that cannot be wrapped, the height check the
    // wrapped lines; if either failed, part of the message would be cut off.
    EXPECT_LE(failure->minimumSizeHint().width(), failure->contentsRect().width());
    EXPECT_LE(failure->heightForWidth(failure->contentsRect().width()), failure->contentsRect().height());
    VLServiceSettings::setValue(VLServiceSettings::TheMovieDB, "BaseURL", server.url(QStringLiteral("/3/")).toString());

    // The service answers with nothing: an empty list and no text; the
    // failed term is searched again.
    movieDatabase.setSearchResults({});
    popover->updateFilter();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("!popover->isFetchingResults()"), [&] { return !popover->isFetchingResults(); }));
    // An empty table alone could also mean that nothing was searched, so the request itself is
    // checked. The term never changed: unlike one that was answered, a failed term goes out again.
    EXPECT_GT(server.requests(QStringLiteral("/3/search/movie")).size(), 0);
    EXPECT_TRUE(popover->failureText()->isHidden());
    EXPECT_FALSE(popover->tableView()->isHidden());
    EXPECT_TRUE(titles(popover).isEmpty());
}
