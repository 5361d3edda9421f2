// Copies of a machine, each the real program in namespaces of its own over
// one share (TwoMachinesSession.h).

#include "TwoMachinesSession.h"

namespace vltwomachines {

// Who else may write into the state folder, each along the routes that
// judge its records: a copy of machine A (B with A's machine id, a boot of
// its own, its own /var/tmp, as a cloned virtual machine has), and A itself
// after a restart (its /var/tmp and machine id, another boot). Neither can
// tell a program of another boot ended unless that program noted its end:
// the copy never removes A's work, killed or running, and A after a restart
// keeps what its killed program left; both tell where it is and what the user
// may do, until the user did it.
class TwoMachinesCloneTest : public TwoMachinesSessionTest {
protected:
    void bIsACopyOfA() { ASSERT_TRUE(writeFile(place.filePath(QStringLiteral("b/machine-id")), QByteArray(32, 'a') + '\n')); }
    void aRestarts()
    {
        ASSERT_TRUE(writeFile(place.filePath(QStringLiteral("a/boot-id")), "aaaaaaaa-1111-4000-8000-00000000000a\n"));
    }
    static bool toldSoFar(const Machine &machine, const QString &text)
    {
        return std::any_of(machine.recorder.errors.cbegin(), machine.recorder.errors.cend(),
                           [&](const QString &error) { return error.contains(text); });
    }
    QString bootsRecord(Machine &machine) const
    {
        return machine.varTmp() + QStringLiteral("/vidlore-%1/machine-boots").arg(user.uid);
    }
    // A converts the long movie into the share until paused; its video.
    QString aConverts()
    {
        const QString longMovie = movie(QStringLiteral("Long.mkv"), 600);
        if (longMovie.isEmpty() || !a->start())
            return {};
        const QString video = a->session.openVideo(longMovie);
        if (video.isEmpty())
            return {};
        a->session.setProperty(video, QStringLiteral("Destination"), sharePoint + QStringLiteral("/home/Movies/out"));
        EXPECT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        if (!vltest::waitFor(QStringLiteral("the conversion's temporary output"), [&] { return !workFiles().isEmpty(); }))
            return {};
        a->session.callApp(QStringLiteral("TogglePause"));
        return video;
    }
    // `machine` launches and leaves A's work as it is, telling where it is
    // and that it cannot tell whose it is.
    void leavesAsWorkAlone(Machine &machine, const QStringList &work)
    {
        ASSERT_TRUE(machine.start());
        ASSERT_TRUE(machine.told(QStringLiteral("cannot tell whether that was an earlier start of this computer")));
        ASSERT_TRUE(machine.told(QFileInfo(work.value(0)).fileName()));
        ASSERT_TRUE(machine.session.quit());
        EXPECT_EQ(workFiles(), work) << "A's work was removed";
        EXPECT_FALSE(machine.session.log().contains(QStringLiteral("Removed the leftover"))) << machine.session.log().toStdString();
    }
};

TEST_P(TwoMachinesCloneTest, NoProgramOfAnotherBootHasItsWorkRemovedWithoutItsOwnNoteOfItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(bIsACopyOfA());
    switch (meeting()) {
    case Meeting::DuringConversion: {
        // A runs, its share stalled since before the copy booted: the copy
        // takes over and leaves the conversion alone, which finishes once
        // A's share answers. The copy was made of A's disk while A ran: its
        // record names A's running boot too, and nothing it can see tells
        // that boot from an earlier one of its own. The same holds where
        // another user could write that record and named A's boot in it.
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString video = aConverts();
        ASSERT_FALSE(video.isEmpty());
        const QByteArray boots = bytesOf(bootsRecord(*a));
        ASSERT_TRUE(boots.contains("aaaaaaaa-0000")) << "A records its boot";
        const QString bFolder = b->varTmp() + QStringLiteral("/vidlore-%1").arg(user.uid);
        ASSERT_TRUE(QDir().mkpath(bFolder));
        ASSERT_TRUE(writeFile(bootsRecord(*b), boots));
        giveTo(bFolder, user);
        ::chmod(QFile::encodeName(bFolder).constData(), 0700);
        const QStringList work = workFiles();
        ASSERT_NO_FATAL_FAILURE(bIsRefused());
        EXPECT_EQ(workFiles(), work) << "the refused copy removed A's conversion's temporary";
        ASSERT_TRUE(aView->stall());
        // A's last renewal, by the copy's clock: before the copy booted.
        const QString lease = files + QStringLiteral("/state/vidlore/session.lease");
        const struct timeval longAgo[2] = {{86400, 0}, {86400, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(lease).constData(), longAgo), 0);
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*b, work));
        EXPECT_FALSE(toldSoFar(*b, QStringLiteral("that computer"))) << b->recorder.errors.join(QLatin1Char('\n')).toStdString();
        // A record that names A's boot and a note of A's program's end, made
        // writable to others: it proves nothing, and is replaced.
        const QByteArray planted = "aaaaaaaa-0000-4000-8000-00000000000a\naaaaaaaa-0000-4000-8000-00000000000a "
                                   + QByteArray::number(a->session.pid()) + " 1\n";
        ASSERT_TRUE(writeFile(bootsRecord(*b), boots + planted));
        ::chmod(QFile::encodeName(bootsRecord(*b)).constData(), 0666);
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*b, work));
        EXPECT_FALSE(bytesOf(bootsRecord(*b)).contains("aaaaaaaa-0000")) << "the record proving nothing stays";
        aView->release();
        a->session.callApp(QStringLiteral("TogglePause"));
        EXPECT_EQ(a->session.waitForStatus(video, 5), 5) << a->session.log().toStdString();
        ASSERT_TRUE(a->session.quit());
        break;
    }
    case Meeting::BothRunningAQuitsFirst: {
        // A is killed during its conversion: neither the copy nor A after a
        // restart can tell that A's program ended (a copy made at that
        // moment would hold the same), so both keep its temporary, told at
        // each launch with what the user may do; once the user removed it,
        // nothing more is told.
        ASSERT_NO_FATAL_FAILURE(mountViews(nullptr));
        ASSERT_FALSE(aConverts().isEmpty());
        const QStringList work = workFiles();
        ::kill(pid_t(a->session.pid()), SIGKILL);
        ASSERT_TRUE(a->session.waitForExit());
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*b, work));
        ASSERT_NO_FATAL_FAILURE(aRestarts());
        ASSERT_NO_FATAL_FAILURE(leavesAsWorkAlone(*a, work));
        for (const QString &file : work)
            QFile::remove(file);
        // A file opens only once the leftovers were looked at, and told.
        ASSERT_TRUE(a->start());
        ASSERT_FALSE(a->session.openVideo(movie(QStringLiteral("X.mkv"))).isEmpty());
        EXPECT_FALSE(toldSoFar(*a, QFileInfo(work.value(0)).fileName()));
        ASSERT_TRUE(a->session.quit());
        break;
    }
    default:
        FAIL() << "not a cell of this table";
    }
}

INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesCloneTest,
                         testing::Combine(testing::Values(Locks::Local),
                                          testing::Values(Meeting::DuringConversion, Meeting::BothRunningAQuitsFirst)),
                         [](const testing::TestParamInfo<std::tuple<Locks, Meeting>> &cell) {
                             return std::string(locksName(std::get<0>(cell.param))) + "_"
                                    + meetingName(std::get<1>(cell.param));
                         });

// A list "saved beside the list" put into the state folder by another local
// user (the folder writable by others), or a copy of the user's own that
// says it was saved far in the future (a stale copy, a clock set wrong): the
// first is never taken in, the second never stands over the list by its
// time nor puts later saves after it; both stay, told at every launch.
class TwoMachinesPlantedSaveTest : public TwoMachinesSessionTest {};

TEST_P(TwoMachinesPlantedSaveTest, APlantedOrFutureSaveBesideTheListNeverReplacesAnEdit)
{
    ASSERT_NO_FATAL_FAILURE(mountViews(nullptr));
    ASSERT_FALSE(aStartsAndEdits().isEmpty());
    ASSERT_TRUE(a->session.quit());
    const QString state = files + QStringLiteral("/state/vidlore/");
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0777), 0);
    const qint64 farAhead = QDateTime::currentMSecsSinceEpoch() + 365LL * 24 * 3600 * 1000;
    VLSavedListRecords::Reading list = VLSavedListRecords::decode(bytesOf(listPath()));
    QCborArray videos = list.state.value(QStringLiteral("videos")).toArray();
    for (qsizetype index = 0; index < videos.size(); ++index) {
        VLArchive entry = VLArchive::fromMap(videos.at(index).toMap());
        VLArchive metadata = entry.objectValue(QStringLiteral("metaData"));
        metadata.setString(QStringLiteral("name"), QStringLiteral("Planted title"));
        entry.setObject(QStringLiteral("metaData"), metadata);
        videos[index] = entry.map();
    }
    list.state.insert(QStringLiteral("videos"), videos);
    VLSavedListStamp planted;
    planted.machine = QString(32, QLatin1Char('c'));
    planted.pid = 1;
    planted.started = 1;
    planted.generation = 1000;
    planted.written = farAhead;
    const QByteArray bytes = VLSavedListRecords::encode(list.state, planted);
    // Written by the users themselves, as a process of theirs.
    const auto plantAs = [&](uid_t uid, const QString &name) {
        QProcess writer;
        writer.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                                                 QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                 QStringLiteral("umask 022; cat > \"$0\""), state + name});
        writer.write(bytes);
        writer.closeWriteChannel();
        return writer.waitForFinished(30000) && writer.exitCode() == 0;
    };
    const QString ofAnotherUser = QStringLiteral("videos.added-20991231-000000-cccccccc-1.cbor");
    const QString ofTheUser = QStringLiteral("videos.added-20991231-000000-cccccccc-2.cbor");
    ASSERT_TRUE(plantAs(user.uid + 4242, ofAnotherUser));
    ASSERT_TRUE(plantAs(user.uid, ofTheUser));
    ASSERT_EQ(QFileInfo(state + ofAnotherUser).ownerId(), user.uid + 4242);

    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        ASSERT_TRUE(a->start());
        const QStringList listed = a->titles(2);
        EXPECT_TRUE(listed.contains(FirstEdit)) << listed.join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(listed.contains(QStringLiteral("Planted title")));
        EXPECT_TRUE(a->told(ofAnotherUser));
        EXPECT_TRUE(a->told(QStringLiteral("belongs to another user")));
        if (launch == 0) {
            EXPECT_TRUE(a->told(QStringLiteral("later than this computer's clock allows")));
        }
        ASSERT_TRUE(a->session.quit());
        EXPECT_TRUE(QFile::exists(state + ofAnotherUser)) << "another user's file is left as it is";
        EXPECT_LT(VLSavedListRecords::decode(bytesOf(listPath())).stamp.written, farAhead);
    }
    // The user's own copy is kept, set aside under a name of its own.
    EXPECT_FALSE(setAside().isEmpty() && !QFile::exists(state + ofTheUser));
}

// One machine is enough: the planted files are the actors.
INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesPlantedSaveTest,
                         testing::Combine(testing::Values(Locks::Shared), testing::Values(Meeting::BothRunningAQuitsFirst)));


// A second launch on the same machine and boot while the first still runs,
// each in a pid namespace of its own (as sandboxed launches are: both are
// process 1, and neither sees the other's processes). The first one's share
// stopped answering it, so its lease goes stale: the second waits it out,
// telling whose it is (never a drive that did not answer), and leaves the
// first one's conversion alone, telling where it is.
class TwoMachinesNextLaunchTest : public TwoMachinesSessionTest {};

TEST_P(TwoMachinesNextLaunchTest, ALaunchInAnotherPidNamespaceLeavesTheWorkOfTheLaunchBesideItAlone)
{
    ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
    const QString longMovie = movie(QStringLiteral("Long.mkv"), 600);
    ASSERT_FALSE(longMovie.isEmpty());
    ASSERT_TRUE(a->start());
    const QString video = a->session.openVideo(longMovie);
    ASSERT_FALSE(video.isEmpty());
    a->session.setProperty(video, QStringLiteral("Destination"), sharePoint + QStringLiteral("/home/Movies/out"));
    ASSERT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion's temporary output"), [&] { return !workFiles().isEmpty(); }));
    ASSERT_TRUE(aView->stall());
    const QStringList work = workFiles();

    // The second launch: A's machine id, boot and /var/tmp, a pid namespace
    // of its own, the share answering it.
    ASSERT_TRUE(writeFile(place.filePath(QStringLiteral("b/machine-id")), QByteArray(32, 'a') + '\n'));
    ASSERT_TRUE(writeFile(place.filePath(QStringLiteral("b/boot-id")), bytesOf(place.filePath(QStringLiteral("a/boot-id")))));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), a->varTmp() + QStringLiteral("/."), b->varTmp()}), 0);
    ASSERT_TRUE(b->start());
    // A video opened while the lease is waited out is saved locally, never
    // told as a drive that did not answer.
    ASSERT_FALSE(b->session.openVideo(movie(QStringLiteral("X.mkv"))).isEmpty());
    ASSERT_TRUE(b->told(QStringLiteral("in a process space of its own")));
    ASSERT_TRUE(b->told(QFileInfo(work.value(0)).fileName()));
    ASSERT_TRUE(b->session.quit());
    const QString log = b->session.log();
    EXPECT_FALSE(log.contains(QStringLiteral("did not answer when Vidlore started"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Removed the leftover"))) << log.toStdString();
    EXPECT_EQ(workFiles(), work) << "the second launch removed the first one's work";
    aView->release();
    ASSERT_TRUE(a->session.quit());
}

INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesNextLaunchTest,
                         testing::Combine(testing::Values(Locks::Local), testing::Values(Meeting::DuringConversion)));

} // namespace vltwomachines
