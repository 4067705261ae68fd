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

#include "sx/compositions/Contains.h"
#include "sx/figures/Surfaces.h"

#include <array>
#include <memory>

class TContainerSurface : public TModelSurface
{
public:
    explicit TContainerSurface(TCustomContainer* container);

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
    TCustomContainer& container() const;

    TCustomContainer* m_container;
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
