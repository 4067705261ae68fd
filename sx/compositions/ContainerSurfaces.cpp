#include "sx/compositions/ContainerSurfaces.h"

#include <QWidget>

namespace {

// The modes a view starts with: the images a mode draws interactively on in
// the plain mode, everything else smooth.
constexpr std::array<bool, cskCount> InitialUseGdiPlus {true, false, true, true, false, true};

std::unique_ptr<TContainerSurface> makeSurface(TContainerSurfaceKind kind, TCustomContainer* view)
{
    switch (kind) {
    case cskScreenDevice:
        return std::make_unique<TContainerScreenDeviceSurface>(view);
    case cskMemoryDevice:
        return std::make_unique<TContainerMemoryDeviceSurface>(view);
    case cskContentDevice:
        return std::make_unique<TContainerContentDeviceSurface>(view);
    case cskScreenModel:
        return std::make_unique<TContainerScreenModelSurface>(view);
    case cskMemoryModel:
        return std::make_unique<TContainerMemoryModelSurface>(view);
    default:
        return std::make_unique<TContainerContentModelSurface>(view);
    }
}

} // namespace

TContainerSurfaceTarget SurfaceTargetOf(TContainerSurfaceKind kind)
{
    switch (kind) {
    case cskScreenDevice:
    case cskScreenModel:
        return cstScreen;
    case cskMemoryDevice:
    case cskMemoryModel:
        return cstMemory;
    default:
        return cstContent;
    }
}

TContainerSurfaces::TContainerSurfaces()
    : UseGdiPlus(InitialUseGdiPlus)
{
}

TContainerSurfaces::~TContainerSurfaces()
{
    for (auto& surface : Surfaces) {
        if (surface) {
            surface->ForgetContainer();
        }
    }
}

// ---------------------------------------------------------------------------
// TContainerSurface

TContainerSurface::TContainerSurface(TCustomContainer* container)
    : m_container(container)
{
}

TCustomContainer& TContainerSurface::container() const
{
    if (!m_container) {
        throw EContainerError(QStringLiteral("Контейнер не доступен"));
    }
    return *m_container;
}

bool TContainerSurface::useGdiPlus(TContainerSurfaceKind kind) const
{
    return container().SurfaceUsesGdiPlus(kind);
}

void TContainerSurface::activate(TContainerSurfaceKind kind, bool useGdiPlus)
{
    TCustomContainer& view = container();
    QPaintDevice* device = nullptr;
    switch (SurfaceTargetOf(kind)) {
    case cstScreen:
        device = view.viewport();
        break;
    case cstMemory:
        device = &view.GetOverlayBitmap();
        break;
    default:
        device = &view.GetContentBitmap();
        break;
    }
    if (Mode() != smDetached && Device() == device && useGdiPlus == view.SurfaceUsesGdiPlus(kind)) {
        return;
    }
    view.SetSurfaceUsesGdiPlus(kind, useGdiPlus);
    if (SurfaceTargetOf(kind) == cstScreen) {
        AttachWindow(view.viewport(), useGdiPlus);
    } else {
        Attach(device, useGdiPlus);
    }
}

TPoint TContainerScreenModelSurface::ModelToDevice(const TModelPoint& point) const
{
    TPoint p;
    ModelToDeviceArray(&point, &p, 1);
    return p;
}

void TContainerScreenModelSurface::ModelToDeviceArray(const TModelPoint* points, TPoint* devicePoints, int count) const
{
    if (!Container()) {
        throw EContainerError(QStringLiteral("Контейнер не доступен"));
    }
    Container()->OutputTransformator().FlatToDevice(count, points, devicePoints);
}

// ---------------------------------------------------------------------------
// The view's side

TContainerSurface* TCustomContainer::GetSurface(TContainerSurfaceKind kind)
{
    if (!m_surfaces) {
        m_surfaces = std::make_unique<TContainerSurfaces>();
    }
    std::unique_ptr<TContainerSurface>& surface = m_surfaces->Surfaces.at(std::size_t(kind));
    if (!surface) {
        surface = makeSurface(kind, this);
    }
    surface->ActivateSurface(m_surfaces->UseGdiPlus.at(std::size_t(kind)));
    return surface.get();
}

bool TCustomContainer::SurfaceUsesGdiPlus(TContainerSurfaceKind kind) const
{
    return m_surfaces ? m_surfaces->UseGdiPlus.at(std::size_t(kind)) : InitialUseGdiPlus.at(std::size_t(kind));
}

void TCustomContainer::SetSurfaceUsesGdiPlus(TContainerSurfaceKind kind, bool value)
{
    if (!m_surfaces) {
        m_surfaces = std::make_unique<TContainerSurfaces>();
    }
    m_surfaces->UseGdiPlus.at(std::size_t(kind)) = value;
}

void TCustomContainer::ReleaseSurfaces(int targets)
{
    if (!m_surfaces) {
        return;
    }
    for (int kind = 0; kind < cskCount; ++kind) {
        TContainerSurface* surface = m_surfaces->Surfaces.at(std::size_t(kind)).get();
        if (surface && (SurfaceTargetOf(TContainerSurfaceKind(kind)) & targets)) {
            surface->Detach();
        }
    }
}
