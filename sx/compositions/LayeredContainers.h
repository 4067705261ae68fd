#pragma once

// The map view of a layered composition: input goes into the active page's
// current layer, whose undo journal and visibility the view answers with, and
// the user may move, stretch and rotate a rectangle of the view by dragging
// one of its twelve handles (TrackTransform).
//
// Handles, around the rectangle's device bounds (HandlePoint, GeomDefs.h):
//
//      8                     9
//        0 ------ 1 ------ 2
//        |                 |
//        7                 3            0..7 stretch the edges they touch,
//        |                 |            8..11 rotate about the centre,
//        6 ------ 5 ------ 4            none hit: move (when allowed)
//      11                    10
//
// The result is an affine map of flat points:
//
//     x' = M11 x + M12 y + Dx
//     y' = M21 x + M22 y + Dy
//
// While the drag runs, the view shows a snapshot of its content with the
// dotted outline of the transformed rectangle inverted on it.

#include "sx/compositions/Contains.h"
#include "sx/compositions/LayeredCompositions.h"

#include <QImage>
#include <QList>

#include <cstdint>
#include <functional>
#include <utility>

class TFileClient;

// The layered composition of layered views.
class TGeoComposition : public TLayeredComposition
{
    Q_OBJECT
public:
    explicit TGeoComposition(QObject* owner = nullptr);

    bool OtherPlanetableSystem = false;
    // Two ranges the composition carries for its applications.
    std::pair<double, double> FirstRange {-3000, 20000};
    std::pair<double, double> SecondRange {-12000, 26000};
};

struct TTransformMatrix
{
    double M11 = 1;
    double M12 = 0;
    double Dx = 0;
    double M21 = 0;
    double M22 = 1;
    double Dy = 0;

    TFlatPoint Map(const TFlatPoint& p) const { return {M11 * p.X + M12 * p.Y + Dx, M21 * p.X + M22 * p.Y + Dy}; }
};

// What TrackTransform reports in Kind.
enum TTransformKind : std::uint8_t { tkNoTransform = 0, tkMoveOrStretch = 1, tkRotate = 2 };

class TLayeredContainer : public TCustomContainer, public ILayeredCompositionView
{
    Q_OBJECT
public:
    // Stage 0 comes before the outline of a position is drawn, stage 1 after.
    // Canvas starts as the view's (a fresh snapshot of the content for every
    // position); the preview may draw on it, set it to another painter, which
    // then gets the outline, or to null for no outline.
    using TTransformPreview = std::function<void(int stage, QPainter*& canvas, const TTransformMatrix& matrix)>;
    using TLayersChangeEvent
        = std::function<void(TLayeredContainer* sender, int kind, TCompositionLayer* layer, int param)>;
    using TCurrentLayerEvent
        = std::function<void(TLayeredContainer* sender, TCompositionLayer* oldLayer, TCompositionLayer* newLayer)>;

    static constexpr std::uint32_t OutlineColor = 0x000000;

    explicit TLayeredContainer(QWidget* parent = nullptr);
    ~TLayeredContainer() override;

    TLayersChangeEvent OnLayersChange;
    TCurrentLayerEvent OnCurrentLayerChanging;
    TCurrentLayerEvent OnCurrentLayerChange;

    // Answered by GetContentBitmap in place of the view's own content when set.
    QImage* ContentBitmapOverride = nullptr;

    // The layered composition shown; none for another kind.
    TLayeredComposition* LayeredComposition() const;
    // The active page's current layer; none without a layered composition.
    TCompositionLayer* GetCurrentLayer() const override;
    // Nothing unless the composition is layered with an active page and the
    // layer differs; the page ignores a layer outside its tree.
    void SetCurrentLayer(TCompositionLayer* layer) override;
    // There is a current layer and it is shown at the view's scale.
    bool IsCurrentLayerShown();
    // Fires OnLayersChange.
    void DoLayersChange(int kind, TCompositionLayer* layer, int param);
    // The view's layer transformator for the layer; null for a null view.
    static TContainerLayerTransformator* GetLayerTransformator(TLayeredContainer* view, TCompositionLayer* layer);
    using TCustomContainer::GetLayerTransformator;
    // The edit overlay of a figure (EditMarks.h) at the view's level.
    void DrawEditHandles(QPainter* canvas, bool frameMode, const TFlatRect* rect, const TAdjustPointDynArray* points,
        const QList<bool>* selection);

    // Moves, stretches or rotates Rect with the mouse while the left button,
    // pressed at (X, Y) on the view, stays down; Ctrl (or its absence with
    // Invert) keeps a stretch proportional. True with the map in Matrix and
    // Kind 1 (move or stretch) or 2 (rotate) when the rectangle changed; false
    // and Kind 0 otherwise. EAbort after Escape, the content invalidated.
    bool TrackTransform(int x, int y, const TFlatRect& rect, bool invert, bool moveAnywhere, TTransformMatrix& matrix,
        const TTransformPreview& preview, std::uint8_t& kind);
    // Whether the left button went down on the view and is not yet up.
    bool LeftButtonDown() const { return m_leftButtonDown; }

    // New virtual operations; applications give them work.
    virtual void BeginEditOperation(const QString& /*caption*/, int /*param*/) { }
    virtual void EndEditOperation(int /*param*/) { }

    // Hooks.
    QImage& GetContentBitmap() override;
    bool CanInput() override { return IsCurrentLayerShown(); }
    TCustomUndoJournal* GetUndoJournal() override;
    virtual void RedrawLayers() { InvalidateContent(true, true); }
    virtual void DoCurrentLayerChange(TCompositionLayer* oldLayer, TCompositionLayer* newLayer);
    virtual void DoCurrentLayerChanging(TCompositionLayer* oldLayer, TCompositionLayer* newLayer);
    void UpdateContent(QPainter& canvas, TCoordinateTransformator& flatTransformator, TDrawPhase phase,
        std::uint32_t timeOverTick, bool& finished) override;
    void DoBeforePaint() override;

    // ILayeredCompositionView.
    TCompositionLayer* CurrentLayer() const override { return GetCurrentLayer(); }
    // No mode of this view edits a layer by itself.
    bool ModeEditsLayer() const override { return false; }
    void DoLayersChanged(TCompositionLayer* layer) override { DoLayersChange(0, layer, 0); }
    void BeforeLayerDraw(TCompositionLayer*, QPainter&, TCoordinateTransformator&) override { }
    void AfterLayerDraw(TCompositionLayer*, QPainter&, TCoordinateTransformator&) override { }

protected:
    bool viewportEvent(QEvent* event) override;
    // For the drag loops of descendants, which take the button's release off the queue.
    void ClearLeftButtonDown() { m_leftButtonDown = false; }

private:
    class TTransformTrack;

    bool m_leftButtonDown = false;
    // The picture shown while a transformation is tracked; null otherwise.
    QImage m_trackFrame;
    bool m_tracking = false;
};

// Every layer of every layered composition alive, page by page in tree order,
// whose file of the client's type is the client; empty for none.
QList<TCompositionLayer*> GetFileClientLayers(const TFileClient* client);
