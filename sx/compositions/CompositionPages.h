#pragma once

// A page (sheet) of a layered composition: a root folder with the page's layer tree, the page's assemblies and
// its current layer. The page draws its layers incrementally: in three phases, layer by layer within a tick
// deadline, each layer clipped to its own and its ancestors' clip regions and, when transparent, composed
// through an off-screen image with per-pixel alpha.
//
// Page section of a composition document (inside the section the composition opens):
//
//   "Caption"       string   "Лист"
//   "Layers"        section  the root folder's keys (FolderLayers.h)
//   "Assemblies"    section  only when the page has assemblies:
//       "Count"          Integer  0
//       "Assembly_<i>"   section  per assembly i from 0 (Assemblies.h)
//
// The page keeps two indexes of the layers below its root: captions (compared case-insensitively for ASCII
// letters, as the tree search compares them) and sequence numbers, so that making a caption unique and finding
// a layer by its number cost no walk over the tree.

#include "sx/compositions/CompositionLayers.h"

#include <QImage>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TAssembly;
class TCompositionPaintTransformator;
class TFolderLayer;
class TLayeredComposition;

// What a view that shows a layered composition offers beyond ICompositionView; the layered view implements it.
class ILayeredCompositionView
{
public:
    virtual ~ILayeredCompositionView() = default;
    virtual TCompositionLayer* CurrentLayer() const = 0;
    virtual void SetCurrentLayer(TCompositionLayer* Layer) = 0;
    // The view's current mode edits layers (its handler supports ILayerEditingMode).
    virtual bool ModeEditsLayer() const = 0;
    // The layers-changed event of the view.
    virtual void DoLayersChanged(TCompositionLayer* Layer) = 0;
    // The view's mode handler's and painters' hooks around the drawing of one layer.
    virtual void BeforeLayerDraw(TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator)
        = 0;
    virtual void AfterLayerDraw(TCompositionLayer* Layer, QPainter& Canvas, TCoordinateTransformator& Transformator)
        = 0;
};

// {AA5BC21E-DFD7-4A9C-A7A2-48BBFF1C957A}: the interface of a mode handler that edits the current layer.
inline const QUuid ILayerEditingModeIID {QStringLiteral("{AA5BC21E-DFD7-4A9C-A7A2-48BBFF1C957A}")};

// The state of one Draw run of a page.
class TCompositionPageUpdateData : public TUpdateData
{
public:
    bool BackgroundDone = false;
    bool Started = false;
    std::unique_ptr<TUpdateData> Inner;
};

// The state of one DrawLayers run.
class TCompositionDrawData : public TUpdateData
{
public:
    TCompositionDrawData();
    ~TCompositionDrawData() override;
    // The leaves still to draw; the last is drawn next.
    std::vector<TCompositionLayer*> Layers;
    bool LayerStarted = false;
    // The transparent layer being drawn, off-screen.
    std::unique_ptr<QImage> Bitmap;
    std::unique_ptr<TUpdateData> LayerData;
    std::unique_ptr<TCompositionPaintTransformator> PaintTransformator;
    // The current layer goes off-screen.
    bool OffScreen = false;
};

class TCompositionPage : public TCompositionUpdatableObject
{
public:
    // The most assemblies a stored page may declare.
    static constexpr int MaxStoredAssemblyCount = 1 << 16;

    explicit TCompositionPage(TLayeredComposition* Composition);
    ~TCompositionPage() override;

    // Delivers what is left after DoChanged to the composition, flags and all.
    void DoNotifyChanges() override;
    // The composition's journal; none without composition.
    TCustomUndoJournal* GetUndoJournal() override;
    // 64 or 1 make the page modified (and report 128 when it was not).
    void DoChanged(TCompositionChanges& Flags) override;
    // The page's layers report their own flags.
    void CompositionObjectChanged(TUnknownObject* Sender, TCompositionChanges Flags) override;

    const QUuid& PageID() const { return m_pageID; }
    TLayeredComposition* Composition() const { return m_composition; }
    const QString& Caption() const { return m_caption; }
    // Undoable ("Изменение имени листа"); reports 128.
    void SetCaption(const QString& Text);
    QUuid BackgroundPageID;
    bool Modified = false;
    TCompositionLayer* CurrentLayer() const { return m_currentLayer; }
    TFolderLayer* RootFolder() const { return m_rootFolder.get(); }

    // The page whose PageID is BackgroundPageID; none when none is.
    TCompositionPage* GetBackgroundPage() const;
    int GetIndex() const;

    TAssembly* AddAssembly();
    void DeleteAssembly(int Index);
    TAssembly* Assemblies(int Index) const { return m_assemblies.at(std::size_t(Index)).get(); }
    int AssemblyCount() const { return int(m_assemblies.size()); }
    void MoveAssembly(int CurIndex, int NewIndex);

    // Nothing for a layer of another tree; reports 64.
    void SetCurrentLayer(TCompositionLayer* Layer);
    // Before Layer leaves its folder: a new current layer when it was the current one.
    void LayerRemoved(TCompositionLayer* Layer);

    // The first layer in pre-order below the root that bears the number (numbering those without on the way).
    TCompositionLayer* FindLayerBySeqID(std::int32_t SeqID);
    // The first layer in pre-order other than Except whose caption equals Caption by CompareText.
    TCompositionLayer* FindLayerByCaption(const QString& Caption, const TCompositionLayer* Except) const;
    // Pre-order below the root, a folder before its children.
    void EnumLayers(const std::function<void(TCompositionLayer* Layer)>& Callback) const;
    // Every non-folder below Folder (the root for none), depth-first; children last to first when the
    // composition draws them in reverse.
    void GetLeafLayers(std::vector<TCompositionLayer*>& List, const TFolderLayer* Folder = nullptr) const;
    // A layer of LayerClass (or the class that opens the file) made for the file in Folder (the root for none).
    // ECompositionLayerError "Неподдерживаемый тип файла слоя "%s"" when no class opens it.
    TCompositionLayer* AddLayerFromFile(
        const QString& FileName, const TCompositionLayerClass* LayerClass, TFolderLayer* Folder);
    // The composition's first view is a layered view whose mode edits its current layer, and that is Layer.
    bool IsEditedInView(const TCompositionLayer* Layer) const;

    // Three phases; the background page first, then the layers. UpdateData holds a TCompositionPageUpdateData.
    virtual void Draw(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, std::unique_ptr<TUpdateData>& UpdateData, bool& Finished);
    // The leaves one by one, the last of GetLeafLayers first. DrawData holds a TCompositionDrawData.
    virtual void DrawLayers(QPainter& Canvas, TCoordinateTransformator& Transformator, TDrawPhase DrawPhase,
        std::uint32_t TimeOverTick, std::unique_ptr<TUpdateData>& DrawData, bool& Finished);

    void SaveToStream(TPropertyStream& Stream);
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction);
    // The section "Assemblies" in the current section, written only when there are assemblies; reading appends
    // the assemblies of such a section when there is one.
    void SaveAssemblies(TPropertyStream& Stream);
    void LoadAssemblies(TPropertyStream& Stream);

    // The caption and sequence-number indexes, kept by the layers as they enter and leave the tree.
    void captionAdded(const QString& Caption);
    void captionRemoved(const QString& Caption);
    // How many layers of the tree bear the caption (CompareText).
    int captionCount(const QString& Caption) const;
    // The first free number N of Base + N, from the hint kept for Base.
    int nextCaptionNumber(const QString& Base);
    void layerEntered(TCompositionLayer* Layer);
    void layerLeft(TCompositionLayer* Layer);
    void seqIDGiven(TCompositionLayer* Layer);

private:
    void drawLayerStep(QPainter& Canvas, TCoordinateTransformator& Transformator, std::uint32_t TimeOverTick,
        TCompositionDrawData& Data, TCompositionLayer* Layer, bool& LayerDone);
    void startLayer(std::uint32_t TimeOverTick, TCompositionDrawData& Data, TCompositionLayer* Layer, QPainter& Target);
    void blend(QPainter& Canvas, TCoordinateTransformator& Transformator, TCompositionDrawData& Data,
        TCompositionLayer* Layer);

    QUuid m_pageID;
    TLayeredComposition* m_composition;
    QString m_caption;
    TCompositionLayer* m_currentLayer = nullptr;
    std::unique_ptr<TFolderLayer> m_rootFolder;
    std::vector<std::unique_ptr<TAssembly>> m_assemblies;

    std::unordered_map<QString, int> m_captions;
    // Per caption base: every number below the hint is taken.
    std::unordered_map<QString, int> m_captionHints;
    std::unordered_multimap<std::int32_t, TCompositionLayer*> m_seqIDs;
    int m_unnumbered = 0;
};

// Lays an off-screen layer image, transparent where the layer drew nothing, over Canvas at TopLeft with the
// opacity (255 - Transparency) / 255, applied once. Nothing for transparency 255.
void BlendLayerImage(QPainter& Canvas, const QImage& Image, const QPoint& TopLeft, std::uint8_t Transparency);
