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

#include <dlfcn.h>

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
    // Found as the program's other libraries are: beside the executable, unless
    // LD_LIBRARY_PATH names another folder first.
    void* const program = ::dlopen(GeldarroAppLibrary, RTLD_LAZY | RTLD_LOCAL);
    const auto run
        = program ? reinterpret_cast<decltype(&GeldarroAppMain)>(::dlsym(program, "GeldarroAppMain")) : nullptr;
    if (!run) {
        std::fprintf(stderr, "geldarro: не удаётся загрузить программу: %s\n", ::dlerror());
        return 1;
    }
    return run(argc, argv);
}
