#pragma once

// The projections' rows in the property tree (the offsets, the surface, the
// pole, the parameters and the rows of each class that has its own), built
// here above the geometry and installed into it.

// Installs the rows into the projections. The figures' load step
// (InitializeFiguresUnit) calls it before the projection unit's step, which
// then takes the block of row ids right after the registration; installed
// later, the ids are taken at the rows' first use. Calling it again changes
// nothing.
void InitializeProjctnsRows();
