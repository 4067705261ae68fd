#pragma once

// Folder layers, the inner nodes of a page's layer tree, and the two process-wide registries of layers: the
// layer classes through which documents recreate their layers (by class id, or by a legacy class name) and
// files are matched to layer classes, and the user-interface companions that every layer gets when it is made.
// The library registers no layer class, not even the folder: the application registers every class its
// documents hold.
//
// Folder section of a composition document, written inside the section that the caller opened:
//
//   the layer keys (CompositionLayers.h)
//   "LayerCount"        Integer  0
//   "Layer_<i>"         section per child i from 0, in list order:
//       "LayerClassID"      GUID    (the null GUID is not written)
//       "LayerClassName"    string
//       the child's own keys
//
// Reading skips a missing "Layer_<i>" section. The load action byte, which layer classes may set while they
// read, decides what a failing child costs: 3 aborts the whole load, 2 drops the page being read, any other
// value drops only the failing child. Folders nest at most MaxFolderDepth deep, the page's root folder counting
// as the first: a deeper one aborts the whole load.

#include "sx/base/WinUtils.h"
#include "sx/compositions/CompositionLayers.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The load actions of a layer reader.
enum TLayerLoadAction : std::uint8_t { laDropLayer = 0, laDropPage = 2, laAbort = 3 };

class TFolderLayer;

class TFolderLayerClass : public TCompositionLayerClassOf<TFolderLayer, TCompositionLayer>
{
public:
    // Create; a non-empty Caption is set, and with ShowEditor the companion's Edit(0) follows.
    TCompositionLayer* CreateNamed(TCompositionPage* Page, const QString& Caption, bool ShowEditor, int Index,
        TFolderLayer* Parent) const override;
};

class TFolderLayer : public TCompositionLayer
{
    TV_COMPOSITION_LAYER_CLASS_WITH(TFolderLayerClass)
public:
    static QString StaticClassName() { return QStringLiteral("TFolderLayer"); }
    static QUuid StaticClassID();

    // Takes the unique caption "Папка".
    TFolderLayer(TCompositionPage* Page, TFolderLayer* Parent);
    ~TFolderLayer() override;

    int Count() const { return int(m_layers.size()); }
    // The child at Index, in drawing order.
    TCompositionLayer* Layers(int Index) const { return m_layers.at(std::size_t(Index)); }

    // Undoable ("Добавление слоя"): Layer, which is in no folder's list, goes in at Index (clamped) and the
    // folder takes it. The first layer of an empty page becomes its current layer. Reports 64.
    void InsertLayer(int Index, TCompositionLayer* Layer);
    // The same operation: the undo setter of DeleteLayer.
    void AddLayer(int Index, TCompositionLayer* Layer) { InsertLayer(Index, Layer); }
    // Undoable ("Удаление слоя"); nothing outside 0 .. Count - 1. With an undo journal the journal keeps the
    // layer, otherwise it is freed. Reports 64.
    void DeleteLayer(int Index);
    // "Удаление слоёв": every child, the last first.
    void Clear();
    // Some descendant is not a folder.
    bool ContainsLeafLayers() const;
    // Takes each layer out of its folder without freeing it, in one pass over each folder's list. No undo, no
    // notification.
    static void DetachLayers(const std::vector<TCompositionLayer*>& Layers);

    std::uint8_t GetCheckState() const override;
    TModelRect GetExtent() const override;
    TFlatRect GetCompositionExtent() override;
    int GetLayerKind() const override { return 1; }
    bool CanProject() const override { return true; }
    int GetImageIndex(bool Opened) const override { return Opened ? 477 : 476; }
    void SaveToStream(TPropertyStream& Stream) override;
    void LoadFromStream(TPropertyStream& Stream, std::uint8_t& LoadAction) override;

    // The most children a stored folder may declare; a larger "LayerCount", or a negative one, is refused
    // before anything is made: ECompositionLayerError "Недопустимое число слоёв папки (%d)", aborting the load.
    static constexpr int MaxStoredLayerCount = 1 << 22;
    // How deep folders nest in a stored document, the root folder counting as the first: a deeper one is
    // refused before it is read, so that neither its reading nor any walk of the tree can exhaust the stack.
    static constexpr int MaxFolderDepth = 64;
    // The folders from this one up to its tree's root, both counted.
    int FolderDepth() const;

private:
    friend class TCompositionLayer;

    // The list operations every move goes through; they keep the page's indexes.
    void attach(int Index, TCompositionLayer* Layer);
    void detach(TCompositionLayer* Layer);
    int indexOf(const TCompositionLayer* Layer) const;

    std::vector<TCompositionLayer*> m_layers;
};

// ---------------------------------------------------------------------------
// Layer classes

struct TCompositionLayerClassRegistration
{
    const TCompositionLayerClass* LayerClass = nullptr;
    // Descriptions and mask lists alternating, separated by "|"; the masks of a list by ";".
    QString FileFilter;
    // The image index in decimal before the first "%".
    QString ImageText;
    // lcfCreateFromFile: the class opens files.
    int Flags = 0;
};

inline constexpr int lcfCreateFromFile = 2;

// Appends a record for the class (the application's part); a class already registered is not added again.
void RegisterLayerClass(const TCompositionLayerClass& LayerClass, const QString& FileFilter = QString(),
    const QString& ImageText = QString(), int Flags = 0);
void UnregisterLayerClass(const TCompositionLayerClass& LayerClass);
const std::vector<TCompositionLayerClassRegistration>& LayerClassRegistrations();

// By ClassID, or by the upper-cased ClassName (with the legacy names read as their successors) when ClassID is
// null; none when no record matches.
const TCompositionLayerClassRegistration* FindLayerClassRegistration(const QUuid& ClassID, const QString& ClassName);
// ECompositionLayerError "Тип слоя %s не зарегистрирован в системе" when none matches.
const TCompositionLayerClassRegistration& FindLayerClass(const QUuid& ClassID, const QString& ClassName);
// The first class that opens files whose filter holds the file's extension; none when none does.
const TCompositionLayerClass* FindLayerClassForFile(const QString& FileName);
// "Тип слоя %s не зарегистрирован в системе".
[[noreturn]] void RaiseLayerClassNotRegistered(const QString& ClassName);
// "Папки слоёв вложены глубже %d уровней".
[[noreturn]] void RaiseFolderTooDeep();

// ---------------------------------------------------------------------------
// User-interface companions

class TCompositionLayerGui;

class TCompositionLayerGuiClass
{
public:
    virtual ~TCompositionLayerGuiClass() = default;
    virtual QString ClassName() const = 0;
    virtual std::unique_ptr<TCompositionLayerGui> Create(TCompositionLayer* Layer) const = 0;
};

template<class T> class TCompositionLayerGuiClassOf final : public TCompositionLayerGuiClass
{
public:
    QString ClassName() const override { return T::StaticClassName(); }
    std::unique_ptr<TCompositionLayerGui> Create(TCompositionLayer* Layer) const override
    {
        return std::make_unique<T>(Layer);
    }
};

template<class T> const TCompositionLayerGuiClass& LayerGuiClassOf()
{
    static const TCompositionLayerGuiClassOf<T> cls;
    return cls;
}

// The layer editor the application supplies: (Layer, Mode).
using TLayerEditHook = std::function<void(TCompositionLayer* Layer, int Mode)>;
TLayerEditHook& LayerEditHook();

// What a layer offers the user beside its data: a type name, property editing and menu verbs. The base offers
// no verbs.
class TCompositionLayerGui
{
public:
    static QString StaticClassName() { return QStringLiteral("TCompositionLayerGui"); }

    explicit TCompositionLayerGui(TCompositionLayer* Layer)
        : m_layer(Layer)
    {
    }
    virtual ~TCompositionLayerGui() = default;
    TCompositionLayerGui(const TCompositionLayerGui&) = delete;
    TCompositionLayerGui& operator=(const TCompositionLayerGui&) = delete;

    TCompositionLayer* Layer() const { return m_layer; }

    // "слой".
    virtual QString GetTypeName() const;
    // Edit(1).
    virtual void ShowProperties(int A, int B, int C, int D);
    virtual int GetVerbCount() const { return 0; }
    virtual TMenuVerb GetVerb(int Index) const;
    virtual void ExecuteVerb(int Index, void* ParentWindow) { }
    // The application's LayerEditHook, when it set one.
    void Edit(int Mode);

private:
    TCompositionLayer* m_layer;
};

class TFolderLayerGui : public TCompositionLayerGui
{
public:
    static QString StaticClassName() { return QStringLiteral("TFolderLayerGui"); }
    using TCompositionLayerGui::TCompositionLayerGui;
    // "папка слоёв".
    QString GetTypeName() const override;
};

// Appends a pair when both are given.
void RegisterLayerGui(const TCompositionLayerClass* LayerClass, const TCompositionLayerGuiClass* GuiClass);
// The companion class registered for the class or its nearest ancestor; TCompositionLayerGui when none.
const TCompositionLayerGuiClass& GetLayerGuiClass(const TCompositionLayerClass& LayerClass);
