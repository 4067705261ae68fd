#pragma once

// The drawing surface of figures and map layers: lines, polylines, polygons,
// Bezier curves, rectangles, ellipses, arcs and text given in model
// coordinates, drawn on a paint device or a widget through one QPainter in
// either of two modes:
//
//   1 (the plain mode)     integer pen widths, no antialiasing, hatches of
//                          the brush colour over what is below
//   2 (the smooth mode)    fractional pen widths, antialiasing, round caps by
//                          default, hatches of the brush colour on black
//
// The base class maps a model point to the device by rounding each
// coordinate (halves to even); map views override the two mapping operations.
// Styles are the class library's codes:
//   brush  0 solid, 1 clear, 2 horizontal, 3 vertical, 4 forward diagonal,
//          5 backward diagonal, 6 cross, 7 diagonal cross
//   pen    0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 clear, 6 inside frame
//   caps   0 flat, 1 square, 2 round
//   font   bold 1, italic 2, underline 4, strike-out 8
//
// Scripts reach a surface through its twin (TCModelSurface); the paint
// devices a script may attach it to are named by handles the hosting program
// registers (RegisterSurfaceDevice), never by address.

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/figures/AutoObjs.h"
#include "sx/figures/FiguresTLB.h"

#include <QColor>
#include <QPointF>

#include <cstdint>
#include <memory>
#include <vector>

class QPaintDevice;
class QPainter;
class QPainterPath;
class QWidget;
class TCModelSurface;

TV_DECLARE_EXCEPTION(ESurfaceException, Exception);

// Colours are the class library's: 0x00BBGGRR, the high byte ignored here.
using TSurfaceColor = std::uint32_t;

class TModelSurface
{
public:
    enum TMode { smDetached = 0, smGdi = 1, smGdiPlus = 2 };

    TModelSurface();
    virtual ~TModelSurface();
    TModelSurface(const TModelSurface&) = delete;
    TModelSurface& operator=(const TModelSurface&) = delete;

    // The twin's interface, the twin made on first request.
    virtual ComPtr<IDispatch> GetAutomationObject();
    virtual TPoint ModelToDevice(const TModelPoint& point) const;
    virtual void ModelToDeviceArray(const TModelPoint* points, TPoint* devicePoints, int count) const;

    // Detaches first; ESurfaceException "Параметр ADC не задан" for null.
    void Attach(QPaintDevice* device, bool useGdiPlus);
    void AttachWindow(QWidget* window, bool useGdiPlus);
    void Detach();
    // ESurfaceException "Метод Attach не вызван" while detached.
    void CheckAttached() const;
    TMode Mode() const { return m_mode; }
    QPaintDevice* Device() const { return m_device; }

    // The painter of the plain mode; "Surface находится не в режиме GDI" in another.
    QPainter* GetCanvas();
    // The painter of the smooth mode; "Surface находится не в режиме GDI+" in another.
    QPainter* GetGraphics();

    void SetBrush(TSurfaceColor color, int style);
    void SetPen(TSurfaceColor color, int style, int cap, double width);
    void SetFont(const QString& name, int style, double size);

    void Line(double x1, double y1, double x2, double y2);
    void Polyline(const TModelPoint* points, int high);
    void Polygon(const TModelPoint* points, int high, bool fill);
    // Nothing for fewer than 4 points; then one cubic segment per 3 further points.
    void PolyBezier(const TModelPoint* points, int high);
    void Rectangle(const TModelRect& rect, bool fill);
    void Ellipse(const TModelPoint* corners, bool fill);
    void Arc(const TModelPoint* corners, const TModelPoint& start, const TModelPoint& end);
    void TextOut(const TModelPoint& point, const QString& text);

    // The buffers grown to at least count entries (never shrunk).
    TPoint* GetPointBuffer(int count);
    QPointF* GetFloatPointBuffer(int count);

    // Whether a pen and a brush exist in the smooth mode (style 5 and 1 remove them).
    bool HasPen() const { return m_hasPen; }
    bool HasBrush() const { return m_hasBrush; }

private:
    friend class TCModelSurface;
    QPainter* painter();
    void fill(const QPainterPath& path);
    void outline(const QPainterPath& path);
    const QPointF* floatPoints(const TModelPoint* points, int count);

    TMode m_mode = smDetached;
    QPaintDevice* m_device = nullptr;
    QWidget* m_window = nullptr;
    std::unique_ptr<QPainter> m_painter;
    bool m_hasPen = true;
    bool m_hasBrush = true;
    std::vector<TPoint> m_pointBuffer;
    std::vector<QPointF> m_floatBuffer;
    TCModelSurface* m_twin = nullptr;
};

// Paint devices that scripts may name: a handle for a device the hosting
// program keeps alive until it unregisters it. Handles start at 1.
std::int32_t RegisterSurfaceDevice(QPaintDevice* device);
void UnregisterSurfaceDevice(std::int32_t handle);
QPaintDevice* SurfaceDeviceFromHandle(std::int32_t handle);

// The drawing members (ICustomSurface) and the attachment members (IModelSurface)
// of the surface's twin; scripts reach them by name.
struct ICustomSurface : IDispatch
{
    TV_INTERFACE_IID("{60120005-170B-11D7-A13A-0050BF5A903A}")
};

struct IModelSurface : ICustomSurface
{
    TV_INTERFACE_IID("{60120007-170B-11D7-A13A-0050BF5A903A}")
    using Base = ICustomSurface;
};

// The surface's twin. Made by a script, it owns a new detached surface.
class TCModelSurface final : public TComAutoObject<TCModelSurface, IModelSurface>
{
public:
    static QString autoClassName() { return QStringLiteral("TCModelSurface"); }
    static const DispatchTable<TCModelSurface>& dispatchTable();

    explicit TCModelSurface(TModelSurface* surface = nullptr);
    ~TCModelSurface() override;

    TModelSurface* Surface() const { return m_surface; }
    bool OwnsSurface() const { return m_owned; }
    void ForgetSurface() { m_surface = nullptr; }

protected:
    void AutoInitialize() override;

private:
    // The surface; ESurfaceException when it is gone.
    TModelSurface& surface() const;

    TModelSurface* m_surface;
    bool m_owned = false;
};
