/*
 * Computes how far nested work has come, passing changes up and cancellation down a tree of
 * progress nodes. A parent holds its children strongly and they refer back weakly, so the tree has
 * no ownership cycle. Where two locks are needed the parent's is taken before the child's, and a
 * node tells its parent of a change only after releasing its own. A scope begins with
 * becomeCurrentWithPendingUnitCount and must end with resignCurrent on the same thread.
 */
#include "VLProgress.h"

#include <algorithm>

namespace {
// A plain pointer that keeps nothing alive: a node must outlive its scope.
thread_local VLProgress *t_current = nullptr;
} // namespace

VLProgress::VLProgress(int64_t total) : m_total(total) {}

VLProgress::~VLProgress() = default;

std::shared_ptr<VLProgress> VLProgress::discreteProgressWithTotalUnitCount(int64_t total)
{
    return std::shared_ptr<VLProgress>(new VLProgress(total));
}

std::shared_ptr<VLProgress> VLProgress::progressWithTotalUnitCount(int64_t total)
{
    std::shared_ptr<VLProgress> progress = discreteProgressWithTotalUnitCount(total);
    if (t_current)
        t_current->adoptAsCurrentChild(progress);
    return progress;
}

VLProgress *VLProgress::currentProgress()
{
    return t_current;
}

void VLProgress::adoptAsCurrentChild(const std::shared_ptr<VLProgress> &child)
{
    int64_t pending;
    {
        std::lock_guard lock(m_mutex);
        // Only the first progress created in a scope gets the units; later ones stay without a
        // parent.
        if (m_pendingTaken)
            return;
        m_pendingTaken = true;
        pending = m_pendingUnitCount;
    }
    addChild(child, pending);
}

int64_t VLProgress::totalUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void VLProgress::setTotalUnitCount(int64_t total)
{
    {
        std::lock_guard lock(m_mutex);
        m_total = total;
    }
    emit fractionCompletedChanged();
    if (auto parent = m_parent.lock())
        parent->childChanged(this);
}

int64_t VLProgress::completedUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_completed;
}

void VLProgress::setCompletedUnitCount(int64_t completed)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_completed == completed)
            return;
        m_completed = completed;
    }
    emit fractionCompletedChanged();
    // Called with the lock released: fractionCompleted locks downwards from the parent, so holding
    // this lock on the way up could deadlock.
    if (auto parent = m_parent.lock())
        parent->childChanged(this);
}

double VLProgress::fractionCompleted() const
{
    std::lock_guard lock(m_mutex);
    if (m_total <= 0)
        return 0;
    double done = double(m_completed);
    // With a total of 10, 2 units completed and a half-done child worth 4, the result is (2 + 0.5
    // * 4) / 10 = 0.4.
    for (const Child &child : m_children)
        done += child.progress->fractionCompleted() * double(child.pendingUnitCount);
    return std::clamp(done / double(m_total), 0.0, 1.0);
}

bool VLProgress::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_total > 0 && m_completed >= m_total;
}

void VLProgress::addChild(const std::shared_ptr<VLProgress> &child, int64_t pendingUnitCount)
{
    if (!child || child.get() == this)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back({child, pendingUnitCount});
        child->m_parent = weak_from_this();
    }
    // A child finished before it was added may never report another change, so its units are
    // credited now.
    if (child->isFinished())
        childChanged(child.get());
}

void VLProgress::childChanged(VLProgress *child)
{
    {
        std::lock_guard lock(m_mutex);
        if (child->isFinished()) {
            // A finished child hands its units to this progress and leaves.
            auto it = std::find_if(m_children.begin(), m_children.end(),
                                   [child](const Child &c) { return c.progress.get() == child; });
            if (it != m_children.end()) {
                // The child's share moves from the weighted sum into the count. Erasing it means a
                // later change of the same child finds no entry and adds nothing twice.
                m_completed += it->pendingUnitCount;
                m_children.erase(it);
            }
        }
    }
    emit fractionCompletedChanged();
    if (auto parent = m_parent.lock())
        parent->childChanged(this);
}

void VLProgress::becomeCurrentWithPendingUnitCount(int64_t pendingUnitCount)
{
    {
        std::lock_guard lock(m_mutex);
        m_pendingUnitCount = pendingUnitCount;
        m_pendingTaken = false;
        // Lets a scope nested inside another node's scope restore the outer one when it resigns.
        m_previousCurrent = t_current;
    }
    t_current = this;
}

void VLProgress::resignCurrent()
{
    bool untaken;
    int64_t pending;
    {
        std::lock_guard lock(m_mutex);
        untaken = !m_pendingTaken;
        pending = m_pendingUnitCount;
        m_pendingUnitCount = 0;
        m_pendingTaken = true;
        if (t_current == this)
            t_current = m_previousCurrent;
        m_previousCurrent = nullptr;
    }
    // No child took the units: with 5 completed and 3 pending, the count becomes 8.
    if (untaken && pending > 0)
        setCompletedUnitCount(completedUnitCount() + pending);
}

void VLProgress::cancel()
{
    std::vector<Child> children;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        // The copy keeps the children alive while they are cancelled without this lock.
        children = m_children;
    }
    emit cancelledChanged();
    for (const Child &child : children)
        child.progress->cancel();
}

bool VLProgress::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}
