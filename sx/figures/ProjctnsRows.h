#pragma once

// The projections' rows in the property tree (the offsets, the surface, the
// pole, the parameters and the rows of each class that has its own), built
// here above the geometry and installed into it.

// Installs the rows into the projections; the first call after
// InitializeProjctns, or any call before it, takes the block of row ids.
// Calling it again changes nothing.
void InitializeProjctnsRows();
