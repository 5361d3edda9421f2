#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class VLVideo;
class VLVideoController;

// One signal for "something the commands and the sidebar read has changed":
// the selection, the visible list, the queue and pause state, and the job
// status, editability, options and metadata of every listed video (the Start button
// reads every pending video). Bursts are folded into one `changed` per turn
// of the event loop; `selectionChanged` follows the selection at once.
// Main thread only.
class VLSelectionHub : public QObject {
    Q_OBJECT
public:
    explicit VLSelectionHub(VLVideoController *controller, QObject *parent = nullptr);

    QList<std::shared_ptr<VLVideo>> selectedVideos() const;

signals:
    void changed();
    void selectionChanged();

private:
    void watch(const std::shared_ptr<VLVideo> &video);
    void schedule();

    VLVideoController *m_controller;
    QTimer m_coalesce;
};
