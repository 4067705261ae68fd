#pragma once

// What the depots and their tests share beyond the contract: the all-or-nothing
// file writer and the points at which a test may cut a save short.

#include <QByteArray>
#include <QString>

#include <functional>

namespace depots {

// Called at each step of a save: "open", "write" (after every piece),
// "fsync", "close", "rename", "dirsync". Tests end a child process there.
using SaveStepHook = std::function<void(const char* step)>;
void setSaveStepHook(SaveStepHook hook);

// Writes the bytes to a new temporary file in the folder of FileName, brings
// them to the disk and renames the file over FileName, then syncs the folder.
// Raises EStorageError with the code of the system error; the temporary file
// is removed and FileName left as it was.
void writeFileAtomically(const QString& fileName, const QByteArray& bytes);

// The structured-storage code of a system error number.
int storageCodeOfErrno(int error);

} // namespace depots
