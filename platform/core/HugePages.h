#pragma once

// glibc puts its large blocks on the kernel's transparent huge pages only when
// the environment the process starts with asks for it. A program that writes
// columns of hundreds of megabytes once through calls this first thing in
// main: the process starts itself again once with glibc.malloc.hugetlb=1 added
// to GLIBC_TUNABLES. A GLIBC_TUNABLES that names that tunable already (=0 to do
// without) is left as it is; so is everything when the restart fails.
void RestartWithHugePages(char** argv);
