/*
 * Checks which command lines NamesFileOfAtLeast takes as naming a large file. Sparse files on
 * either side of a 128 MiB bound are put into argument lists, which namesLarge turns into the argc
 * and argv form the function takes.
 */
#include "platform/core/HugePages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file of size bytes that takes no room on the disk (a hole).
void makeSparse(const std::string& path, long long size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// The arguments are taken by value: argv needs writable characters, and the copies live until the
// call returns.
bool namesLarge(std::vector<std::string> arguments, long long bytes)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // As in main, a null pointer ends argv and is not counted in argc.
    argv.push_back(nullptr);
    return NamesFileOfAtLeast(static_cast<int>(arguments.size()), argv.data(), bytes);
}

} // namespace

TEST(HugePagesTest, OnlyARegularFileOfTheSizeAmongTheArgumentsCounts)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string small = folder + "/small.geojson";
    const std::string large = folder + "/large.geojson";
    // The bound is 134217728 bytes; this file has 134217727 and must not count, while the next one
    // meets it exactly and must.
    makeSparse(small, (128LL << 20) - 1);
    makeSparse(large, 128LL << 20);
    constexpr long long Bytes = 128LL << 20;

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        bool expected;
    };
    const std::vector<Case> cases {
        {"a large map", {"geldarro", "calculate", large, "--at", "0,0"}, true},
        {"a byte short", {"geldarro", "calculate", small, "--at", "0,0"}, false},
        {"a large output beside a small map", {"geldarro", "calculate", small, "--out", large}, true},
        {"a folder", {"geldarro", "calculate", folder}, false},
        {"no such file", {"geldarro", "calculate", folder + "/none.geojson"}, false},
        {"the program's own name is not an argument", {large, "calculate", small}, false},
        {"no arguments", {"geldarro"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namesLarge(c.arguments, Bytes), c.expected) << c.what;
    }
}
