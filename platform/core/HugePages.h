#pragma once

// glibc puts its large blocks on the kernel's transparent huge pages only when
// the environment the process starts with asks for it. A program that writes
// columns of hundreds of megabytes once through calls this first thing in
// main: the process starts itself again once with glibc.malloc.hugetlb=1 added
// to GLIBC_TUNABLES. A GLIBC_TUNABLES that names that tunable already (=0 to do
// without) is left as it is; so is everything when the restart fails.
void RestartWithHugePages(char** argv);

// Whether one of the arguments argv[1..argc-1] names a regular file of at
// least bytes: the restart costs a start of the process, more than the huge
// pages save on a small input.
bool NamesFileOfAtLeast(int argc, char** argv, long long bytes);
