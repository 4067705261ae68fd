#pragma once

// The five interaction modes every map view can use: zoom in, zoom out, pan,
// and the measuring of distances and areas. The navigation modes only start
// the view's own interactive zoom or pan; the measuring modes draw a polyline
// or a polygon with the view's point tracking and report lengths, areas and
// directions while the pointer moves.

#include "sx/controls/ContainerModes.h"

class TCustomContainer;

// The published view's modes.
enum TContainerMode : int { cmNone, cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare, cmCustom };

// What the measuring modes report.
struct TMeasureValues
{
    double LastLength = 0;
    double DeltaX = 0;
    double DeltaY = 0;
    double Azimuth = 0; // from +Y counter-clockwise, [0, 2pi)
    double Angle = 0; // the turn from the previous segment, (-pi, pi]
};
// The values of a view's running tracking with Current as the pointer; all 0
// without tracking or points.
TMeasureValues MeasureValues(const TCustomContainer& view, const TFlatPoint& current);

class TContainerModeNavigate : public TContainerModeHandler
{
    Q_OBJECT
public:
    TContainerModeNavigate(TContainerModeHost* container, int modeKey);
};

class TContainerModeZoomIn : public TContainerModeNavigate
{
    Q_OBJECT
public:
    TContainerModeZoomIn(TContainerModeHost* container, int modeKey);
    // The cursor depends only on the class: the view's interactive zoom asks it too.
    static int ClassCursor(TShiftState shift);
    TModeInfo GetModeInfo() const override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
};

class TContainerModeZoomOut : public TContainerModeNavigate
{
    Q_OBJECT
public:
    TContainerModeZoomOut(TContainerModeHost* container, int modeKey);
    static int ClassCursor(TShiftState shift);
    TModeInfo GetModeInfo() const override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
};

class TContainerModePan : public TContainerModeNavigate
{
    Q_OBJECT
public:
    TContainerModePan(TContainerModeHost* container, int modeKey);
    static int ClassCursor(TShiftState shift);
    TModeInfo GetModeInfo() const override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
};

class TContainerModeMeasureDistance : public TContainerModeHandler
{
    Q_OBJECT
public:
    TContainerModeMeasureDistance(TContainerModeHost* container, int modeKey);
    ~TContainerModeMeasureDistance() override;
    TModeInfo GetModeInfo() const override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void MouseMove(TShiftState shift, int x, int y) override;
};

class TContainerModeMeasureSquare : public TContainerModeHandler
{
    Q_OBJECT
public:
    TContainerModeMeasureSquare(TContainerModeHost* container, int modeKey);
    ~TContainerModeMeasureSquare() override;
    TModeInfo GetModeInfo() const override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void MouseMove(TShiftState shift, int x, int y) override;
};

// The standard class of a mode; null for cmNone and cmCustom.
const TContainerModeHandlerClass* StandardModeClass(TContainerMode mode);
