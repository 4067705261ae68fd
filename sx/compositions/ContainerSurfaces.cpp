/*
 * Gives a map view its drawing surfaces and lets automation clients draw on them. A surface kind
 * pairs a target (the screen, the overlay image or the content image) with a device or a model
 * variant. The view creates a surface on first request, keeps it, and attaches it to its target
 * again whenever it is asked for; ReleaseSurfaces detaches surfaces without destroying them. Each
 * surface can have one automation twin, TCContainerSurface, which forwards drawing calls by name
 * to the automation object of the base model surface. Surface and twin point at each other, so
 * whichever goes first has to clear the other's link.
 */
#include "sx/compositions/ContainerSurfaces.h"

#include "sx/figures/GeomAuto.h"

#include <QWidget>

namespace {

// The modes a view starts with: the images a mode draws interactively on in
// the plain mode, everything else smooth.
constexpr std::array<bool, cskCount> InitialUseGdiPlus {true, false, true, true, false, true};

// The default branch serves the content model kind. A number outside the enumeration does not get
// this far from GetSurface, whose at() throws first.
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

// The device and the model variant of a target give the same answer. ReleaseSurfaces tests the
// result against a mask with &, so the target values have to be separate bits.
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
    // The surfaces are members and are destroyed right after this body; each one is told to forget
    // the view before that.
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

// While a twin lives, repeated calls return that same twin; its destructor detaches it, and the
// next call then makes a new one. Both branches reach IDispatch through IContainerSurface, so a
// client gets the same interface pointer either way.
ComPtr<IDispatch> TContainerSurface::GetAutomationObject()
{
    if (auto* twin = static_cast<TCContainerSurface*>(m_twin.Twin())) {
        return ComPtr<IDispatch>(static_cast<IContainerSurface*>(twin));
    }
    ComPtr<TCContainerSurface> twin = createAutoObject<TCContainerSurface>(this);
    m_twin.Attach(twin.get());
    return ComPtr<IDispatch>(static_cast<IContainerSurface*>(twin.get()));
}

// The checked way to the view: once the container is forgotten, callers get an EContainerError
// instead of a null dereference.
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

// Attaches the surface to the target of its kind and records the GDI+ choice in the view, where
// the next GetSurface finds it.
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
    // A surface already attached to this device in this mode is left alone, so asking for it
    // repeatedly does not restart it. A detached one always goes on to attach, even when the
    // device's address is unchanged.
    if (Mode() != smDetached && Device() == device && useGdiPlus == view.SurfaceUsesGdiPlus(kind)) {
        return;
    }
    view.SetSurfaceUsesGdiPlus(kind, useGdiPlus);
    // The viewport is a window and is attached as one; the two images go through the plain Attach.
    // For the screen, device serves only the comparison above.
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

// Converts through the view's output transformator, so the result follows the view's current
// transformation. Both arrays belong to the caller and must hold at least count elements. The
// single-point form comes through here too, which keeps the two in agreement.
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
    // The holder is made only when a surface is asked for or a flag is set, so a view that needs
    // neither carries none.
    if (!m_surfaces) {
        m_surfaces = std::make_unique<TContainerSurfaces>();
    }
    std::unique_ptr<TContainerSurface>& surface = m_surfaces->Surfaces.at(std::size_t(kind));
    if (!surface) {
        surface = makeSurface(kind, this);
    }
    // Runs on every request and not just the first, because ReleaseSurfaces may have detached the
    // surface in between. The returned pointer stays owned by the view's holder; callers must not
    // delete it.
    surface->ActivateSurface(m_surfaces->UseGdiPlus.at(std::size_t(kind)));
    return surface.get();
}

// Before the holder exists this answers from the same table the holder starts with, so asking
// early creates nothing and gives the same result.
bool TCustomContainer::SurfaceUsesGdiPlus(TContainerSurfaceKind kind) const
{
    return m_surfaces ? m_surfaces->UseGdiPlus.at(std::size_t(kind)) : InitialUseGdiPlus.at(std::size_t(kind));
}

// Only stores the flag; attaching is the business of activate(), which calls this first.
void TCustomContainer::SetSurfaceUsesGdiPlus(TContainerSurfaceKind kind, bool value)
{
    if (!m_surfaces) {
        m_surfaces = std::make_unique<TContainerSurfaces>();
    }
    m_surfaces->UseGdiPlus.at(std::size_t(kind)) = value;
}

// Targets is a mask of surface targets: cstScreen | cstMemory detaches four of the six kinds, the
// device and model variants of both. Surfaces, their twins and the GDI+ flags survive, and the
// next GetSurface attaches again.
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

// ---------------------------------------------------------------------------
// TCContainerSurface

TCContainerSurface::TCContainerSurface(TContainerSurface* surface)
    : m_surface(surface)
{
}

// Without this the surface would go on handing out a destroyed twin. The pointer is null when the
// surface went first and called ForgetObject.
TCContainerSurface::~TCContainerSurface()
{
    if (m_surface) {
        m_surface->m_twin.Detach(this);
    }
}

// The twin may live on in a client's hands after its surface is gone. Clearing both pointers makes
// later drawing calls fail in surface() and releases the base drawing object.
void TCContainerSurface::ForgetObject()
{
    m_surface = nullptr;
    m_drawing = nullptr;
}

TContainerSurface& TCContainerSurface::surface() const
{
    if (!m_surface) {
        throw ESurfaceException(QStringLiteral("Поверхность рисования недоступна"));
    }
    return *m_surface;
}

// Common path of the drawing members. The surface is checked before the cached drawing object is
// used, and everything runs inside safeCall, so an exception becomes a failure code for the COM
// caller.
HRESULT TCContainerSurface::draw(const char* member, std::vector<OleVariant> args)
{
    return safeCall([&] {
        TContainerSurface& target = surface();
        if (!m_drawing) {
            // The qualified call is essential: the surface's own GetAutomationObject returns this
            // twin, and the drawing call would then come back here without end.
            m_drawing = target.TModelSurface::GetAutomationObject();
        }
        oleCall(m_drawing.get(), QString::fromLatin1(member), std::move(args));
    });
}

// Reads a handle property of the base drawing object by name. The output is set to 0 beforehand,
// so a failed call leaves 0 and not a stale value.
HRESULT TCContainerSurface::handle(const char* member, std::int32_t* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = 0;
    return safeCall([&] {
        TContainerSurface& target = surface();
        if (!m_drawing) {
            m_drawing = target.TModelSurface::GetAutomationObject();
        }
        *value = oleGet(m_drawing.get(), QString::fromLatin1(member)).toInt();
    });
}

// Hands out the bare address with no reference behind it. For a forgotten surface the answer is
// null with S_OK, unlike the members that go through surface() and fail.
HRESULT TCContainerSurface::get_SurfaceObject(void** value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = m_surface;
    return S_OK;
}

HRESULT TCContainerSurface::get_PointBuffer(std::int32_t count, void** value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = nullptr;
    return safeCall([&] {
        // A negative count is refused here, before it reaches the buffer; zero passes.
        if (count < 0) {
            throw ESurfaceException(QStringLiteral("Неверное число точек"));
        }
        *value = surface().GetPointBuffer(count);
    });
}

// Both outputs are zeroed first and written only after the conversion succeeded, so a failure
// never leaves half a point.
HRESULT TCContainerSurface::ModelToDevice(double x, double y, std::int32_t* dx, std::int32_t* dy)
{
    if (!dx || !dy) {
        return E_POINTER;
    }
    *dx = 0;
    *dy = 0;
    return safeCall([&] {
        const TPoint p = surface().ModelToDevice(TModelPoint {x, y});
        *dx = p.X;
        *dy = p.Y;
    });
}

// Returns a flat list x0, y0, x1, y1 and so on, so three points give six numbers. It is assigned
// only when all points are converted; on a failure the output stays an empty variant.
HRESULT TCContainerSurface::ModelToDeviceArray(const OleVariant& points, OleVariant* devicePoints)
{
    if (!devicePoints) {
        return E_POINTER;
    }
    *devicePoints = OleVariant();
    return safeCall([&] {
        TModelPointDynArray model;
        if (!SafeArrayToModelPoints(points, model)) {
            throw ESurfaceException(QStringLiteral("Массив точек задан неверно"));
        }
        QList<OleVariant> result;
        result.reserve(model.size() * 2);
        for (const TModelPoint& point : model) {
            const TPoint p = surface().ModelToDevice(point);
            result << OleVariant(p.X) << OleVariant(p.Y);
        }
        *devicePoints = OleVariant(result);
    });
}

HRESULT TCContainerSurface::get_DC(std::int32_t* value)
{
    return handle("DC", value);
}

HRESULT TCContainerSurface::get_Canvas(std::int32_t* value)
{
    return handle("Canvas", value);
}

HRESULT TCContainerSurface::get_Graphics(std::int32_t* value)
{
    return handle("Graphics", value);
}

// The drawing members from here on only pack their arguments in order. The member name is a string
// resolved at run time, so a misspelling compiles and shows up only when the call is made.
HRESULT TCContainerSurface::SetPen(std::int32_t color, double width, std::int32_t style)
{
    return draw("SetPen", {OleVariant(color), OleVariant(width), OleVariant(style)});
}

HRESULT TCContainerSurface::SetBrush(std::int32_t color, std::int32_t style)
{
    return draw("SetBrush", {OleVariant(color), OleVariant(style)});
}

HRESULT TCContainerSurface::SetFont(const QString& name, double size, std::int32_t style)
{
    return draw("SetFont", {OleVariant(name), OleVariant(size), OleVariant(style)});
}

HRESULT TCContainerSurface::Line(double x1, double y1, double x2, double y2)
{
    return draw("Line", {OleVariant(x1), OleVariant(y1), OleVariant(x2), OleVariant(y2)});
}

HRESULT TCContainerSurface::PolylineArray(const OleVariant& points)
{
    return draw("PolylineArray", {points});
}

// The forms with a count pass it as a second argument beside the points, while the Array forms
// pass the points alone.
HRESULT TCContainerSurface::Polyline(const OleVariant& points, std::int32_t count)
{
    return draw("Polyline", {points, OleVariant(count)});
}

HRESULT TCContainerSurface::PolyBezierArray(const OleVariant& points)
{
    return draw("PolyBezierArray", {points});
}

HRESULT TCContainerSurface::PolyBezier(const OleVariant& points, std::int32_t count)
{
    return draw("PolyBezier", {points, OleVariant(count)});
}

HRESULT TCContainerSurface::Arc(
    double x1, double y1, double x2, double y2, double startX, double startY, double endX, double endY)
{
    return draw("Arc",
        {OleVariant(x1), OleVariant(y1), OleVariant(x2), OleVariant(y2), OleVariant(startX), OleVariant(startY),
            OleVariant(endX), OleVariant(endY)});
}

HRESULT TCContainerSurface::FramePolygonArray(const OleVariant& points)
{
    return draw("FramePolygonArray", {points});
}

HRESULT TCContainerSurface::FramePolygon(const OleVariant& points, std::int32_t count)
{
    return draw("FramePolygon", {points, OleVariant(count)});
}

HRESULT TCContainerSurface::FrameRectangle(double x1, double y1, double x2, double y2)
{
    return draw("FrameRectangle", {OleVariant(x1), OleVariant(y1), OleVariant(x2), OleVariant(y2)});
}

HRESULT TCContainerSurface::FrameEllipse(double x1, double y1, double x2, double y2)
{
    return draw("FrameEllipse", {OleVariant(x1), OleVariant(y1), OleVariant(x2), OleVariant(y2)});
}

HRESULT TCContainerSurface::FillPolygonArray(const OleVariant& points)
{
    return draw("FillPolygonArray", {points});
}

HRESULT TCContainerSurface::FillPolygon(const OleVariant& points, std::int32_t count)
{
    return draw("FillPolygon", {points, OleVariant(count)});
}

HRESULT TCContainerSurface::FillRectangle(double x1, double y1, double x2, double y2)
{
    return draw("FillRectangle", {OleVariant(x1), OleVariant(y1), OleVariant(x2), OleVariant(y2)});
}

HRESULT TCContainerSurface::FillEllipse(double x1, double y1, double x2, double y2)
{
    return draw("FillEllipse", {OleVariant(x1), OleVariant(y1), OleVariant(x2), OleVariant(y2)});
}

HRESULT TCContainerSurface::TextOut(double x, double y, const QString& text)
{
    return draw("TextOut", {OleVariant(x), OleVariant(y), OleVariant(text)});
}

HRESULT TCContainerSurface::get_GdiPlus(WordBool* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = WordFalse;
    return safeCall([&] { *value = toWordBool(surface().GetUseGdiPlus()); });
}

// Compares as booleans, since any nonzero value means true: putting 1 or -1 while GDI+ is on
// changes nothing. Only a real change activates the surface again.
HRESULT TCContainerSurface::put_GdiPlus(WordBool value)
{
    return safeCall([&] {
        TContainerSurface& target = surface();
        if ((value != 0) != target.GetUseGdiPlus()) {
            target.ActivateSurface(value != 0);
        }
    });
}

const DispatchTable<TCContainerSurface>& TCContainerSurface::dispatchTable()
{
    using T = TCContainerSurface;
    auto id = [](const char* name) { return compositionsDispId(IContainerSurface::iid(), QString::fromLatin1(name)); };
    // Scripts never see addresses.
    auto noAddress = [&](const char* name) {
        // Late-bound reads of the two address properties give 0; the real pointers are available
        // only through the interface methods. The inner lambda captures nothing, so the static
        // table keeps no reference to this call's locals.
        return DispatchBinding<T>(
            id(name), InvokeKind::PropertyGet, [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); });
    };
#define G(Name, Member) dispGet(id(Name), &T::Member)
// Takes the dispatch name from the C++ name, so a method bound this way must be called exactly as
// in the interface. Getters use G, because their members carry the get_ prefix.
#define M(Name) dispMethod(id(#Name), &T::Name)
    // Built once, on the first call, and shared by all twins. GdiPlus appears twice under one id;
    // the kind of the invocation tells the read from the write.
    static const DispatchTable<T> table(compositionsTypeLib(), IContainerSurface::iid(),
        {noAddress("SurfaceObject"), noAddress("PointBuffer"),
            {id("ModelToDevice"), InvokeKind::Method,
                [](T& self, DispArgs& args) {
                    // Bound by hand because the results go back through arguments: 0 and 1 are the
                    // model coordinates, 2 and 3 receive the device ones, and the call itself
                    // returns an empty value.
                    const TPoint p = self.surface().ModelToDevice(TModelPoint {args[0].toDouble(), args[1].toDouble()});
                    args.setOut(2, p.X);
                    args.setOut(3, p.Y);
                    return OleVariant();
                }},
            M(ModelToDeviceArray), G("DC", get_DC), G("Canvas", get_Canvas), G("Graphics", get_Graphics), M(SetPen),
            M(SetBrush), M(SetFont), M(Line), M(PolylineArray), M(Polyline), M(PolyBezierArray), M(PolyBezier), M(Arc),
            M(FramePolygonArray), M(FramePolygon), M(FrameRectangle), M(FrameEllipse), M(FillPolygonArray),
            M(FillPolygon), M(FillRectangle), M(FillEllipse), M(TextOut), G("GdiPlus", get_GdiPlus),
            dispPut(id("GdiPlus"), &T::put_GdiPlus)});
#undef G
#undef M
    return table;
}
