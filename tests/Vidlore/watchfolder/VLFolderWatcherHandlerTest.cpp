// The application's link to the watch-folder helper against a stand-in
// helper on a private bus: time-outs, a helper that goes away, the folder
// items it passes on, and the autostart entry at quit.
#include "StandInHelper.h"

#include "../app/VidloreSession.h"
#include "TestSupport.h"

#include "core/watchfolder/VLFolderWatcherHandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using vltest::StandInHelper;
using vltest::VidloreSession;

namespace {

QString busAddress(const VidloreSession &session)
{
    return session.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

QVariantMap folderItem(const QString &uuid, const QVariant &bookmark)
{
    QVariantMap item{{QStringLiteral("uuid"), uuid}, {QStringLiteral("autostart"), false}};
    if (bookmark.isValid())
        item.insert(QStringLiteral("bookmark"), bookmark);
    return item;
}

} // namespace

TEST(VLFolderWatcherHandler, FolderListPassesCompleteItemsAndGivesUpOnASlowHelper)
{
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    StandInHelper helper(busAddress(session));
    ASSERT_TRUE(helper.isRegistered());
    const QString folder = session.path(QStringLiteral("W"));
    QDir().mkpath(folder);
    helper.folders = {folderItem(QStringLiteral("A"), QFile::encodeName(folder)),
                      folderItem(QStringLiteral("B"), QVariant()),
                      folderItem(QStringLiteral("C"), QFile::encodeName(session.path(QStringLiteral("gone"))))};

    VLFolderWatcherHandler handler(session.bus(), false);
    std::optional<VLFolderWatcherHandler::FolderList> result;
    handler.watchFolders([&result](const VLFolderWatcherHandler::FolderList &folders) { result = folders; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the folder list"), [&] { return result.has_value(); }));
    ASSERT_EQ(result->size(), 1);
    EXPECT_EQ(result->first().value(QStringLiteral("uuid")).toString(), QStringLiteral("A"));
    EXPECT_EQ(result->first().value(QStringLiteral("url")).toUrl(), QUrl::fromLocalFile(folder));
    EXPECT_TRUE(handler.keepHelperRunning());

    // A helper that does not answer is given up after 1 s (with no folders,
    // not the ones it would send), and the link is made again.
    helper.holdList = true;
    result.reset();
    QElapsedTimer elapsed;
    elapsed.start();
    handler.watchFolders([&result](const VLFolderWatcherHandler::FolderList &folders) { result = folders; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the link to give up on the folder list"),
                                [&] { return result.has_value(); }));
    EXPECT_TRUE(result->isEmpty());
    EXPECT_GE(elapsed.elapsed(), 900);
    EXPECT_TRUE(handler.isConnected());
    // The late answer changes nothing.
    helper.answerHeldLists();
    helper.deliverTo(session.bus());
    EXPECT_TRUE(result->isEmpty());
}

TEST(VLFolderWatcherHandler, LogFailsWithTimeOutWhenTheHelperIsSilent)
{
    VidloreSession session;
    StandInHelper helper(busAddress(session));
    VLFolderWatcherHandler handler(session.bus(), false);

    std::optional<QString> log;
    handler.getLog([&log](const QString &text) { log = text; }, [](const VLError &) {});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the helper's log"), [&] { return log.has_value(); }));
    EXPECT_EQ(*log, QStringLiteral("helper log"));

    helper.silentLog = true;
    std::optional<VLError> error;
    QElapsedTimer elapsed;
    elapsed.start();
    handler.getLog([](const QString &) { FAIL() << "no log expected"; }, [&error](const VLError &e) { error = e; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the time-out of the log request"), [&] { return error.has_value(); }));
    EXPECT_GE(elapsed.elapsed(), 4500); // the bus's timers are coarse
    EXPECT_EQ(error->domain(), QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(error->code(), -1001);
}

TEST(VLFolderWatcherHandler, AddCompletesWhenTheHelperGoesAway)
{
    VidloreSession session;
    auto helper = std::make_unique<StandInHelper>(busAddress(session));
    VLFolderWatcherHandler handler(session.bus(), false);
    helper->onAdd = [&helper] { helper->leave(); };

    int completions = 0;
    handler.addWatchFolder([&completions] { ++completions; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the add to complete"), [&] { return completions > 0; }));
    // Its answer and the helper's leaving both reach the link, once.
    helper->deliverTo(session.bus());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(helper->addCalls, 1);
    EXPECT_FALSE(handler.isConnected());
    // An add, answered or not, keeps the helper at quit.
    EXPECT_TRUE(handler.keepHelperRunning());

    // A new helper: the next call connects again.
    helper = std::make_unique<StandInHelper>(busAddress(session));
    std::optional<VLFolderWatcherHandler::FolderList> result;
    handler.watchFolders([&result](const VLFolderWatcherHandler::FolderList &folders) { result = folders; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the new helper's folder list"), [&] { return result.has_value(); }));
    EXPECT_TRUE(handler.isConnected());
}

TEST(VLFolderWatcherHandler, QuitRemovesTheAutostartEntryOnlyForAnIdleHelper)
{
    VidloreSession session;
    StandInHelper helper(busAddress(session));
    const QString entry = VLFolderWatcherHandler::autostartFilePath();
    QFile::remove(entry);

    {
        // No folder: the entry goes and the helper is told to quit.
        VLFolderWatcherHandler handler(session.bus(), true);
        EXPECT_TRUE(QFile::exists(entry));
        // The answer to the first list has reached the link.
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the link's first folder-list request"),
                                    [&] { return helper.listCalls == 1; }));
        helper.deliverTo(session.bus());
        bool done = false;
        handler.disconnectHelperIfNotNeeded([&done] { done = true; });
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the disconnection"), [&] { return done; }));
        EXPECT_FALSE(QFile::exists(entry));
        EXPECT_EQ(helper.quitCalls, 1);
    }
    {
        // No answer to the list before quitting: the entry stays, so
        // watching does not stop unnoticed at the next login.
        helper.holdList = true;
        VLFolderWatcherHandler handler(session.bus(), true);
        bool done = false;
        handler.disconnectHelperIfNotNeeded([&done] { done = true; });
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the disconnection"), [&] { return done; }));
        EXPECT_TRUE(QFile::exists(entry));
        EXPECT_EQ(helper.quitCalls, 1);
    }
    QFile::remove(entry);
}

TEST(VLFolderWatcherHandler, AutostartEntryQuotesTheProgramPath)
{
    const struct {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/usr/bin/vidlore-watchfolder-helper", "Exec=/usr/bin/vidlore-watchfolder-helper\n"},
        {"/opt/My Apps/helper", "Exec=\"/opt/My Apps/helper\"\n"},
        {"/opt/a$b\"c/helper", "Exec=\"/opt/a\\\\$b\\\\\"c/helper\"\n"},
        {"/opt/100%/helper", "Exec=/opt/100%%/helper\n"},
    };
    for (const auto &c : cases) {
        const QByteArray entry = VLFolderWatcherHandler::autostartEntry(QString::fromUtf8(c.path));
        EXPECT_TRUE(entry.contains(c.exec)) << c.path << "\n" << entry.toStdString();
    }
}
