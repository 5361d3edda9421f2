// A watched folder that holds the program's destination must never see one
// of the program's outputs before the program's record of that write: the
// helper would hand the output back, and an autostart folder would convert
// it again without end. Every route by which the program gives a file it
// wrote a name in the folder is stopped right after each rename or link
// there; at that moment every file the folder would hand over is a file the
// test put there, as it left it, or one the program's record of its writes
// lists as the helper reads it (the file's mark, or on a drive that keeps no
// marks the record file), read afresh.
#include "ExFatDrive.h"
#include "StoppedCalls.h"
#include "MainThreadTrace.h"
#include "../app/VidloreSession.h"

#include <VLMedia/files/VLWrittenFileMark.h>
#include <VLMedia/files/VLWrittenFileRecord.h>

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using vltest::VidloreSession;

namespace {

struct NamingFileState {
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool operator==(const NamingFileState &other) const = default;
};

NamingFileState namingFileState(const QString &path)
{
    const QFileInfo info(path);
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

quint64 namingInode(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The files in a watched folder.
class WatchedFiles {
public:
    WatchedFiles(QString folder, QString recordFile) : m_folder(std::move(folder)), m_recordFile(std::move(recordFile)) {}

    // A file the test put there: not the program's until it changes.
    void addForeign(const QString &path)
    {
        m_foreign.insert(path, namingFileState(path));
        m_named.insert(path, namingInode(path));
    }

    // The files the folder would hand over (visible, not below a dot entry,
    // holding data) that are neither a foreign file as the test left it nor,
    // as the helper reads it now, the program's own write. With `named`,
    // only those that came to their name since the last look (a file written
    // into at its name is the program's to record once it is through: the
    // end of the route looks at every file).
    QStringList unrecorded(bool named)
    {
        // A record of its own: what another reader cached says nothing.
        const std::shared_ptr<VLWrittenFileRecord> earlier = VLWrittenFileRecord::shared();
        VLWrittenFileRecord::setShared(std::make_shared<VLWrittenFileRecord>(m_recordFile));
        QStringList unrecorded;
        QDirIterator it(m_folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileInfo().size() == 0 || path.mid(m_folder.size()).contains(QLatin1String("/.")))
                continue;
            const quint64 inode = namingInode(path);
            const bool cameToItsName = m_named.value(path) != inode;
            m_named.insert(path, inode);
            const auto foreign = m_foreign.constFind(path);
            if ((foreign != m_foreign.cend() && *foreign == namingFileState(path)) || (named && !cameToItsName))
                continue;
            if (!VLWrittenFileMark::isOwnWrite(path))
                unrecorded.append(path);
        }
        VLWrittenFileRecord::setShared(earlier);
        return unrecorded;
    }

private:
    const QString m_folder;
    const QString m_recordFile;
    QHash<QString, NamingFileState> m_foreign;
    // The file (inode) each name had at the last look.
    QHash<QString, quint64> m_named;
};

// A 2-second fragmented MP4 (its movie box empty in front): an update that
// adds tags rewrites it whole and renames the new file over it.
bool makeFragmentedMovie(const QString &path)
{
    return vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=160x120:rate=25:duration=2"), QStringLiteral("-c:v"),
                           QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                           QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov"), path});
}

// Where the watched folder lies: on the session's own drive, whose files
// keep a mark, or on an exFAT drive, which keeps none. The other drive holds
// what is moved in from another drive.
class OwnOutputNamingSessionTest : public testing::TestWithParam<bool> {
protected:
    bool onExFat() const { return GetParam(); }
    VidloreSession session;
};

} // namespace

TEST_P(OwnOutputNamingSessionTest, EveryRouteToANameIsRecordedBeforeTheFileHasIt)
{
    if (vltest::MainThreadTrace::requested())
        GTEST_SKIP() << "the program runs under strace of its own here";
    if (!vltest::haveProgram(QStringLiteral("strace")))
        GTEST_SKIP() << "strace is not installed";
    // Given to the user who plugs it in, as a desktop does.
    const vltest::ExFatDrive drive(session.path(QStringLiteral("stick")), 64ll << 20,
                                   QStringLiteral("uid=%1,gid=%2,umask=022").arg(::getuid()).arg(::getgid()));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason().toStdString();
    const QString watched = onExFat() ? drive.path(QStringLiteral("Watched")) : session.makeFolder(QStringLiteral("Watched"));
    const QString other = onExFat() ? session.makeFolder(QStringLiteral("other")) : drive.path(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(watched));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString source = session.makeMovie(QStringLiteral("in/Film.mkv"));
    ASSERT_FALSE(source.isEmpty());
    const QString fragmented = watched + QStringLiteral("/Fragmented.mp4");
    const QString optimized = watched + QStringLiteral("/Optimized.mp4");
    const QString own = watched + QStringLiteral("/Own.mp4");
    const QString moving = other + QStringLiteral("/Moving.mp4");
    ASSERT_TRUE(makeFragmentedMovie(fragmented));
    for (const QString &movie : {optimized, own, moving})
        ASSERT_TRUE(vltest::makeMovie(movie));
    WatchedFiles files(watched, session.stateHome() + QStringLiteral("/vidlore/written-files.record"));
    for (const QString &file : {fragmented, optimized, own})
        files.addForeign(file);

    const struct {
        const char *what;
        QString file;
        QString preset;
        bool optimize;
        // The name the file is given, in the watched folder.
        QString name;
    } routes[] = {
        {"a conversion, optimised", source, QStringLiteral("VLPresetPassthrough"), true, QStringLiteral("Film.m4v")},
        {"the same conversion again", source, QStringLiteral("VLPresetPassthrough"), false, QStringLiteral("Film-1.m4v")},
        {"an update that rewrites the file", fragmented, QStringLiteral("VLPresetUpdate"), false, QStringLiteral("Fragmented.mp4")},
        {"an update, optimised", optimized, QStringLiteral("VLPresetUpdate"), true, QStringLiteral("Optimized.mp4")},
        {"Update and Rename on its drive", own, QStringLiteral("VLPresetUpdateRename"), false, QStringLiteral("Renamed.mp4")},
        {"Update and Rename from another drive", moving, QStringLiteral("VLPresetUpdateRename"), false, QStringLiteral("Moved.mp4")},
    };
    ASSERT_TRUE(session.start());
    // Every rename and link of the program stops it, wherever it renames:
    // the check sees each route, those this test does not name too. Calls
    // to the program are answered while this test lets it go on after each
    // stop.
    vltest::StoppedCalls renames(QStringLiteral("rename,renameat,renameat2,link,linkat"));
    ASSERT_TRUE(renames.attach({}, session.pid()));
    QStringList calls;
    const auto answer = [&](const QString &path, const QString &interface, const QString &method,
                            const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.vidlore.Vidlore"), path, interface, method);
        message.setArguments(arguments);
        const QDBusPendingCall pending = session.bus().asyncCall(message, vltest::remainingMs());
        const auto answered = [&pending] { return pending.isFinished(); };
        for (std::optional<QString> call = renames.next(answered); call; call = renames.next(answered)) {
            calls.append(*call);
            EXPECT_EQ(files.unrecorded(true), QStringList()) << "right after " << call->toStdString();
            renames.resume();
        }
        return pending.reply();
    };
    const auto set = [&](const QString &video, const QString &name, const QVariant &value) {
        return vltest::errorName(answer(video, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                                        {QStringLiteral("org.vidlore.Video1"), name, QVariant::fromValue(QDBusVariant(value))}));
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.what);
        const QDBusMessage opened = answer(QStringLiteral("/org/vidlore/Vidlore"), QStringLiteral("org.vidlore.Vidlore1"),
                                           QStringLiteral("OpenVideo"), {route.file});
        ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
        const QString video = opened.arguments().value(0).value<QDBusObjectPath>().path();
        const QDBusMessage loaded =
            answer(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("WaitUntilMetadataUpdateComplete"), {});
        ASSERT_EQ(loaded.type(), QDBusMessage::ReplyMessage) << loaded.errorMessage().toStdString();
        // New tags: an update has something to write.
        const QDBusMessage tagged = answer(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("SetValue"),
                                           {QStringLiteral("metaData.longDescription"),
                                            QVariant::fromValue(QDBusVariant(QStringLiteral("Named once")))});
        ASSERT_EQ(tagged.type(), QDBusMessage::ReplyMessage) << tagged.errorMessage().toStdString();
        ASSERT_EQ(set(video, QStringLiteral("Preset"), route.preset), QString());
        ASSERT_EQ(set(video, QStringLiteral("Destination"), watched), QString());
        ASSERT_EQ(set(video, QStringLiteral("FileName"), route.name), QString());
        ASSERT_EQ(set(video, QStringLiteral("Optimize"), route.optimize), QString());

        calls.clear();
        const QDBusMessage started = answer(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"), {});
        ASSERT_EQ(vltest::errorName(started), QString()) << started.errorMessage().toStdString();
        qint64 status = -1;
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the route to end"), [&] {
            const QDBusMessage reply = answer(video, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                              {QStringLiteral("org.vidlore.Video1"), QStringLiteral("Status")});
            status = reply.arguments().value(0).value<QDBusVariant>().variant().toLongLong();
            return status >= 5;
        }));
        ASSERT_EQ(status, 5) << answer(video, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                       {QStringLiteral("org.vidlore.Video1"), QStringLiteral("ErrorText")})
                                    .arguments()
                                    .value(0)
                                    .value<QDBusVariant>()
                                    .variant()
                                    .toString()
                                    .toStdString();
        const QString target = watched + QLatin1Char('/') + route.name;
        EXPECT_TRUE(std::any_of(calls.cbegin(), calls.cend(), [&](const QString &call) {
            return call.contains(QLatin1Char('"') + target + QLatin1Char('"'))
                   || call.contains(QLatin1Char('"') + route.name + QLatin1Char('"'));
        })) << "no rename gave the file its name " << target.toStdString() << ":\n"
            << calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_EQ(files.unrecorded(false), QStringList());
    }
    ASSERT_TRUE(renames.detach());
    ASSERT_TRUE(session.quit());
}

INSTANTIATE_TEST_SUITE_P(Drives, OwnOutputNamingSessionTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &drive) {
                             return drive.param ? std::string("OnAnExFatDrive") : std::string("OnADriveThatKeepsMarks");
                         });
