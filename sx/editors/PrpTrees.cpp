#include "sx/editors/PrpTrees.h"

namespace {
int s_lastPropertyId = 1000000000;
}

int NewPropertyId()
{
    return ++s_lastPropertyId;
}
