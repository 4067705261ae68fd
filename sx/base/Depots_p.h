#pragma once

// What the depots and their tests share beyond the contract: the all-or-nothing
// file writer and the points at which a test may cut a save short.

#include <QByteArray>
#include <QString>

#include <functional>

namespace depots {

// Called at each step of a save: "open", "write" (after every piece), "close"
// (the new file complete on the disk), "rename", "dirsync". Tests end a child
// process there.
using SaveStepHook = std::function<void(const char* step)>;
void setSaveStepHook(SaveStepHook hook);

// Writes the bytes whole (WriteWholeFile) to the file FileName ends at when
// its links are followed, then syncs that file's folder; with Backup the old
// file is kept beside it under DepotBackupName, and a backup that cannot be
// made raises EStorageError STG_E_ACCESSDENIED "Невозможно сохранить данные в
// существующий файл %s" (a backup name that is the file itself keeps none, and
// is no error). A pipe is refused, a device written in place. Raises
// EStorageError with the code of the system error (STG_E_WRITEFAULT with the
// writer's reason for the rest); the file is then left as it was.
void writeFileAtomically(const QString& fileName, const QByteArray& bytes, bool backup);

// The structured-storage code of a system error number.
int storageCodeOfErrno(int error);

} // namespace depots
