/*
 * Maps figures given in model coordinates to device pixels and draws them through a QPainter,
 * either crisply with whole-number pens or antialiased. Attach or AttachWindow picks the device
 * and the mode; the painter is made on first use and lives until Detach. Drawing calls check the
 * attachment and map their points through the virtual ModelToDevice, and flags kept beside the
 * painter decide whether an outline or a fill appears. TCModelSurface offers the same calls to
 * scripts by dispatch id. It and the surface hold plain pointers to each other, which their
 * destructors clear.
 */
#include "sx/figures/Surfaces.h"

#include "sx/base/HandleTables.h"
#include "sx/figures/GeomAuto.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>
#include <numbers>

namespace {

// Callers count on this not coming back: surface() dereferences its pointer right after the null
// test, and Attach stores the device.
[[noreturn]] void raise(const char16_t* text)
{
    throw ESurfaceException(QString::fromUtf16(text));
}

// Red sits in the lowest byte, so 0x00FF8000 gives red 0, green 128 and blue 255; the masks drop
// the bits above the lowest 24.
QColor colorOf(TSurfaceColor color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// SetBrush handles 0 (solid) itself before asking here, so the default branch stands for 1 (clear)
// and for unknown codes.
Qt::BrushStyle hatchOf(int style)
{
    switch (style) {
    case 2:
        return Qt::HorPattern;
    case 3:
        return Qt::VerPattern;
    case 4:
        return Qt::BDiagPattern; // rising to the right, as the forward diagonal
    case 5:
        return Qt::FDiagPattern;
    case 6:
        return Qt::CrossPattern;
    case 7:
        return Qt::DiagCrossPattern;
    default:
        return Qt::NoBrush;
    }
}

// Code 6 and unknown codes draw a solid line. Code 5 gives NoPen, and SetPen also clears m_hasPen
// for it so that drawing calls skip the outline.
Qt::PenStyle penStyleOf(int style)
{
    switch (style) {
    case 1:
        return Qt::DashLine;
    case 2:
        return Qt::DotLine;
    case 3:
        return Qt::DashDotLine;
    case 4:
        return Qt::DashDotDotLine;
    case 5:
        return Qt::NoPen;
    default:
        return Qt::SolidLine;
    }
}

Qt::PenCapStyle capOf(int cap)
{
    switch (cap) {
    case 0:
        return Qt::FlatCap;
    case 1:
        return Qt::SquareCap;
    default:
        return Qt::RoundCap;
    }
}

// The static is built on the first call, so a device can be registered at any point of start-up.
THandleTable<QPaintDevice*>& deviceTable()
{
    static THandleTable<QPaintDevice*> table;
    return table;
}

QPointF toF(const TPoint& p)
{
    return QPointF(p.X, p.Y);
}

// The angle of a device point seen from the centre, in degrees clockwise from +X (device Y grows downward).
double deviceAngle(const QPointF& centre, const TPoint& p)
{
    // atan2 answers from -180 to 180: a point straight below the centre gives 90, one straight
    // above -90. Arc must therefore bring the difference of two angles into the range of its mode.
    return std::atan2(p.Y - centre.y(), p.X - centre.x()) * 180 / std::numbers::pi;
}

} // namespace

// A null device gets 0, which stands for no handle. A device already in the table keeps its
// handle, so registering it twice makes one entry to unregister.
std::int32_t RegisterSurfaceDevice(QPaintDevice* device)
{
    if (!device) {
        return 0;
    }
    if (const std::int32_t known = deviceTable().HandleOf(device)) {
        return known;
    }
    return deviceTable().Add(device);
}

// Touches the table alone. A surface already attached keeps its device pointer and open painter,
// so it must be detached before the device is destroyed.
void UnregisterSurfaceDevice(std::int32_t handle)
{
    deviceTable().Remove(handle);
}

QPaintDevice* SurfaceDeviceFromHandle(std::int32_t handle)
{
    return deviceTable().Value(handle);
}

// ---------------------------------------------------------------------------
// TModelSurface

TModelSurface::TModelSurface() = default;

TModelSurface::~TModelSurface()
{
    // A script may hold the twin longer than the surface lives; with its pointer cleared, later
    // calls raise in surface().
    if (m_twin) {
        m_twin->ForgetSurface();
    }
    Detach();
}

// The surface keeps no reference to its twin, just a pointer that the twin's AutoInitialize sets
// and its destructor clears. Requests during the twin's life return the same object; one made
// after its last reference has gone creates a new twin.
ComPtr<IDispatch> TModelSurface::GetAutomationObject()
{
    if (m_twin) {
        return ComPtr<IDispatch>(static_cast<IModelSurface*>(m_twin));
    }
    ComPtr<TCModelSurface> twin = createAutoObject<TCModelSurface>(this);
    return ComPtr<IDispatch>(static_cast<IModelSurface*>(twin.get()));
}

TPoint TModelSurface::ModelToDevice(const TModelPoint& point) const
{
    // nearbyint rounds halves to even in the default rounding mode.
    auto round = [](double v) {
        // The range is tested before the cast, since converting a double that does not fit the
        // integer type is undefined in C++. So 1e12 gives 2147483647, and NaN, for which v > 0 is
        // false, gives -2147483647.
        if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0) {
            return std::int32_t(v > 0 ? 2147483647 : -2147483647);
        }
        return std::int32_t(std::nearbyint(v));
    };
    return {round(point.X), round(point.Y)};
}

void TModelSurface::ModelToDeviceArray(const TModelPoint* points, TPoint* devicePoints, int count) const
{
    for (int i = 0; i < count; ++i) {
        devicePoints[i] = ModelToDevice(points[i]);
    }
}

void TModelSurface::Attach(QPaintDevice* device, bool useGdiPlus)
{
    // The old attachment ends before the argument is tested, so a failed call leaves the surface
    // detached and not on its former device.
    Detach();
    if (!device) {
        raise(u"Параметр ADC не задан");
    }
    m_device = device;
    m_mode = useGdiPlus ? smGdiPlus : smGdi;
}

void TModelSurface::AttachWindow(QWidget* window, bool useGdiPlus)
{
    Detach();
    if (!window) {
        raise(u"Параметр ADC не задан");
    }
    m_window = window;
    m_device = window;
    m_mode = useGdiPlus ? smGdiPlus : smGdi;
}

void TModelSurface::Detach()
{
    // The painter has to end while its device still exists, hence before the pointers are cleared.
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
    m_device = nullptr;
    m_window = nullptr;
    // The next painter starts with a default pen and brush, so the flags return to match; a clear
    // pen set on the former device must not suppress outlines on the new one.
    m_hasPen = true;
    m_hasBrush = true;
    m_mode = smDetached;
}

void TModelSurface::CheckAttached() const
{
    if (m_mode == smDetached) {
        raise(u"Метод Attach не вызван");
    }
}

// Needs an attached surface, which callers ensure by CheckAttached or a mode test. One painter
// serves the whole attachment, so pen, brush and font stay in force from call to call, and the
// defaults below are set just once.
QPainter* TModelSurface::painter()
{
    if (!m_painter) {
        m_painter = std::make_unique<QPainter>(m_device);
        if (m_mode == smGdiPlus) {
            m_painter->setRenderHint(QPainter::Antialiasing, true);
            m_painter->setRenderHint(QPainter::TextAntialiasing, true);
            QPen pen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap);
            m_painter->setPen(pen);
            m_painter->setBrush(QBrush(Qt::black));
            m_painter->setFont(QFont(QStringLiteral("Arial"), 10));
        } else {
            m_painter->setRenderHint(QPainter::Antialiasing, false);
            m_painter->setRenderHint(QPainter::TextAntialiasing, false);
            m_painter->setPen(QPen(Qt::black, 0));
            m_painter->setBrush(QBrush(Qt::white));
        }
    }
    return m_painter.get();
}

QPainter* TModelSurface::GetCanvas()
{
    // A detached surface fails this test too, so it gets this message and not CheckAttached's.
    if (m_mode != smGdi) {
        raise(u"Surface находится не в режиме GDI");
    }
    return painter();
}

QPainter* TModelSurface::GetGraphics()
{
    if (m_mode != smGdiPlus) {
        raise(u"Surface находится не в режиме GDI+");
    }
    return painter();
}

void TModelSurface::SetBrush(TSurfaceColor color, int style)
{
    CheckAttached();
    QPainter* p = painter();
    const QColor c = colorOf(color);
    if (m_mode == smGdi) {
        p->setBrush(style == 0 ? QBrush(c) : QBrush(c, hatchOf(style)));
        m_hasBrush = style != 1;
        return;
    }
    // Code 1 and codes outside the list, such as 9, leave no brush; fill then paints nothing, not
    // even the black ground.
    m_hasBrush = style == 0 || hatchOf(style) != Qt::NoBrush;
    p->setBrush(style == 0 ? QBrush(c) : QBrush(c, hatchOf(style)));
}

void TModelSurface::fill(const QPainterPath& path)
{
    QPainter* p = painter();
    if (!m_hasBrush) {
        return;
    }
    // Hatches of the smooth mode lie on black; those of the plain mode on what is below.
    if (m_mode == smGdiPlus && p->brush().style() != Qt::SolidPattern) {
        p->fillPath(path, Qt::black);
    }
    p->fillPath(path, p->brush());
}

// drawPath would also fill the path with the current brush, so the brush is taken off for the call
// and restored afterwards. Without this a shape asked for with fill false would come out filled.
void TModelSurface::outline(const QPainterPath& path)
{
    if (!m_hasPen) {
        return;
    }
    QPainter* p = painter();
    p->save();
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
    p->restore();
}

void TModelSurface::SetPen(TSurfaceColor color, int style, int cap, double width)
{
    CheckAttached();
    QPainter* p = painter();
    QPen pen(colorOf(color));
    pen.setStyle(penStyleOf(style));
    pen.setJoinStyle(Qt::MiterJoin);
    if (m_mode == smGdi) {
        // Halves round to even, so 2.5 gives 2, while 0.4 gives 0, Qt's one-pixel cosmetic pen.
        pen.setWidth(int(std::nearbyint(width)));
        pen.setCapStyle(Qt::FlatCap);
        m_hasPen = style != 5;
    } else {
        pen.setWidthF(float(width));
        // Qt puts the caps on every dash, which would close the gaps of a dotted pen.
        pen.setCapStyle(style >= 1 && style <= 4 ? Qt::FlatCap : capOf(cap));
        m_hasPen = style != 5;
    }
    p->setPen(pen);
}

void TModelSurface::SetFont(const QString& name, int style, double size)
{
    CheckAttached();
    QFont font(name);
    if (m_mode == smGdi) {
        font.setPointSize(int(std::nearbyint(size)));
    } else {
        font.setPointSizeF(float(size));
    }
    font.setBold(style & 1);
    font.setItalic(style & 2);
    font.setUnderline(style & 4);
    font.setStrikeOut(style & 8);
    painter()->setFont(font);
}

// The result points into m_floatBuffer, which the next call overwrites or moves, so use it up
// before mapping another shape. The mapping yields whole pixels, so the floats hold whole numbers
// in the smooth mode too.
const QPointF* TModelSurface::floatPoints(const TModelPoint* points, int count)
{
    QPointF* buffer = GetFloatPointBuffer(count);
    for (int i = 0; i < count; ++i) {
        buffer[i] = toF(ModelToDevice(points[i]));
    }
    return buffer;
}

void TModelSurface::Line(double x1, double y1, double x2, double y2)
{
    CheckAttached();
    QPainter* p = painter();
    if (m_hasPen) {
        p->drawLine(toF(ModelToDevice({x1, y1})), toF(ModelToDevice({x2, y2})));
    }
}

// high is the index of the last point, not the count: 2 means three points, and -1, passed for an
// empty script array, draws nothing.
void TModelSurface::Polyline(const TModelPoint* points, int high)
{
    CheckAttached();
    const int count = high + 1;
    if (count < 1 || !m_hasPen) {
        return;
    }
    painter()->drawPolyline(floatPoints(points, count), count);
}

void TModelSurface::Polygon(const TModelPoint* points, int high, bool fill)
{
    CheckAttached();
    const int count = high + 1;
    if (count < 1) {
        return;
    }
    const QPointF* device = floatPoints(points, count);
    QPainterPath path;
    // Areas covered twice stay empty, such as the centre of a five-pointed star drawn in one
    // stroke.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(QPolygonF(QList<QPointF>(device, device + count)));
    path.closeSubpath();
    if (fill) {
        this->fill(path);
    }
    outline(path);
}

void TModelSurface::PolyBezier(const TModelPoint* points, int high)
{
    CheckAttached();
    const int count = high + 1;
    if (count <= 3 || !m_hasPen) {
        return;
    }
    const QPointF* device = floatPoints(points, count);
    QPainterPath path(device[0]);
    // After the start point, each group of three is two control points and an end point. Seven
    // points give two segments (i = 1 and 4); with six, i = 4 fails the test 6 < 6 and the last
    // two points are left out.
    for (int i = 1; i + 2 < count; i += 3) {
        path.cubicTo(device[i], device[i + 1], device[i + 2]);
    }
    QPainter* p = painter();
    p->save();
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
    p->restore();
}

void TModelSurface::Rectangle(const TModelRect& rect, bool fill)
{
    // The order goes round the edge, so the outline does not cross itself. Corners are mapped one
    // by one, so a mapping that turns the model gives a turned shape, whereas Ellipse keeps its
    // box parallel to the device axes.
    const TModelPoint corners[4]
        = {{rect.Left, rect.Bottom}, {rect.Left, rect.Top}, {rect.Right, rect.Top}, {rect.Right, rect.Bottom}};
    Polygon(corners, 3, fill);
}

void TModelSurface::Ellipse(const TModelPoint* corners, bool fill)
{
    CheckAttached();
    const TPoint a = ModelToDevice(corners[0]);
    const TPoint b = ModelToDevice(corners[1]);
    QPainterPath path;
    path.addEllipse(QRectF(a.X, a.Y, b.X - a.X, b.Y - a.Y));
    if (fill) {
        this->fill(path);
    }
    outline(path);
}

void TModelSurface::Arc(const TModelPoint* corners, const TModelPoint& start, const TModelPoint& end)
{
    CheckAttached();
    if (!m_hasPen) {
        return;
    }
    const TPoint a = ModelToDevice(corners[0]);
    const TPoint b = ModelToDevice(corners[1]);
    const QRectF box(a.X, a.Y, b.X - a.X, b.Y - a.Y);
    const QPointF centre = box.center();
    const double startAngle = deviceAngle(centre, ModelToDevice(start));
    double endAngle = deviceAngle(centre, ModelToDevice(end));
    double sweep;
    // A positive sweep is clockwise here. With the start to the right (0) and the end below (90),
    // the smooth mode sweeps 90, the short way, while the plain mode turns 90 into -270 and goes
    // over the top. Equal angles give a sweep of 0 in the smooth mode and the full ellipse, -360,
    // in the plain one.
    if (m_mode == smGdiPlus) {
        // Clockwise on the screen from the start to the end angle.
        if (endAngle < startAngle) {
            endAngle += 360;
        }
        sweep = endAngle - startAngle;
    } else {
        // Counter-clockwise on the screen from the start to the end radial.
        sweep = endAngle - startAngle;
        if (sweep >= 0) {
            sweep -= 360;
        }
    }
    // Qt counts angles counter-clockwise on the screen, in sixteenths of a degree.
    painter()->drawArc(box, int(std::lround(-startAngle * 16)), int(std::lround(-sweep * 16)));
}

void TModelSurface::TextOut(const TModelPoint& point, const QString& text)
{
    CheckAttached();
    QPainter* p = painter();
    const TPoint at = ModelToDevice(point);
    p->save();
    // The text takes the brush colour; the point is its top left corner.
    p->setPen(QPen(p->brush().color()));
    p->setBackgroundMode(Qt::TransparentMode);
    // The huge box just gives the alignment its top left corner; TextDontClip keeps the far edges
    // from cutting long text.
    p->drawText(QRectF(at.X, at.Y, 100000, 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    p->restore();
}

// Growing may move the storage, so a pointer from an earlier call is stale after a larger request.
// A count of 0 or less leaves the buffer as it is.
TPoint* TModelSurface::GetPointBuffer(int count)
{
    if (count > 0 && std::size_t(count) > m_pointBuffer.size()) {
        m_pointBuffer.resize(std::size_t(count));
    }
    return m_pointBuffer.data();
}

QPointF* TModelSurface::GetFloatPointBuffer(int count)
{
    if (count > 0 && std::size_t(count) > m_floatBuffer.size()) {
        m_floatBuffer.resize(std::size_t(count));
    }
    return m_floatBuffer.data();
}

// ---------------------------------------------------------------------------
// TCModelSurface

namespace {

// The first count points of a script array; ESurfaceException when the array holds fewer.
TModelPointDynArray scriptPoints(const OleVariant& array, std::int32_t count)
{
    TModelPointDynArray points;
    // A failed conversion is an error just for a positive count; with 0 or -1 (no count given) the
    // list goes on as the conversion left it.
    if (!SafeArrayToModelPoints(array, points) && count > 0) {
        raise(u"Массив точек задан неверно");
    }
    if (count >= 0) {
        if (count > points.size()) {
            raise(u"Массив содержит меньше точек, чем указано");
        }
        points.resize(count);
    }
    return points;
}

using T = TCModelSurface;
using Args = DispArgs;

// Adapts a callable without a result to a method binding, which answers the script with an empty
// variant.
template<class Draw> DispatchBinding<T> drawing(std::int32_t id, Draw draw)
{
    return {id, InvokeKind::Method, [draw](T& self, Args& args) {
                draw(self, args);
                return OleVariant();
            }};
}

TModelPoint corner(const Args& args, int first)
{
    return {args[std::size_t(first)].toDouble(), args[std::size_t(first) + 1].toDouble()};
}

} // namespace

TCModelSurface::TCModelSurface(TModelSurface* surface)
    : m_surface(surface)
{
}

TCModelSurface::~TCModelSurface()
{
    if (!m_surface) {
        return;
    }
    // Unlinked before the delete; otherwise the surface's destructor would call ForgetSurface on
    // this twin while it is being destroyed.
    m_surface->m_twin = nullptr;
    if (m_owned) {
        delete m_surface;
    }
}

// Without a surface from the constructor, as when a script creates the object, one is made and
// owned here; a surface handed in stays with its owner. Either way the back pointer lets
// GetAutomationObject find this twin.
void TCModelSurface::AutoInitialize()
{
    if (!m_surface) {
        m_surface = new TModelSurface;
        m_owned = true;
    }
    m_surface->m_twin = this;
}

TModelSurface& TCModelSurface::surface() const
{
    if (!m_surface) {
        raise(u"Поверхность рисования недоступна");
    }
    return *m_surface;
}

const DispatchTable<TCModelSurface>& TCModelSurface::dispatchTable()
{
    // counted tells whether the script passes the number of points as a second argument; -1 has
    // scriptPoints take the whole array. The flags are captured by value because the bindings
    // outlive this call.
    auto polygon = [](bool fill, bool counted) {
        return [fill, counted](T& self, Args& args) {
            const TModelPointDynArray points = scriptPoints(args[0], counted ? args[1].toInt() : -1);
            self.surface().Polygon(points.constData(), int(points.size()) - 1, fill);
        };
    };
    auto polyline = [](bool bezier, bool counted) {
        return [bezier, counted](T& self, Args& args) {
            const TModelPointDynArray points = scriptPoints(args[0], counted ? args[1].toInt() : -1);
            if (bezier) {
                self.surface().PolyBezier(points.constData(), int(points.size()) - 1);
            } else {
                self.surface().Polyline(points.constData(), int(points.size()) - 1);
            }
        };
    };
    auto rectangle = [](bool fill) {
        return [fill](T& self, Args& args) {
            const TModelPoint a = corner(args, 0);
            const TModelPoint b = corner(args, 2);
            self.surface().Rectangle(ModelRect(a.X, a.Y, b.X, b.Y), fill);
        };
    };
    auto ellipse = [](bool fill) {
        return [fill](T& self, Args& args) {
            const TModelPoint corners[2] = {corner(args, 0), corner(args, 2)};
            self.surface().Ellipse(corners, fill);
        };
    };
    // DC and Canvas answer in the plain mode, Graphics in the smooth one: the
    // handle of the attached device, 0 when the program did not register it.
    auto deviceHandle = [](std::int32_t id, TModelSurface::TMode mode) {
        return DispatchBinding<T>(id, InvokeKind::PropertyGet, [mode](T& self, Args&) {
            TModelSurface& surface = self.surface();
            if (mode == TModelSurface::smGdi) {
                // Called for its mode test, which raises in the other modes; the painter it
                // returns is not needed.
                surface.GetCanvas();
            } else {
                surface.GetGraphics();
            }
            return OleVariant(deviceTable().HandleOf(surface.Device()));
        });
    };
    static const DispatchTable<TCModelSurface> table(figuresTypeLib(), IModelSurface::iid(),
        {
            {1, InvokeKind::Method,
                [](T& self, Args& args) {
                    const TPoint p = self.surface().ModelToDevice(corner(args, 0));
                    args.setOut(2, p.X);
                    args.setOut(3, p.Y);
                    return OleVariant();
                }},
            {2, InvokeKind::Method,
                [](T& self, Args& args) {
                    const TModelPointDynArray points = scriptPoints(args[0], -1);
                    QList<OleVariant> result;
                    result.reserve(points.size() * 2);
                    for (const TModelPoint& point : points) {
                        const TPoint p = self.surface().ModelToDevice(point);
                        result << OleVariant(p.X) << OleVariant(p.Y);
                    }
                    return OleVariant(result);
                }},
            deviceHandle(3, TModelSurface::smGdi),
            deviceHandle(4, TModelSurface::smGdi),
            deviceHandle(5, TModelSurface::smGdiPlus),
            drawing(6,
                [](T& self, Args& args) {
                    // Scripts pass colour, width, style, while SetPen wants style, cap, width,
                    // hence the crossed indexes. The fixed round cap shows on solid pens of the
                    // smooth mode.
                    self.surface().SetPen(
                        TSurfaceColor(args[0].toInt()), args[2].toInt(), /*cap=*/2, args[1].toDouble());
                }),
            drawing(7,
                [](T& self, Args& args) { self.surface().SetBrush(TSurfaceColor(args[0].toInt()), args[1].toInt()); }),
            drawing(8,
                [](T& self, Args& args) {
                    self.surface().SetFont(args[0].toString(), args[2].toInt(), args[1].toDouble());
                }),
            drawing(9,
                [](T& self, Args& args) {
                    self.surface().Line(args[0].toDouble(), args[1].toDouble(), args[2].toDouble(), args[3].toDouble());
                }),
            drawing(10, polyline(false, false)),
            drawing(11, polyline(false, true)),
            drawing(12, polyline(true, false)),
            drawing(13, polyline(true, true)),
            drawing(14,
                [](T& self, Args& args) {
                    const TModelPoint corners[2] = {corner(args, 0), corner(args, 2)};
                    self.surface().Arc(corners, corner(args, 4), corner(args, 6));
                }),
            drawing(15, polygon(false, false)),
            drawing(16, polygon(false, true)),
            drawing(17, rectangle(false)),
            drawing(18, ellipse(false)),
            drawing(19, polygon(true, false)),
            drawing(20, polygon(true, true)),
            drawing(21, rectangle(true)),
            drawing(22, ellipse(true)),
            drawing(23, [](T& self, Args& args) { self.surface().TextOut(corner(args, 0), args[2].toString()); }),
            {24, InvokeKind::PropertyGet,
                [](T& self, Args&) { return OleVariant(std::int32_t(self.surface().Mode())); }},
            drawing(25,
                [](T& self, Args& args) {
                    QPaintDevice* device = SurfaceDeviceFromHandle(args[0].toInt());
                    // A null device fails this cast as well and goes on to Attach, which raises
                    // for it.
                    if (auto* window = dynamic_cast<QWidget*>(device)) {
                        self.surface().AttachWindow(window, args[1].toBool());
                    } else {
                        self.surface().Attach(device, args[1].toBool());
                    }
                }),
            drawing(26,
                [](T& self, Args& args) {
                    // A registered device that is not a widget casts to null, so AttachWindow
                    // raises, after ending the former attachment.
                    self.surface().AttachWindow(
                        dynamic_cast<QWidget*>(SurfaceDeviceFromHandle(args[0].toInt())), args[1].toBool());
                }),
        });
    return table;
}
