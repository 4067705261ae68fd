#pragma once

// The plug-in's main command: the direct calculation of the heating network
// connected to a clicked point as a tree rooted at its heat source, with the
// results written onto the map as labels.

#include "host/api/_GisObjs_TLB.h"

class TFlowGisAdapter;

void CalculateHeatNetwork(TFlowGisAdapter& adapter, IPoint* point);
