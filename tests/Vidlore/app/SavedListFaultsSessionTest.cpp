// The saved list as an ordinary user meets it (the program runs without the
// right to override file permissions): edits saved soon after they are
// made, edits during loading, folders and a list that cannot be read for a
// while, damaged bytes, and a state folder that cannot be written.
#include "SignalRecorder.h"
#include "TestSupport.h"
#include "VidloreSession.h"

#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLSavedVideoList.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using vltest::VidloreSession;

namespace {

constexpr const char *SavedListVideoInterface = "org.vidlore.Video1";

QByteArray savedListBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeSavedListBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

class SavedListFaultsSessionTest : public testing::Test {
protected:
    SavedListFaultsSessionTest() : session(VidloreSession::unprivilegedUser()) {}

    void SetUp() override
    {
        if (!vltest::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "dbus-daemon is not installed";
        // Root reads and writes every file: the faults below never reach it.
        if (::geteuid() == 0 && !VidloreSession::unprivilegedUser())
            GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to run the program as";
        ASSERT_TRUE(session.isReady());
        qRegisterMetaType<QDBusObjectPath>();
        // Any sender: the signals of the launch come before a name could be
        // told apart.
        ASSERT_TRUE(session.bus().connect(QString(), QStringLiteral("/org/vidlore/Vidlore"),
                                          QStringLiteral("org.vidlore.Vidlore1"), QStringLiteral("Error"), &recorder,
                                          SLOT(error(QString))));
    }

    QString stateFolder() const { return session.stateHome() + QStringLiteral("/vidlore"); }
    QString savedList() const { return stateFolder() + QStringLiteral("/videos.cbor"); }

    // Links to one small movie, made once.
    QString movie(const QString &relativePath)
    {
        const QString path = session.path(relativePath);
        if (m_source.isEmpty())
            m_source = session.makeMovie(QStringLiteral("source/movie.mkv"));
        EXPECT_FALSE(m_source.isEmpty());
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_EQ(::link(QFile::encodeName(m_source).constData(), QFile::encodeName(path).constData()), 0);
        return path;
    }

    QVariant value(const QString &video, const QString &keyPath)
    {
        const QDBusMessage reply =
            session.call(video, QString::fromLatin1(SavedListVideoInterface), QStringLiteral("GetValue"), {keyPath});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QDBusMessage setValue(const QString &video, const QString &keyPath, const QVariant &value)
    {
        return session.call(video, QString::fromLatin1(SavedListVideoInterface), QStringLiteral("SetValue"),
                            {keyPath, QVariant::fromValue(QDBusVariant(value))});
    }
    QDBusMessage waitForMetadata(const QString &video)
    {
        return session.call(video, QString::fromLatin1(SavedListVideoInterface),
                            QStringLiteral("WaitUntilMetadataUpdateComplete"));
    }
    bool waitForListed(qsizetype count)
    {
        return vltest::waitFor(QStringLiteral("%1 listed videos").arg(count),
                               [&] { return session.listVideos().size() == count; });
    }
    bool savedListContains(const QByteArray &text)
    {
        return vltest::waitFor(QStringLiteral("\"%1\" in the saved list").arg(QString::fromUtf8(text)),
                               [&] { return savedListBytes(savedList()).contains(text); });
    }
    bool errorSignalNamed(const QString &text)
    {
        return vltest::waitFor(QStringLiteral("an error signal naming %1").arg(text),
            [&] {
                return std::any_of(recorder.errors.cbegin(), recorder.errors.cend(),
                                   [&](const QString &error) { return error.contains(text); });
            });
    }

    VidloreSession session;
    SignalRecorder recorder;

private:
    QString m_source;
};

// An edit is written within the save's delay, not at quit: a kill after it
// loses nothing, neither of the tags nor of the video's options; and a quit
// keeps them too. The tags of the sources (the file's, the media library
// track's) are not edited: what was read of them reads the same after both.
TEST_F(SavedListFaultsSessionTest, EditsAndOptionsSurviveAKillSoonAfterTheEditAndAQuit)
{
    const QString source = session.path(QStringLiteral("in/Movie.mkv"));
    ASSERT_TRUE(QDir().mkpath(session.path(QStringLiteral("in"))));
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-metadata", "title=Title In The File",
                                source}));
    ASSERT_TRUE(session.start());
    const QString video = session.openVideo(source);
    ASSERT_FALSE(video.isEmpty());
    ASSERT_EQ(waitForMetadata(video).type(), QDBusMessage::ReplyMessage);
    for (const char *sourceTag : {"trackMetadata.name", "movieMetadata.name"}) {
        const QDBusMessage refused = setValue(video, QString::fromLatin1(sourceTag), QStringLiteral("Edited Source"));
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.vidlore.Vidlore.Error.InvalidArgument")) << sourceTag;
        EXPECT_TRUE(refused.errorMessage().contains(QStringLiteral("read-only"))) << refused.errorMessage().toStdString();
    }
    ASSERT_EQ(value(video, QStringLiteral("movieMetadata.name")).toString(), QStringLiteral("Title In The File"));
    ASSERT_EQ(vltest::errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("Edited Name"))), QString());
    ASSERT_EQ(vltest::errorName(setValue(video, QStringLiteral("metaData.longDescription"),
                                          QStringLiteral("Edited description"))),
              QString());
    ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
    ASSERT_EQ(vltest::errorName(session.setProperty(video, QStringLiteral("Autostart"), true)), QString());
    ASSERT_EQ(vltest::errorName(setValue(video, QStringLiteral("automaticMetaDataLookup"), false)), QString());
    // CBOR: each key's text right before its value (true 0xf5, false 0xf4).
    ASSERT_TRUE(savedListContains("Edited Name") && savedListContains("Edited description")
                && savedListContains("optimize\xf5") && savedListContains("autostart\xf5")
                && savedListContains("automaticMetaDataLookup\xf4"));
    ::kill(static_cast<pid_t>(session.pid()), SIGKILL);
    ASSERT_TRUE(session.waitForExit());

    for (const char *after : {"a kill", "a quit"}) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(1));
        const QString restored = session.listVideos().first();
        EXPECT_EQ(value(restored, QStringLiteral("metaData.name")).toString(), QStringLiteral("Edited Name"));
        EXPECT_EQ(value(restored, QStringLiteral("metaData.longDescription")).toString(), QStringLiteral("Edited description"));
        EXPECT_TRUE(session.property(restored, QStringLiteral("Optimize")).toBool());
        EXPECT_TRUE(session.property(restored, QStringLiteral("Autostart")).toBool());
        EXPECT_FALSE(value(restored, QStringLiteral("automaticMetaDataLookup")).toBool());
        EXPECT_EQ(value(restored, QStringLiteral("movieMetadata.name")).toString(), QStringLiteral("Title In The File"));
        EXPECT_EQ(value(restored, QStringLiteral("trackMetadata.name")).toString(), QString());
        EXPECT_EQ(session.property(restored, QStringLiteral("Status")).toLongLong(), 0) << "restored, not started";
        ASSERT_TRUE(session.quit());
    }
}

// Saved videos whose file was renamed or deleted while the program was
// closed are left out at the next launch, and told: one Error signal (the
// window's notice, a line on standard error) names each, with why. One whose
// whole folder is not there may come back with it: it stays saved and is told
// at every launch until its folder is back, and then listed with its edits.
// The one still there comes back.
TEST_F(SavedListFaultsSessionTest, SavedVideosWhoseFileIsGoneAreToldAtLaunch)
{
    QStringList sources;
    for (const char *name : {"in/Kept.mkv", "in/Renamed.mkv", "in/Deleted.mkv", "gone/deeper/In A Deleted Folder.mkv"})
        sources.append(movie(QString::fromLatin1(name)));
    ASSERT_TRUE(session.start());
    for (const QString &source : std::as_const(sources)) {
        const QString video = session.openVideo(source);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(waitForMetadata(video).type(), QDBusMessage::ReplyMessage);
    }
    ASSERT_TRUE(savedListContains("Deleted.mkv"));
    ASSERT_TRUE(session.quit());

    ASSERT_TRUE(QFile::rename(sources.at(1), session.path(QStringLiteral("in/Renamed Later.mkv"))));
    ASSERT_TRUE(QFile::remove(sources.at(2)));
    const QString away = session.path(QStringLiteral("away"));
    ASSERT_TRUE(QDir().rename(session.path(QStringLiteral("gone")), away));
    const QString folderNotThere = QStringLiteral("its folder \u201c%1\u201d is not there").arg(session.path(QStringLiteral("gone")));
    const auto toldAtLaunch = [&] {
        const auto told = std::find_if(recorder.errors.cbegin(), recorder.errors.cend(), [](const QString &error) {
            return error.contains(QStringLiteral("could not be restored"));
        });
        return told == recorder.errors.cend() ? QString() : *told;
    };
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        recorder.errors.clear();
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(1));
        EXPECT_EQ(session.property(session.listVideos().first(), QStringLiteral("FileURL")).toString(), sources.at(0));
        ASSERT_TRUE(errorSignalNamed(QStringLiteral("could not be restored")));
        const QString told = toldAtLaunch();
        if (launch == 0) {
            for (const QString &gone : {sources.at(1), sources.at(2)})
                EXPECT_TRUE(told.contains(gone)) << gone.toStdString() << " in " << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("no longer there"))) << told.toStdString();
        }
        EXPECT_TRUE(told.contains(sources.at(3))) << told.toStdString();
        EXPECT_TRUE(told.contains(folderNotThere)) << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("stays saved with its edits"))) << told.toStdString();
        EXPECT_FALSE(told.contains(sources.at(0))) << told.toStdString();
        ASSERT_TRUE(session.quit());
        // The files gone are told once: the saved list no longer holds them
        // (only as removed, for lists elsewhere that still do); the one
        // whose folder is away stays.
        const QByteArray entries = VLSavedListRecords::decode(savedListBytes(savedList()))
                                       .state.value(QStringLiteral("videos"))
                                       .toCbor();
        EXPECT_FALSE(entries.contains("Renamed.mkv"));
        EXPECT_FALSE(entries.contains("Deleted.mkv"));
        EXPECT_TRUE(savedListBytes(savedList()).contains("In A Deleted Folder"));
    }

    ASSERT_TRUE(QDir().rename(away, session.path(QStringLiteral("gone"))));
    recorder.errors.clear();
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(2));
    EXPECT_EQ(toldAtLaunch(), QString());
    ASSERT_TRUE(session.quit());
}

// The first edit after a launch, made while the video still loads: it is
// refused (and can be made once the loading ended), or it holds after the
// loading's rules and lookup ended. Never accepted and then lost.
TEST_F(SavedListFaultsSessionTest, AnEditWhileTheVideoLoadsIsRefusedOrKept)
{
    for (int launch = 0; launch < 6; ++launch) {
        SCOPED_TRACE(launch);
        const QString source = movie(QStringLiteral("in/Launch.%1.mkv").arg(launch));
        const QString name = QStringLiteral("Name of launch %1").arg(launch);
        ASSERT_TRUE(session.start());
        const QString video = session.openVideo(source);
        ASSERT_FALSE(video.isEmpty());
        const QDBusMessage edit = setValue(video, QStringLiteral("metaData.name"), name);
        ASSERT_EQ(waitForMetadata(video).type(), QDBusMessage::ReplyMessage);
        if (edit.type() == QDBusMessage::ErrorMessage) {
            EXPECT_EQ(edit.errorName(), QStringLiteral("org.vidlore.Vidlore.Error.NotEditable"));
            EXPECT_TRUE(edit.errorMessage().contains(source)) << edit.errorMessage().toStdString();
            ASSERT_EQ(vltest::errorName(setValue(video, QStringLiteral("metaData.name"), name)), QString());
        }
        EXPECT_EQ(value(video, QStringLiteral("metaData.name")).toString(), name);
        ASSERT_EQ(vltest::errorName(session.call(video, QString::fromLatin1(SavedListVideoInterface),
                                                  QStringLiteral("Remove"))),
                  QString());
        ASSERT_TRUE(session.quit());
    }
}

// A folder that cannot be read for one launch (a share refusing access) and
// a list that cannot be read for one launch lose nothing: the videos wait,
// told at launch, and are listed again once they can be read, with the
// videos added meanwhile.
TEST_F(SavedListFaultsSessionTest, VideosOfAFolderOrAListThatCannotBeReadComeBack)
{
    const QString first = movie(QStringLiteral("share/First.mkv"));
    const QString second = movie(QStringLiteral("share/Second.mkv"));
    ASSERT_TRUE(session.start());
    ASSERT_FALSE(session.openVideo(first).isEmpty());
    ASSERT_FALSE(session.openVideo(second).isEmpty());
    ASSERT_TRUE(session.quit());

    const QString share = QFileInfo(first).absolutePath();
    ASSERT_TRUE(setMode(share, 0));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("two log lines 'is not available'"), [&] { return session.log().count(QStringLiteral("is not available")) == 2; }))
        << session.log().toStdString();
    EXPECT_TRUE(session.listVideos().isEmpty());
    // Told at launch too, not only logged: nothing else shows them.
    EXPECT_TRUE(errorSignalNamed(QStringLiteral("stays saved with its edits"))) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    for (const QString &film : {first, second})
        EXPECT_TRUE(errorSignalNamed(film)) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(session.quit());
    ASSERT_TRUE(setMode(share, 0755));
    recorder.errors.clear();
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(2)) << session.log().toStdString();
    EXPECT_FALSE(recorder.errors.join(QLatin1Char('\n')).contains(first)) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(session.quit());

    // The list itself: left as it is, reported, and this launch's video saved beside it.
    const QByteArray list = savedListBytes(savedList());
    ASSERT_FALSE(list.isEmpty());
    ASSERT_TRUE(setMode(savedList(), 0));
    ASSERT_TRUE(session.start());
    EXPECT_TRUE(errorSignalNamed(savedList())) << recorder.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(session.log().contains(savedList() + QStringLiteral(" cannot be read"))) << session.log().toStdString();
    EXPECT_TRUE(session.listVideos().isEmpty());
    const QString added = movie(QStringLiteral("elsewhere/Added.mkv"));
    ASSERT_FALSE(session.openVideo(added).isEmpty());
    // Opened again meanwhile and renamed: the newer entry wins the merge.
    const QString reopened = session.openVideo(first);
    ASSERT_FALSE(reopened.isEmpty());
    ASSERT_EQ(waitForMetadata(reopened).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(vltest::errorName(setValue(reopened, QStringLiteral("metaData.name"), QStringLiteral("Newest Name"))),
              QString());
    ASSERT_TRUE(session.quit());
    EXPECT_EQ(savedListBytes(savedList()), list);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(savedList()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0u);
    const QStringList beside = QDir(stateFolder()).entryList({QStringLiteral("videos.added-*.cbor")}, QDir::Files);
    EXPECT_EQ(beside.size(), 1);

    ASSERT_TRUE(setMode(savedList(), 0644));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(waitForListed(3)) << session.log().toStdString();
    QStringList files;
    for (const QString &video : session.listVideos())
        files.append(session.property(video, QStringLiteral("FileURL")).toString());
    EXPECT_EQ(files, (QStringList{first, second, added}));
    EXPECT_EQ(value(session.listVideos().first(), QStringLiteral("metaData.name")).toString(), QStringLiteral("Newest Name"));
    ASSERT_TRUE(session.quit());
    EXPECT_TRUE(QDir(stateFolder()).entryList({QStringLiteral("videos.added-*.cbor")}, QDir::Files).isEmpty());

    // Additions that are damaged: what can be read is listed, and the file
    // is kept whole under another name.
    ASSERT_TRUE(setMode(savedList(), 0));
    ASSERT_TRUE(session.start());
    ASSERT_FALSE(session.openVideo(movie(QStringLiteral("elsewhere/Damaged.mkv"))).isEmpty());
    ASSERT_FALSE(session.openVideo(movie(QStringLiteral("elsewhere/Whole.mkv"))).isEmpty());
    ASSERT_TRUE(session.quit());
    const QStringList additions = QDir(stateFolder()).entryList({QStringLiteral("videos.added-*.cbor")}, QDir::Files);
    ASSERT_EQ(additions.size(), 1);
    QByteArray damaged = savedListBytes(stateFolder() + QLatin1Char('/') + additions.first());
    ASSERT_FALSE(damaged.isEmpty());
    damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 0xff);
    ASSERT_TRUE(writeSavedListBytes(stateFolder() + QLatin1Char('/') + additions.first(), damaged));
    ASSERT_TRUE(setMode(savedList(), 0644));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("session.listVideos().size() >= 4"), [&] { return session.listVideos().size() >= 4; }))
        << session.log().toStdString();
    ASSERT_TRUE(session.quit());
    const QStringList kept = QDir(stateFolder()).entryList({QStringLiteral("videos.damaged-*.cbor")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(savedListBytes(stateFolder() + QLatin1Char('/') + kept.first()), damaged);
    EXPECT_TRUE(QDir(stateFolder()).entryList({QStringLiteral("videos.added-*.cbor")}, QDir::Files).isEmpty());
}

// One changed byte at a quarter, a third and half of a five-entry list costs
// one entry at most.
TEST_F(SavedListFaultsSessionTest, OneChangedByteCostsOneEntryAtMost)
{
    ASSERT_TRUE(session.start());
    for (int i = 0; i < 5; ++i) {
        const QString video = session.openVideo(movie(QStringLiteral("in/Video %1.mkv").arg(i)));
        ASSERT_FALSE(video.isEmpty());
    }
    ASSERT_TRUE(session.quit());
    const QByteArray whole = savedListBytes(savedList());
    ASSERT_FALSE(whole.isEmpty());

    for (const int part : {4, 3, 2}) {
        SCOPED_TRACE(part);
        QByteArray damaged = whole;
        damaged[whole.size() / part] = static_cast<char>(damaged[whole.size() / part] ^ 0xff);
        const QString probe = session.path(QStringLiteral("probe.cbor"));
        ASSERT_TRUE(writeSavedListBytes(probe, damaged));
        const qsizetype readable = VLSavedVideoList(probe, {}).load().value(QStringLiteral("videos")).toArray().size();
        EXPECT_GE(readable, 4);
        ASSERT_TRUE(writeSavedListBytes(savedList(), damaged));
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(readable)) << session.listVideos().size() << " listed";
        ASSERT_TRUE(session.quit());
    }
}

// A state folder made read-only by its permissions: the save it refuses is
// kept in the user's folder under /var/tmp, told at once (the Error signal
// names where), and Quit or SIGTERM ends the program with the list saved
// there; once the folder can be written again, the next launch lists
// the last edit and says where it came from, and the kept copy goes.
TEST_F(SavedListFaultsSessionTest, AListTheStateFolderRefusesIsKeptLocallyAndComesBack)
{
    const QString source = movie(QStringLiteral("in/Movie.mkv"));
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "Quit" : "SIGTERM");
        ASSERT_TRUE(session.start());
        if (!quit) {
            ASSERT_TRUE(waitForListed(1));
        }
        QString video = quit ? session.openVideo(source) : session.listVideos().value(0);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(waitForMetadata(video).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(vltest::errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("Saved Name"))), QString());
        ASSERT_TRUE(savedListContains("Saved Name"));

        recorder.errors.clear();
        ASSERT_TRUE(setMode(stateFolder(), 0555));
        ASSERT_EQ(vltest::errorName(setValue(video, QStringLiteral("metaData.name"), QStringLiteral("Unsaved Name"))), QString());
        EXPECT_TRUE(errorSignalNamed(QStringLiteral("They are kept in"))) << recorder.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(errorSignalNamed(stateFolder()));
        if (quit) {
            const QDBusMessage reply = session.callApp(QStringLiteral("Quit"), {true});
            EXPECT_EQ(vltest::errorName(reply), QString()) << reply.errorMessage().toStdString();
        } else {
            ::kill(pid_t(session.pid()), SIGTERM);
        }
        ASSERT_TRUE(session.waitForExit());
        EXPECT_EQ(session.exitCode(), 0);
        EXPECT_FALSE(savedListBytes(savedList()).contains("Unsaved Name"));

        ASSERT_TRUE(setMode(stateFolder(), 0755));
        recorder.errors.clear();
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitForListed(1));
        video = session.listVideos().first();
        ASSERT_EQ(waitForMetadata(video).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(value(video, QStringLiteral("metaData.name")).toString(), QStringLiteral("Unsaved Name"));
        EXPECT_TRUE(errorSignalNamed(QStringLiteral("restored from the copy it kept")));
        EXPECT_FALSE(session.log().contains(QStringLiteral("did not end normally"))) << "it quit, if without its list";
        // Saved into the state folder, which now holds the newest list.
        EXPECT_TRUE(savedListContains("Unsaved Name"));
        ASSERT_TRUE(session.quit());
    }
}

} // namespace
