#pragma once

// A second process that holds a document's lock, for the tests of what
// another user's lock refuses.

#include "sx/base/FileManager.h"

#include <QString>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A forked process that takes the file's lock and keeps it until it is
// killed; -1 when it could not take it.
inline pid_t holdInChild(const QString& fileName)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        char held = 0;
        try {
            auto lock = TFileManager::LockFile(fileName);
            held = lock ? 1 : 0;
            if (::write(ready[1], &held, 1) == 1 && held) {
                ::pause();
            }
        } catch (...) {
            // Told by the byte that does not come.
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    const bool ok = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
    if (!ok) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}
