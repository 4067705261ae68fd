/*
 * Replaces the running process with itself through execv once a glibc tunable is in its
 * environment, and tells by the arguments' file sizes whether that pays.
 */
#include "platform/core/HugePages.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

void RestartWithHugePages(char** argv)
{
    static constexpr char Name[] = "GLIBC_TUNABLES";
    static constexpr char Tunable[] = "glibc.malloc.hugetlb";
    const char* before = std::getenv(Name);
    // The restarted process finds the tunable here and returns, which keeps the restart from
    // repeating.
    if (before && std::strstr(before, Tunable)) {
        return;
    }
    // Copied because setenv may invalidate the text getenv returned.
    const std::string kept = before ? before : "";
    // "a=1" becomes "a=1:glibc.malloc.hugetlb=1".
    const std::string value = (kept.empty() ? std::string() : kept + ':') + Tunable + "=1";
    if (setenv(Name, value.c_str(), 1) != 0) {
        return;
    }
    execv("/proc/self/exe", argv);
    // Not restarted: on as it is, the environment as it was.
    if (before) {
        setenv(Name, kept.c_str(), 1);
    } else {
        unsetenv(Name);
    }
}

bool NamesFileOfAtLeast(int argc, char** argv, long long bytes)
{
    for (int i = 1; i < argc; ++i) {
        struct stat status
        {
        };
        if (::stat(argv[i], &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= bytes) {
            return true;
        }
    }
    return false;
}
