// The helper's D-Bus service and its list of watched folders, driven from
// outside on a private bus.
#include "HelperSession.h"
#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using vltest::HelperSession;

namespace {

// Creates missing parent folders first, because QFile::open does not, then writes one byte. The
// ASSERT can stand here since the function returns void, but it leaves only this function: the
// calling test runs on after a failure.
void touchFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// "Name(in-signature)->out-signature" of every method of the interface.
QStringList methodSignatures(const QString &xml)
{
    // One pass over the introspection XML, with the text collected since the last method start
    // kept in method, in and out. Malformed or empty input makes atEnd() true early, so the list
    // comes back short or empty and the comparison with the expected one fails.
    QStringList methods;
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    QString method, in, out;
    while (!reader.atEnd()) {
        reader.readNext();
        // The flag is worked out anew at each interface start, so the standard interfaces listed
        // beside the helper's own one turn it off again.
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inInterface = reader.attributes().value(QLatin1String("name")) == QLatin1String("org.vidlore.WatchFolderHelper1");
        if (!inInterface)
            continue;
        if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            method = reader.attributes().value(QLatin1String("name")).toString();
            in.clear();
            out.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            // Types are appended in document order, so arguments b and s give "bs". An argument
            // without a direction counts as input, which is also the D-Bus default for methods.
            const QString type = reader.attributes().value(QLatin1String("type")).toString();
            (reader.attributes().value(QLatin1String("direction")) == QLatin1String("out") ? out : in) += type;
        } else if (reader.isStartElement() && reader.name() == QLatin1String("annotation") &&
                   reader.attributes().value(QLatin1String("name")) == QLatin1String("org.freedesktop.DBus.Method.NoReply")) {
            // Sets a method that sends no reply apart from one that answers with nothing:
            // SetLogLevel ends in "->noreply", Quit in a bare "->".
            out = QStringLiteral("noreply");
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            methods.append(QStringLiteral("%1(%2)->%3").arg(method, in, out));
        }
    }
    // Makes the result independent of the order in which the methods are exported. The expected
    // list in the test therefore has to be kept in sorted order too.
    methods.sort();
    return methods;
}

// A map without the key, such as the empty one of a refused folder, gives an empty string.
QString uuidOf(const QVariantMap &folder)
{
    return folder.value(QStringLiteral("uuid")).toString();
}

} // namespace

// Runs one helper through its whole life: no folders, a passed version check, a failed one that
// ends the process, then a new start by activation. The order matters, as the later steps talk to
// the newly started helper.
TEST(WatchFolderHelperService, InterfaceListAndVersionCheck)
{
    HelperSession session;
    ASSERT_TRUE(session.isReady());
    ASSERT_TRUE(session.startHelper());

    const QDBusMessage introspection =
        QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.VidloreWatchFolderHelper"),
                                       QStringLiteral("/org/vidlore/VidloreWatchFolderHelper"),
                                       QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage xml = session.bus().call(introspection);
    const QStringList expected{
        QStringLiteral("AddWatchFolder()->a{sv}"),     QStringLiteral("GetLogString()->s"),
        QStringLiteral("GetWatchFolders()->aa{sv}"),   QStringLiteral("Quit()->"),
        QStringLiteral("RemoveWatchFolder(s)->"),      QStringLiteral("SetAutostart(bs)->"),
        QStringLiteral("SetLogLevel(t)->noreply"),     QStringLiteral("VersionCheck(x)->b"),
    };
    EXPECT_EQ(methodSignatures(xml.arguments().value(0).toString()), expected);

    EXPECT_TRUE(session.watchFolders().isEmpty());
    // No display and no test answer: no chooser, no folder.
    EXPECT_TRUE(session.addWatchFolder().isEmpty());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the chooser without a display"), [&] { return session.helperLog().contains(QStringLiteral("Failed showing open panel")); }));
    EXPECT_TRUE(session.watchFolders().isEmpty());
    // Looks at the raw reply, because an empty list must still carry its full element type on the
    // bus.
    const QDBusMessage list = session.callHelper(QStringLiteral("GetWatchFolders"));
    EXPECT_EQ(list.signature(), QStringLiteral("aa{sv}"));

    // Its own build number passes and the helper stays.
    QDBusMessage reply = session.callHelper(QStringLiteral("VersionCheck"), {qlonglong(BUILD_NUMBER)});
    // The ASSERT stops the test on an error reply, whose arguments would not hold the answer read
    // next.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    EXPECT_TRUE(session.helperOwnsName());

    // A newer one: the answer arrives (no lost reply), then the helper ends.
    reply = session.callHelper(QStringLiteral("VersionCheck"), {qlonglong(BUILD_NUMBER + 1)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_FALSE(reply.arguments().value(0).toBool());
    // The exit status and code below mean something only once the process has ended, so the test
    // waits here and stops if it does not.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the helper to end after the failed version check"), [&] { return session.helperProcess()->state() == QProcess::NotRunning; }));
    EXPECT_EQ(session.helperProcess()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.helperProcess()->exitCode(), 0);
    EXPECT_TRUE(session.helperLog().contains(QStringLiteral(
        "Watch Folder Handler Version Check failed. Current: %1, Required: %2. Restarting.").arg(BUILD_NUMBER).arg(BUILD_NUMBER + 1)));

    // The next call starts it again through activation.
    reply = session.callHelper(QStringLiteral("GetWatchFolders"));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(session.helperOwnsName());

    // The log level is the helper's own setting; the log comes back whole.
    session.bus().send(QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.VidloreWatchFolderHelper"),
                                                      QStringLiteral("/org/vidlore/VidloreWatchFolderHelper"),
                                                      QStringLiteral("org.vidlore.WatchFolderHelper1"),
                                                      QStringLiteral("SetLogLevel"))
                       << qulonglong(7));
    // SetLogLevel gives no reply to wait for, so the settings file is polled instead. Each round
    // opens a new QSettings to pick up what the helper has written since.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("VLLogLevel=7 in the helper's settings"), [&] {
        return QSettings(session.helperSettingsFile(), QSettings::IniFormat).value(QStringLiteral("VLLogLevel")).toInt() == 7;
    }));
    const QString log = session.callHelper(QStringLiteral("GetLogString")).arguments().value(0).toString();
    // The log has to begin with a line of 50 "#" and a next line starting with "# ", which shows
    // that its head was not cut off.
    EXPECT_TRUE(log.startsWith(QString(50, QLatin1Char('#')) + QStringLiteral("\n# "))) << log.left(200).toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("VidloreWatchFolderHelper \\d+\\.\\d+\\.\\d+\\.\\d+ \\("))));
    EXPECT_TRUE(log.contains(QStringLiteral("Watching: ()")));
}

// Adds one folder, tries to add it again in three ways, changes it, then removes it. The helper is
// restarted in between, so what is checked afterwards comes from what it stored and not from its
// memory.
TEST(WatchFolderHelperService, AddRefusesDuplicatesAndCancel)
{
    HelperSession::Options options;
    HelperSession session(options);
    const QString folder = session.path(QStringLiteral("W"));
    // Four files for the snapshot check below: two videos that must be listed, one video in a
    // hidden folder and one text file that must both be left out.
    touchFile(folder + QStringLiteral("/old.mkv"));
    touchFile(folder + QStringLiteral("/sub/c.avi"));
    touchFile(folder + QStringLiteral("/.hidden/h.mkv"));
    touchFile(folder + QStringLiteral("/notes.txt"));
    const QString link = session.path(QStringLiteral("link-to-W"));
    ASSERT_TRUE(QFile::link(folder, link));

    QProcessEnvironment choose;
    // Stands in for the user's choice in the folder chooser. A process gets its environment when
    // it starts, so a different answer needs a restart of the helper.
    choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), folder);
    ASSERT_TRUE(session.startHelper(choose));
    const QVariantMap added = session.addWatchFolder();
    const QString uuid = uuidOf(added);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(uuid)
                    .hasMatch())
        << uuid.toStdString();
    // The bookmark is the path in the file system's own bytes, not a decoded string.
    EXPECT_EQ(added.value(QStringLiteral("bookmark")).toByteArray(), QFile::encodeName(folder));
    // A missing key would give an invalid QVariant, which does not equal QVariant(false), so the
    // key itself must be present.
    EXPECT_EQ(added.value(QStringLiteral("autostart")), QVariant(false));

    // What was there at the start is never handed over: the visible videos.
    bool readable = false;
    // Snapshot entries are relative to the watched folder and begin with a slash. The flag starts
    // as false, so a read that does not report success fails the test.
    EXPECT_EQ(HelperSession::readSnapshot(session.snapshotFile(uuid), &readable),
              (QStringList{QStringLiteral("/old.mkv"), QStringLiteral("/sub/c.avi")}));
    EXPECT_TRUE(readable);

    // The same folder again, by its path or through a link, and a cancelled
    // chooser: no folder, nothing stored.
    EXPECT_TRUE(session.addWatchFolder().isEmpty());
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the folder watched already"),
        [&] { return session.helperLog().contains(QStringLiteral("Watchfolder already exists with bookmark: ") + folder); }));
    for (const QString &answer : {link, QStringLiteral("cancel")}) {
        ASSERT_TRUE(session.stopHelper());
        choose.insert(QStringLiteral("VIDLORE_TEST_CHOOSE_FOLDER"), answer);
        ASSERT_TRUE(session.startHelper(choose));
        EXPECT_TRUE(session.addWatchFolder().isEmpty()) << answer.toStdString();
        // One folder with the first uuid shows both that the stored entry survived the restart and
        // that the refused attempt did not replace it.
        const QList<QVariantMap> folders = session.watchFolders();
        ASSERT_EQ(folders.size(), 1);
        EXPECT_EQ(uuidOf(folders.first()), uuid);
    }

    // Autostart is stored and survives a restart; unknown identifiers change
    // nothing.
    session.callHelper(QStringLiteral("SetAutostart"), {true, uuid});
    // Passes false on purpose: if the call wrongly reached the only folder, it would undo the true
    // set just before and the check after the restart would fail.
    session.callHelper(QStringLiteral("SetAutostart"), {false, QStringLiteral("NO-SUCH-FOLDER")});
    session.callHelper(QStringLiteral("RemoveWatchFolder"), {QStringLiteral("NO-SUCH-FOLDER")});
    ASSERT_TRUE(session.stopHelper());
    ASSERT_TRUE(session.startHelper());
    QList<QVariantMap> folders = session.watchFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders.first().value(QStringLiteral("autostart")), QVariant(true));
    EXPECT_TRUE(QFile::exists(session.snapshotFile(uuid)));

    session.callHelper(QStringLiteral("RemoveWatchFolder"), {uuid});
    EXPECT_TRUE(session.watchFolders().isEmpty());
    EXPECT_FALSE(QFile::exists(session.snapshotFile(uuid)));
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the removal"), [&] { return session.helperLog().contains(QStringLiteral("Removing watch folder: ")); }));
    // The list is already empty in the running helper; only another start shows that the removal
    // was stored as well.
    ASSERT_TRUE(session.stopHelper());
    ASSERT_TRUE(session.startHelper());
    EXPECT_TRUE(session.watchFolders().isEmpty());
}

// Writes the settings before the helper first runs, with four entries of which only the third can
// be watched: the others have no bookmark, a folder that does not exist, and a name that is not
// UTF-8.
TEST(WatchFolderHelperService, RestoreSkipsEntriesThatCannotBeWatched)
{
    HelperSession session;
    const QString valid = session.path(QStringLiteral("valid"));
    const QString deleted = session.path(QStringLiteral("deleted"));
    QDir().mkpath(valid);
    // A folder named by bytes that are no UTF-8 is not watched, and its
    // neighbour named by their decoding is not watched in its place.
    QDir().mkpath(session.path(QStringLiteral("named\uFFFD")));
    // The byte 0xFF cannot occur in UTF-8 and is decoded as U+FFFD, which is the name of the
    // folder created above. It is added to the encoded bytes because a QString could not carry it.
    const QByteArray notUTF8 = QFile::encodeName(session.path(QStringLiteral("named"))) + "\xFF";
    {
        // The inner block matters: QSettings writes its changes to disk at the latest when
        // destroyed, and the helper must find them when it starts.
        QSettings settings(session.helperSettingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("VLWatchFolders"),
                          QVariantList{
                              QVariantMap{{QStringLiteral("uuid"), QStringLiteral("11111111-1111-1111-1111-111111111111")}},
                              QVariantMap{{QStringLiteral("uuid"), QStringLiteral("22222222-2222-2222-2222-222222222222")},
                                          {QStringLiteral("bookmark"), QFile::encodeName(deleted)}},
                              // No "autostart": restored as false.
                              QVariantMap{{QStringLiteral("uuid"), QStringLiteral("33333333-3333-3333-3333-333333333333")},
                                          {QStringLiteral("bookmark"), QFile::encodeName(valid)}},
                              QVariantMap{{QStringLiteral("uuid"), QStringLiteral("44444444-4444-4444-4444-444444444444")},
                                          {QStringLiteral("bookmark"), notUTF8}},
                          });
    }
    ASSERT_TRUE(session.startHelper());
    const QList<QVariantMap> folders = session.watchFolders();
    // Has to be an ASSERT, since first() must not be called on an empty list.
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(uuidOf(folders.first()), QStringLiteral("33333333-3333-3333-3333-333333333333"));
    EXPECT_EQ(folders.first().value(QStringLiteral("autostart")), QVariant(false));
    // The log is written behind the answers: wait for the line itself.
    QString log;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("the log line of the folder that could not be restored"), [&] {
        log = session.helperLog();
        return log.contains(QStringLiteral("Failed to restore watch folder from")) && log.contains(deleted)
               && log.contains(QStringLiteral("named\\xFF\u201d has bytes the program cannot carry"));
    })) << log.toStdString();
    // Four entries, one restored, two reported: the deleted folder and the undecodable name. The
    // entry without a bookmark is expected to be skipped without this line.
    EXPECT_EQ(log.count(QStringLiteral("Failed to restore watch folder from")), 2) << log.toStdString();
}
