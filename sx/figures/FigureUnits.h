#pragma once

// The load steps of the geometry and figure units, in the order a program
// that uses the library runs them. Each takes its block of property ids from
// the one process-wide counter, so the order fixes the ids' values:
//
//     InitializeFiguresUnit   installs the projections' rows, 112 ids,
//                             TFigureGui for TFigure
//     InitializeProjctns      the 77 projection classes, then their 58 ids
//     RegisterShapesProps     158 ids, TShapeMultipartGui for TShapeMultipart
//     InitializeShapesUnit    the file types ".shp" and ".shpxml", 10 ids

// Runs the four steps; once a process, repeated calls do nothing.
void InitializeFigureUnits();
