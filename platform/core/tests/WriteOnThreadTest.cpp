#include "platform/core/WriteOnThread.h"

#include "platform/core/tests/WrittenBytes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace {

// Pieces of odd sizes, some larger than a buffer, over several buffers:
// the file holds them in order, on a thread and without one.
TEST(WriteOnThreadTest, PiecesOfEverySizeLandInOrder)
{
    constexpr std::size_t Sizes[] = {0, 1, 4095, WriteOnThread::BufferBytes - 1, WriteOnThread::BufferBytes,
        WriteOnThread::BufferBytes + 1, 3 * WriteOnThread::BufferBytes + 7, 65537};
    // Without a sync between, and with syncs asked all the while (on their own thread with two cores).
    for (const auto& [cores, flushBytes] :
        {std::pair {1, WriteOnThread::FlushBytes}, std::pair {2, WriteOnThread::FlushBytes},
            std::pair {1, std::size_t(64) << 10}, std::pair {2, std::size_t(64) << 10}}) {
        SCOPED_TRACE(cores);
        SCOPED_TRACE(flushBytes);
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("map.geojson"));
        const int fd = ::open(fileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string all;
        {
            WriteOnThread out(fd, cores, flushBytes);
            for (int round = 0; round < 3; ++round) {
                for (std::size_t k = 0; k < std::size(Sizes); ++k) {
                    const std::string piece = patternBytes(Sizes[k], k + 10 * std::size_t(round));
                    ASSERT_TRUE(out.write(piece.data(), piece.size()));
                    all += piece;
                }
            }
            EXPECT_EQ(out.finish(), 0);
        }
        ::close(fd);
        EXPECT_TRUE(fileBytes(fileName) == all);
    }
}

// Buffers handed over whole among pieces copied in, full and part full, of
// several capacities: the file holds them in order, and each buffer given
// back is the caller's to fill again (on a thread and without one).
TEST(WriteOnThreadTest, BuffersHandedOverLandInOrderAmongCopiedPieces)
{
    constexpr std::size_t Capacities[] = {4096, WriteOnThread::BufferBytes / 2, WriteOnThread::BufferBytes + 3};
    for (const int cores : {1, 2}) {
        SCOPED_TRACE(cores);
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("map.geojson"));
        const int fd = ::open(fileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string all;
        {
            WriteOnThread out(fd, cores);
            WriteOnThread::Buffer buffer;
            for (std::size_t round = 0; round < 24; ++round) {
                if (round % 8 == 0) {
                    const std::size_t capacity = Capacities[round / 8];
                    buffer = {std::make_unique<char[]>(capacity), capacity};
                }
                const std::string piece = patternBytes(round % 4 == 0 ? 0 : 777 * round, round);
                ASSERT_TRUE(out.write(piece.data(), piece.size()));
                all += piece;
                // Full, a third, one byte or none of the buffer.
                const std::size_t sizes[] = {buffer.capacity, buffer.capacity / 3, 1, 0};
                const std::string block = patternBytes(sizes[round % 4], 100 + round);
                ASSERT_NE(buffer.bytes, nullptr);
                ASSERT_GE(buffer.capacity, block.size());
                std::copy(block.begin(), block.end(), buffer.bytes.get());
                ASSERT_TRUE(out.handOver(buffer, block.size()));
                all += block;
            }
            EXPECT_EQ(out.finish(), 0);
        }
        ::close(fd);
        EXPECT_TRUE(fileBytes(fileName) == all);
    }
}

// A write the system refuses (a file past the process's size limit) stops
// the writing: write says so, and finish gives the system's error.
TEST(WriteOnThreadTest, AFailedWriteStopsTheWritesAndIsTold)
{
    // The limit raises SIGXFSZ unless it is ignored; the write then fails with EFBIG.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const int cores : {1, 2}) {
        SCOPED_TRACE(cores);
        QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("map.geojson"));
        const int fd = ::open(fileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        rlimit limited = before;
        limited.rlim_cur = 3 * WriteOnThread::BufferBytes / 2;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        int error = 0;
        {
            WriteOnThread out(fd, cores);
            const std::string piece = patternBytes(WriteOnThread::BufferBytes / 4, 3);
            bool going = true;
            for (int k = 0; k < 64 && going; ++k) {
                going = out.write(piece.data(), piece.size());
            }
            error = out.finish();
            // Told while the writes went on, well before all of them.
            EXPECT_FALSE(going);
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::close(fd);
        EXPECT_EQ(error, EFBIG);
    }
    std::signal(SIGXFSZ, previous);
}

// Going without finish (the maker of the bytes raised) waits for the write under way.
TEST(WriteOnThreadTest, GoingWithoutFinishingWaitsForTheWriteUnderWay)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("map.geojson"));
    const int fd = ::open(fileName.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string piece = patternBytes(WriteOnThread::BufferBytes * 2 + 5, 1);
    {
        WriteOnThread out(fd, 2);
        ASSERT_TRUE(out.write(piece.data(), piece.size()));
    }
    ::close(fd);
    // The full buffers, not the part of one that was never handed on.
    EXPECT_TRUE(fileBytes(fileName) == piece.substr(0, 2 * WriteOnThread::BufferBytes)
        || fileBytes(fileName) == piece.substr(0, WriteOnThread::BufferBytes));
}

} // namespace
