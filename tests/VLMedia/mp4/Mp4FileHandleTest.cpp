#include <VLMedia/mp4/FileHandle.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace vl::mp4;

// The append stream sends what it wrote on to the disk every few MiB while it
// goes on writing: the file must still hold every byte where it was appended,
// as well as what is written at a position afterwards (a header patched at
// the end), whatever the sizes of the pieces against the stream's buffer.
TEST(Mp4FileHandle, AppendStreamKeepsEveryByteAcrossItsWritebacks)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("stream.bin"));
    FileHandle file;
    ASSERT_TRUE(file.open(path, FileHandle::Mode::Create));

    constexpr int64_t start = 16;
    std::vector<uint8_t> expected(start, 0);
    file.beginAppend(start);
    uint32_t state = 12345;
    // Single bytes, pieces under, at and over the 128 KiB buffer, and frames
    // of several MiB, past the 8 MiB step three times over.
    const std::vector<size_t> pieces{1, 4000, 128 << 10, 1, (128 << 10) + 1, 3 << 20, 70000, 5 << 20, 17,
                                     (9 << 20) + 3, 1000, 4 << 20};
    for (const size_t size : pieces) {
        std::vector<uint8_t> piece(size);
        for (uint8_t &byte : piece) {
            state = state * 1103515245u + 12345u;
            byte = uint8_t(state >> 16);
        }
        ASSERT_EQ(file.appendPosition(), int64_t(expected.size()));
        ASSERT_TRUE(file.append(piece.data(), piece.size()));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(file.flush());
    const uint8_t header[start] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 1, 2, 3, 4, 'm', 'd', 'a', 't'};
    ASSERT_TRUE(file.writeAt(0, header, sizeof header));
    std::copy(std::begin(header), std::end(header), expected.begin());
    ASSERT_TRUE(file.sync());
    file.close();

    FileHandle reading;
    ASSERT_TRUE(reading.open(path, FileHandle::Mode::ReadOnly));
    ASSERT_EQ(reading.size(), int64_t(expected.size()));
    std::vector<uint8_t> read(expected.size());
    ASSERT_TRUE(reading.readAt(0, read.data(), read.size()));
    EXPECT_TRUE(read == expected);
}
