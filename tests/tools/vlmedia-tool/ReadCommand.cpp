// read FILE...: opens the files as one movie, reads it through the movie
// reader and the track readers with a counting output on every track, and
// prints {"status", "error", "progress": {"completed", "total"},
// "demux_scr_changes", "tracks": [...]}: per track its stream index, the
// samples delivered, the end markers received and the first and last
// presentation and decode times in seconds (null when invalid). The log lines
// go to standard error.
#include "ToolCommand.h"

#include <VLMedia/VLMovie.h>
#include <VLMedia/conversion/VLMovieReader.h>
#include <VLMedia/platform/VLProgress.h>
#include <VLMedia/platform/VLSemaphore.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <mutex>

namespace {

// Counts what one track delivers. A null sample is the end marker: it is counted apart from the
// samples and signals the semaphore that all outputs share. The mutex guards the counters and
// times, so that json() reads a consistent set even if samples arrive on another thread. The
// semaphore is held by reference and must outlive any delivery.
class CountingOutput : public VLSampleConsumer {
public:
    explicit CountingOutput(VLSemaphore &ended) : m_ended(ended) {}

    void outputSample(const VLSampleBufferRef &sample) override
    {
        std::lock_guard lock(m_mutex);
        // The marker is counted before the signal, so whoever wakes finds it in the count.
        if (!sample) {
            ++m_endMarkers;
            m_ended.signal();
            return;
        }
        // First and last go by order of arrival, not by size: samples presented at 0, 3, 1 and 2
        // give a last presentation time of 2.
        if (m_samples == 0) {
            m_firstPts = sample->presentationTimeStamp();
            m_firstDts = sample->decodeTimeStamp();
        }
        m_lastPts = sample->presentationTimeStamp();
        m_lastDts = sample->decodeTimeStamp();
        ++m_samples;
    }

    QJsonObject json() const
    {
        std::lock_guard lock(m_mutex);
        auto seconds = [](const VLTime &time) -> QJsonValue {
            return time.isValid() ? QJsonValue(time.seconds()) : QJsonValue();
        };
        return {{QStringLiteral("samples"), m_samples},
                {QStringLiteral("end_markers"), m_endMarkers},
                {QStringLiteral("first_pts"), seconds(m_firstPts)},
                {QStringLiteral("first_dts"), seconds(m_firstDts)},
                {QStringLiteral("last_pts"), seconds(m_lastPts)},
                {QStringLiteral("last_dts"), seconds(m_lastDts)}};
    }

private:
    VLSemaphore &m_ended;
    mutable std::mutex m_mutex;
    qint64 m_samples = 0;
    int m_endMarkers = 0;
    VLTime m_firstPts, m_firstDts, m_lastPts, m_lastDts;
};

int read(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return ToolCommand::fail(QStringLiteral("read needs at least one file"));
    QList<QUrl> urls;
    for (const QString &argument : arguments)
        urls.append(QUrl::fromLocalFile(argument));
    VLError error;
    const VLMovieRef movie = VLMovie::initWithURLs(urls, &error);
    if (!movie)
        return ToolCommand::fail(QStringLiteral("cannot open: %1").arg(error.localizedDescription()));

    // Starts at zero, so each wait below blocks until an end marker has come in.
    VLSemaphore ended(0);
    std::vector<std::shared_ptr<CountingOutput>> outputs;
    // The outputs are attached before reading starts, so that no early sample escapes the count,
    // and are stored in track order for the pairing by index further down.
    for (const VLTrackRef &track : movie->tracks()) {
        outputs.push_back(std::make_shared<CountingOutput>(ended));
        track->addOutput(outputs.back());
    }
    movie->startReading();
    // One wait per output: with three tracks, three end markers must arrive before the results are
    // read. A movie without tracks passes straight through.
    for (size_t i = 0; i < outputs.size(); ++i)
        ended.wait();

    QJsonArray tracks;
    for (qsizetype i = 0; i < movie->tracks().size(); ++i) {
        QJsonObject object = outputs[size_t(i)]->json();
        object.insert(QStringLiteral("index"), movie->tracks()[i]->streamIndex());
        tracks.append(object);
    }
    // Progress and reader may both be null; the figures then print as 0, which looks the same as a
    // real zero.
    const std::shared_ptr<VLProgress> progress = movie->readingProgress();
    const std::shared_ptr<VLMovieReader> reader = movie->reader();
    QJsonObject result{{QStringLiteral("status"), qint64(movie->status())},
                       {QStringLiteral("error"), movie->error().isNull() ? QJsonValue()
                                                                        : QJsonValue(movie->error().localizedDescription())},
                       {QStringLiteral("progress"),
                        QJsonObject{{QStringLiteral("completed"), progress ? qint64(progress->completedUnitCount()) : qint64(0)},
                                    {QStringLiteral("total"), progress ? qint64(progress->totalUnitCount()) : qint64(0)}}},
                       {QStringLiteral("demux_scr_changes"), reader ? reader->demux_scr_changes() : 0},
                       {QStringLiteral("tracks"), tracks}};
    ToolCommand::print(result);
    // The exit code follows the final status, but the JSON is printed either way, so a failed read
    // still shows how far each track got.
    return movie->status() == VLMovieStatusFinished ? 0 : 1;
}

const ToolCommand::Registration readRegistration("read", "FILE...", read, 0);

} // namespace
