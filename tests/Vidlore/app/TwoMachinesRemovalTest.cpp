// A video removed on one machine while the other still lists it, both
// running over one share whose locks stay on each machine (the first saving
// beside the list once the second took the folder over): the next launch on
// either machine does not list it again where the removal came after the
// other machine's last edit of it, and tells where that entry is kept; where
// the other machine edited it after the removal, it stays listed, told.
// The machines are those of TwoMachinesSessionTest (TwoMachinesSession.h).
#include "TwoMachinesSession.h"

#include <chrono>
#include <thread>

namespace vltwomachines {

class TwoMachinesRemovalTest : public TwoMachinesSessionTest {
protected:
    // Whether B edits the video after A removed it, rather than before.
    bool editAfterRemoval() const { return meeting() == Meeting::BothRunningBEditsLast; }
};

TEST_P(TwoMachinesRemovalTest, ARemovalStandsAgainstTheOtherMachinesOlderEntryOnly)
{
    ASSERT_NO_FATAL_FAILURE(mountViews(a.get()));
    const QString aX = aStartsAndEdits();
    ASSERT_FALSE(aX.isEmpty());
    // A's share stops answering: B takes the folder over and edits Y.
    ASSERT_TRUE(aView->stall());
    const QString bEdit = QStringLiteral("B's last edit");
    ASSERT_NO_FATAL_FAILURE(bTakesOverAndEdits(bEdit));
    const QString bX = QStringLiteral("B's title of X");
    const auto bEditsX = [&] {
        for (const QString &video : b->session.listVideos()) {
            if (b->title(video) == FirstEdit) {
                ASSERT_EQ(vltest::errorName(b->setTitle(video, bX)), QString());
            }
        }
        ASSERT_TRUE(listHolds(bX));
    };
    // Further apart than the two seconds within which neither is later.
    const auto apart = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); };
    if (!editAfterRemoval()) {
        ASSERT_NO_FATAL_FAILURE(bEditsX());
        apart();
    }
    // A's share answers: A removes X, saved beside B's list.
    aView->release();
    ASSERT_EQ(vltest::errorName(a->session.call(aX, QStringLiteral("org.vidlore.Video1"), QStringLiteral("Remove"))),
              QString());
    ASSERT_TRUE(a->told(QStringLiteral("saved beside it")));
    if (editAfterRemoval()) {
        apart();
        ASSERT_NO_FATAL_FAILURE(bEditsX());
    }
    ASSERT_TRUE(b->session.quit());
    ASSERT_TRUE(a->session.quit());

    // The next launch on either machine.
    for (Machine *machine : {b.get(), a.get()}) {
        SCOPED_TRACE(machine == a.get() ? "A" : "B");
        ASSERT_TRUE(machine->start());
        machine->session.callApp(QStringLiteral("ListVideos"));
        if (editAfterRemoval()) {
            EXPECT_EQ(machine->titles(2), (QStringList{bEdit, bX}));
            if (machine == b.get()) {
                EXPECT_TRUE(machine->told(QStringLiteral("was edited later in the list: it stays listed")));
            }
        } else {
            // Not listed again, its entry as B had it kept and told.
            EXPECT_EQ(machine->titles(1), QStringList{bEdit});
            // Kept before the list restored is saved over it.
            QString holder;
            vltest::waitFor(QStringLiteral("B's entry of X kept aside"), [&] {
                const QMap<QString, QStringList> aside = setAside();
                for (auto it = aside.cbegin(); it != aside.cend(); ++it) {
                    if (it.value().contains(bX))
                        holder = it.key();
                }
                return !holder.isEmpty();
            });
            ASSERT_FALSE(holder.isEmpty()) << "B's entry of the removed video is lost; told: "
                                           << machine->recorder.errors.join(QLatin1Char('\n')).toStdString() << "\nfiles: "
                                           << QDir(files + QStringLiteral("/state/vidlore")).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(machine->told(holder));
            if (machine == b.get()) {
                EXPECT_TRUE(machine->told(QStringLiteral("is no longer listed: it was removed on another computer")));
                EXPECT_TRUE(machine->told(QStringLiteral("its entry as that computer had it is kept in ")));
            }
        }
        ASSERT_TRUE(machine->session.quit());
    }
    EXPECT_EQ(titlesIn(bytesOf(listPath())).size(), editAfterRemoval() ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(TwoMachines, TwoMachinesRemovalTest,
                         testing::Combine(testing::Values(Locks::Local),
                                          testing::Values(Meeting::BothRunningAQuitsFirst, Meeting::BothRunningBEditsLast)),
                         [](const testing::TestParamInfo<std::tuple<Locks, Meeting>> &cell) {
                             return std::get<1>(cell.param) == Meeting::BothRunningBEditsLast ? std::string("EditedAfter")
                                                                                            : std::string("RemovedAfter");
                         });

} // namespace vltwomachines
