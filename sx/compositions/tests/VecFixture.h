/*
 * Provides a small working vector layer, its drawing tool and a real view, so that a test can
 * drive the view and read back what it asked for. The layer owns its figures and answers the view
 * straight from them, while string logs, a call counter and public switches such as Linked,
 * CanDraw, FailAfter and DrawNothing let a test watch calls and steer answers. The fixture ties
 * them together: SetUpView must run before Layer, View or Port is used, and TearDownView removes
 * the view and clears the global state that SetUpView set.
 */
#pragma once

// What the vector view tests and benchmarks share: a vector layer as an
// application would make one, holding shape figures of the figure library
// whose edits go into the composition's journal, with a drawing tool that
// draws two-point polylines; and a shown vector view over it.

#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/ContVecModes.h"
#include "sx/compositions/ContVecs.h"
#include "sx/compositions/Refreshers.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapePoints.h"

#include <QPainter>
#include <QStringList>

#include <memory>
#include <vector>

class TTestVectorLayer;

// The owner of the layer's figures: their edits go into the layer's journal.
class TTestFigureOwner final : public IFigureEvents
{
public:
    explicit TTestFigureOwner(TCompositionLayer* layer)
        : m_layer(layer)
    {
    }
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        // The three interfaces are matched by id and answered with the same pointer; for other ids
        // the caller gets null and E_NOINTERFACE.
        const bool known = iid == IUnknown::iid() || iid == IUndoableObject::iid() || iid == IFigureEvents::iid();
        *object = known ? this : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    // The count is a constant because the owner is a plain member of the layer: its life ends with
    // the layer, whatever references were taken.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    TCustomUndoJournal* GetUndoJournal() override { return m_layer->GetUndoJournal(); }
    void FigureChanged(TFigure*, std::uint16_t) override { }
    TCustomFigureSet* GetFigureSet() override { return nullptr; }

private:
    TCompositionLayer* m_layer;
};

// Draws a two-point polyline from the press to the next click; counts its calls.
class TTestVectorTool : public TVectorLayerTool
{
public:
    using TVectorLayerTool::TVectorLayerTool;

    QStringList Log;
    // The second point of the next drawing, model coordinates.
    TModelPoint NextEnd {0, 0};
    // Makes DrawFigure log the call and then return null, which plays a drawing that yields no
    // figure.
    bool DrawNothing = false;
    int Cursor = 0;

    void EndFigureDrawing(TVectorContainer*, TFigure*) override { Log << QStringLiteral("end"); }
    void DoubleClick(TVectorContainer*, TFigure*, const TModelPoint&) override { Log << QStringLiteral("double"); }
    // Must equal the number of captions in GetFigureVerb, which indexes its array without a check.
    int GetFigureVerbCount(TFigure*) override { return 3; }
    TMenuVerb GetFigureVerb(TFigure*, int index) override
    {
        static const char* const captions[3] {"Свойства", "Разбить", "_на части"};
        TMenuVerb verb;
        verb.Caption = QString::fromUtf8(captions[index]);
        return verb;
    }
    void ExecuteFigureVerb(TVectorContainer*, TFigure*, const TModelPoint&, int index) override
    {
        Log << QStringLiteral("verb %1").arg(index);
    }
    int GetGroupCount() override { return 2; }
    // Group pictures start at 10 and item pictures at 20, so a test can tell which call an index
    // came from: group 1 gives 10 + 1 = 11, item 1 gives 21.
    void GetGroup(int group, QString& name, int& itemCount, int& imageIndex) override
    {
        name = group == 0 ? QStringLiteral("Линии") : QStringLiteral("Точки");
        itemCount = group == 0 ? 2 : 1;
        imageIndex = 10 + group;
    }
    void GetItem(int group, int item, QString& name, int& imageIndex) override
    {
        name = QStringLiteral("Вид %1.%2").arg(group).arg(item);
        imageIndex = 20 + item;
    }
    int GetCursor(const TModelPoint&, int, int) override { return Cursor; }
    // Defined after the layer class, because the body needs the layer's full type while the layer
    // itself holds a tool by value.
    TFigure* DrawFigure(TVectorContainer* view, int group, TFigure*, int item) override;
};

class TTestVectorLayer : public TVectorLayer
{
    TV_COMPOSITION_LAYER_CLASS(TTestVectorLayer, TVectorLayer)
public:
    static QString StaticClassName() { return QStringLiteral("TTestVectorLayer"); }
    static QUuid StaticClassID() { return QUuid(QStringLiteral("{0C5B0F6E-3D27-4E4B-8C11-7A2D9B6E4F31}")); }

    TTestVectorLayer(TCompositionPage* Page, TFolderLayer* Parent)
        : TVectorLayer(Page, Parent)
        , Owner(this)
        , Tool(this)
    {
    }

    // Declared before Figures, so it is destroyed after them: the figures were constructed with
    // its address and must not outlive it.
    TTestFigureOwner Owner;
    TTestVectorTool Tool;
    std::vector<std::unique_ptr<TShapeFigure>> Figures;
    double Tolerance = 1;
    bool Linked = false;
    bool CanDraw = true;
    QStringList Log;
    int SelectionCalls = 0;
    // TransformFigures fails after so many figures; negative never.
    int FailAfter = -1;

    // The layer's vector owns the new figure; the returned pointer is a loan that is good as long
    // as the figure stays in Figures.
    TShapePoint* AddPoint(const TModelPoint& p)
    {
        auto* figure = new TShapePoint(&Owner);
        figure->SetPoint(p);
        Figures.emplace_back(figure);
        return figure;
    }
    TShapeMultipart* AddLine(const TModelPointDynArray& points, bool polygon = false)
    {
        // Both branches are cast to the common base, since a conditional expression cannot find
        // one type for two unrelated pointer types by itself.
        TShapeMultipart* figure = polygon ? static_cast<TShapeMultipart*>(new TShapePolygon(&Owner))
                                          : static_cast<TShapeMultipart*>(new TShapePolyline(&Owner));
        figure->SetPartCount(1);
        figure->SetPartPoints(0, points);
        Figures.emplace_back(figure);
        return figure;
    }
    // An unchecked downcast: figures handed to this layer must be TShapeFigure objects, as those
    // from AddPoint, AddLine and the tool are.
    static TShapeFigure* Shape(TFigure* figure) { return static_cast<TShapeFigure*>(figure); }

    // TCompositionLayer
    TModelRect GetExtent() const override
    {
        TModelRect r = EmptyModelRect;
        for (const auto& figure : Figures) {
            r = UnionBounds(r, figure->GetBounds());
        }
        return r;
    }
    void DrawContent(QPainter& Canvas, TCoordinateTransformator& T, std::uint32_t, bool, bool, int&, int&, int&,
        bool& Finished) override
    {
        // Without smoothing the line pixels keep the pure pen colour, red or black, instead of
        // blends with the background.
        Canvas.setRenderHint(QPainter::Antialiasing, false);
        for (const auto& figure : Figures) {
            if (!figure->GetVisible()) {
                continue;
            }
            Canvas.setPen(QPen(figure->GetSelected() ? QColor(Qt::red) : QColor(Qt::black), 1));
            Canvas.setBrush(Qt::NoBrush);
            const int n = figure->ShapePointCount();
            QPolygon device;
            for (int i = 0; i < n; ++i) {
                const TPoint d = T.ModelPointToDevice(figure->ShapePoint(i));
                device << QPoint(d.X, d.Y);
            }
            // A point figure becomes a small square round its device position. It must have at
            // least one point, because device[0] is read directly.
            if (figure->GetBaseShapeType() == 1) {
                Canvas.drawRect(QRect(device[0] - QPoint(2, 2), QSize(5, 5)));
            } else if (figure->GetBaseShapeType() == 5) {
                Canvas.drawPolygon(device);
            } else {
                Canvas.drawPolyline(device);
            }
        }
        // The whole content is drawn in one call, so there is no later pass to ask for.
        Finished = true;
    }

    // TVectorLayer
    double GetTolerance() override { return Tolerance; }
    int GetFigureTypeCode(TFigure* figure) override { return Shape(figure)->GetBaseShapeType(); }
    void CollectFiguresInRect(const TModelRect& rect, TFigurePack& figures) override
    {
        for (const auto& figure : Figures) {
            const TModelRect b = figure->GetBounds();
            // Model y grows upwards, so Top is the larger value. Touching edges count: bounds from
            // 20 to 30 in y meet a rectangle from 10 to 20, since 20 <= 20 and 30 >= 10.
            if (b.Left <= rect.Right && b.Right >= rect.Left && b.Bottom <= rect.Top && b.Top >= rect.Bottom) {
                figures.Add(figure.get(), false);
            }
        }
    }
    void GetAdjustPoints(TFigure* figure, TAdjustPointDynArray& points, TCoordinateTransformator*) override
    {
        points = figure->GetAdjustPoints();
    }
    int GetAdjustPointCount(TFigure* figure) override { return figure->GetAdjustPointCount(); }
    int GetAdjustPointCursor(TFigure* figure, int index, bool) override
    {
        return figure->GetAdjustPointCursor(index, 0);
    }
    void GetAdjustPoint(TFigure* figure, int index, TCoordinateTransformator*, TAdjustPoint& point) override
    {
        point = figure->GetAdjustPoint(index);
    }
    bool IsAdjustPointSnappable(TFigure* figure, int index, TCoordinateTransformator*) override
    {
        return figure->GetAdjustPoint(index).Kind != 5;
    }
    void MoveAdjustPoint(TFigure* figure, int index, const TModelPoint& oldPos, const TModelPoint& newPos, int stage,
        QPainter* canvas, TCoordinateTransformator* t) override
    {
        Log << QStringLiteral("move %1 stage %2").arg(index).arg(stage);
        // Stages 0 and 3 change the figure. Stage 2 leaves it alone and paints a 5 by 5 blue mark
        // at the new position, if there is something to paint on; other stages are just logged.
        if (stage == 0 || stage == 3) {
            figure->MoveAdjustPoint(index, oldPos, newPos, 0);
        } else if (stage == 2 && canvas && t) {
            const TPoint d = t->ModelPointToDevice(newPos);
            canvas->fillRect(QRect(d.X - 2, d.Y - 2, 5, 5), Qt::blue);
        }
    }
    void DeleteAdjustPoints(TFigure* figure, const TIntegerPack& indexes) override
    {
        TIntegerDynArray list;
        for (int i = 0; i < indexes.Count(); ++i) {
            list << indexes.NodeValue(indexes.GetNode(i));
        }
        figure->DeleteAdjustPoints(list);
    }
    void TransformFigures(const TFigurePack& figures, ICoordinateConvertor* convertor) override
    {
        for (int i = 0; i < figures.Count(); ++i) {
            // Figures before the failing one are already transformed when this throws. With
            // FailAfter 1 and three figures, the first is changed, the second raises the exception
            // and the third is not reached.
            if (i == FailAfter) {
                throw Exception(QStringLiteral("Слой отказал"));
            }
            TFigure* figure = figures.GetFigure(i);
            figure->CheckNotProtected();
            figure->Transform(convertor);
        }
    }
    void SetSelection(const TFigurePack* figures, bool& redraw) override
    {
        ++SelectionCalls;
        for (const auto& figure : Figures) {
            // A null pack deselects all figures, since the test short-circuits to false.
            figure->SetSelected(figures && figures->Contains(figure.get()));
        }
        redraw = false;
    }
    void GetSelection(TFigurePack& figures) override
    {
        figures.Clear();
        for (const auto& figure : Figures) {
            if (figure->GetSelected()) {
                figures.Add(figure.get(), false);
            }
        }
    }
    bool CheckFigure(TFigure*) override
    {
        Log << QStringLiteral("check");
        return true;
    }
    void FigureEdited(TFigure*, int index) override { Log << QStringLiteral("edited %1").arg(index); }
    void FiguresEdited(const TFigurePack& figures) override
    {
        Log << QStringLiteral("figures edited %1").arg(figures.Count());
    }
    int GetNodeCount(TFigure* figure) override { return Shape(figure)->ShapePointCount(); }
    void GetNode(TFigure* figure, int index, TModelPoint& point) override { point = Shape(figure)->ShapePoint(index); }
    // There is no segment from the last point back to the first: 3 points give 2 segments, and a
    // single point or none gives 0 rather than a negative count.
    int GetSegmentCount(TFigure* figure) override { return std::max(0, Shape(figure)->ShapePointCount() - 1); }
    void GetSegment(TFigure* figure, int index, TDoubleSegment& segment) override
    {
        segment = {Shape(figure)->ShapePoint(index), Shape(figure)->ShapePoint(index + 1)};
    }
    int GetCircleCount(TFigure*) override { return 0; }
    void GetCircle(TFigure*, int, TDoubleCircle&) override { }
    bool IsLinked() override { return Linked; }
    TShapeFigure* GetShapeFigure(TFigure* figure, bool& owned) override
    {
        // The figure itself is returned, not a copy, so the caller must not delete it.
        owned = false;
        return Shape(figure);
    }
    TFigure* FindFigureAt(const TModelPoint& point, double tolerance, bool) override
    {
        // Searched backwards because DrawContent paints forwards: where figures overlap, the one
        // drawn last lies on top and is found first.
        for (auto it = Figures.rbegin(); it != Figures.rend(); ++it) {
            if ((*it)->GetVisible() && (*it)->Distance(point, 0) <= tolerance) {
                return it->get();
            }
        }
        return nullptr;
    }
    bool CanEdit(int kind) override { return kind == 0 ? Editable : CanDraw; }
    // Takes ownership of the pointer, so the caller must not delete the figure afterwards.
    void AddFigure(TFigure* figure) override { Figures.emplace_back(Shape(figure)); }
    TVectorLayerTool* DrawingTool() override { return &Tool; }
};

// Returns a figure that belongs to nobody yet: it knows the layer's Owner for its events, but
// enters Figures through AddFigure and not here.
inline TFigure* TTestVectorTool::DrawFigure(TVectorContainer* view, int group, TFigure*, int item)
{
    Log << QStringLiteral("draw %1.%2").arg(group).arg(item);
    if (DrawNothing) {
        return nullptr;
    }
    auto* layer = static_cast<TTestVectorLayer*>(Layer());
    // The line starts where the button went down, taken from the view and turned into model
    // coordinates; the end is whatever the test put in NextEnd.
    const TModelPoint start = view->GetLayerTransformator(layer)->DevicePointToModel(
        TPoint {view->MouseDownPos().x(), view->MouseDownPos().y()});
    auto* line = new TShapePolyline(&layer->Owner);
    line->SetPartCount(1);
    line->SetPartPoints(0, {start, NextEnd});
    return line;
}

// The application's view deletes the selected figures; here the test says how.
class TTestVectorView : public TVectorContainer
{
public:
    // While this is empty, DeleteSelectedFigures does nothing.
    std::function<void()> OnDelete;
    void DeleteSelectedFigures() override
    {
        if (OnDelete) {
            OnDelete();
        }
    }
};

// A vector composition in a journal-keeping owner, one vector layer current
// in a shown 200 x 200 view: flat and model (x, 200 - y) at device (x, y).
class TVectorViewFixture
{
public:
    // The order matters: the composition gets its journal owner before the layer is made, and the
    // view gets the composition before one of its layers becomes current.
    void SetUpView()
    {
        TRefresher::Destroy();
        SetVectorLayerClass(&TVectorLayer::StaticClass());
        Composition.SetOwnerEvents(&JournalOwner);
        TFolderLayer* root = Composition.GetActivePage()->RootFolder();
        Layer = static_cast<TTestVectorLayer*>(TTestVectorLayer::StaticClass().Create(root->Page(), root));
        Layer->AssignCaption(QStringLiteral("Сеть"));
        View = std::make_unique<TTestVectorView>();
        // With neither scroll bars nor border, the viewport can fill the whole 200 by 200 widget,
        // which the mapping in Device relies on.
        View->SetScrollBars(CmplxEdt::ssNone);
        View->SetBorderStyle(CmplxEdt::bsNone);
        View->SetColor(clWhite);
        View->resize(200, 200);
        View->viewport()->resize(200, 200);
        View->ResizeContent();
        View->show();
        // Puts model point (0, 200) at the top left corner at scale 1, so model (30, 150) appears
        // at device (30, 50).
        View->SetView(TFlatPoint {0, 200}, vaNone, 1);
        View->SetComposition(&Composition);
        View->SetCurrentLayer(Layer);
        Port = View->viewport();
    }
    void TearDownView()
    {
        // The view lets go of the composition before it is destroyed; the composition is a member
        // and lives on.
        View->SetComposition(nullptr);
        View.reset();
        TRefresher::Destroy();
        SetVectorLayerClass(nullptr);
    }

    TUndoJournal& Journal() { return JournalOwner.Journal; }
    QString NewestUndo() const
    {
        // New blocks stand at the back of the list. An empty journal gives an empty name.
        const auto& blocks = JournalOwner.Journal.UndoBlocks();
        return blocks.empty() ? QString() : blocks.back()->GetName();
    }
    void Select(std::initializer_list<TFigure*> figures)
    {
        // The pack is filled directly, so the view learns of the new selection only through the
        // SelectionChanged call after the loop.
        View->SelectedFigures.Clear();
        for (TFigure* figure : figures) {
            View->SelectedFigures.Add(figure, false);
        }
        View->SelectionChanged();
    }
    // Fractions are cut off, not rounded: model (10.7, 20.5) becomes (10, 179), as 200 - 20.5 is
    // 179.5.
    QPoint Device(const TModelPoint& p) const { return QPoint(int(p.X), int(200 - p.Y)); }

    // The order of these members is the reverse of their destruction: the view goes first, then
    // the composition, and last the journal owner that the composition points to.
    TCompositionJournalOwner JournalOwner;
    TVectorComposition Composition;
    TTestVectorLayer* Layer = nullptr;
    std::unique_ptr<TTestVectorView> View;
    QWidget* Port = nullptr;
};
