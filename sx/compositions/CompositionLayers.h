#pragma once

// The layer: a named node of a page's layer tree (CompositionPages.h) with visibility, editability, a print
// flag, a draw-scale range, a transparency, a clip region, an optional own projection, an affine placement, an
// individual grid and an optional binding to a shared document file. Concrete layer classes (the folder,
// FolderLayers.h, and whatever the application registers) implement its protocol: a class reference with its
// constructors, stream input and output, three-phase drawing with a time budget, extents and hooks.
//
// Coordinate chain of a layer, model to flat: the composition's axes step, the layer's projection step when it
// has an effective projection, then the affine step of the layer and of each ancestor up to the root, each
// left out when its affine is the identity (TLayeredComposition::CollectTransformationSteps).
//
// Layer section of a composition document, keys in writing order (a value equal to its default is not
// written; readers take the default of a missing key):
//
//   "Caption"              string   ""      (reads back as "Слой" when absent)
//   "Closed"               Boolean  False
//   "Visible"              Boolean  True
//   "Editable"             Boolean  True
//   "Printable"            Boolean  True
//   "ScaleCheck"           Boolean  False
//   "MinDrawScale"         float    1e-6
//   "MaxDrawScale"         float    1e6
//   "ClipRegion"           section  only for a region with a border (TClipRegion::SaveToStream)
//   "SeqID"                Integer  0       (writing numbers a layer that had none)
//   "Transparency"         Integer  0
//   "Projected"            Boolean  False   (a new layer is projected, so it is written)
//   "IndividualProjection" Boolean  False
//   "ProjectionClassName"  string           only with an own projection, then the section "Projection"
//   "IndividualGrid"       Boolean  False
//   "IndividualGridSizeX"  float    1.0
//   "IndividualGridSizeY"  float    1.0
//   "IndividualGridType"   Integer  2
//   "IndividualGridColor"  Integer  8421504
//   "Affine"               section  only for a placement that is not the identity

#include "sx/base/GeomDefs.h"
#include "sx/compositions/Compositions.h"
#include "sx/base/TwinSlots.h"
#include "sx/figures/ClipRegions.h"
#include "sx/geometry/Affines.h"
#include "sx/geometry/Coords.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class TCompositionLayer;
class TCompositionLayerGui;
class TCompositionPage;
class TFileClient;
class TFolderLayer;
class TLayeredComposition;
class TProjection;
class TPropertyStream;

TV_DECLARE_EXCEPTION(ECompositionLayerError, Exception);

// What a layer class answers without an object, and its constructors. A layer made with a Parent is owned by
// that folder's child list; one made without is the caller's.
class TCompositionLayerClass
{
public:
    virtual ~TCompositionLayerClass() = default;

    virtual QString ClassName() const = 0;
    // ECompositionLayerError (the abstract-method error) for a class that has no id of its own.
    virtual QUuid GetClassID() const = 0;
    // The class it derives from; none for the base layer.
    virtual const TCompositionLayerClass* Parent() const = 0;
    // True for this class and its descendants.
    bool InheritsFrom(const TCompositionLayerClass& Other) const;

    virtual TCompositionLayer* Create(TCompositionPage* Page, TFolderLayer* Parent) const = 0;
    // Create; the other arguments belong to the layer classes that use them.
    virtual TCompositionLayer* CreateNamed(
        TCompositionPage* Page, const QString& Caption, bool ShowEditor, int Index, TFolderLayer* Parent) const;
    virtual TCompositionLayer* CreateForFile(
        TCompositionPage* Page, const QString& FileName, TFolderLayer* Parent) const;
    // CreateForFile.
    virtual TCompositionLayer* CreateFromFile(
        TCompositionPage* Page, TFolderLayer* Parent, const QString& FileName) const;
};

// TCompositionLayer::AfterConstruction, for the class references.
TCompositionLayer* LayerAfterConstruction(TCompositionLayer* Layer);

// The class reference of layer class T deriving from Base: T offers StaticClassName(), StaticClassID() and the
// constructor (Page, Parent).
template<class T, class Base> class TCompositionLayerClassOf : public TCompositionLayerClass
{
public:
    QString ClassName() const override { return T::StaticClassName(); }
    QUuid GetClassID() const override { return T::StaticClassID(); }
    const TCompositionLayerClass* Parent() const override { return &Base::StaticClass(); }
    TCompositionLayer* Create(TCompositionPage* Page, TFolderLayer* Parent) const override
    {
        return LayerAfterConstruction(new T(Page, Parent));
    }
};

// Gives a layer class its class reference, an object of the class named by the arguments.
#define TV_COMPOSITION_LAYER_CLASS_WITH(...)                                                                           \
public:                                                                                                                \
    static const TCompositionLayerClass& StaticClass()                                                                 \
    {                                                                                                                  \
        static const __VA_ARGS__ cls;                                                                                  \
        return cls;                                                                                                    \
    }                                                                                                                  \
    const TCompositionLayerClass& ClassType() const override                                                           \
    {                                                                                                                  \
        return StaticClass();                                                                                          \
    }

// The same with the plain class reference of layer class T deriving from Base.
#define TV_COMPOSITION_LAYER_CLASS(T, Base) TV_COMPOSITION_LAYER_CLASS_WITH(TCompositionLayerClassOf<T, Base>)

// The region of a layer; its default name tells whose it is.
class TLayerClipRegion : public TClipRegion
{
public:
    TLayerClipRegion(TCompositionLayer* Layer, ComPtr<IObjectEvents> Owner);
    // Name, else "Зона отсечения карты" for a page's root folder and "Зона отсечения слоя "%s"" for others.
    QString GetName() const override;

    TCompositionLayer* Layer() const { return m_layer; }

private:
    TCompositionLayer* m_layer;
};

// The placement of a layer; a change of it makes the composition modified.
class TCompositionLayerAffine : public TAffineTransformation
{
public:
    explicit TCompositionLayerAffine(TCompositionLayer* Layer);
    TCompositionLayer* Layer() const { return m_layer; }

protected:
    void Changed() override;

private:
    TCompositionLayer* m_layer;
};

class TLayerTransformationStep : public TTransformationStep
{
public:
    explicit TLayerTransformationStep(TCompositionLayer* Layer)
        : m_layer(Layer)
    {
    }
    TCompositionLayer* Layer() const { return m_layer; }

protected:
    TCompositionLayer* m_layer;
};

// Runs the layer's effective projection as it is at each call; copies without one.
class TLayerProjectionTransformationStep : public TLayerTransformationStep
{
public:
    using TLayerTransformationStep::TLayerTransformationStep;
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override;
    void Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const override;
    bool IsLinear() const override { return false; }
};

// The layer's affine placement.
class TLayerAffineTransformationStep : public TLayerTransformationStep
{
public:
    using TLayerTransformationStep::TLayerTransformationStep;
    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override;
    void Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const override;
};

// A layer class's drawing progress between drawing calls.
class TCompositionLayerUpdateContentData : public TUpdateData
{
public:
    int Cursor1 = 2147483647;
    int Cursor2 = 2147483647;
    int Cursor3 = 2147483647;
};

// The clips that SelectClipRegions replaced, for RestoreClipRegions, innermost last.
struct TSavedLayerClip
{
    TSavedClip Clip;
    TCompositionLayer* Layer;
};
using TSavedLayerClips = std::vector<TSavedLayerClip>;

// The legend callback of EnumLegend: (A, Caption, and four integers); its answer is EnumLegend's.
using TLayerLegendCallback = std::function<bool(void* A, const QString& Caption, int, int, int, int)>;

// The indexes i below Count for which the current section holds a section Prefix + i, in rising order. Stored
// lists may leave indexes out; walking the items instead of the stored count keeps a huge count harmless.
std::vector<int> StoredSectionIndexes(TPropertyStream& Stream, const QString& Prefix, int Count);

// Check states.
enum TLayerCheckState : std::uint8_t { lcsHidden = 0, lcsShown = 1, lcsPartly = 2 };

class TCompositionLayer : public TCompositionOwnedObject
{
public:
    static QString StaticClassName() { return QStringLiteral("TCompositionLayer"); }
    static QUuid StaticClassID();
    static const TCompositionLayerClass& StaticClass();
    virtual const TCompositionLayerClass& ClassType() const;
    QString ClassName() const { return ClassType().ClassName(); }

    // Appends itself to Parent's list when one is given. Layers are made through their class reference, whose
    // constructors let the composition hear of the new layer (OnLayerAdded) once it is whole.
    TCompositionLayer(TCompositionPage* Page, TFolderLayer* Parent);
    ~TCompositionLayer() override;

    // A change of the clip region also reaches ClipRegionChanged.
    void ObjectChanged(TUnknownObject* Sender, std::uint32_t Flags) override;

    TCompositionPage* Page() const { return m_page; }
    TLayeredComposition* Composition() const { return m_composition; }
    TFolderLayer* Parent() const { return m_parent; }
    bool IsFolder() const { return GetLayerKind() == 1; }

    int Tag = 0;
    const QString& Caption() const { return m_caption; }
    bool Closed = false;
    bool StateFlag = false;
    bool Editable = true;
    bool Visible() const { return m_visible; }
    bool Printable = true;
    bool ScaleCheck = false;
    double MinDrawScale = 1e-6;
    double MaxDrawScale = 1e6;
    std::uint8_t Transparency = 0;
    TLayerClipRegion& ClipRegion() const { return *m_clipRegion; }
    bool IgnoreClipRegions = false;
    bool Projected = true;
    bool IndividualProjection = false;
    TProjection* Projection() const { return m_projection.get(); }
    TCompositionLayerAffine& Affine() const { return *m_affine; }
    const TLayerProjectionTransformationStep& ProjectionStep() const { return *m_projectionStep; }
    const TLayerAffineTransformationStep& AffineStep() const { return *m_affineStep; }
    bool IndividualGrid = false;
    double IndividualGridSizeY = 1.0;
    double IndividualGridSizeX = 1.0;
    TColor IndividualGridColor = 0x808080;
    std::uint8_t IndividualGridType = 2;
    // Made on first use through the companion class registered for the layer's class.
    TCompositionLayerGui* Gui() const;
    // The shared file of the layer's data; the layer releases it when it dies.
    TFileClient* FileClient = nullptr;
    // 0 until GetSeqID numbers the layer.
    std::int32_t SeqID() const { return m_seqID; }
    const QUuid& InstanceGUID() const { return m_instanceGUID; }

    // Virtual operations.
    // The automation twin; none for the base (the twins live with the automation layer).
    virtual IDispatch* GetComObject();
    // The library's own twin of the layer (LayersAuto.h), when one is alive.
    TTwinSlot Twin;
    QUuid GetClassID() const { return ClassType().GetClassID(); }
    // lcsShown when Visible, else lcsHidden.
    virtual std::uint8_t GetCheckState() const;
    // The empty model rectangle.
    virtual TModelRect GetExtent() const;
    virtual TFileClient* GetFileClientOfType(int TypeId) const;
    virtual bool HasFileClient() const;
    virtual TFileClient* GetFileClient(int Ignored = 0) const;
    virtual bool GetModified() const;
    // True also makes the composition modified; reports 64.
    virtual void SetModified(bool Value);
    virtual QString GetFileName() const;
    virtual void ClipRegionChanged() { }
    // Three-phase drawing: dpStarting makes new progress data, dpDrawing runs DrawContent on it, dpFinishing
    // frees it. Finished comes back False when work is left for another dpDrawing.
    virtual void Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, bool FlagA, bool FlagB, std::unique_ptr<TUpdateData>& UpdateData, bool& Finished);
    // Draws until the tick count reaches TimeOverTick; the base only finishes.
    virtual void DrawContent(QPainter& Canvas, TCoordinateTransformator& Transformator, std::uint32_t TimeOverTick,
        bool FlagA, bool FlagB, int& Cursor1, int& Cursor2, int& Cursor3, bool& Finished);
    // GetExtent through the layer's chain; the empty flat rectangle for an empty extent.
    virtual TFlatRect GetCompositionExtent();
    // "(данные сохраняются в файле документа)" without a file or for a file kept in memory, else its name.
    virtual QString GetDataLocation() const;

    // Dynamic operations.
    virtual bool IsAuxiliary() const { return false; }
    virtual void ResetModified() { SetModified(false); }
    // 0; the folder answers 1.
    virtual int GetLayerKind() const { return 0; }
    virtual void SaveToStream(TPropertyStream& Stream);
    // LoadAction belongs to the folder reader; the base ignores it.
    virtual void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction);
    // Called for each modified layer before the composition is saved.
    virtual void SaveData() { }
    virtual void ReloadFile();
    virtual QString GetInfoText(const TModelPoint& Point, int A, int B) const;
    virtual QByteArray GetStateData(bool Renderers) const;
    virtual void SetStateData(const QByteArray& Data, bool Renderers);
    // Calls Callback once with (A, "Legend", 1, 0, 1, 0).
    virtual bool EnumLegend(void* A, const TLayerLegendCallback& Callback);
    // True without Parent or when the Parent is shown.
    virtual bool CanEditHere(int A, int B);
    virtual bool CanProject() const { return false; }
    // From the class's registration, -1 when it has none.
    virtual int GetImageIndex(bool Opened) const;

    // Undoable ("Изменение имени слоя"); reports 64.
    void SetCaption(const QString& Text);
    // A caption that another layer of the page bears gets the first free number appended.
    void MakeCaptionUnique();
    void SetUniqueCaption(const QString& Text);
    // Undoable ("Изменение видимости слоя"); reports 67.
    void SetVisible(bool Value);
    // Numbers the layer from the composition's counter when it has no number yet.
    std::int32_t GetSeqID();

    // Visible, not fully transparent, and within the draw-scale range at the transformator's scale.
    static bool IsDrawnAt(const TCompositionLayer* Layer, const TCoordinateTransformator* Transformator);
    // The layer is checked (unless SkipCheckState) and it and every ancestor are drawn.
    static bool IsShownAt(
        const TCompositionLayer* Layer, const TCoordinateTransformator* Transformator, bool SkipCheckState);
    // The transparency seen through the ancestors; 255 for a hidden layer.
    std::uint8_t GetEffectiveTransparency() const;
    bool IsProjected() const;
    bool CanUseProjection() const;
    // The projection that applies to the layer's coordinates; none when it takes no part in projection.
    TProjection* GetEffectiveProjection() const;
    // A copy of Projection becomes the own projection (none clears it).
    void SetProjection(const TProjection* Projection);
    // The position in the Parent's list; -1 without Parent.
    int GetIndex() const;
    // Out of the Parent's list into Folder at Index (clamped); none detaches. No undo, no notification.
    void MoveTo(TFolderLayer* Folder, int Index);
    // Draws the layer whole, clipped to its regions.
    static void DrawCompletely(
        TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator, bool FlagA, bool FlagB);
    // Clips to the regions of the layer and its ancestors; nothing while IgnoreClipRegions.
    static TSavedLayerClips SelectClipRegions(
        TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator);
    static void RestoreClipRegions(QPainter& Canvas, TSavedLayerClips& Saved);
    void SetFileLocked(bool Value);
    bool IsFileLocked() const;

    // The caption without undo or notification (readers and the folder's list use it).
    void AssignCaption(const QString& Text);
    // Whether the layer hangs below its page's root folder.
    bool InTree() const { return m_inTree; }
    // What the class references do once a layer is constructed: OnLayerAdded. A handler's failure frees the
    // layer and passes on.
    static TCompositionLayer* AfterConstruction(TCompositionLayer* Layer);

private:
    friend class TFolderLayer;
    friend class TCompositionPage;

    void setInTree(bool Value);

    TCompositionPage* m_page;
    TLayeredComposition* m_composition;
    TFolderLayer* m_parent;
    QString m_caption;
    bool m_visible = true;
    bool m_inTree = false;
    bool m_modified = false;
    std::int32_t m_seqID = 0;
    QUuid m_instanceGUID;
    std::unique_ptr<TLayerClipRegion> m_clipRegion;
    std::unique_ptr<TProjection> m_projection;
    std::unique_ptr<TLayerProjectionTransformationStep> m_projectionStep;
    std::unique_ptr<TCompositionLayerAffine> m_affine;
    std::unique_ptr<TLayerAffineTransformationStep> m_affineStep;
    mutable std::unique_ptr<TCompositionLayerGui> m_gui;
};

// The base layer's class: its id is abstract.
class TCompositionLayerBaseClass : public TCompositionLayerClass
{
public:
    QString ClassName() const override { return TCompositionLayer::StaticClassName(); }
    QUuid GetClassID() const override;
    const TCompositionLayerClass* Parent() const override { return nullptr; }
    TCompositionLayer* Create(TCompositionPage* Page, TFolderLayer* Parent) const override;
};
