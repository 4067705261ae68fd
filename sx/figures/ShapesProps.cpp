/*
 * Builds the property rows of a multipart shape, applies edited rows to it, and runs the menu
 * commands that need the drawing view. FillMultipartProperties gives every row four ids (row kind,
 * part, point, context), and ApplyMultipartProperty reads them back to find what to change.
 * Neither rows nor commands keep the shape: each asks the support object for it again through
 * HeldShape. The commands that take mouse input first preview on the shape, roll the preview back,
 * and then make the result as one separate change. The rest connects this to the figure's GUI
 * object and registers that object, the row ids and the file types.
 */
#include "sx/figures/ShapesProps.h"

#include "sx/base/FileManager.h"
#include "sx/controls/ContainerModes.h"
#include "sx/editors/PrpTrees.h"

#include "sx/geometry/Coords.h"

#include <QPainter>
#include <QPolygon>

#include <memory>
#include <utility>

const TMultipartRowIds& MultipartRowIds()
{
    // The ids are taken from the block once and then stay the same, so rows filled earlier still
    // match when they are applied. The structure is filled by position, so the order of its fields
    // decides which id each one gets.
    static const TMultipartRowIds ids = [] {
        const std::vector<int> block = NewPropertyIdBlock(158);
        return TMultipartRowIds {block[0], block[1], block[2], block[3], block[4], block[5], block[6], block[7],
            block[8], block[9], block[10], block[11]};
    }();
    return ids;
}

namespace {

// The shape Support hands out, freed afterwards when it was handed out as owned.
struct HeldShape
{
    // The flag is false before GetFigure runs, so without a support object there is no shape and
    // nothing to free.
    HeldShape(IShapeMultipartPropertiesSupport* support, int context)
    {
        if (support) {
            shape = support->GetFigure(context, owned);
        }
    }
    ~HeldShape()
    {
        // Only a shape handed out as owned is deleted; any other belongs to someone else. Copying
        // is disabled because two holders would delete the same shape twice.
        if (owned) {
            delete shape;
        }
    }
    HeldShape(const HeldShape&) = delete;
    HeldShape& operator=(const HeldShape&) = delete;

    TShapeMultipart* shape = nullptr;
    bool owned = false;
};

// Runs Body on the shape of a verb's row.
template<class Body> TPropertyVerbProcedure shapeVerb(IShapeMultipartPropertiesSupport* support, int context, Body body)
{
    // The verb runs long after the rows were filled, so it captures the support and context and
    // fetches the shape at the click instead of keeping a pointer to it. The support object must
    // outlive the row.
    return [support, context, body](TProperty* row, TPropertyVerb*) {
        HeldShape held(support, context);
        if (held.shape) {
            body(*held.shape, row);
        }
    };
}

// The view's container interface behind the support's view; null when
// there is no view or it offers none.
IContainer* viewOf(IShapeMultipartPropertiesSupport* support)
{
    return support ? dynamic_cast<IContainer*>(support->GetContainer()) : nullptr;
}

QString coordinatesChangeCaption()
{
    return QStringLiteral("Изменение координат фигуры");
}

// The view's tracking notification replaced for the life of the object, and
// the saved one put back however the input ends.
class TrackingNotifyScope
{
public:
    TrackingNotifyScope(IContainer& view,
        std::function<void(const IContainer::TTrackingNotify& saved, const TFlatPoint& position)> notify)
        : m_view(view)
    {
        // The new handler needs the old one, but the old one only comes back from the exchange
        // that installs the new. The shared pointer solves this: the handler captures it while it
        // is still empty, and the exchange result fills it afterwards.
        auto saved = std::make_shared<IContainer::TTrackingNotify>();
        *saved = m_view.ExchangeTrackingNotify(
            [saved, notify = std::move(notify)](const TFlatPoint& position) { notify(*saved, position); });
        m_saved = saved;
    }
    // Whatever the notify function refers to must live until here, so the scope has to be declared
    // after those objects.
    ~TrackingNotifyScope() { m_view.ExchangeTrackingNotify(*m_saved); }
    TrackingNotifyScope(const TrackingNotifyScope&) = delete;
    TrackingNotifyScope& operator=(const TrackingNotifyScope&) = delete;

private:
    IContainer& m_view;
    std::shared_ptr<IContainer::TTrackingNotify> m_saved;
};

// The changes previewed during an input, rolled back however it ends: the
// global hook told, an update of the figure opened and cancelled.
class PreviewScope
{
public:
    explicit PreviewScope(IShapeMultipartPropertiesSupport& support)
        : m_support(support)
    {
        m_support.CallGlobalHook(1);
        m_support.BeginUpdateRes(coordinatesChangeCaption());
    }
    // The normal path calls close itself, so an error of the rollback reaches the caller there;
    // the destructor does the work only when the input was left by an exception. An exception
    // escaping from here would end the program.
    ~PreviewScope()
    {
        try {
            close();
        } catch (...) {
            // Unwinding already: the error that ended the input is the one told.
        }
    }
    PreviewScope(const PreviewScope&) = delete;
    PreviewScope& operator=(const PreviewScope&) = delete;
    // Rolls the preview back now (once).
    void close()
    {
        // The flag is cleared before the calls, so the destructor does not repeat them if one
        // throws. The steps undo the constructor in reverse: first the update is cancelled and
        // ended, then the hook is told.
        if (std::exchange(m_open, false)) {
            m_support.CancelUpdate();
            m_support.EndUpdate();
            m_support.CallGlobalHook(0);
        }
    }

private:
    IShapeMultipartPropertiesSupport& m_support;
    bool m_open = true;
};

// "Подсветить контур": the part's points blink, the part drawn over them.
void flashPart(IContainer& view, TShapeMultipart& shape, int part)
{
    const TModelPointDynArray points = shape.GetPartPoints(part);
    if (points.isEmpty()) {
        return;
    }
    TCompositionLayer* layer = view.GetCurrentLayer();
    TCoordinateTransformator* transformator = view.GetLayerTransformator(layer);
    TPointDynArray device;
    // Without a transformator the device points stay empty, and only the model points passed below
    // are left to blink.
    if (transformator) {
        transformator->ModelToDeviceArray(points.constData(), int(points.size()) - 1, device);
    }
    QPolygon outline;
    outline.reserve(device.size());
    for (const TPoint& p : device) {
        outline.append(QPoint(p.X, p.Y));
    }
    const bool polygon = shape.IsPolygonShape();
    // The outline and the polygon flag are captured by value, so the painter depends neither on
    // this function's locals nor on the shape.
    view.FlashLayerPoints(
        points.constData(), int(points.size()) - 1, layer, true,
        [outline, polygon](QPainter& canvas, void*) {
            if (polygon) {
                canvas.drawPolygon(outline);
            } else {
                canvas.drawPolyline(outline);
            }
        },
        nullptr, 0);
}

// "Подсветить точку": the row's point, back in model coordinates, blinks
// through the view's container interface the verb carries.
void flashPointOfRow(TProperty* row, TPropertyVerb* verb)
{
    auto* carrier = dynamic_cast<TPropertyVerbContainerProc*>(verb);
    auto* pointRow = dynamic_cast<TPropertyPoint*>(row);
    // The verb has to be of the kind that carries a container and the row has to be a point row;
    // otherwise nothing blinks.
    if (!carrier || !carrier->Container || !pointRow || !row->Properties) {
        return;
    }
    TDoublePoint shown;
    TDoublePoint model;
    ResolvePoint(pointRow, TDoublePoint {0, 0}, shown);
    // The row holds the point in display coordinates, as PointToDisplay gave them at filling, so
    // it is converted back before the view gets it.
    row->Properties->PointFromDisplay(shown, model);
    carrier->Container->FlashLayerPoint(model, carrier->Container->GetCurrentLayer());
}

// "Указать на чертеже": the point follows the mouse until the user clicks;
// the click is one change of the shape, an abort none.
void pickPoint(IShapeMultipartPropertiesSupport& support, IContainer& view, int context, int part, int index)
{
    TModelPoint picked;
    {
        // The block ends the life of this holder before the final change. Inside it the holder
        // comes first and is destroyed last, because the tracking handler refers to the shape by
        // reference.
        HeldShape held(&support, context);
        if (!held.shape) {
            return;
        }
        TShapeMultipart& shape = *held.shape;
        const TModelPoint old = shape.GetPartPoint(part, index);
        TCompositionLayer* layer = view.GetCurrentLayer();
        view.FlashLayerPoint(old, layer);
        if (TCoordinateTransformator* transformator = view.GetLayerTransformator(layer)) {
            // Puts the cursor on the point as it stands now, so the input starts from there.
            view.MoveCursorTo(transformator->ModelPointToDevice(old));
        }
        const TrackingNotifyScope tracking(
            view, [&view, &shape, layer, part, index](const IContainer::TTrackingNotify& saved, const TFlatPoint& at) {
                // The handler that was replaced still runs first, so the view keeps its own
                // reaction to the mouse.
                if (saved) {
                    saved(at);
                }
                if (TCoordinateTransformator* transformator = view.GetLayerTransformator(layer)) {
                    shape.SetPartPoint(part, index, transformator->FlatPointToModel(at));
                    view.RepaintView();
                }
            });
        PreviewScope preview(support);
        picked = view.InputLayerPoint(layer);
        // The preview moved the real point of the shape; it has to be rolled back before the final
        // change, or that change would start from the last previewed position instead of the old
        // one.
        preview.close();
    }
    // The shape is fetched anew after the rollback. If the input ends by an exception, this line
    // is not reached and the shape keeps its old point.
    HeldShape held(&support, context);
    if (held.shape) {
        held.shape->SetPartPoint(part, index, picked);
        view.InvalidateView();
    }
}

// "Создать новый контур": the part drawn is previewed as the user draws it,
// then added as one change.
void drawPart(IShapeMultipartPropertiesSupport& support, IContainer& view, int context)
{
    TModelPointDynArray drawn;
    {
        HeldShape held(&support, context);
        if (!held.shape) {
            return;
        }
        TShapeMultipart& shape = *held.shape;
        TCompositionLayer* layer = view.GetCurrentLayer();
        // Declared before the tracking scope because its handler changes the flag by reference.
        bool previewMade = false;
        const TrackingNotifyScope tracking(
            view, [&view, &shape, layer, &previewMade](const IContainer::TTrackingNotify& saved, const TFlatPoint& at) {
                if (saved) {
                    saved(at);
                }
                TCoordinateTransformator* transformator = view.GetLayerTransformator(layer);
                if (!transformator) {
                    return;
                }
                // The preview part is added at the first mouse notification and reused by the
                // later ones; otherwise each movement would add another part. The transformator is
                // checked before that, so without it no part appears.
                if (!std::exchange(previewMade, true)) {
                    shape.AddPart();
                }
                const int last = shape.GetPartCount() - 1;
                const int tracked = view.GetTrackedPointCount();
                // One place more than the points already fixed is kept for the one under the
                // mouse. After 2 clicks the part has 3 points: 0 and 1 come from the tracked
                // points, and the last follows the cursor.
                shape.SetPartPointCount(last, tracked + 1);
                for (int k = 0; k < tracked; ++k) {
                    shape.SetPartPoint(last, k, transformator->FlatPointToModel(view.GetTrackedPoint(k)));
                }
                shape.SetLastPoint(transformator->FlatPointToModel(at));
                view.RepaintView();
            });
        PreviewScope preview(support);
        drawn = view.InputLayerOutline(shape.IsPolygonShape(), layer);
        preview.close();
    }
    // An empty outline leaves the shape as it was before the preview, without a recorded change.
    if (drawn.isEmpty()) {
        return;
    }
    HeldShape held(&support, context);
    if (held.shape) {
        held.shape->AddPartPoints(drawn);
        view.InvalidateView();
    }
}

} // namespace

void FillMultipartProperties(
    IShapeMultipartPropertiesSupport* support, TProperties* properties, bool readOnly, int context, int indexBase)
{
    if (!support || !properties) {
        return;
    }
    // Held only while the rows are filled; the verbs below capture the support, the view and
    // indexes, never this shape.
    HeldShape held(support, context);
    if (!held.shape) {
        return;
    }
    TShapeMultipart& shape = *held.shape;
    const TMultipartRowIds& ids = MultipartRowIds();
    // Serves twice: as the step to the polygon's variant of an icon, and as the one point more a
    // ring needs, so the least point count 2 + p is 2 for a polyline and 3 for a polygon.
    const int p = shape.IsPolygonShape() ? 1 : 0;

    // The four ids are the row kind, the part, the point and the context; those that do not apply
    // are 0. ApplyMultipartProperty reads them as Id1 to Id4, so the order must stay the same in
    // both places.
    TProperty* group = properties->AddGroup(QStringLiteral("Геометрия"), {ids.Group, 0, 0, context});
    group->SetImageIndex(3087);
    group->SetDisabled(readOnly);
    TProperties* groupRows = group->GetSubProperties();

    TProperty* info = groupRows->AddLabel(QStringLiteral("Информация"), {ids.Information, 0, 0, context});
    info->SetImageIndex(135);
    info->SetFontStyle(fsBold);
    info->SetDisabled(readOnly);
    TProperties* infoRows = info->GetSubProperties();
    const QString length = p ? QStringLiteral("Периметр = %1 %2") : QStringLiteral("Общая длина = %1 %2");
    TProperty* lengthRow
        = infoRows->AddLabel(length.arg(properties->FormatLength(shape.GetLength()), properties->GetCoordinateUnit()),
            {ids.Length, 0, 0, context});
    lengthRow->SetImageIndex(3190 + p);
    lengthRow->SetDisabled(readOnly);
    if (p) {
        TProperty* area = infoRows->AddLabel(
            QStringLiteral("Площадь = %1 %2").arg(properties->FormatArea(shape.GetArea()), properties->GetAreaUnit()),
            {ids.Area, 0, 0, context});
        area->SetImageIndex(3192);
        area->SetDisabled(readOnly);
    }

    TProperty* parts = groupRows->AddLabel(QStringLiteral("Контуры"), {ids.Parts, 0, 0, context});
    parts->SetImageIndex(3243 + p);
    parts->SetFontStyle(fsBold);
    parts->SetDisabled(readOnly);
    IContainer* view = viewOf(support);
    // A row that already has actions keeps its menu, so filling the same row again does not add a
    // second one. The view is required because the new part is drawn in it.
    if (!readOnly && view && parts->GetActionCount() == 0) {
        TPropertyMenu* menu = parts->AddMenu(true);
        menu->AddVerb(QStringLiteral("Создать новый контур"), p ? 1399 : 1415, nullptr, true,
            [support, view, context](TProperty*, TPropertyVerb*) { drawPart(*support, *view, context); });
    }
    TProperties* partRows = parts->GetSubProperties();
    TProperty* partCount = partRows->AddIntegerRange(QStringLiteral("Число контуров"), shape.GetPartCount(),
        PropertyIntRange(1, 1000, 1), {ids.PartCount, 0, 0, context});
    partCount->SetImageIndex(3249 + p);
    partCount->SetDisabled(readOnly);

    // Counts points across all parts, without starting again at each part, since the tags of the
    // point rows are built from it.
    int running = 0;
    for (int i = 0; i < shape.GetPartCount(); ++i) {
        TProperty* part = partRows->AddLabel(QStringLiteral("Контур №%1").arg(i + 1), {ids.Part, i, 0, context});
        part->SetImageIndex(3246 + p);
        part->SetFontStyle(fsBold);
        part->SetDisabled(readOnly);
        // Parts after the first start collapsed. A row that already has its menu is left as it is,
        // so a new filling does not close what the user opened.
        if (i > 0 && part->GetActionCount() == 0) {
            part->SetCollapsed(true);
        }
        // With neither a view nor the right to edit the menu would be empty, so none is made.
        if (part->GetActionCount() == 0 && (view || !readOnly)) {
            TPropertyMenu* menu = part->AddMenu(true);
            if (view) {
                menu->AddVerb(QStringLiteral("Подсветить контур"), 390, nullptr, true,
                    shapeVerb(support, context, [view, i](TShapeMultipart& s, TProperty*) { flashPart(*view, s, i); }));
                menu->AddSeparator();
            }
            if (!readOnly) {
                // The last remaining part cannot be deleted, in line with the least part count of
                // 1 above.
                menu->AddVerb(QStringLiteral("Удалить контур"), p ? 1398 : 1414, nullptr, shape.GetPartCount() > 1,
                    shapeVerb(support, context, [i](TShapeMultipart& s, TProperty*) { s.DeletePart(i); }));
            }
        }
        TProperties* pointRows = part->GetSubProperties();
        const int n = shape.GetPartPointCount(i);
        // The lower bound is the same 2 + p that enables deleting a node below, so both ways of
        // removing points stop at the same count.
        TProperty* pointCount = pointRows->AddIntegerRange(
            QStringLiteral("Число точек"), n, PropertyIntRange(2 + p, 1000, 1), {ids.PartPointCount, i, 0, context});
        pointCount->SetImageIndex(3252 + p);
        pointCount->SetDisabled(readOnly);
        for (int j = 0; j < n; ++j, ++running) {
            TDoublePoint shown;
            properties->PointToDisplay(shape.GetPartPoint(i, j), shown);
            TProperty* point = pointRows->AddPoint(
                QStringLiteral("Точка №%1: %2;%3, %4")
                    .arg(j + 1)
                    .arg(properties->GetXCaption(), properties->GetYCaption(), properties->GetLengthUnit()),
                shown, properties->LengthToDisplay(1), {ids.Point, i, j, context});
            point->SetCollapsed(true);
            // Each point takes two numbers from indexBase on. With parts of 3 and 2 points, the
            // first point of the second part has running 3 and gets indexBase + 6.
            point->Tag = indexBase + 2 * running;
            point->SetColor(0xC0FFC0);
            point->SetImageIndex(3255 + p);
            point->SetDisabled(readOnly);
            if (point->GetActionCount() == 0 && (view || !readOnly)) {
                TPropertyMenu* menu = point->AddMenu(true);
                if (view) {
                    // The cast holds because the factory passed in this call makes exactly that
                    // class; change one and the other must follow. The container is set right
                    // after, since flashPointOfRow does nothing without it.
                    auto* flash = static_cast<TPropertyVerbContainerProc*>(menu->AddVerb(
                        QStringLiteral("Подсветить точку"), 389, [] { return new TPropertyVerbContainerProc; }, true,
                        flashPointOfRow));
                    flash->Container = view;
                    if (!readOnly) {
                        menu->AddSeparator();
                        menu->AddVerb(QStringLiteral("Указать на чертеже"), 1059, nullptr, true,
                            [support, view, context, i, j](
                                TProperty*, TPropertyVerb*) { pickPoint(*support, *view, context, i, j); });
                        menu->AddSeparator();
                    }
                }
                if (!readOnly) {
                    // Offered only above the least count: a polygon part of 3 points or a polyline
                    // part of 2 keeps all its nodes.
                    menu->AddVerb(QStringLiteral("Удалить узел"), 3587, nullptr, n > 2 + p,
                        shapeVerb(support, context, [i, j](TShapeMultipart& s, TProperty*) { s.DeletePoint(i, j); }));
                }
            }
        }
    }
}

bool ApplyMultipartProperty(IShapeMultipartPropertiesSupport* support, TProperty* row)
{
    if (!support || !row) {
        return false;
    }
    // The context comes from the row itself, so the edit reaches the same shape the row was filled
    // from. The result is false when there is no shape or the row is of a kind not handled here,
    // so that the caller can try elsewhere.
    HeldShape held(support, row->Id4());
    if (!held.shape) {
        return false;
    }
    TShapeMultipart& shape = *held.shape;
    const TMultipartRowIds& ids = MultipartRowIds();
    const int kind = row->Id1();
    const int part = row->Id2();
    const int index = row->Id3();
    if (kind == ids.PartCount) {
        const int count = row->GetAsInteger();
        // A smaller number cuts parts in one call. A larger one adds the difference: with 3 parts,
        // entering 5 adds 2 inside a single Edit, so they form one change. An equal number runs
        // the loop zero times.
        if (count < shape.GetPartCount()) {
            shape.SetPartCount(count);
        } else {
            // Bounded by the row's range: at most 1000 parts.
            const int added = std::min(count, 1000) - shape.GetPartCount();
            shape.Edit(QStringLiteral("Изменение числа контуров фигуры"), [&] {
                for (int k = 0; k < added; ++k) {
                    shape.AddDefaultPart(10);
                }
            });
        }
    } else if (kind == ids.PartPointCount) {
        shape.SetPartPointCount(part, row->GetAsInteger());
    } else if (kind == ids.Point) {
        auto* pointRow = dynamic_cast<TPropertyPoint*>(row);
        if (!pointRow || !row->Properties) {
            return false;
        }
        TDoublePoint old, edited, model;
        // The old point is shown in display coordinates first, because ResolvePoint works in
        // those; its result is converted back before it is stored in the shape.
        row->Properties->PointToDisplay(shape.GetPartPoint(part, index), old);
        ResolvePoint(pointRow, old, edited);
        row->Properties->PointFromDisplay(edited, model);
        shape.SetPartPoint(part, index, model);
    } else if (kind == ids.SegmentLength) {
        // The length is entered in display units and has to be converted; the angles below are
        // passed on as entered.
        shape.SetSegmentLength(part, index, row->Properties->LengthFromDisplay(row->GetAsFloat()));
    } else if (kind == ids.SegmentAngle) {
        shape.SetSegmentAngle(part, index, row->GetAsFloat());
    } else if (kind == ids.TurnAngle) {
        shape.SetTurnAngle(part, index, row->GetAsFloat());
    } else {
        return false;
    }
    return true;
}

void TShapeMultipartGui::FillProperties(TProperties* properties, int option)
{
    Q_UNUSED(option);
    // The GUI object is its own support here, with editing allowed, context 0 and point tags
    // counted from 0.
    FillMultipartProperties(this, properties, false, 0, 0);
}

void TShapeMultipartGui::ApplyProperty(TProperty* row, int option)
{
    Q_UNUSED(option);
    ApplyMultipartProperty(this, row);
}

TShapeMultipart* TShapeMultipartGui::GetFigure(int context, bool& owned)
{
    Q_UNUSED(context);
    // The figure belongs to its owner and not to the caller, so HeldShape must not delete it. A
    // figure of another class gives null, and then no rows are filled.
    owned = false;
    return dynamic_cast<TShapeMultipart*>(Figure());
}

void TShapeMultipart::FillProperties(TContainerModeHost* container, TProperties* properties, int skip)
{
    if (skip) {
        return;
    }
    if (auto* gui = dynamic_cast<TShapeMultipartGui*>(GetGui())) {
        // The container must be set before filling: the rows ask the support for its view, and
        // without one the commands that need it are left out.
        gui->SetContainer(container);
        gui->FillProperties(properties, 0);
    }
}

void TShapeMultipart::ApplyProperty(TContainerModeHost* container, TProperty* row)
{
    Q_UNUSED(container);
    if (TFigureGui* gui = GetGui()) {
        gui->ApplyProperty(row, 0);
    }
}

void TShapeMultipart::SelectPropertyTargets(TContainerModeHost* container, TProperty* row)
{
    IFigureContainer* view = FigureContainerOf(container);
    // A negative tag marks a row that stands for no adjust points.
    if (!view || !row || row->Tag < 0) {
        return;
    }
    const int id = row->Id1();
    const int adjustPoints = GetAdjustPointCount();
    if (id == ShapePropertyId(spiPoint) || id == ShapePropertyId(spiPointTarget) || id == ShapePropertyId(spiZ)
        || id == ShapePropertyId(spiMeasure)) {
        // The row may be older than the shape's present state, so its tag is checked against the
        // current number of adjust points.
        if (row->Tag < adjustPoints) {
            view->FlashFigurePoints(this, {row->Tag});
        }
    } else if ((id == ShapePropertyId(spiPart) || id == ShapePropertyId(spiPartTarget)) && GetPartCount() > 0) {
        const int part = row->Id2();
        if (part < 0 || part >= GetPartCount()) {
            return;
        }
        const int n = GetPartPointCount(part);
        // The sum is made in 64 bits, so a large tag cannot overflow it. A part of 3 points with
        // tag 6 needs indexes 6 to 11, so at least 12 adjust points; with fewer, nothing blinks.
        if (qint64(row->Tag) + 2 * qint64(n) > adjustPoints) {
            return;
        }
        TIntegerDynArray indexes;
        indexes.reserve(2 * n);
        for (int k = 0; k < 2 * n; ++k) {
            indexes.append(row->Tag + k);
        }
        view->FlashFigurePoints(this, indexes);
    }
}

void RegisterShapesProps()
{
    // The initialiser of the local static runs once, so further calls register nothing again.
    static const bool registered = [] {
        // The row ids are taken at load, in unit order, so that their values do not depend on first use.
        MultipartRowIds();
        RegisterFigureGui(TShapeMultipart::StaticClass(), [](TFigure* figure) -> std::unique_ptr<TFigureGui> {
            return std::make_unique<TShapeMultipartGui>(figure);
        });
        return true;
    }();
    Q_UNUSED(registered);
}

// ---------------------------------------------------------------------------
// Unit

const TShapesUnit& InitializeShapesUnit()
{
    // Both file types are registered on the first call only; later calls return the same stored
    // result.
    static const TShapesUnit unit = [] {
        TShapesUnit result {};
        // Known to the manager's dialogs and lists; no routine reads or writes either type.
        result.ShapeFileType = FileManager().RegisterFileType(QStringLiteral("Шейп-файл"), QStringLiteral("Шейп-файлы"),
            QStringLiteral(".shp"), QStringLiteral("Shape"), QStringLiteral("Выбор шейп-файла"));
        result.ShapeXmlFileType
            = FileManager().RegisterFileType(QStringLiteral("Шейп-файл XML"), QStringLiteral("Шейп-файлы XML"),
                QStringLiteral(".shpxml"), QStringLiteral("Shape"), QStringLiteral("Выбор шейп-файла XML"));
        // The same block the point and multipoint pages take their rows from.
        result.FirstRowId = ShapePropertyId(spiGeometry);
        return result;
    }();
    return unit;
}
