// The metadata work on a video: the lookup and its merge, stopping it,
// reloading without identifiers, the rule states' failures, the editors'
// commands and the chapter and subtitle downloads, with stand-in sources and
// operations so that each step can be held and released.
#include "VideoTestSupport.h"

#include "../shared/SharedLogCapture.h"

#include "VLUserPrompt.h"
#include "base/platform/VLOperation.h"
#include "base/platform/VLOperationQueue.h"
#include "core/video/VLVideoSupport.h"
#include "rules/store/VLRulesController.h"
#include "services/lookup/VLMetadataOperation.h"
#include "services/search/VLMetadataSearchSource.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <mutex>

namespace {

// Held shut until the test opens it; records what the sources were given.
struct Gate {
    // Atomic because the waiting operation polls it while the test changes it. It can be set back
    // to false, which holds the next lookup just like the first one.
    std::atomic<bool> open = false;
    // Raised after the input has been appended, so a test that has seen the new count can rely on
    // finding the matching entry in the inputs.
    std::atomic<int> started = 0;
    // Guards the inputs list alone; the flag and the counter are atomic and are read without it.
    std::mutex mutex;
    // One copy of the record per lookup in the order they arrived, which makes the last entry the
    // input of the latest lookup.
    QList<std::shared_ptr<VLMetaData>> inputs;
};

// The movie database as these tests need it: waits at the gate (or for its
// cancellation), then fills in a description and a date and answers found.
class GatedSource : public VLMetadataSearchSource {
public:
    // The gate is held by reference and must outlive the source. TearDown therefore drains the
    // queues before the fixture that owns the gate goes away.
    GatedSource(std::shared_ptr<VLMetaData> record, Gate &gate)
        : VLMetadataSearchSource(std::move(record))
        , m_gate(gate)
    {
    }

    // Takes a copy of the record before touching it, reports its arrival, then polls every 5 ms
    // until the gate opens or the operation is cancelled. The record is changed and marked as
    // found only on the path that was not cancelled.
    void updateMetaData(const std::shared_ptr<VLMetaData> &record) override
    {
        {
            // The lock ends with this block. Were it held during the wait below, a test reading
            // the inputs of a held lookup would block on it.
            std::lock_guard lock(m_gate.mutex);
            m_gate.inputs.append(record->copy());
        }
        ++m_gate.started;
        while (!m_gate.open && !isCancelled())
            QThread::msleep(5);
        // Cancellation wins even when the gate was opened as well: the record stays as it came in
        // and nothing is reported as found.
        if (isCancelled())
            return;
        record->setLongDescription(QStringLiteral("Found online"));
        // Noon UTC in the middle of December keeps the year at 1995 in every time zone, so a title
        // built from the year does not depend on the machine.
        record->setReleaseDate(QDateTime(QDate(1995, 12, 15), QTime(12, 0), Qt::UTC));
        setMetadataFound(true);
    }

private:
    Gate &m_gate;
};

// An artwork source that does nothing.
class IdleSource : public VLMetadataSearchSource {
public:
    using VLMetadataSearchSource::VLMetadataSearchSource;
    // Leaves the record and the found flag alone, so an artwork lookup ends at once and adds
    // nothing that a test would have to discount.
    void updateMetaData(const std::shared_ptr<VLMetaData> &) override {}
};

// Chapter and subtitle operations that wait at a gate and record what they
// were asked for.
struct DownloadRecorder {
    // Shared by the chapter and the subtitle operations: opening it releases both kinds together.
    Gate gate;
    // Guards the language list and the chapter counter. It is separate from the mutex inside the
    // gate, which belongs to the recorded inputs.
    std::mutex mutex;
    QStringList subtitleLanguages;
    int chapterLookups = 0;

    // Builds an operation that does nothing but wait. It takes no lock itself, which is why the
    // factories may call it while they hold the recorder's mutex.
    std::shared_ptr<VLOperation> gated()
    {
        // The lambda keeps a pointer to the recorder, so the operation has to end before the
        // recorder is destroyed.
        return std::make_shared<VLOperation>([this](VLOperation &operation) {
            while (!gate.open && !operation.isCancelled())
                QThread::msleep(5);
        });
    }
};

class VideoMetadataTest : public VideoFixture {
protected:
    // The factories have to be in place before a test opens its first video, since opening one
    // starts a lookup.
    void SetUp() override
    {
        VideoFixture::SetUp();
        // These videos belong to no controller: every one counts as listed.
        m_savedListedCheck = VLVideoSupport::listedCheck();
        VLVideo::setListedCheck({});
        // Chooses by class name: the two movie database sources wait at the gate and are counted,
        // and whatever else is asked for gets the idle source. The started counter therefore
        // speaks of database lookups alone.
        VLMetadataOperation::setSourceFactory([this](const char *className, const std::shared_ptr<VLMetaData> &record)
                                                  -> std::shared_ptr<VLMetadataSourceOperation> {
            if (QByteArray(className) == "VLTheMovieDBMetadataSource" || QByteArray(className) == "VLTheMovieDBTVMetadataSource")
                return std::make_shared<GatedSource>(record, m_lookup);
            return std::make_shared<IdleSource>(record);
        });
        // Counts when the operation is created, not when it runs, so a request shows up even while
        // the gate is shut.
        VLVideo::setChapterOperationFactory([this](const std::shared_ptr<VLVideo> &) {
            std::lock_guard lock(m_downloads.mutex);
            ++m_downloads.chapterLookups;
            return m_downloads.gated();
        });
        // Records the language at creation too. Duplicates are not filtered here, so a repeated
        // request would appear twice in the list.
        VLVideo::setSubtitleOperationFactory([this](const std::shared_ptr<VLVideo> &, const QString &language) {
            std::lock_guard lock(m_downloads.mutex);
            m_downloads.subtitleLanguages.append(language);
            return m_downloads.gated();
        });
    }

    void TearDown() override
    {
        // Nothing may stay held at a gate once the test is over.
        m_lookup.open = true;
        m_downloads.gate.open = true;
        // Waiting is possible only because both gates were opened above; with one of them shut, an
        // operation that nobody cancelled would keep its queue busy for good.
        VLVideo::metadataDownloadQueue()->waitUntilAllOperationsAreFinished();
        VLVideo::subtitleDownloadQueue()->waitUntilAllOperationsAreFinished();
        vltest::letRun(50);
        // The factories capture the fixture, so they are removed before it is destroyed.
        VLMetadataOperation::setSourceFactory({});
        VLVideo::setChapterOperationFactory({});
        VLVideo::setSubtitleOperationFactory({});
        VLVideo::setListedCheck(m_savedListedCheck);
        VideoFixture::TearDown();
    }

    // Opens a movie and waits until its lookup has reached the source.
    std::shared_ptr<VLVideo> openHeldAtLookup(const QString &file)
    {
        const auto video = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(file), nullptr);
        // The ASSERT macros need a function that returns void, so this one uses EXPECT and callers
        // check the returned pointer.
        EXPECT_TRUE(video);
        if (video) {
            // Any earlier lookup satisfies this condition as well. A test that opens a second
            // video has to wait for an exact count instead.
            EXPECT_TRUE(vltest::waitFor(QStringLiteral("m_lookup.started > 0"), [&] { return m_lookup.started > 0; }));
        }
        return video;
    }

    // Returns a copy made under the lock, so the caller can compare it while further requests come
    // in.
    QStringList subtitleRequests()
    {
        std::lock_guard lock(m_downloads.mutex);
        return m_downloads.subtitleLanguages;
    }

    int chapterRequests()
    {
        std::lock_guard lock(m_downloads.mutex);
        return m_downloads.chapterLookups;
    }

    // Declared in the fixture rather than in a test, because sources still running when a test
    // body returns go on using it until TearDown has drained the queue.
    Gate m_lookup;
    DownloadRecorder m_downloads;
    VLVideo::ListedCheck m_savedListedCheck;
};

TEST_F(VideoMetadataTest, LookupIsMergedAndTheVideoStaysLockedUntilEveryDownloadEnded)
{
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"));
    ASSERT_FALSE(file.isEmpty());
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    // Has to be set while the lookup is still held: the subtitle download follows the merge and
    // would otherwise start without the wanted language.
    video->setWantedSubtitleLanguages({QStringLiteral("de")});

    // The file name's rules ran before the lookup and gave it the name.
    {
        std::lock_guard lock(m_lookup.mutex);
        ASSERT_EQ(m_lookup.inputs.size(), 1);
        EXPECT_EQ(m_lookup.inputs.first()->name(), QStringLiteral("Heat"));
    }
    // Letting the main thread run for a while with the gate shut shows that the video stays locked
    // by the lookup, not merely that the unlocking had not been processed yet.
    vltest::letRun(100);
    EXPECT_FALSE(video->isEditable());
    EXPECT_FALSE(video->metadataFound());

    m_lookup.open = true;
    // The lookup's result is merged, the chapter and subtitle downloads
    // follow it and hold the video until they end.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("chapterRequests() == 1 && subtitleRequests().size() == 1"), [&] { return chapterRequests() == 1 && subtitleRequests().size() == 1; }));
    // Seen while the downloads are still held, which shows that the merge comes before them and
    // does not wait for them.
    EXPECT_EQ(video->metaData()->longDescription(), QStringLiteral("Found online"));
    // The source supplied no name, so the one taken from the file name must have survived the
    // merge.
    EXPECT_EQ(video->title(), QStringLiteral("Heat (1995)"));
    EXPECT_TRUE(video->metadataFound());
    // The "VideoMetadataDidChange" rules ran on the merged record.
    EXPECT_TRUE(video->metaData()->encodingTool().startsWith(QStringLiteral("Vidlore ")));
    EXPECT_EQ(video->subtitleOperations().size(), 1);
    vltest::letRun(100);
    EXPECT_FALSE(video->isEditable());

    m_downloads.gate.open = true;
    // Both downloads wait at the same gate, so this releases the last two holds on the video.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
    EXPECT_EQ(video->blockingGroup()->count(), 0);
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->subtitleOperations().isEmpty()"), [&] { return video->subtitleOperations().isEmpty(); }));
}

TEST_F(VideoMetadataTest, StoppedLookupMergesNothingAndUnlocksTheVideo)
{
    SharedLogCapture log;
    // Open from the start, so that the chapter lookup that follows the cancelled one cannot keep
    // the video locked.
    m_downloads.gate.open = true;
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"));
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);

    // The lookup gate stays shut here. Cancellation is thus the only way out of the source's loop,
    // and the wait below would time out if it did not reach the source.
    video->stopLoadingMetadata();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
    EXPECT_TRUE(video->metaData()->longDescription().isEmpty());
    EXPECT_FALSE(video->metadataFound());
    EXPECT_EQ(log.count(QStringLiteral("Updating MetaData cancelled for %1").arg(file)), 1);
    // The chapter lookup still follows a cancelled lookup.
    EXPECT_EQ(chapterRequests(), 1);
}

TEST_F(VideoMetadataTest, ReloadLooksUpWithoutTheIdentifiersAndKeepsThemUntilTheMerge)
{
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"));
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    m_lookup.open = true;
    // A first, complete pass: the reload below must start from an unlocked video whose record has
    // already been merged.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("chapterRequests() == 1"), [&] { return chapterRequests() == 1; }));
    m_downloads.gate.open = true;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));

    // Keeps hold of the working record itself, so that it can be compared with the lookup's input
    // after the reload has begun.
    const std::shared_ptr<VLMetaData> record = video->metaData();
    record->setTmdbMovieId(QVariant::fromValue(quint64(949)));
    record->setImdbId(QStringLiteral("tt0113277"));
    record->setDiscNumber(1);
    record->setContentID(949);
    QImage artwork(8, 8, QImage::Format_RGB32);
    artwork.fill(Qt::red);
    record->setArtwork(artwork);

    // Shut again before the reload, or the second lookup would run through and merge before its
    // input and the working record could be compared.
    m_lookup.open = false;
    video->reloadMetaData();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("m_lookup.started == 2"), [&] { return m_lookup.started == 2; }));
    {
        std::lock_guard lock(m_lookup.mutex);
        // The first entry belongs to the lookup made on opening; the reload's input is the last
        // one.
        const std::shared_ptr<VLMetaData> input = m_lookup.inputs.last();
        EXPECT_FALSE(input->tmdbMovieId().isValid());
        EXPECT_TRUE(input->imdbId().isNull());
        EXPECT_EQ(input->discNumber(), 0u);
        EXPECT_EQ(input->contentID(), 0u);
        EXPECT_TRUE(input->artwork().isNull());
        // The name stays in the input, since a lookup without identifiers has nothing better to
        // search by.
        EXPECT_EQ(input->name(), QStringLiteral("Heat"));
    }
    // The working record keeps them while the lookup runs.
    EXPECT_EQ(record->tmdbMovieId().toULongLong(), 949u);
    EXPECT_EQ(record->discNumber(), 1u);
    EXPECT_FALSE(record->artwork().isNull());
    m_lookup.open = true;
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
}

TEST_F(VideoMetadataTest, RemovedVideoIsNeitherMergedNorLeftLocked)
{
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"));
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    // Swapped while the lookup is held, so the video counts as listed when the lookup starts and
    // as removed when the result arrives.
    VLVideo::setListedCheck([](const std::shared_ptr<VLVideo> &) { return false; });
    // Counts the signals that announce a state worth saving; a removed video must not cause one.
    int saves = 0;
    QObject::connect(video.get(), &VLVideo::restorableStateChanged, [&] { ++saves; });

    m_lookup.open = true;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
    EXPECT_TRUE(video->metaData()->longDescription().isEmpty());
    EXPECT_EQ(saves, 0);
    // Here the chapter lookup does not follow, unlike after a stopped lookup of a video that is
    // still listed.
    EXPECT_EQ(chapterRequests(), 0);

    // A video released while its lookup runs leaves nothing waiting.
    VLVideo::setListedCheck({});
    m_lookup.open = false;
    // The counter is not reset between the two halves, so the second one waits for one more than
    // this value.
    const int started = m_lookup.started;
    auto released = VLVideo::initWithContentsOfURL(QUrl::fromLocalFile(file), nullptr);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("m_lookup.started == started + 1"), [&] { return m_lookup.started == started + 1; }));
    // Copied because the video that owns the group is released on the next line, while the count
    // has to be read after that.
    const VLDispatchGroup group = *released->blockingGroup();
    released.reset();
    m_lookup.open = true;
    // Whatever the lookup entered into the group must be left again even though its video is gone;
    // otherwise a waiter on the group would never be let through.
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("group.count() == 0"), [&] { return group.count() == 0; }));
}

TEST_F(VideoMetadataTest, EachMissingSubtitleLanguageIsRequestedOnce)
{
    const QString subtitles = writeFile(QStringLiteral("English.srt"), srt(QStringLiteral("Hello")));
    const QString file = path(QStringLiteral("Heat.1995.mkv"));
    // Made with ffmpeg directly because the file needs a subtitle track. The track is tagged with
    // the three-letter code "eng", which the video reports as "en" below.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-i", subtitles, "-map", "0",
                                "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:s",
                                "srt", "-metadata:s:s:0", "language=eng", file}));
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    m_lookup.open = true;
    m_downloads.gate.open = true;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));
    ASSERT_TRUE(video->subtitleTrackLanguages().contains(QStringLiteral("en")));

    // Of these three calls only the first "de" leads to a request: "en" is already in the file,
    // and the second "de" repeats the first. The call for missing subtitles after the loop adds
    // nothing either, so the list ends as exactly one "de".
    for (const char *language : {"en", "de", "de"})
        video->downloadSubtitles(QString::fromLatin1(language));
    video->downloadMissingSubtitles();
    EXPECT_EQ(subtitleRequests(), QStringList{QStringLiteral("de")});
    EXPECT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable() && video->subtitleOperations().isEmpty()"), [&] { return video->isEditable() && video->subtitleOperations().isEmpty(); }));
}

TEST_F(VideoMetadataTest, ChaptersAreLookedUpOnlyForMoviesWithoutChapters)
{
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"));
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    m_lookup.open = true;
    m_downloads.gate.open = true;
    // The one lookup made on opening is the baseline; the two calls below must leave the count at
    // 1.
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable() && chapterRequests() == 1"), [&] { return video->isEditable() && chapterRequests() == 1; }));

    int editableChanges = 0;
    QObject::connect(video.get(), &VLVideo::isEditableChanged, [&] { ++editableChanges; });
    // Each of the two calls is refused for its own reason: first the kind is 10, then the kind is
    // 9 but the video has a chapter.
    video->metaData()->setVideoKind(10);
    video->downloadChapters();
    video->metaData()->setVideoKind(9);
    video->chapters()->addChapterWithTimestamp(QStringLiteral("One"), VLTime::zero());
    video->downloadChapters();
    EXPECT_EQ(chapterRequests(), 1);
    // A refused call must not lock the video even briefly, which a check of the final state alone
    // would miss.
    EXPECT_EQ(editableChanges, 0);
    EXPECT_TRUE(video->isEditable());
}

TEST_F(VideoMetadataTest, FailingRuleIsLoggedAndPresented)
{
    VLRulesController store;
    VLError error;
    // The predicate holds for any video, so the rule is sure to run, and its action names a preset
    // that does not exist. It is added before the video is opened because its state is reached
    // during loading.
    const auto rule = VLRule::ruleWithDictionary(
        QJsonObject{{"active", true}, {"description", "bad preset"}, {"predicate", "1 == 1"}, {"state", "VideoLoaded"},
                    {"rows", QJsonArray{QJsonObject{{"type", "preset"}, {"value", "NoSuchPreset"}}}}},
        &error);
    ASSERT_TRUE(rule);
    ASSERT_TRUE(store.addRules({rule}, &error)) << error.description().toStdString();

    SharedLogCapture log;
    QStringList presented;
    // The connection is kept because the lambda refers to a local list, while the prompt it
    // listens to is shared and outlives the test.
    const QMetaObject::Connection presenting = QObject::connect(
        VLUserPrompt::shared(), &VLUserPrompt::errorPresented, [&](const QString &message) { presented.append(message); });
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"));
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    // The outcome is stored and asserted further down, so a timeout does not skip the disconnect.
    const bool wasPresented = vltest::waitFor(QStringLiteral("presented.size() == 1"), [&] { return presented.size() == 1; });
    QObject::disconnect(presenting);
    ASSERT_TRUE(wasPresented);
    EXPECT_EQ(presented.first(), QStringLiteral("Failed to set kvc property in rule."));
    EXPECT_EQ(log.count(QStringLiteral("Failed to execute rules: Failed to set kvc property in rule.")), 1);
    // The changes made before the failure are kept.
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("Heat"));
    // Saves an empty list, so that the failing rule is not left behind for the tests that follow.
    EXPECT_TRUE(store.saveRules({}, &error));
}

// One step of the command table: the text shown on failure, the command to call and the name the
// record must have afterwards.
struct CommandCase {
    const char *label;
    void (VLVideo::*command)();
    const char *name;
};

TEST_F(VideoMetadataTest, EditorCommandsReplaceOrMergeTheWorkingRecordInOrder)
{
    // The title tag differs from the name in the file name, so the resulting name tells which of
    // the two a command has read.
    const QString file = makeMovie(QStringLiteral("Heat.1995.mkv"), 1, {"-metadata", "title=Tagged Title"});
    const auto video = openHeldAtLookup(file);
    ASSERT_TRUE(video);
    m_lookup.open = true;
    m_downloads.gate.open = true;
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable()"), [&] { return video->isEditable(); }));

    // The order matters, as each command works on what the one before left. The name goes from
    // "Tagged Title" to "Heat", back to "Tagged Title" by a merge, to empty because there is no
    // track, and to "Heat" by a merge into the empty record.
    const CommandCase cases[] = {
        {"load from file", &VLVideo::loadMetadataFromFile, "Tagged Title"},
        {"load from file name", &VLVideo::loadMetadataFromFilename, "Heat"},
        {"merge from file", &VLVideo::mergeMetadataFromFile, "Tagged Title"},
        {"load from track without a track", &VLVideo::loadMetadataFromTrack, ""},
        {"merge from file name", &VLVideo::mergeMetadataFromFilename, "Heat"},
    };
    for (const CommandCase &c : cases) {
        (video.get()->*c.command)();
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable() && video->blockingGroup()->count() == 0"), [&] { return video->isEditable() && video->blockingGroup()->count() == 0; })) << c.label;
        EXPECT_EQ(video->metaData()->name(), QString::fromUtf8(c.name)) << c.label;
    }

    // Commands issued together run one after the other: the last one wins.
    video->loadMetadataFromFile();
    video->loadMetadataFromTrack();
    video->mergeMetadataFromFile();
    // Checked before the main thread has turned again: at least one of the two signs of pending
    // work must already show when the commands return.
    EXPECT_FALSE(video->isEditable() && video->blockingGroup()->count() == 0);
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("video->isEditable() && video->blockingGroup()->count() == 0"), [&] { return video->isEditable() && video->blockingGroup()->count() == 0; }));
    // Loading from the missing track empties the name and the merge fills it again. Had the track
    // command run last, the name would be empty.
    EXPECT_EQ(video->metaData()->name(), QStringLiteral("Tagged Title"));
}

} // namespace
