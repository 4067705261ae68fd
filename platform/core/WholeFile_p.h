#pragma once

// What the whole-file writer shares with its tests only: the steps of a save,
// so that a test can stop it at each as a kill would, and the switch that
// takes the path of the file systems without files without names.

#include <atomic>
#include <functional>

enum class WholeFileStep {
    // Where there are no files without names: the new file is made under its
    // hidden name, its lock not taken yet (another save may take it for a
    // leftover now).
    Created,
    // The new file is made (unnamed, or under its hidden name), nothing written.
    Opened,
    // Every byte is written and synced; the backup is next.
    Complete,
    // The backup's hidden name is made, before it takes the backup's place.
    BackupNamed,
    // The backup is in its place (or none was asked for).
    BackedUp,
    // The new file has its hidden name, just before it takes the target's.
    Named,
    // The new file is in the target's place.
    Replaced,
};

// Called at each step of every save of this process (not for a device); set
// it before any save runs.
extern std::function<void(WholeFileStep step)> WholeFileStepHook;

// Whether new files are made without a name where the file system has such
// files; off, they are made under their hidden names from the start.
extern std::atomic<bool> WholeFileUnnamedFiles;
