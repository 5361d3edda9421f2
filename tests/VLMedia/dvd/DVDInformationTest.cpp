// DVD-Video information files: the video manager's corrections, the title
// set's tables and its chapter list, on files written here.
#include "IFOFixtures.h"
#include "TestSupport.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLMedia.h>
#include <VLMedia/dvd/VLDVDTime.h>
#include <VLMedia/dvd/VLIFOBytes.h>
#include <VLMedia/dvd/VLMainMenuInformation.h>
#include <VLMedia/dvd/VLTitleSetInformation.h>

#include <QRandomGenerator>

#include <QSet>

#include <gtest/gtest.h>

namespace {

using namespace vltest::dvd;

// Title and start of a chapter in a form that can be compared and printed. The tolerance absorbs
// rounding in the conversion of times to seconds.
struct Chapter {
    QString title;
    double seconds;
    bool operator==(const Chapter &other) const { return title == other.title && qAbs(seconds - other.seconds) < 1e-9; }
};

// Lets GoogleTest print readable chapters when a comparison fails; it is found because it shares
// the namespace of Chapter.
std::ostream &operator<<(std::ostream &stream, const Chapter &chapter)
{
    return stream << chapter.title.toStdString() << "@" << chapter.seconds;
}

std::vector<Chapter> chaptersOf(const VLTitleSetInformation &information)
{
    std::vector<Chapter> result;
    for (const auto &chapter : information.chapters()->chapters())
        result.push_back({chapter->title(), chapter->timestamp().seconds()});
    return result;
}

// The bytes are hours, minutes, seconds and frames as decimal digits, with the frame rate in the
// top two bits of the last. D5 and 55 both hold 15 frames: rate bits 11 count 33 ms a frame and
// give 0.495 s, rate bits 01 count 40 ms and give 0.6 s. Rate bits 00 with no frames add nothing.
TEST(DVDTime, CellTimesCountFramesByTheirRate)
{
    EXPECT_DOUBLE_EQ(VLDVDTime::initWithData(VLIFOBytes(QByteArray::fromHex("000130D5"))).seconds(), 90.495);
    EXPECT_DOUBLE_EQ(VLDVDTime::initWithData(VLIFOBytes(QByteArray::fromHex("00013055"))).seconds(), 90.6);
    EXPECT_DOUBLE_EQ(VLDVDTime::initWithData(VLIFOBytes(QByteArray::fromHex("12345900"))).seconds(), 12 * 3600 + 34 * 60 + 59);
}

// A chapter starts at the summed length of the cells before its program's entry cell. With six
// cells of 10 s and entries 1, 3 and 5 the starts are 0, 20 and 40. Chains with a single program
// are skipped, so the third case takes its chapters from the second chain and the last case has
// none.
TEST(TitleSetInformation, ChaptersFallOnEachProgramsEntryCell)
{
    struct Case {
        const char *name;
        QList<QByteArray> chains;
        std::vector<double> starts;
    };
    const Case cases[] = {
        {"one-cell programs", {programChain({10, 20, 30, 40}, {1, 2, 3, 4})}, {0, 10, 30, 60}},
        {"programs of several cells", {programChain({10, 10, 10, 10, 10, 10}, {1, 3, 5})}, {0, 20, 40}},
        {"a one-program chain is passed over",
         {programChain({50}, {1}), programChain({5, 5}, {1, 2})},
         {0, 5}},
        {"only one-program chains", {programChain({10, 20}, {1}), programChain({30}, {1})}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto information = VLTitleSetInformation::initWithData(titleSetInformation(c.chains));
        const std::vector<Chapter> chapters = chaptersOf(*information);
        std::vector<Chapter> expected;
        // Chapter titles count from 1.
        for (size_t i = 0; i < c.starts.size(); ++i)
            expected.push_back({QStringLiteral("Chapter %1").arg(i + 1), c.starts[i]});
        EXPECT_EQ(chapters, expected);
        EXPECT_TRUE(information->chapters()->originalChapters().isEmpty());
    }
}

// The file declares 12 streams; the surplus is dropped with a warning and the rest of the file is
// still read.
TEST(TitleSetInformation, AudioStreamsAreCappedAtEight)
{
    vltest::LogCapture log;
    const auto information = VLTitleSetInformation::initWithData(titleSetInformation({}, 12));
    ASSERT_TRUE(information->audioAttributes);
    EXPECT_EQ(information->audioAttributes->size(), 8);
    EXPECT_TRUE(log.contains(QStringLiteral("The number of audio streams cannot be greater than 8."), VLLogFlagWarning));
}

TEST(TitleSetInformation, TruncatedFileGivesTheSizeWarningAndNoChapters)
{
    const QByteArray whole = titleSetInformation({programChain({10, 20, 30, 40}, {1, 2, 3, 4})});
    vltest::LogCapture log;
    // Keeps one 2048-byte sector and 100 bytes more, 2148 in all, which is the second number of
    // the warning.
    const auto information = VLTitleSetInformation::initWithData(whole.left(2048 + 100));
    EXPECT_TRUE(information->chapters()->chapters().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Program Chain Information Table Size Error: 4096 vs. 2148"), VLLogFlagWarning))
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

// A damaged table may point thousands of pointers into one chain of 255
// cells, or into chains that overlap byte by byte: pointers to the same
// bytes share their chain, and the chains read are no more than the table's
// bytes hold.
TEST(TitleSetInformation, ChainsAreBoundedByTheBytesOfTheirTable)
{
    // The longest chain possible, as the cell count is one byte, with two programs so that it
    // qualifies for chapters.
    const QByteArray chain = programChain(QList<int>(255, 1), {1, 2});
    constexpr int pointers = 20000;
    for (const bool overlapping : {false, true}) {
        SCOPED_TRACE(overlapping ? "overlapping chains" : "one shared chain");
        IFOWriter table;
        // The table has an 8-byte header and 8 bytes per pointer, so the chains begin at 160008.
        const qsizetype chainOffset = 8 + 8 * pointers;
        table.put16(0, pointers);
        // A pointer holds its category byte first and the chain's offset in its last four bytes.
        // In the overlapping round the offsets differ by 0 to 63 bytes, which makes 64 different
        // starts inside one chain.
        for (int i = 0; i < pointers; ++i)
            table.put8(8 + 8 * i, 0x81).put32(8 + 8 * i + 4, uint32_t(chainOffset + (overlapping ? i % 64 : 0)));
        // The zeros keep a chain that starts up to 63 bytes late within the table.
        table.putBytes(chainOffset, chain + QByteArray(64, '\0'));
        // The header stores the table's last byte, not its size, hence the subtraction. It can be
        // written only now that the table has its full length.
        table.put32(4, uint32_t(table.bytes().size() - 1));

        const auto information = VLTitleSetInformation::initWithData(titleSetInformationWithTable(table.bytes()));
        ASSERT_TRUE(information->programChainInformationTable);
        // Chains are told apart by address, so a chain shared by many pointers is counted once.
        QSet<const VLProgramChain *> chains;
        int64_t bytes = 0;
        for (const auto &pointer : *information->programChainInformationTable) {
            // A pointer may have no chain, which is how the limit can show in the overlapping
            // round.
            if (pointer->programChain && !chains.contains(pointer->programChain.get())) {
                chains.insert(pointer->programChain.get());
                bytes += pointer->programChain->recordBytes();
            }
        }
        EXPECT_LE(bytes, table.bytes().size());
        if (!overlapping) {
            // Sharing must not cost any pointers: all 20000 remain and refer to the same chain.
            EXPECT_EQ(information->programChainInformationTable->size(), pointers);
            EXPECT_EQ(chains.size(), 1);
        }
        // In both rounds the first pointer names the undamaged chain, so its two programs still
        // become chapters.
        EXPECT_EQ(chaptersOf(*information).size(), 2u);
    }
}

// Every prefix of a sound file and a set of random files read without
// touching bytes outside the data (the sanitizer build checks the reads).
TEST(TitleSetInformation, TruncatedAndRandomDataAreReadWithinBounds)
{
    const QByteArray menu = mainMenuInformation({});
    const QByteArray titleSet = titleSetInformation({programChain({10, 20, 30, 40}, {1, 2, 3, 4})});
    // Seven is odd, so the cuts fall at every alignment within 2-, 4- and 8-byte fields. Lengths
    // past the end of the menu simply give the whole menu.
    for (qsizetype length = 0; length <= titleSet.size(); length += 7) {
        VLTitleSetInformation::initWithData(titleSet.left(length))->chapters();
        VLMainMenuInformation::initWithData(menu.left(length));
    }
    QRandomGenerator random(20);
    for (int round = 0; round < 200; ++round) {
        // Each buffer goes to both readers below, so each also meets the other kind of file.
        // Nothing is compared: the test passes when reading ends without a fault.
        QByteArray bytes = round % 2 ? titleSet : menu;
        // Scribble over the header and the tables.
        for (int i = 0; i < 64; ++i)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        VLTitleSetInformation::initWithData(bytes)->chapters();
        VLMainMenuInformation::initWithData(bytes);
    }
}

// A zero count becomes 1 before the volume is looked at, and a volume above the count is lowered
// to it: 3 of 2 becomes 2 of 2.
TEST(MainMenuInformation, VolumeNumbersAreCorrected)
{
    struct Case {
        uint16_t volumes, volume, expectedVolumes, expectedVolume;
        QStringList warnings;
    };
    const Case cases[] = {
        {2, 3, 2, 2, {QStringLiteral("The volume number cannot be greater than the number of volumes.")}},
        {0, 0, 1, 1,
         {QStringLiteral("The number of volumes cannot be zero."), QStringLiteral("The volume number cannot be zero.")}},
        {4, 2, 4, 2, {}},
    };
    for (const Case &c : cases) {
        vltest::LogCapture log;
        MainMenu menu;
        menu.numberOfVolumes = c.volumes;
        menu.volumeNumber = c.volume;
        const auto information = VLMainMenuInformation::initWithData(mainMenuInformation(menu));
        EXPECT_EQ(information->numberOfVolumes, c.expectedVolumes);
        EXPECT_EQ(information->volumeNumber, c.expectedVolume);
        // Comparing the whole list checks the order of the warnings and also that there are no
        // others.
        EXPECT_EQ(log.messages(VLLogFlagWarning), c.warnings);
    }
}

TEST(MainMenuInformation, ReadsProviderAndTitles)
{
    vltest::LogCapture log;
    MainMenu menu;
    menu.titleSets = {1, 2, 2};
    const auto information = VLMainMenuInformation::initWithData(mainMenuInformation(menu));
    // The provider field is 32 characters wide and keeps its padding here: 10 letters and 22 null
    // characters.
    EXPECT_EQ(information->providerId, QStringLiteral("VLTESTDISC") + QString(22, QChar(0)));
    ASSERT_EQ(information->titleTrackSearchPointerTable.size(), 3);
    // Titles are numbered from 1, so the entry at position 2 has index 3.
    EXPECT_EQ(information->titleTrackSearchPointerTable[2]->index, 3);
    EXPECT_EQ(information->titleTrackSearchPointerTable[2]->title_set_nr, 2);
    EXPECT_TRUE(information->firstPlayProgramChain);
    EXPECT_TRUE(log.messages(VLLogFlagWarning).isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
}

// The corrected value follows from the entry count: 8 bytes of header and 12 per title make 1448
// for 120 titles and 1196 for 99.
TEST(MainMenuInformation, TitleTableIsCappedAt99)
{
    vltest::LogCapture log;
    MainMenu menu;
    menu.titleSets = QList<uint8_t>(120, 1);
    const auto information = VLMainMenuInformation::initWithData(mainMenuInformation(menu));
    EXPECT_EQ(information->titleTrackSearchPointerTable.size(), 99);
    EXPECT_TRUE(log.contains(QStringLiteral("Error in Title Track Search Pointer Table."), VLLogFlagWarning));
    EXPECT_TRUE(log.contains(QStringLiteral("Corrected last_byte (was 1448, is now 1196)"), VLLogFlagWarning));
}

// A failed read still returns an object, so callers can chain on to its chapters without a null
// check and learn of the failure from the error alone. The count of 0 tells it from a file that
// was read, where zero is corrected to 1.
TEST(MainMenuInformation, UnreadableFileGivesAnEmptyObjectAndTheError)
{
    VLError error;
    const auto information = VLMainMenuInformation::initWithURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/VIDEO_TS.IFO")), &error);
    ASSERT_TRUE(information);
    EXPECT_TRUE(error);
    EXPECT_EQ(error.code(), 260);
    EXPECT_EQ(information->numberOfVolumes, 0);
    EXPECT_TRUE(information->providerId.isNull());
    VLError titleSetError;
    EXPECT_TRUE(VLTitleSetInformation::initWithURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/VTS_01_0.IFO")),
                                                   &titleSetError)
                    ->chapters()
                    ->chapters()
                    .isEmpty());
    EXPECT_TRUE(titleSetError);
}

} // namespace
