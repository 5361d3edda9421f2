#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

// A node of a progress tree: total and completed units, and children that
// each stand for some units of their parent. A parent made current with
// pending units (becomeCurrentWithPendingUnitCount) adopts the next progress
// created on the same thread as a child worth those units; when a child
// completes, its units are added to the parent's completed count.
// fractionCompleted is observable; changes are signalled from the thread that
// made them (connect with a queued connection to use them in the interface).
class VLProgress : public QObject, public std::enable_shared_from_this<VLProgress> {
    Q_OBJECT
    Q_PROPERTY(qint64 totalUnitCount READ totalUnitCount WRITE setTotalUnitCount NOTIFY fractionCompletedChanged)
    Q_PROPERTY(qint64 completedUnitCount READ completedUnitCount WRITE setCompletedUnitCount NOTIFY fractionCompletedChanged)
    Q_PROPERTY(double fractionCompleted READ fractionCompleted NOTIFY fractionCompletedChanged)
    Q_PROPERTY(bool cancelled READ isCancelled NOTIFY cancelledChanged)

public:
    // A progress under the thread's current progress, if there is one.
    static std::shared_ptr<VLProgress> progressWithTotalUnitCount(int64_t total);
    // A progress without a parent.
    static std::shared_ptr<VLProgress> discreteProgressWithTotalUnitCount(int64_t total);
    static VLProgress *currentProgress();

    ~VLProgress() override;

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t total);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t completed);
    double fractionCompleted() const;
    bool isFinished() const;

    void addChild(const std::shared_ptr<VLProgress> &child, int64_t pendingUnitCount);
    void becomeCurrentWithPendingUnitCount(int64_t pendingUnitCount);
    // Ends the current scope; pending units no child took are counted done.
    void resignCurrent();

    void cancel();
    bool isCancelled() const;

signals:
    void fractionCompletedChanged();
    void cancelledChanged();

private:
    explicit VLProgress(int64_t total);
    void childChanged(VLProgress *child);
    void adoptAsCurrentChild(const std::shared_ptr<VLProgress> &child);

    struct Child {
        std::shared_ptr<VLProgress> progress;
        int64_t pendingUnitCount;
    };

    mutable std::recursive_mutex m_mutex;
    int64_t m_total;
    int64_t m_completed = 0;
    bool m_cancelled = false;
    std::vector<Child> m_children;
    std::weak_ptr<VLProgress> m_parent;
    // Pending units of the current scope, and whether a child took them.
    int64_t m_pendingUnitCount = 0;
    bool m_pendingTaken = false;
    VLProgress *m_previousCurrent = nullptr;
};
