// Two machines sharing one home (and so one state folder) never destroy each
// other's work or edits, also where the share keeps file locks on each
// machine. Each machine is the real program in mount and process namespaces
// of its own: its own machine id and boot id (files bound over
// /etc/machine-id and the kernel's boot id), /var/tmp, runtime folder, bus and
// process ids, run as an ordinary user. Each sees the share through a FUSE
// mount of its own of one folder, at the same path: bindfs, or stalled-fs for
// a machine whose share stops answering. Their flocks reach the other machine
// ("shared") or stay in each mount ("local"), which the test checks before it
// relies on it.
//
// One table: the locks x what the first machine (A) is doing when the second
// (B) starts, or how the two meet. In every cell no work of the other machine
// is removed, and every last edit is in the next launch's list or told there
// with where it is kept.
#include "TwoMachinesSession.h"

namespace vltwomachines {


TEST_P(TwoMachinesSessionTest, NoWorkOrEditOfTheOtherMachineIsLost)
{
    const bool shared = locks() == Locks::Shared;
    const QString aEdit = QStringLiteral("A's last edit");
    const QString bEdit = QStringLiteral("B's last edit");
    switch (meeting()) {
    case Meeting::DuringConversion: {
        ASSERT_NO_FATAL_FAILURE(mountViews(shared ? nullptr : a.get()));
        const QString x = movie(QStringLiteral("X.mkv"));
        const QString longMovie = movie(QStringLiteral("Long.mkv"), 600);
        ASSERT_FALSE(x.isEmpty() || longMovie.isEmpty());
        ASSERT_TRUE(a->start());
        const QString video = a->session.openVideo(longMovie);
        const QString other = a->session.openVideo(x);
        ASSERT_FALSE(video.isEmpty() || other.isEmpty());
        a->session.setProperty(video, QStringLiteral("Destination"), sharePoint + QStringLiteral("/home/Movies/out"));
        ASSERT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion's temporary output"), [&] { return !workFiles().isEmpty(); }));
        a->session.callApp(QStringLiteral("TogglePause"));
        ASSERT_EQ(vltest::errorName(a->setTitle(other, aEdit)), QString());
        ASSERT_TRUE(listHolds(aEdit));
        const QStringList work = workFiles();

        ASSERT_NO_FATAL_FAILURE(bIsRefused());
        EXPECT_EQ(workFiles(), work) << "B removed A's conversion's temporary";
        if (!shared) {
            // A's share stops answering it: B takes the folder over, and its
            // clean-up leaves A's conversion alone, telling whose it is.
            ASSERT_TRUE(aView->stall());
            ASSERT_TRUE(b->start());
            ASSERT_TRUE(b->told(QStringLiteral("did not renew its claim")));
            ASSERT_TRUE(b->told(QStringLiteral("another computer sharing the state folder")));
            ASSERT_TRUE(b->session.quit());
            EXPECT_EQ(workFiles(), work) << "B's clean-up removed A's conversion's temporary";
            aView->release();
        }
        QString aLast = aEdit;
        if (!shared) {
            // A's share answers and A saves: it is told that B took the
            // folder over and has quit since, never that the folder moved
            // or that a program runs, and saves beside the list.
            aLast = aEdit + QStringLiteral(" after the stall");
            ASSERT_EQ(vltest::errorName(a->setTitle(other, aLast)), QString());
            ASSERT_TRUE(a->told(QStringLiteral("has quit since")));
            EXPECT_TRUE(a->told(QStringLiteral("Vidlore on ")));
            for (const char *never : {"moved or replaced", "already running", "does not say who it is"})
                EXPECT_TRUE(a->neverTold(QLatin1String(never))) << never;
        }
        a->session.callApp(QStringLiteral("TogglePause"));
        EXPECT_EQ(a->session.waitForStatus(video, 5), 5) << a->session.log().toStdString();
        ASSERT_TRUE(a->session.quit());
        expectEveryLastEdit(*a, {aLast}, 1);
        break;
    }
    case Meeting::DuringOptimise: {
        // A's share holds A inside its optimising until released: as long
        // as B needs, also long enough for B to take the folder over.
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString film = sharePoint + QStringLiteral("/home/Movies/Film.mp4");
        ASSERT_TRUE(vltest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=640x360:rate=25:duration=20"), QStringLiteral("-c:v"),
                                    QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                    QStringLiteral("-qp"), QStringLiteral("0"), files + QStringLiteral("/home/Movies/Film.mp4")}));
        giveTo(files, user);
        ASSERT_TRUE(a->start());
        const QString video = a->session.openVideo(film);
        ASSERT_FALSE(video.isEmpty());
        ASSERT_EQ(vltest::errorName(a->session.setProperty(video, QStringLiteral("Preset"), QStringLiteral("VLPresetUpdate"))), QString());
        ASSERT_EQ(vltest::errorName(a->session.setProperty(video, QStringLiteral("Optimize"), true)), QString());
        ASSERT_EQ(vltest::errorName(a->session.call(video, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Start"))), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the optimiser's hidden folder"), [&] {
            return !workFiles().isEmpty() || a->session.property(video, QStringLiteral("Status")).toLongLong() >= 5;
        }));
        ASSERT_TRUE(aView->stall());
        if (workFiles().isEmpty())
            GTEST_SKIP() << "the optimise ended before its share was stalled";
        const QStringList work = workFiles();
        const QByteArray journal = bytesOf(files + QStringLiteral("/state/vidlore/temporaries.journal"));
        EXPECT_TRUE(journal.contains(QByteArray(32, 'a'))) << "A's entries name its machine:\n" << journal.toStdString();

        if (shared) {
            ASSERT_NO_FATAL_FAILURE(bIsRefused());
        } else {
            // B takes the folder over, and its clean-up leaves A's work alone.
            ASSERT_TRUE(b->start());
            ASSERT_TRUE(b->told(QStringLiteral("did not renew its claim")));
            ASSERT_TRUE(b->told(QStringLiteral("another computer sharing the state folder")));
            ASSERT_TRUE(b->session.quit());
        }
        EXPECT_EQ(workFiles(), work) << "B removed A's optimising";
        aView->release();
        EXPECT_EQ(a->session.waitForStatus(video, 5), 5) << a->session.log().toStdString();
        EXPECT_TRUE(vltest::waitFor(QStringLiteral("the write-back to end"), [&] { return workFiles().isEmpty(); }));
        ASSERT_TRUE(a->session.quit());
        // The film is whole, as an independent reader sees it.
        const vltest::ProcessResult probe = vltest::run(
            QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                        files + QStringLiteral("/home/Movies/Film.mp4")});
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_NEAR(probe.out.trimmed().toDouble(), 20.0, 0.5);
        break;
    }
    case Meeting::DuringSave:
    case Meeting::BothRunningAQuitsFirst:
    case Meeting::BothRunningBQuitsFirst: {
        // During a save A's share holds the save in its write; otherwise A
        // edits once its share answers again.
        const bool duringSave = meeting() == Meeting::DuringSave;
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString aX = aStartsAndEdits();
        ASSERT_FALSE(aX.isEmpty());
        ASSERT_TRUE(aView->stall());
        if (duringSave) {
            ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
            ASSERT_TRUE(a->told(QStringLiteral("could not be saved")));
        }
        if (shared) {
            // A's flock reaches B, stalled share or not.
            ASSERT_NO_FATAL_FAILURE(bIsRefused());
            aView->release();
            if (!duringSave) {
                ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
            }
            ASSERT_TRUE(listHolds(aEdit));
            ASSERT_TRUE(a->session.quit());
            expectEveryLastEdit(*b, {aEdit}, 2);
            break;
        }
        ASSERT_NO_FATAL_FAILURE(bTakesOverAndEdits(bEdit));
        // A's share answers: both run, A has lost the folder, and its save
        // (the one held in the write, or its next) goes beside B's later
        // list, not over it.
        aView->release();
        if (!duringSave) {
            ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
        }
        ASSERT_TRUE(a->told(QStringLiteral("saved beside it")));
        EXPECT_TRUE(listHolds(bEdit));
        QString bLast = bEdit;
        if (meeting() == Meeting::BothRunningBQuitsFirst) {
            ASSERT_TRUE(b->session.quit());
            ASSERT_TRUE(a->session.quit());
        } else {
            ASSERT_TRUE(a->session.quit());
            // A's quit left B's claim as it is: B's marker and lease stay,
            // and B's next edit is saved in the list, not beside it.
            const QString state = files + QStringLiteral("/state/vidlore/");
            EXPECT_TRUE(bytesOf(state + QStringLiteral("session.running")).contains(QByteArray(32, 'b')));
            EXPECT_TRUE(bytesOf(state + QStringLiteral("session.lease")).contains(QByteArray(32, 'b')));
            bLast = bEdit + QStringLiteral(" again");
            for (const QString &video : b->session.listVideos()) {
                if (b->title(video) == bEdit) {
                    ASSERT_EQ(vltest::errorName(b->setTitle(video, bLast)), QString());
                }
            }
            ASSERT_TRUE(listHolds(bLast));
            ASSERT_TRUE(b->session.quit());
        }
        // Both let go: B, which took the folder over, leaves its lease
        // released (claiming nothing) for A to learn of it.
        if (const QByteArray lease = bytesOf(files + QStringLiteral("/state/vidlore/session.lease")); !lease.isEmpty()) {
            const auto left = VLStateFolderLockLease::Holder::decode(lease);
            EXPECT_TRUE(left && left->released > 0) << "both let go:\n" << lease.toStdString();
        }
        expectEveryLastEdit(*a, {aEdit, bLast}, 2);
        expectEveryLastEdit(*b, {aEdit, bLast}, 2);
        break;
    }
    case Meeting::BothRunningBEditsLast: {
        if (shared)
            GTEST_SKIP() << "B is refused while A runs (DuringSave covers it)";
        ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
        const QString aX = aStartsAndEdits();
        ASSERT_FALSE(aX.isEmpty());
        ASSERT_TRUE(aView->stall());
        ASSERT_NO_FATAL_FAILURE(bTakesOverAndEdits(bEdit));
        aView->release();
        ASSERT_EQ(vltest::errorName(a->setTitle(aX, aEdit)), QString());
        ASSERT_TRUE(a->told(QStringLiteral("saved beside it")));
        // B retitles the same video after A did.
        const QString bLast = QStringLiteral("B's later edit of A's video");
        for (const QString &video : b->session.listVideos()) {
            if (b->title(video) == FirstEdit) {
                ASSERT_EQ(vltest::errorName(b->setTitle(video, bLast)), QString());
            }
        }
        ASSERT_TRUE(listHolds(bLast));
        ASSERT_TRUE(b->session.quit());
        // A's quit saves beside the list again, later, still with its
        // older edit.
        ASSERT_TRUE(a->session.quit());
        // B's later edit is listed on both machines; A's older one is kept
        // and told.
        for (Machine *machine : {b.get(), a.get()}) {
            SCOPED_TRACE(machine == a.get() ? "A" : "B");
            ASSERT_TRUE(machine->start());
            EXPECT_EQ(machine->titles(2), (QStringList{bEdit, bLast}));
            machine->session.callApp(QStringLiteral("ListVideos"));
            QString holder;
            const QMap<QString, QStringList> aside = setAside();
            for (auto it = aside.cbegin(); it != aside.cend(); ++it) {
                if (it.value().contains(aEdit))
                    holder = it.key();
            }
            ASSERT_FALSE(holder.isEmpty()) << "A's edit is lost";
            EXPECT_TRUE(machine->told(holder));
            ASSERT_TRUE(machine->session.quit());
        }
        break;
    }
    case Meeting::StalledThenOtherSavesLater: {
        ASSERT_NO_FATAL_FAILURE(mountViews(b.get()));
        const QString x = movie(QStringLiteral("X.mkv"));
        const QString y = movie(QStringLiteral("Y.mkv"));
        ASSERT_TRUE(b->start());
        QStringList videos{b->session.openVideo(x), b->session.openVideo(y)};
        ASSERT_FALSE(videos.contains(QString()));
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the list saved"), [&] { return savedTitles().size() == 2; }));
        // B's share stops answering: B saves again and again into its
        // /var/tmp (many generations), and quits.
        ASSERT_TRUE(bView->stall());
        const QString kept = b->varTmp() + QStringLiteral("/vidlore-%1/").arg(user.uid)
                             + VLKeptListFolder::keptName(sharePoint + QStringLiteral("/state/vidlore/videos.cbor"));
        for (int round = 0; round < 12; ++round) {
            const QString edit = QStringLiteral("B's edit %1").arg(round);
            for (const QString &video : std::as_const(videos))
                ASSERT_EQ(vltest::errorName(b->setTitle(video, edit)), QString());
            ASSERT_TRUE(vltest::waitFor(QStringLiteral("B's copy kept with \"%1\"").arg(edit),
                                        [&] { return titlesIn(bytesOf(kept)) == QStringList{edit, edit}; }));
        }
        ASSERT_TRUE(b->session.quit());
        // A, saving later with its share answering, fewer times.
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(a->told(QStringLiteral("did not renew its claim")));
        for (const QString &video : a->session.listVideos())
            ASSERT_EQ(vltest::errorName(a->setTitle(video, aEdit)), QString());
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("A's titles saved"),
                                    [&] { return savedTitles() == QStringList{aEdit, aEdit}; }));
        ASSERT_TRUE(a->session.quit());
        bView->release();

        // B's next launch restores the list saved later, A's; its own is
        // kept and told, here and on A, until taken in.
        ASSERT_TRUE(b->start());
        EXPECT_EQ(b->titles(2), (QStringList{aEdit, aEdit}));
        const QMap<QString, QStringList> aside = setAside();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(aside.first(), (QStringList{QStringLiteral("B's edit 11"), QStringLiteral("B's edit 11")}));
        EXPECT_TRUE(b->told(aside.firstKey()));
        ASSERT_TRUE(b->session.quit());
        ASSERT_TRUE(a->start());
        EXPECT_EQ(a->titles(2), (QStringList{aEdit, aEdit}));
        EXPECT_TRUE(a->told(aside.firstKey()));
        // Taken back in on A: A's titles, edited after B's, stand; B's list
        // stays set aside with its titles and is told, also taken in again.
        const QString keptB = sharePoint + QStringLiteral("/state/vidlore/") + aside.firstKey();
        for (int round = 0; round < 2; ++round) {
            const QDBusMessage taken = a->session.callApp(QStringLiteral("TakeInSavedList"), {keptB});
            ASSERT_EQ(vltest::errorName(taken), QString()) << taken.errorMessage().toStdString();
            EXPECT_TRUE(taken.arguments().value(0).toString().contains(keptB + QStringLiteral(" stays set aside")))
                << taken.arguments().value(0).toString().toStdString();
            EXPECT_EQ(a->titles(2), (QStringList{aEdit, aEdit}));
        }
        ASSERT_TRUE(a->session.quit());
        EXPECT_EQ(setAside(), aside);
        expectEveryLastEdit(*b, {aEdit, QStringLiteral("B's edit 11")}, 2);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesSessionTest,
                         testing::Combine(testing::Values(Locks::Shared, Locks::Local),
                                          testing::Values(Meeting::DuringConversion, Meeting::DuringOptimise,
                                                          Meeting::DuringSave, Meeting::BothRunningAQuitsFirst,
                                                          Meeting::BothRunningBQuitsFirst,
                                                          Meeting::StalledThenOtherSavesLater,
                                                          Meeting::BothRunningBEditsLast)),
                         [](const testing::TestParamInfo<std::tuple<Locks, Meeting>> &cell) {
                             return std::string(locksName(std::get<0>(cell.param))) + "_"
                                    + meetingName(std::get<1>(cell.param));
                         });
} // namespace vltwomachines
