#include "sx/figures/AutoObjs.h"

// The bases are templates; this unit keeps the folder a library of its own.
