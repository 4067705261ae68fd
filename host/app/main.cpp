// The executable geldarro: it settles the environment the process runs in,
// then loads the program from the library beside it (GeldarroApp.h) and runs
// it. Linked against nothing but the C and C++ libraries, it starts in a few
// milliseconds, where a start of the program's eighty libraries takes some
// 100 ms: a restart made here, before they are loaded, costs next to nothing.

#include "host/app/GeldarroApp.h"
#include "platform/core/HugePages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The program's library beside this executable when one lies there; else its
// name alone, looked for where the loader looks for any library. Named by its
// path, as a sanitizer's runtime that intercepts dlopen hides the
// executable's own search path from the loader.
std::string programLibrary()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
        path.resize(static_cast<std::size_t>(length));
        path = path.substr(0, path.rfind('/') + 1) + GeldarroAppLibrary;
        if (::access(path.c_str(), F_OK) == 0) {
            return path;
        }
    }
    return GeldarroAppLibrary;
}

} // namespace

int main(int argc, char** argv)
{
    // The calculation of a large network writes its columns once through, a
    // page at a time: on the kernel's transparent huge pages one fault maps
    // what took 512, and lookups miss the address cache less (a million-node
    // network took a quarter less processor time). The map window reads the
    // map and calculates as the command does. Below a map of about 128 MiB
    // (2*10^5 nodes) they showed no gain for the few megabytes more they
    // hold: a calculation of a smaller map goes on without them. Every other
    // start asks for them, as a window or a script may grow a large network
    // from a small file or none.
    static constexpr long long LargeMapBytes = 128LL << 20;
    const bool calculating = std::any_of(
        argv + 1, argv + argc, [](const char* argument) { return std::strcmp(argument, "calculate") == 0; });
    if (!calculating || NamesFileOfAtLeast(argc, argv, LargeMapBytes)) {
        RestartWithHugePages(argv);
    }
    void* const program = ::dlopen(programLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
    const auto run
        = program ? reinterpret_cast<decltype(&GeldarroAppMain)>(::dlsym(program, "GeldarroAppMain")) : nullptr;
    if (!run) {
        std::fprintf(stderr, "geldarro: не удаётся загрузить программу: %s\n", ::dlerror());
        return 1;
    }
    return run(argc, argv);
}
