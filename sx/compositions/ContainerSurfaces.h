#pragma once

// The drawing surfaces of a map view: figures, modes and scripts draw on a
// view through one of six surfaces, one for each of its three targets in
// device pixels or in the view's coordinates:
//
//   class                           target              coordinates   first mode
//   TContainerScreenDeviceSurface   the window          device        smooth
//   TContainerMemoryDeviceSurface   the overlay image   device        plain
//   TContainerContentDeviceSurface  the content image   device        smooth
//   TContainerScreenModelSurface    the window          the view's    smooth
//   TContainerMemoryModelSurface    the overlay image   the view's    plain
//   TContainerContentModelSurface   the content image   the view's    smooth
//
// The view makes each surface on first request and attaches it afresh when
// its target or its mode changed, so a surface handed out always draws on the
// target as it is now. Whether a kind draws in the smooth mode is a setting
// the view keeps per kind (TCustomContainer::SurfaceUsesGdiPlus).
//
// A QPainter cannot share its device: the view detaches the surfaces of a
// target before painting there itself (a paint, a renderer step, a resize),
// and the next request attaches them again. The window takes painting only
// during a paint, so the screen surfaces draw in the after-paint hooks.

#include "sx/base/TwinSlots.h"
#include "sx/compositions/CompositionsTLB.h"
#include "sx/compositions/Contains.h"
#include "sx/figures/AutoObjs.h"
#include "sx/figures/Surfaces.h"

#include <array>
#include <memory>

class TCContainerSurface;

class TContainerSurface : public TModelSurface
{
public:
    explicit TContainerSurface(TCustomContainer* container);

    // The view surface's own twin (IContainerSurface), made on first request and kept.
    ComPtr<IDispatch> GetAutomationObject() override;

    TCustomContainer* Container() const { return m_container; }
    // Attaches the surface to its target's device in the given mode when it
    // is not attached there in that mode, and stores the mode as the view's
    // setting for the kind. EContainerError "Контейнер не доступен" without a view.
    virtual void ActivateSurface(bool useGdiPlus) = 0;
    // The view's setting for the kind; EContainerError without a view.
    virtual bool GetUseGdiPlus() const = 0;

    // The view forgets its surfaces when it dies.
    void ForgetContainer() { m_container = nullptr; }

protected:
    void activate(TContainerSurfaceKind kind, bool useGdiPlus);
    bool useGdiPlus(TContainerSurfaceKind kind) const;

private:
    friend class TCContainerSurface;
    TCustomContainer& container() const;

    TCustomContainer* m_container;
    TTwinSlot m_twin;
};

class TContainerScreenDeviceSurface : public TContainerSurface
{
public:
    using TContainerSurface::TContainerSurface;
    void ActivateSurface(bool useGdiPlus) override { activate(cskScreenDevice, useGdiPlus); }
    bool GetUseGdiPlus() const override { return useGdiPlus(cskScreenDevice); }
};

class TContainerMemoryDeviceSurface : public TContainerSurface
{
public:
    using TContainerSurface::TContainerSurface;
    void ActivateSurface(bool useGdiPlus) override { activate(cskMemoryDevice, useGdiPlus); }
    bool GetUseGdiPlus() const override { return useGdiPlus(cskMemoryDevice); }
};

class TContainerContentDeviceSurface : public TContainerSurface
{
public:
    using TContainerSurface::TContainerSurface;
    void ActivateSurface(bool useGdiPlus) override { activate(cskContentDevice, useGdiPlus); }
    bool GetUseGdiPlus() const override { return useGdiPlus(cskContentDevice); }
};

// Points are flat points of the view, placed by its transformation.
class TContainerScreenModelSurface : public TContainerScreenDeviceSurface
{
public:
    using TContainerScreenDeviceSurface::TContainerScreenDeviceSurface;
    void ActivateSurface(bool useGdiPlus) override { activate(cskScreenModel, useGdiPlus); }
    bool GetUseGdiPlus() const override { return useGdiPlus(cskScreenModel); }
    TPoint ModelToDevice(const TModelPoint& point) const override;
    void ModelToDeviceArray(const TModelPoint* points, TPoint* devicePoints, int count) const override;
};

class TContainerMemoryModelSurface : public TContainerScreenModelSurface
{
public:
    using TContainerScreenModelSurface::TContainerScreenModelSurface;
    void ActivateSurface(bool useGdiPlus) override { activate(cskMemoryModel, useGdiPlus); }
    bool GetUseGdiPlus() const override { return useGdiPlus(cskMemoryModel); }
};

class TContainerContentModelSurface : public TContainerScreenModelSurface
{
public:
    using TContainerScreenModelSurface::TContainerScreenModelSurface;
    void ActivateSurface(bool useGdiPlus) override { activate(cskContentModel, useGdiPlus); }
    bool GetUseGdiPlus() const override { return useGdiPlus(cskContentModel); }
};

// What a view keeps of its surfaces: the surfaces made so far and the mode
// setting of each kind.
class TContainerSurfaces
{
public:
    TContainerSurfaces();
    ~TContainerSurfaces();

    std::array<std::unique_ptr<TContainerSurface>, cskCount> Surfaces;
    std::array<bool, cskCount> UseGdiPlus;
};

// The target of a kind.
TContainerSurfaceTarget SurfaceTargetOf(TContainerSurfaceKind kind);

// The twin of a view surface: after the dispatch members, the drawing members
// of a surface's twin in its order, then GdiPlus, the mode setting of the
// surface's kind in its view (writing a different value attaches the surface
// again in that mode). Scripts reach the drawing members by the names of
// every surface's twin (Line, SetPen, DC, ...); SurfaceObject and PointBuffer
// hand out addresses to compiled callers only and answer 0 to scripts.
struct IContainerSurface : ICustomSurface
{
    TV_INTERFACE_IID("{60040017-170B-11D7-A13A-0050BF5A903A}")
    using Base = ICustomSurface;

    // The TContainerSurface.
    virtual HRESULT get_SurfaceObject(void** value) = 0;
    // The surface's point buffer grown to Count entries (TPoint).
    virtual HRESULT get_PointBuffer(std::int32_t count, void** value) = 0;
    virtual HRESULT ModelToDevice(double x, double y, std::int32_t* dx, std::int32_t* dy) = 0;
    // Numbers x0, y0, x1, y1, ... in, device numbers in the same order out.
    virtual HRESULT ModelToDeviceArray(const OleVariant& points, OleVariant* devicePoints) = 0;
    // Paint device handles (RegisterSurfaceDevice) of the attached device; 0
    // when the program did not register it. DC and Canvas in the plain mode,
    // Graphics in the smooth one.
    virtual HRESULT get_DC(std::int32_t* value) = 0;
    virtual HRESULT get_Canvas(std::int32_t* value) = 0;
    virtual HRESULT get_Graphics(std::int32_t* value) = 0;
    virtual HRESULT SetPen(std::int32_t color, double width, std::int32_t style) = 0;
    virtual HRESULT SetBrush(std::int32_t color, std::int32_t style) = 0;
    virtual HRESULT SetFont(const QString& name, double size, std::int32_t style) = 0;
    virtual HRESULT Line(double x1, double y1, double x2, double y2) = 0;
    virtual HRESULT PolylineArray(const OleVariant& points) = 0;
    virtual HRESULT Polyline(const OleVariant& points, std::int32_t count) = 0;
    virtual HRESULT PolyBezierArray(const OleVariant& points) = 0;
    virtual HRESULT PolyBezier(const OleVariant& points, std::int32_t count) = 0;
    virtual HRESULT Arc(
        double x1, double y1, double x2, double y2, double startX, double startY, double endX, double endY)
        = 0;
    virtual HRESULT FramePolygonArray(const OleVariant& points) = 0;
    virtual HRESULT FramePolygon(const OleVariant& points, std::int32_t count) = 0;
    virtual HRESULT FrameRectangle(double x1, double y1, double x2, double y2) = 0;
    virtual HRESULT FrameEllipse(double x1, double y1, double x2, double y2) = 0;
    virtual HRESULT FillPolygonArray(const OleVariant& points) = 0;
    virtual HRESULT FillPolygon(const OleVariant& points, std::int32_t count) = 0;
    virtual HRESULT FillRectangle(double x1, double y1, double x2, double y2) = 0;
    virtual HRESULT FillEllipse(double x1, double y1, double x2, double y2) = 0;
    virtual HRESULT TextOut(double x, double y, const QString& text) = 0;
    virtual HRESULT get_GdiPlus(WordBool* value) = 0;
    virtual HRESULT put_GdiPlus(WordBool value) = 0;
};

// Without its surface (the view is gone) every member fails with
// "Поверхность рисования недоступна"; without the view, with "Контейнер не доступен".
class TCContainerSurface final : public TComAutoObject<TCContainerSurface, IContainerSurface>, public TTwinLink
{
public:
    explicit TCContainerSurface(TContainerSurface* surface = nullptr);
    ~TCContainerSurface() override;

    static QString autoClassName() { return QStringLiteral("TCContainerSurface"); }
    static const DispatchTable<TCContainerSurface>& dispatchTable();

    TContainerSurface* Surface() const { return m_surface; }
    void ForgetObject() override;

    HRESULT get_SurfaceObject(void** value) override;
    HRESULT get_PointBuffer(std::int32_t count, void** value) override;
    HRESULT ModelToDevice(double x, double y, std::int32_t* dx, std::int32_t* dy) override;
    HRESULT ModelToDeviceArray(const OleVariant& points, OleVariant* devicePoints) override;
    HRESULT get_DC(std::int32_t* value) override;
    HRESULT get_Canvas(std::int32_t* value) override;
    HRESULT get_Graphics(std::int32_t* value) override;
    HRESULT SetPen(std::int32_t color, double width, std::int32_t style) override;
    HRESULT SetBrush(std::int32_t color, std::int32_t style) override;
    HRESULT SetFont(const QString& name, double size, std::int32_t style) override;
    HRESULT Line(double x1, double y1, double x2, double y2) override;
    HRESULT PolylineArray(const OleVariant& points) override;
    HRESULT Polyline(const OleVariant& points, std::int32_t count) override;
    HRESULT PolyBezierArray(const OleVariant& points) override;
    HRESULT PolyBezier(const OleVariant& points, std::int32_t count) override;
    HRESULT Arc(
        double x1, double y1, double x2, double y2, double startX, double startY, double endX, double endY) override;
    HRESULT FramePolygonArray(const OleVariant& points) override;
    HRESULT FramePolygon(const OleVariant& points, std::int32_t count) override;
    HRESULT FrameRectangle(double x1, double y1, double x2, double y2) override;
    HRESULT FrameEllipse(double x1, double y1, double x2, double y2) override;
    HRESULT FillPolygonArray(const OleVariant& points) override;
    HRESULT FillPolygon(const OleVariant& points, std::int32_t count) override;
    HRESULT FillRectangle(double x1, double y1, double x2, double y2) override;
    HRESULT FillEllipse(double x1, double y1, double x2, double y2) override;
    HRESULT TextOut(double x, double y, const QString& text) override;
    HRESULT get_GdiPlus(WordBool* value) override;
    HRESULT put_GdiPlus(WordBool value) override;

private:
    TContainerSurface& surface() const;
    // The drawing members are those of every surface's twin: they are served
    // by the model-surface twin of the same surface, so both draw alike.
    HRESULT draw(const char* member, std::vector<OleVariant> args);
    HRESULT handle(const char* member, std::int32_t* value);

    TContainerSurface* m_surface;
    ComPtr<IDispatch> m_drawing;
};
