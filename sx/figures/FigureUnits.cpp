/*
 * Makes the four start-up calls in sequence; swapping two would change the property ids each
 * receives.
 */
#include "sx/figures/FigureUnits.h"

#include "sx/figures/Figures.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapesProps.h"
#include "sx/geometry/Projctns.h"

void InitializeFigureUnits()
{
    InitializeFiguresUnit();
    InitializeProjctns();
    RegisterShapesProps();
    InitializeShapesUnit();
}
