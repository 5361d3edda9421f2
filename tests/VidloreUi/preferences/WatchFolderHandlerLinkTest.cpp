// The preference panes' link over the real watch-folder handler, against the
// stand-in helper on a private bus.
#include "../../Vidlore/app/VidloreSession.h"
#include "../../Vidlore/watchfolder/StandInHelper.h"

#include "core/watchfolder/VLFolderWatcherHandler.h"
#include "ui/preferences/VLFolderWatcherHandlerLink.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using vltest::StandInHelper;
using vltest::VidloreSession;

// Runs the link's calls over a real message bus and waits for each answer. The first half keeps
// its context object alive and expects answers; the second destroys it while calls are under way
// and expects silence.
TEST(VLFolderWatcherHandlerLink, FoldersLogAndRepliesForAGoneContext)
{
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    // The helper joins the session's private bus by its address, so it and the handler below meet
    // there.
    StandInHelper helper(session.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    ASSERT_TRUE(helper.isRegistered());
    const QString folder = session.path(QStringLiteral("Watched"));
    QDir().mkpath(folder);
    // The path travels as encoded bytes under "bookmark"; the link is expected to hand it back as
    // an absolute path.
    helper.folders = {{{QStringLiteral("uuid"), QStringLiteral("A")},
                       {QStringLiteral("autostart"), true},
                       {QStringLiteral("bookmark"), QFile::encodeName(folder)}}};

    VLFolderWatcherHandler handler(session.bus(), false);
    VLFolderWatcherHandlerLink link(&handler);
    QObject context;

    // Empty until the callback runs, which tells an answer with no folders from no answer yet.
    std::optional<QList<VLWatchFolderLink::Folder>> folders;
    link.watchFolders(&context, [&folders](const QList<VLWatchFolderLink::Folder> &list) { folders = list; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the folder list"), [&] { return folders.has_value(); }));
    ASSERT_EQ(folders->size(), 1);
    EXPECT_EQ(folders->first().uuid, QStringLiteral("A"));
    EXPECT_EQ(folders->first().path, QDir(folder).absolutePath());
    EXPECT_TRUE(folders->first().autostart);

    std::optional<QString> log;
    link.getLog(&context, [&log](const QString &text) { log = text; }, [](const QString &) {});
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the helper's log"), [&] { return log.has_value(); }));
    EXPECT_EQ(*log, QStringLiteral("helper log"));

    // A pane closed before the answer hears nothing; the call still runs.
    auto gone = std::make_unique<QObject>();
    bool answered = false;
    link.watchFolders(gone.get(), [&answered](const QList<VLWatchFolderLink::Folder> &) { answered = true; });
    int added = 0;
    link.addWatchFolder(gone.get(), [&added](const QString &) { ++added; });
    // Destroyed before the event loop runs again, so both answers find their context gone.
    gone.reset();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the add at the helper"), [&] { return helper.addCalls == 1; }));
    // The folder list, asked for first, has been answered and handled.
    helper.deliverTo(session.bus());
    // Only meaningful after the delivery above: before it, the flag could be false just because
    // the answer was still on its way.
    EXPECT_FALSE(answered);
    EXPECT_EQ(added, 0);
}

TEST(VLFolderWatcherHandlerLink, WithoutManagingAHelperThatIsNotRunningIsSwitchedOff)
{
    VidloreSession session;
    ASSERT_TRUE(session.isReady());
    // Nothing owns the helper's name, and with --no-helper nothing starts it.
    VLFolderWatcherHandler handler(session.bus(), false);
    VLFolderWatcherHandlerLink link(&handler);
    EXPECT_TRUE(link.helperSwitchedOff());
    QObject context;
    std::optional<QString> failure;
    link.addWatchFolder(&context, [&failure](const QString &text) { failure = text; });
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the add to fail"), [&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, QStringLiteral("The watch folder helper is switched off for this session."));
}
