#pragma once

// The layered composition: a composition document whose content is a list of pages of layer trees with their
// assemblies. It keeps the active page, the counter of layer sequence numbers, the layer events of the
// document and the coordinate chain of a layer, and it writes its pages as the document's content. The class
// is single-page; a descendant that answers MultiPage true keeps several pages and stores them differently.
//
// Content keys, after the composition's own (Compositions.h):
//
//   "FCurSeqID"   Integer  0
//   single-page:  "Layers"      section  page 0's root folder (FolderLayers.h)
//                 "Assemblies"  section  only when page 0 has some: "Count", "Assembly_<i>" (Assemblies.h)
//   multi-page:   "Pages"       section  "Count" (Integer, 0) and "Page_<i>" per page (CompositionPages.h)
//
// Reading takes "Assemblies" at the top level in both forms, into page 0. An unregistered layer class in the
// "Layers" of a single-page document ends the reading with "Тип слоя %s не зарегистрирован в системе"; a
// multi-page document skips a page that cannot be read and keeps the others.

#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/Compositions.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TLayeredComposition;

// The chain of a layer without device mapping; the composition's active root folder for no layer.
class TCompositionModelFlatTransformator : public TCoordinateTransformator
{
public:
    explicit TCompositionModelFlatTransformator(TLayeredComposition* Composition);
    void GetSteps(TTransformationStepList& List) const override;

    TLayeredComposition* Composition;
    TCompositionLayer* Layer = nullptr;
};

// A layer's chain followed by the steps and device mapping of a source transformator.
class TCompositionPaintTransformator : public TCustomPaintTransformator
{
public:
    // The paint rectangle, origin, scale, size factor and unit of Source.
    TCompositionPaintTransformator(TLayeredComposition* Composition, TCoordinateTransformator* Source);
    void GetSteps(TTransformationStepList& List) const override;
    TLengthUnit GetModelUnit() const override;
    TLengthUnit GetSourceUnit() const override;
    TLengthUnit GetDistanceUnit() const override;
    TLengthUnit GetSquareUnit() const override;

    TLayeredComposition* Composition;
    TCompositionLayer* Layer = nullptr;
    TCoordinateTransformator* Source;
};

class TLayeredComposition : public TComposition
{
    Q_OBJECT
public:
    using TLayerDrawEvent = std::function<void(QObject* Sender, TCompositionLayer* Layer, QPainter& Canvas,
        TCoordinateTransformator& Transformator, bool& Handled)>;
    using TLayerPersistEvent
        = std::function<void(TLayeredComposition* Composition, TCompositionLayer* Layer, TPropertyStream& Stream)>;
    using TLayerDrawFilterEvent = std::function<void(TCompositionPage* Sender, TCompositionLayer* Layer, bool& Draw)>;
    using TLayerEvent = std::function<void(TLayeredComposition* Composition, TCompositionLayer* Layer)>;
    using TActivePageChangeEvent = std::function<void(QObject* Sender, TCompositionPage* Page)>;
    // The draw filter of one DrawToCanvas call: whether the layer is drawn.
    using TLayerDrawFilter = std::function<bool(TCompositionLayer* Layer, void* Data)>;

    // One page, active.
    explicit TLayeredComposition(QObject* Owner = nullptr);
    ~TLayeredComposition() override;

    std::function<void(QObject* Sender)> OnChange;
    TLayerDrawEvent OnAfterLayerDraw;
    TLayerDrawEvent OnBeforeLayerDraw;
    TLayerDrawFilterEvent OnLayerDrawFilter;
    TLayerPersistEvent OnLayerLoaded;
    TLayerPersistEvent OnLayerSaved;
    TLayerEvent OnLayerAdded;
    TLayerEvent OnLayerRemoved;
    TActivePageChangeEvent OnActivePageChange;

    // The next layer sequence number.
    std::int32_t FCurSeqID = 1;
    // Children of a folder are drawn first to last.
    bool ReverseLayerOrder = false;
    // Set only while DrawToCanvas runs.
    bool DrawOption1 = false;
    bool DrawOption2 = false;
    const TLayerDrawFilter& DrawFilter() const { return m_drawFilter; }
    void* DrawFilterData() const { return m_drawFilterData; }

    // The class keeps several pages.
    virtual bool MultiPage() const { return false; }
    // A new page of the class's page class.
    virtual std::unique_ptr<TCompositionPage> CreatePage();

    // Pages.
    int PageCount() const { return int(m_pages.size()); }
    TCompositionPage* Pages(int Index) const { return m_pages.at(std::size_t(Index)).get(); }
    // Clamped into the pages and stored.
    int GetActivePageIndex();
    TCompositionPage* GetActivePage();
    // Clamped; reports 132 on a change.
    void SetActivePageIndex(int Index);
    void SetActivePage(TCompositionPage* Page);
    // Undoable ("Добавление листа"); the new page becomes active.
    TCompositionPage* InsertPage(int Index);
    // ECompositionError "Добавление страниц в композицию не поддерживается" for a single-page class.
    TCompositionPage* AddPage();
    // The undo setter of DeletePage: Page goes back in at Index.
    void InsertPageObject(int Index, TCompositionPage* Page);
    // ECompositionError "Добавление страниц в композицию не поддерживается" for a single-page class,
    // "Удалить единственную страницу композиции нельзя" for the last page. Undoable ("Удаление листа").
    void DeletePage(int Index);
    TCompositionPage* FindPageByID(const QUuid& ID) const;

    // Layers.
    // The shared model transformator re-targeted at Layer.
    TCoordinateTransformator& GetLayerTransformator(TCompositionLayer* Layer);
    void DoLayerAdded(TCompositionLayer* Layer);
    void DoLayerRemoved(TCompositionLayer* Layer);
    void DoBeforeLayerDraw(
        TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator, bool& Handled);
    void DoAfterLayerDraw(
        TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator, bool& Handled);
    void LayerSaved(TCompositionLayer* Layer, TPropertyStream& Stream);
    void LayerLoaded(TCompositionLayer* Layer, TPropertyStream& Stream);
    void DoActivePageChange(TCompositionPage* Page);
    // The view drawing the composition now (the map view sets it around its drawing step); its hooks run around
    // each layer.
    ILayeredCompositionView* DrawingView = nullptr;
    // The first view when it is a layered view; none otherwise.
    ILayeredCompositionView* FirstLayeredView() const;

    // Draws the whole content with the filter and options set for the call.
    void DrawToCanvas(QPainter* Canvas, TCoordinateTransformator* Transformator, const TLayerDrawFilter& Filter,
        void* FilterData, bool Option1, bool Option2, bool Enhanced, int Factor, int A);

    // TComposition.
    void CollectTransformationSteps(TCompositionLayer* Layer, TTransformationStepList& Steps) override;
    void ModifiedChanged() override;
    void DrawPhase(QPainter& Canvas, TCoordinateTransformator& FlatTransformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, std::unique_ptr<TUpdateData>& UpdateData, bool& UpdateFinished) override;
    void GetFullExtent(TFlatRect& Rect) override;
    // Saves the data of every modified layer and clears Modified everywhere.
    void BeforeSave() override;
    void SaveContent(TPropertyStream& Stream) override;
    void LoadContent(TPropertyStream& Stream) override;

    // The most pages a stored document may declare; a larger "Count", or a negative one, is refused:
    // ECompositionError "Недопустимое число страниц композиции (%d)".
    static constexpr int MaxStoredPageCount = 1 << 16;

private:
    void readPages(TPropertyStream& Stream, std::uint8_t& LoadAction);

    std::vector<std::unique_ptr<TCompositionPage>> m_pages;
    int m_activePageIndex = 0;
    std::unique_ptr<TCompositionModelFlatTransformator> m_modelTransformator;
    TLayerDrawFilter m_drawFilter;
    void* m_drawFilterData = nullptr;
    bool m_destroying = false;

    friend class TCompositionLayer;
};

// "Добавление страниц в композицию не поддерживается".
[[noreturn]] void RaisePagesNotSupported();
