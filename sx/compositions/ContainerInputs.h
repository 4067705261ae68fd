#pragma once

// The view's questions to the user: one point-tracking input of a fixed kind
// each, checked and returned in flat coordinates of the view or as a shape in
// a layer's model coordinates; and the blinking that shows where something is.
// The operations themselves are members of the view (Contains.h); this unit
// holds their results and helpers.

#include "sx/base/GeomDefs.h"
#include "sx/controls/ColUtils.h"

#include <cstdint>
#include <memory>
#include <vector>

class TShapeMultipart;

// A circle of flat coordinates.
struct TFlatCircle
{
    double X = 0;
    double Y = 0;
    double Radius = 0;
};

// The settings of the blinking.
inline constexpr TColor FlashColor = 0xFF0000;
inline constexpr int FlashPauses[3] {50, 100, 50};
inline constexpr int FlashCircleDuration = 500;

// Blink kinds: the points only, segments of point pairs, a polyline, a polygon.
enum TFlashKind : std::uint8_t { fkPoints = 0, fkSegments = 1, fkPolyline = 2, fkPolygon = 3 };

// Waits Milliseconds on the event loop with user input held back; false as
// soon as a key press, wheel turn or button press arrives (it stays queued
// for whoever reads input next). 0 answers true at once.
bool WaitUnlessInput(unsigned milliseconds);

// A polyline or polygon of the shape type (EShapeError for other types) of
// one part holding the points.
std::unique_ptr<TShapeMultipart> OnePartShape(int shapeType, bool polygon, const std::vector<TFlatPoint>& points);
