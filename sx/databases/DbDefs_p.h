#pragma once

// What only DbDefs and its tests share: the points of a file save at which a
// test stops the process, as a kill at that moment would.

// The steps of TDatabaseInterface::SaveToFile, in order.
enum class TInterfaceSaveStep {
    Written, // the new document is whole in the temporary file
    BackedUp, // the backup of the old file is made
    Replaced, // the target holds the new document
};

// Called after each step of every save; none but in tests.
extern void (*InterfaceSaveStepHook)(TInterfaceSaveStep step);
