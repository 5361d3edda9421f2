/*
 * Checks that a video's saved entry can be kept between saves and still hold what a new encoding
 * would, and that the mark in it moves only with edits. Some tests save through a whole
 * VLVideoController on files in a temporary folder; others drive a VLSavedEntryCache directly,
 * where one save is entry() followed by endSave(), and may count how often the encoder they pass
 * is run. Edits reach the cache through the video's signals, so tests first let pending metadata
 * work finish; otherwise its changes would be taken for the step under test.
 */
#include "ControllerTestSupport.h"

#include "core/controller/VLSavedEntryCache.h"
#include "core/controller/VLSavedListEdits.h"
#include "core/controller/VLSavedListStamp.h"
#include "core/controller/VLSavedListRecords.h"
#include "core/controller/VLVideoController.h"
#include "core/video/VLVideo.h"
#include "services/lookup/VLMetadataOperation.h"
#include "services/search/VLMetadataSearchSource.h"

#include "TestSupport.h"

#include <VLMedia/VLChapter.h>
#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLPreset.h>
#include <VLMedia/VLTrack.h>
#include <VLMedia/VLTrackJob.h>

#include <QCborArray>
#include <QImage>
#include <QScopeGuard>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// The entries of a save as a fresh encoding of every saved video makes them,
// without the volume keys the controller adds and the time of the video's
// last change the cache adds (they are the cached entry's).
QCborMap freshState(const QCborMap &cached, const QList<std::shared_ptr<VLVideo>> &videos)
{
    // Entries and videos are paired by position, so `videos` must be in the order they were saved
    // in.
    const QCborArray entries = cached.value(QStringLiteral("videos")).toArray();
    QCborArray fresh;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An entry with no video at its index becomes an empty map, so a list that is too long
        // compares unequal instead of reading past the end. A list that is too short is not
        // noticed here; the caller checks the size.
        QCborMap entry = i < videos.size() ? videos.at(i)->encodeWithCoder() : QCborMap();
        for (const QString &key : {QStringLiteral("volume"), QStringLiteral("fileSystem"), VLSavedListEdits::key()}) {
            // Copied only where present: inserting the undefined value of a missing key would add
            // that key to the fresh entry and make the two differ. Being copied, these keys can
            // never fail the comparison, so the mark needs its own tests.
            if (entries.at(i).toMap().contains(key))
                entry.insert(key, entries.at(i).toMap().value(key));
        }
        fresh.append(entry);
    }
    QCborMap state;
    state.insert(QStringLiteral("videos"), fresh);
    return state;
}

// Every source of a lookup: finds a description when told to, else nothing.
class AnsweringSource : public VLMetadataSearchSource {
public:
    AnsweringSource(std::shared_ptr<VLMetaData> record, bool finds)
        : VLMetadataSearchSource(std::move(record))
        , m_finds(finds)
    {
    }

    void updateMetaData(const std::shared_ptr<VLMetaData> &record) override
    {
        // Leaves the record untouched and never reports a find, so such a lookup has nothing to
        // save.
        if (!m_finds)
            return;
        // Written to the record handed to this call, not the one given to the constructor.
        record->setLongDescription(QStringLiteral("Found online"));
        setMetadataFound(true);
    }

private:
    bool m_finds;
};

class SavedEntryCacheTest : public testing::Test {
protected:
    // One home serves the whole suite, while `m_dir` is new for each test, since gtest builds a
    // fixture object per test.
    static void SetUpTestSuite() { s_home = new vltest::IsolatedHome; }
    static void TearDownTestSuite()
    {
        delete s_home;
        s_home = nullptr;
    }
    static inline vltest::IsolatedHome *s_home = nullptr;
    vltest::TempDir m_dir;
};

// Each edit between two saves is in the second, byte for byte as a fresh
// encoding of every video writes it; the video not edited keeps its entry.
TEST_F(SavedEntryCacheTest, ASaveFromKeptEntriesWritesWhatAFreshEncodingWrites)
{
    VLVideoController controller{QString()};
    QList<QUrl> urls;
    for (const QString &name : {QStringLiteral("a.mkv"), QStringLiteral("b.mkv")}) {
        ASSERT_TRUE(vltest::copySample(m_dir.path(name)));
        urls.append(QUrl::fromLocalFile(m_dir.path(name)));
    }
    controller.openVideosWithURLs(urls);
    controller.waitUntilIdle();
    const QList<std::shared_ptr<VLVideo>> videos = controller.videos();
    ASSERT_EQ(videos.size(), 2);
    const std::shared_ptr<VLVideo> video = videos.first();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the videos to become editable"),
                                [&] { return videos.first()->isEditable() && videos.last()->isEditable(); }));
    // Metadata work still under way could change either entry between two saves: the first would
    // then differ without the edit, and the second would no longer stay equal.
    vltest::drainMetadataWork(videos);

    // Fills the controller's kept entries, so that the first edit already has an older entry it
    // must replace.
    QCborMap last = controller.encodeRestorableState();
    // Set by the edit that adds a chapter and used by the one that retitles it, so those two must
    // stay in that order.
    std::shared_ptr<VLChapter> chapter;
    struct Edit {
        const char *name;
        std::function<void()> apply;
    };
    // The edits run in order on the first video and add up. Each must change something that is
    // saved, or the check that the entry differs from the last one fails.
    const QList<Edit> edits = {
        {"the name", [&] { video->metaData()->setName(QStringLiteral("Edited Name")); }},
        {"an extra key", [&] { video->metaData()->setValue(QStringLiteral("x"), QStringLiteral("custom")); }},
        {"the name, on another thread",
         [&] { std::thread([&] { video->metaData()->setName(QStringLiteral("From a thread")); }).join(); }},
        {"artwork", [&] { video->setArtwork(QImage(8, 8, QImage::Format_RGB32)); }},
        {"a chapter added", [&] { chapter = video->chapters()->addChapterWithTimestamp(QStringLiteral("One"), VLTime::zero()); }},
        {"a chapter's title", [&] { chapter->setTitle(QStringLiteral("Edited Chapter")); }},
        {"a track's name", [&] { video->job()->tracks().first()->destination()->setName(QStringLiteral("Renamed")); }},
        {"the output's name", [&] { video->setFileName(QStringLiteral("Other.m4v")); }},
        {"the destination", [&] { video->setDestination(QUrl::fromLocalFile(m_dir.path(QStringLiteral("out")))); }},
        {"an option", [&] { video->setMoveToTrash(!video->moveToTrash()); }},
        {"another preset", [&] { ASSERT_TRUE(video->setPresetWithIdentifier(QString::fromLatin1(VLPresetAppleTV))); }},
        {"a preset of the user's", [&] { video->applyPreset(std::make_shared<VLPreset>(QStringLiteral("user.preset"))); }},
        // Presets are shared and edited in place, without a signal of the video.
        {"its preset, edited in place", [&] { video->preset()->setAudioBitrate(video->preset()->audioBitrate() + 32); }},
        {"the record replaced", [&] {
             video->loadMetadataFromFile();
             // An ASSERT in one of these lambdas leaves only the lambda: the test is marked
             // failed, but the loop below goes on.
             ASSERT_TRUE(vltest::waitFor(QStringLiteral("the record read again"), [&] { return video->isEditable(); }));
         }},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply();
        const QCborMap saved = controller.encodeRestorableState();
        EXPECT_EQ(VLSavedListRecords::encode(saved), VLSavedListRecords::encode(freshState(saved, videos)));
        const QCborArray before = last.value(QStringLiteral("videos")).toArray();
        const QCborArray after = saved.value(QStringLiteral("videos")).toArray();
        ASSERT_EQ(after.size(), 2);
        // Guards the byte comparison above, which would also hold for an edit that changed nothing
        // and so tested nothing.
        EXPECT_NE(after.at(0), before.at(0)) << "the edit is not in the entry";
        // Whole entries are compared, mark included, so the other video's entry being dated again
        // would fail here too.
        EXPECT_EQ(after.at(1), before.at(1));
        last = saved;
    }
    // Lets work started by the last edits end before the controller and the temporary folder go.
    vltest::drainMetadataWork(videos);
}

// Kept entries are used again until their video changes, and go with it.
TEST_F(SavedEntryCacheTest, AnEntryIsEncodedAgainOnlyAfterItsVideoChanged)
{
    VLSavedEntryCache cache;
    const std::shared_ptr<VLVideo> video = VLVideo::init();
    int encoded = 0;
    const auto entry = [&](const QCborMap &context = {}) {
        // The encoder runs only when the cache has no entry it can use, so `encoded` counts the
        // misses: 1 for the first save, still 1 for the next, 2 after an edit, 3 after a signal, 4
        // for a new context and 5 once the entry was dropped.
        return cache.entry(video, context, [&] {
            ++encoded;
            return video->encodeWithCoder();
        });
    };
    const QCborMap first = entry();
    cache.endSave();
    EXPECT_EQ(entry(), first);
    EXPECT_EQ(encoded, 1);

    video->setMoveToTrash(!video->moveToTrash());
    EXPECT_NE(entry(), first);
    EXPECT_EQ(encoded, 2);
    // Nothing runs the event loop between the join and the next entry(), so the change has to be
    // noted on the emitting thread; a queued delivery would come too late. The signal alone is
    // enough to encode again, although nothing in the video changed.
    std::thread([&] { emit video->restorableStateChanged(); }).join();
    entry();
    EXPECT_EQ(encoded, 3);
    QCborMap context;
    context.insert(QStringLiteral("volume"), QStringLiteral("/"));
    // The context belongs to what an entry is kept for: another one encodes once more, and the
    // same one asked for again does not.
    entry(context);
    entry(context);
    EXPECT_EQ(encoded, 4);

    // A save without the video drops its entry.
    cache.endSave();
    // The first endSave() closes the save that used the entry; this one closes a save in which
    // nobody asked for it, and that drops it.
    cache.endSave();
    entry(context);
    EXPECT_EQ(encoded, 5);
}

// An entry encoded again after its video changed carries when the change
// came, not when the list was saved: a save seconds after an edit never
// makes it look later than another machine's edit made in between.
TEST_F(SavedEntryCacheTest, AnEntryCarriesWhenItsVideoChangedNotWhenItWasSaved)
{
    VLSavedEntryCache cache;
    const std::shared_ptr<VLVideo> video = VLVideo::init();
    const auto entry = [&] { return cache.entry(video, {}, [&] { return video->encodeWithCoder(); }); };
    EXPECT_FALSE(VLSavedListEdits::markOf(entry()).isKnown()) << "nothing changed since it was first saved";
    cache.endSave();

    // This reading and the one after the edit bracket the moment of the change.
    const qint64 before = VLSavedListStamp::writtenAfter(0);
    video->setMoveToTrash(!video->moveToTrash());
    const qint64 after = VLSavedListStamp::writtenAfter(0);
    // Keeps the save well apart from the edit, so a mark taken in entry() would fall after `after`
    // and fail.
    vltest::letRun(300);
    const VLSavedListEdits::Mark mark = VLSavedListEdits::markOf(entry());
    ASSERT_TRUE(mark.isKnown());
    EXPECT_GE(mark.at, before);
    EXPECT_LE(mark.at, after) << "marked when it changed, not when it was saved";
    // The mark also tells which session made the edit, here this process's own.
    EXPECT_EQ(mark.by, VLSavedListStamp::ofThisProcess().session());
}

// The mark orders two machines' entries of a video: the program's own work on
// it (a conversion's status and progress, waiting for a drive) is saved but
// never dates it, so a long conversion here never stands over an edit made
// on another machine meanwhile; the next edit does.
TEST_F(SavedEntryCacheTest, OnlyAnEditMovesTheMarkNeverTheProgramsWork)
{
    VLVideoController controller{QString()};
    ASSERT_TRUE(vltest::copySample(m_dir.path(QStringLiteral("a.mkv"))));
    controller.openVideosWithURLs({QUrl::fromLocalFile(m_dir.path(QStringLiteral("a.mkv")))});
    controller.waitUntilIdle();
    ASSERT_EQ(controller.videos().size(), 1);
    const std::shared_ptr<VLVideo> video = controller.videos().first();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to become editable"), [&] { return video->isEditable(); }));
    vltest::drainMetadataWork({video});
    ASSERT_TRUE(video->job());

    VLSavedEntryCache cache;
    const auto save = [&] {
        const QCborMap kept = cache.entry(video, {}, [&] { return video->encodeWithCoder(); });
        cache.endSave();
        return kept;
    };
    // A first encoding carries no known mark, so the entry has to exist before the retitle can
    // date it. That mark is the one every later step is held against.
    save();
    video->metaData()->setName(QStringLiteral("Retitled Here"));
    const VLSavedListEdits::Mark edited = VLSavedListEdits::markOf(save());
    ASSERT_TRUE(edited.isKnown());

    struct Work {
        const char *name;
        std::function<void()> apply;
    };
    // Most steps only emit the signal that such work sends; the last one really cancels the job,
    // which gives the status check after the loop a real change to find.
    const QList<Work> work = {
        {"its job's status, from another thread", [&] { std::thread([&] { emit video->job()->statusChanged(); }).join(); }},
        {"progress", [&] { emit video->progressChanged(); }},
        {"the video's status", [&] { emit video->statusChanged(); }},
        {"waiting for its destination", [&] { emit video->destinationWaitingChanged(); }},
        {"waiting for a drop", [&] { emit video->dropWaitingChanged(); }},
        {"an error told", [&] { emit video->errorTextChanged(); }},
        {"stopped", [&] { video->job()->cancel(); }},
    };
    for (const Work &step : work) {
        SCOPED_TRACE(step.name);
        // Lets time pass, so a step that wrongly dated the entry would give a later mark; within
        // the same tick the two could be equal and hide it.
        vltest::letRun(20);
        step.apply();
        const QCborMap entry = save();
        EXPECT_EQ(VLSavedListEdits::markOf(entry).at, edited.at) << "the program's work dated the entry";
    }
    // Work that does not date the entry must still be encoded again, or the save would hold the
    // status from before the cancel.
    EXPECT_EQ(save().value(QStringLiteral("job")).toMap().value(QStringLiteral("status")).toInteger(),
              video->job()->status())
        << "the status is saved as the job holds it";

    // A signal that may tell an edit but changed nothing saved dates nothing.
    vltest::letRun(20);
    // The signal makes the cache encode again, but the mark must move only if the new encoding
    // differs from the kept one.
    emit video->restorableStateChanged();
    EXPECT_EQ(VLSavedListEdits::markOf(save()).at, edited.at);

    vltest::letRun(20);
    // Read after the pause, so it lies past the earlier edit and a mark that stayed behind fails.
    const qint64 before = VLSavedListStamp::writtenAfter(0);
    video->metaData()->setName(QStringLiteral("Retitled Again"));
    const VLSavedListEdits::Mark again = VLSavedListEdits::markOf(save());
    EXPECT_GE(again.at, before) << "a retitle did not move the mark";
}

// A real conversion, saved again and again while it runs: its entry keeps
// the mark of the edit made before it started.
TEST_F(SavedEntryCacheTest, ARunningConversionNeverDatesItsEntry)
{
    const QString source = m_dir.path(QStringLiteral("long.mkv"));
    // Two minutes of picture and sound give the conversion enough to do to be saved while it runs.
    ASSERT_TRUE(vltest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=120", "-f", "lavfi", "-i",
                                "sine=duration=120", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", source}));
    VLVideoController controller{QString()};
    controller.openVideosWithURLs({QUrl::fromLocalFile(source)});
    controller.waitUntilIdle();
    ASSERT_EQ(controller.videos().size(), 1);
    const std::shared_ptr<VLVideo> video = controller.videos().first();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to become editable"), [&] { return video->isEditable(); }));
    vltest::drainMetadataWork({video});
    // Set before the first save, so the retitle is the only edit made after it and the one its
    // mark stands for.
    video->setDestination(QUrl::fromLocalFile(m_dir.path(QStringLiteral("out"))));
    const auto saved = [&] {
        return VLSavedListEdits::markOf(controller.encodeRestorableState().value(QStringLiteral("videos")).toArray().first());
    };
    // Called only to fill the controller's cache; the mark it returns is not needed.
    saved();
    video->metaData()->setName(QStringLiteral("Retitled Before The Start"));
    const VLSavedListEdits::Mark edited = saved();
    ASSERT_TRUE(edited.isKnown());

    vltest::start(controller, video);
    double seen = video->progress();
    int saves = 0;
    // Stops after three saves or when the job ends. The comparison relies on the statuses of an
    // ended job being VLJobStatusFinished or above.
    while (saves < 3 && video->job()->status() < VLJobStatusFinished) {
        // Waits for progress or the end, whichever comes first, so a conversion that finishes
        // between two saves does not run into the timeout.
        if (!vltest::waitFor(QStringLiteral("the conversion to progress"),
                             [&] { return video->progress() > seen || video->job()->status() >= VLJobStatusFinished; }))
            break;
        if (video->job()->status() >= VLJobStatusFinished)
            break;
        seen = video->progress();
        EXPECT_EQ(saved().at, edited.at) << "dated by the conversion, at " << seen;
        ++saves;
    }
    // One save during the conversion is enough, as a fast machine may finish before the third.
    EXPECT_GE(saves, 1) << "the conversion ended before it was saved while running";
    // The job is still running if three saves were reached, and must end before the controller and
    // the folder it writes to are torn down.
    video->job()->cancel();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the conversion to end"),
                                [&] { return video->job()->status() >= VLJobStatusFinished; }));
}

// Every signal of the video but the view's own marks its entry: a signal
// added to VLVideo is watched as well, or this fails.
TEST_F(SavedEntryCacheTest, EverySignalOfTheVideoIsWatched)
{
    QSet<QByteArray> watched;
    // Full signatures, not names, are collected, so overloads of one signal count separately.
    for (const QMetaMethod &method : VLSavedEntryCache::watchedSignals())
        watched.insert(method.methodSignature());
    QSet<QByteArray> viewOnly;
    for (const QMetaMethod &method : VLSavedEntryCache::viewOnlySignals()) {
        viewOnly.insert(method.methodSignature());
        // The two lists must not overlap: a signal either marks the entry or is the view's alone.
        EXPECT_FALSE(watched.contains(method.methodSignature())) << method.methodSignature().toStdString();
    }
    const QMetaObject &meta = VLVideo::staticMetaObject;
    // Starts at methodOffset() to take only what VLVideo itself declares; signals inherited from
    // its base classes are not asked for.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal) {
            EXPECT_TRUE(watched.contains(method.methodSignature()) || viewOnly.contains(method.methodSignature()))
                << method.methodSignature().toStdString();
        }
    }
}

// A lookup that changes nothing saved keeps the video's entry; one that finds
// something is in the next save, as a fresh encoding writes it.
TEST_F(SavedEntryCacheTest, ALookupIsEncodedAgainOnlyWhenItChangedTheVideo)
{
    VLVideoController controller{QString()};
    ASSERT_TRUE(vltest::copySample(m_dir.path(QStringLiteral("Heat.1995.mkv"))));
    controller.openVideosWithURLs({QUrl::fromLocalFile(m_dir.path(QStringLiteral("Heat.1995.mkv")))});
    controller.waitUntilIdle();
    ASSERT_EQ(controller.videos().size(), 1);
    const std::shared_ptr<VLVideo> video = controller.videos().first();
    ASSERT_TRUE(vltest::waitFor(QStringLiteral("the video to become editable"), [&] { return video->isEditable(); }));
    vltest::drainMetadataWork({video});

    // Read each time a source is made, so switching it takes effect with the next lookup; atomic
    // because the factory may be called on another thread.
    std::atomic<bool> finds = false;
    VLMetadataOperation::setSourceFactory([&finds](const char *, const std::shared_ptr<VLMetaData> &record) {
        return std::make_shared<AnsweringSource>(record, finds.load());
    });
    // The factory is static and holds a reference to `finds`. Declared after `finds`, this guard
    // runs before it is destroyed, also when an ASSERT leaves the test early.
    const auto restoreSources = qScopeGuard([] { VLMetadataOperation::setSourceFactory({}); });
    const auto lookUp = [&] {
        video->updateMetaData();
        ASSERT_TRUE(vltest::waitFor(QStringLiteral("the lookup to end"), [&] {
            const auto operation = video->metadataOperation();
            // The operation may not exist yet, and the video has to be editable again as well
            // before the lookup counts as over.
            return operation && operation->isFinished() && video->isEditable();
        }));
        vltest::drainMetadataWork({video});
    };
    VLSavedEntryCache cache;
    int encoded = 0;
    const auto entry = [&] {
        const QCborMap kept = cache.entry(video, {}, [&] {
            ++encoded;
            return video->encodeWithCoder();
        });
        cache.endSave();
        return kept;
    };

    // The first lookup may settle what any lookup asks for (the artwork's shape).
    lookUp();
    const QCborMap before = entry();
    lookUp();
    EXPECT_EQ(entry(), before);
    EXPECT_EQ(encoded, 1) << "a lookup that found nothing marked the video";
    // Compared with the mark's key left in, unlike below: an entry unchanged since its first save
    // has no mark, so it equals the plain encoding.
    EXPECT_EQ(video->encodeWithCoder(), before);

    finds = true;
    lookUp();
    const QCborMap found = entry();
    EXPECT_EQ(encoded, 2) << "what the lookup found is not saved";
    QCborMap foundUnmarked = found;
    // The cache adds the mark once the video has changed, and a plain encoding never has it.
    foundUnmarked.remove(VLSavedListEdits::key());
    EXPECT_EQ(foundUnmarked, video->encodeWithCoder());
    // Shows that the new entry comes from what the source found, not from some other change to the
    // video.
    EXPECT_EQ(video->metaData()->longDescription(), QStringLiteral("Found online"));
}

} // namespace
