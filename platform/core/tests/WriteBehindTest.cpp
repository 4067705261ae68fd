/*
 * Checks that a TWriteBehind told of each piece just written reports no error and leaves the bytes
 * unchanged, through a stdio stream, a bare descriptor and a pipe. The test itself does the
 * writing: a shared helper makes the pieces, a callback writes each one and then passes its size
 * to Written, and the helper returns the expected bytes. The output is closed before it is
 * compared, so that nothing is left in a stdio buffer.
 */
#include "platform/core/WriteBehind.h"

#include "platform/core/tests/WrittenBytes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace {

// Several windows in pieces of odd sizes, after a head written before the
// writer started: what lands in the file is what was written, in order.
constexpr std::size_t PieceSizes[] = {1, 4095, 65537, 1 << 20, 3 * 1000 * 1000 + 7};
// Windows smaller than a map's, so that a few megabytes span several.
constexpr off_t TestWindow = off_t(4) << 20;

std::string writtenPieces(const std::function<void(const std::string&)>& write)
{
    std::string all;
    const std::size_t target = std::size_t(TestWindow) * 3 + 12345;
    // The last piece may run past the target: three rounds of the five sizes give 12354648 bytes,
    // short of 12595257, and four more pieces end the loop at 13472857, a little over three
    // windows.
    for (std::size_t k = 0; all.size() < target; ++k) {
        // The index salts the pattern, so pieces of equal size from different rounds differ and a
        // swap shows.
        const std::string piece = patternBytes(PieceSizes[k % std::size(PieceSizes)], k);
        write(piece);
        all += piece;
    }
    return all;
}

} // namespace

TEST(WriteBehind, AStreamWrittenOverSeveralWindowsKeepsEveryByteInOrder)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("tables.txt"));
    std::FILE* file = std::fopen(fileName.toLocal8Bit().constData(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string head = "head written before\n";
    std::fputs(head.c_str(), file);
    TWriteBehind behind(file, TestWindow);
    const std::string body = writtenPieces([&](const std::string& piece) {
        // A failed ASSERT leaves only this lambda; the helper goes on with the next piece.
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file), piece.size());
        EXPECT_EQ(behind.Written(piece.size()), 0);
    });
    // Written is not told of these last bytes; they must still reach the file.
    std::fputs("tail", file);
    ASSERT_EQ(std::fclose(file), 0);
    const std::string got = fileBytes(fileName);
    ASSERT_EQ(got.size(), head.size() + body.size() + 4);
    // Compared as a bool, so a mismatch does not print megabytes.
    EXPECT_TRUE(got == head + body + "tail");
}

TEST(WriteBehind, ADescriptorWrittenOverSeveralWindowsKeepsEveryByteInOrder)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("map.geojson"));
    const int fd = ::open(fileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    TWriteBehind behind(fd, TestWindow);
    const std::string body = writtenPieces([&](const std::string& piece) {
        ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
        EXPECT_EQ(behind.Written(piece.size()), 0);
    });
    ASSERT_EQ(::close(fd), 0);
    EXPECT_TRUE(fileBytes(fileName) == body);
}

TEST(WriteBehind, APipeTakesTheStreamAsItComes)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string received;
    // The reader must run before the first write: a pipe holds far less than the body, and the
    // writer would block for good.
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, std::size_t(n));
        }
    });
    std::FILE* stream = ::fdopen(ends[1], "w");
    ASSERT_NE(stream, nullptr);
    TWriteBehind behind(stream, TestWindow);
    const std::string body = writtenPieces([&](const std::string& piece) {
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), stream), piece.size());
        EXPECT_EQ(behind.Written(piece.size()), 0);
    });
    // Closing the only write end gives the reader its end of file; joining first would wait for
    // ever. After the join, received can be read without a lock.
    std::fclose(stream);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(received == body);
}
