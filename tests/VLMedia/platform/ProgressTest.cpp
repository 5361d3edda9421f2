/*
 * Checks how progress objects form a tree through the current progress: a child created between
 * becomeCurrent and resignCurrent takes the pending units, and its fraction then counts towards
 * its parent. Cancelling runs the other way, from the root down.
 */
#include <VLMedia/platform/VLProgress.h>

#include <gtest/gtest.h>

TEST(PlatformProgressTest, ChildUnderPendingUnitsMovesTheParent)
{
    auto parent = VLProgress::discreteProgressWithTotalUnitCount(100);
    int changes = 0;
    QObject::connect(parent.get(), &VLProgress::fractionCompletedChanged, [&] { ++changes; });

    parent->becomeCurrentWithPendingUnitCount(50);
    auto child = VLProgress::progressWithTotalUnitCount(100);
    auto second = VLProgress::progressWithTotalUnitCount(10); // only the first child takes the units
    parent->resignCurrent();
    EXPECT_EQ(VLProgress::currentProgress(), nullptr);

    // Half of the child's work is half of the 50 units it took: 0.5 * 50 / 100 = 0.25.
    child->setCompletedUnitCount(50);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.25);
    second->setCompletedUnitCount(10);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.25);
    child->setCompletedUnitCount(100);
    EXPECT_EQ(parent->completedUnitCount(), 50);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    EXPECT_GE(changes, 2);

    // Pending units that no child took count as done when the scope ends.
    parent->becomeCurrentWithPendingUnitCount(50);
    // The 50 units finished by the child plus these 50 make 100 of 100.
    parent->resignCurrent();
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0);
}

TEST(PlatformProgressTest, NestedScopesAndCancellation)
{
    auto root = VLProgress::discreteProgressWithTotalUnitCount(100);
    root->becomeCurrentWithPendingUnitCount(100);
    auto phase = VLProgress::progressWithTotalUnitCount(10);
    phase->becomeCurrentWithPendingUnitCount(10);
    auto step = VLProgress::progressWithTotalUnitCount(4);
    phase->resignCurrent();
    // Resigning restores the progress that was current before, so scopes must close in reverse
    // order.
    EXPECT_EQ(VLProgress::currentProgress(), root.get());
    root->resignCurrent();

    // 2 of 4 is passed up through phase's 10 of 10 and root's 100 of 100 units, giving 0.5.
    step->setCompletedUnitCount(2);
    EXPECT_DOUBLE_EQ(root->fractionCompleted(), 0.5);
    root->cancel();
    EXPECT_TRUE(step->isCancelled());
    // A total of 0 reads as 0.0, not as a division by zero.
    EXPECT_DOUBLE_EQ(VLProgress::discreteProgressWithTotalUnitCount(0)->fractionCompleted(), 0.0);
}
