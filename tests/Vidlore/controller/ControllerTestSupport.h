#pragma once

#include "TestSupport.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class VLVideo;
class VLVideoController;

namespace vltest {

// Points HOME and every XDG_* folder at a temporary folder while alive, so
// the library store, the Trash and the default destination stay out of the
// real home.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// A small H.264/AAC Matroska movie made once per process; copies of it
// under other names go where the tests want them.
QString sampleMovie();
// A copy of the sample at `path` (folders are made); false on failure.
bool copySample(const QString &path);
// An MPEG program stream (DVD VOB) made once per process.
QString sampleVOB();
bool touch(const QString &path);

// Waits (processing events) until the metadata work queued for these videos
// has run, so none of it outlives the test.
void drainMetadataWork(const QList<std::shared_ptr<VLVideo>> &videos);

// Starts look at their destination in the background: these start and wait
// until every destination answered (the video queued, or left pending).
void settleStarts(VLVideoController &controller);
void start(VLVideoController &controller, const std::shared_ptr<VLVideo> &video);
void startPending(VLVideoController &controller);

} // namespace vltest
