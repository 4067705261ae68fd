#include "plugin/PNCalc.h"

#include "plugin/PNGisAdapter.h"
#include "plugin/PNNetBuild.h"

void CalculateHeatNetwork(TFlowGisAdapter& adapter, IPoint* point)
{
    adapter.PipeLayers().Refresh();
}
