#pragma once

// The projections' rows in the property tree (the offsets, the surface, the
// pole, the parameters and the rows of each class that has its own), built
// here above the geometry and installed into it.

// Installs the rows into the projections. Called before InitializeProjctns,
// the block of row ids is taken there, right after the registration;
// otherwise at the rows' first use. Calling it again changes nothing.
void InitializeProjctnsRows();
