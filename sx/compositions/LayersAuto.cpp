/*
 * Presents layers, assembly layer states, assemblies and layered compositions as automation
 * objects, called twins, that programs and scripts can drive. A twin holds a pointer to its native
 * object; the Get...AutomationObject functions reuse the twin attached to that object or create
 * and attach one, and a twin's destructor detaches it. The read and with helpers run a member's
 * body under safeCall and skip it when the native pointer is null. Dispatch tables bind type
 * library names to these members for late-bound calls. Members of the composition work on its
 * active page, and LayerOfInterface leads from an interface back to the native layer.
 */
#include "sx/compositions/LayersAuto.h"

#include "sx/compositions/Assemblies.h"
#include "sx/compositions/CompositionLayers.h"
#include "sx/compositions/CompositionPages.h"
#include "sx/compositions/CompositionsAuto_p.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredCompositions.h"
#include "sx/compositions/LayeredContainers.h"
#include "sx/figures/ClipRegions.h"
#include "sx/figures/GeomAuto.h"
#include "sx/figures/ProjctnsAuto.h"
#include "sx/figures/Surfaces.h"
#include "sx/geometry/Projctns.h"

#include <QPainter>

using CompositionsAutoDetail::putOut;

namespace {

// The null test has to come first because GetComObject takes a reference. detach gives up the
// smart pointer's hold without releasing it, so the caller of the property receives the reference
// and must release it.
IProjection* projectionTwin(TProjection* projection)
{
    return projection ? GetComObject(*projection).detach() : nullptr;
}

// Fetches the native pointer behind the interface as a void*. A null interface leaves object null,
// so assigning null to a Projection property hands null to SetProjection. The cast back is right
// just for a pointer that went in as a TProjection*, since void* carries no type to adjust by.
TProjection* projectionOf(IProjection* projection)
{
    void* object = nullptr;
    if (projection) {
        OleCheck(projection->GetProjectionObject(&object));
    }
    return static_cast<TProjection*>(object);
}

} // namespace

// ---------------------------------------------------------------------------
// Layers

template<class D, class I>
TCCompositionLayerImpl<D, I>::TCCompositionLayerImpl(TCompositionLayer* layer)
    : m_layer(layer)
{
}

// The layer's Twin slot must stop naming this object, because GetLayerAutomationObject hands out
// whatever twin it finds there. The test covers a twin that has no layer.
template<class D, class I> TCCompositionLayerImpl<D, I>::~TCCompositionLayerImpl()
{
    if (m_layer) {
        m_layer->Twin.Detach(this);
    }
}

// Common path of the getters. The dead value is written before the body runs, so the caller finds
// a defined result even when there is no layer or the body throws before its result is assigned. T
// is deduced from out and from dead and both must agree, which is why callers cast their nullptr
// to the exact interface pointer type.
template<class D, class I>
template<class T, class Body>
HRESULT TCCompositionLayerImpl<D, I>::read(T* out, T dead, Body&& body)
{
    // Checked outside safeCall and ahead of the first write, as the dead value could not be stored
    // through a null pointer.
    if (!out) {
        return E_POINTER;
    }
    *out = dead;
    return this->safeCall([&] {
        if (m_layer) {
            *out = body(*m_layer);
        }
    });
}

// Counterpart of read for setters and actions, which have nothing to answer. Without a layer the
// body is skipped and the call ends as one whose body did nothing, not as an error.
template<class D, class I> template<class Body> HRESULT TCCompositionLayerImpl<D, I>::with(Body&& body)
{
    return this->safeCall([&] {
        if (m_layer) {
            body(*m_layer);
        }
    });
}

// Expr sees nothing but the name layer, since the lambda captures nothing. Converting both Dead
// and Expr to Type gives read one common T, whatever type the layer's own member has; toWordBool
// results and plain integers pass through the same way.
#define TV_LAYER(Name, Type, Dead, Expr)                                                                               \
    template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::Name(Type* value)                                 \
    {                                                                                                                  \
        return read(value, Type(Dead), [](TCompositionLayer& layer) { return Type(Expr); });                           \
    }
// Body is a statement that may use layer and value; the capture by reference is sound because with
// runs the lambda before the setter returns.
#define TV_LAYER_PUT(Name, Type, Body)                                                                                 \
    template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::Name(Type value)                                  \
    {                                                                                                                  \
        return with([&](TCompositionLayer& layer) { Body; });                                                          \
    }

// The third argument is the answer of a twin without a layer: -1 for the positions and ids, 0 or
// false for most others, and 1e-33 to 1e33 as a draw range that excludes no practical scale. The
// mask 0x7F drops bit 7 of the check state, so 0x81 reads as 1. Setters compare a WordBool with
// zero, so both 1 and -1 mean true. Opened is the inverse of Closed: putting 0 sets Closed to
// true. CanProject and CanUseProjection give the same answer.
TV_LAYER(get_LayerKind, std::int32_t, 0, layer.GetLayerKind())
TV_LAYER(get_CheckState, std::int32_t, 0, layer.GetCheckState() & 0x7F)
TV_LAYER(get_Opened, WordBool, WordFalse, toWordBool(!layer.Closed))
TV_LAYER_PUT(put_Opened, WordBool, layer.Closed = value == 0)
TV_LAYER(get_Visible, WordBool, WordFalse, toWordBool(layer.Visible()))
TV_LAYER_PUT(put_Visible, WordBool, layer.SetVisible(value != 0))
TV_LAYER(get_Tag, std::int32_t, 0, layer.Tag)
TV_LAYER_PUT(put_Tag, std::int32_t, layer.Tag = value)
TV_LAYER(get_Index, std::int32_t, -1, layer.GetIndex())
TV_LAYER(get_StateFlag, WordBool, WordFalse, toWordBool(layer.StateFlag))
TV_LAYER(get_ScaleCheck, WordBool, WordFalse, toWordBool(layer.ScaleCheck))
TV_LAYER_PUT(put_ScaleCheck, WordBool, layer.ScaleCheck = value != 0)
TV_LAYER(get_MinDrawScale, double, 1e-33, layer.MinDrawScale)
TV_LAYER_PUT(put_MinDrawScale, double, layer.MinDrawScale = value)
TV_LAYER(get_MaxDrawScale, double, 1e33, layer.MaxDrawScale)
TV_LAYER_PUT(put_MaxDrawScale, double, layer.MaxDrawScale = value)
TV_LAYER(get_Transparency, std::int32_t, 0, layer.Transparency)
TV_LAYER_PUT(put_Transparency, std::int32_t, layer.Transparency = std::uint8_t(value))
TV_LAYER(get_EffectiveTransparency, std::int32_t, 0, layer.GetEffectiveTransparency())
TV_LAYER(get_SeqID, std::int32_t, -1, layer.GetSeqID())
TV_LAYER(get_VerbCount, std::int32_t, 0, layer.Gui() ? layer.Gui()->GetVerbCount() : 0)
TV_LAYER(get_Projected, WordBool, WordFalse, toWordBool(layer.Projected))
TV_LAYER_PUT(put_Projected, WordBool, layer.Projected = value != 0)
TV_LAYER(get_CanProject, WordBool, WordFalse, toWordBool(layer.CanProject()))
TV_LAYER(get_CanUseProjection, WordBool, WordFalse, toWordBool(layer.CanProject()))
TV_LAYER(get_IsProjected, WordBool, WordFalse, toWordBool(layer.IsProjected()))
TV_LAYER(get_IndividualProjection, WordBool, WordFalse, toWordBool(layer.IndividualProjection))
TV_LAYER_PUT(put_IndividualProjection, WordBool, layer.IndividualProjection = value != 0)
TV_LAYER(get_Modified, WordBool, WordFalse, toWordBool(layer.GetModified()))
TV_LAYER_PUT(put_Modified, WordBool, layer.SetModified(value != 0))
TV_LAYER(get_FileLocked, WordBool, WordFalse, toWordBool(layer.IsFileLocked()))
TV_LAYER_PUT(put_FileLocked, WordBool, layer.SetFileLocked(value != 0))
TV_LAYER_PUT(put_Caption, const QString&, layer.SetCaption(value))

#undef TV_LAYER
#undef TV_LAYER_PUT

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_Caption(QString* value)
{
    return read(value, QString(), [](TCompositionLayer& layer) { return layer.Caption(); });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_FileName(QString* value)
{
    return read(value, QString(), [](TCompositionLayer& layer) { return layer.GetFileName(); });
}

// The parent's twin arrives as a plain layer interface and is asked for its folder interface,
// which brings a reference of its own. That one is detached for the caller, while the local
// pointer releases the first when the lambda ends.
template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_Parent(IFolderLayer** value)
{
    return read(value, static_cast<IFolderLayer*>(nullptr), [](TCompositionLayer& layer) -> IFolderLayer* {
        ComPtr<ICompositionLayer> parent = GetLayerAutomationObject(layer.Parent());
        return parent.query<IFolderLayer>().detach();
    });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_Extent(IModelRect** value)
{
    return read(value, static_cast<IModelRect*>(nullptr),
        [](TCompositionLayer& layer) { return CreateAutoModelRect(layer.GetExtent()).detach(); });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_ClipRegion(IClipRegion** value)
{
    return read(value, static_cast<IClipRegion*>(nullptr),
        [](TCompositionLayer& layer) { return layer.ClipRegion().GetComObject().detach(); });
}

// A layer without a Gui answers null here, in step with the verb count of 0 it reports.
template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_Verb(std::int32_t index, IMenuVerb** value)
{
    return read(value, static_cast<IMenuVerb*>(nullptr), [&](TCompositionLayer& layer) -> IMenuVerb* {
        return layer.Gui() ? CreateMenuVerbObject(layer.Gui()->GetVerb(index)).detach() : nullptr;
    });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::ExecuteVerb(std::int32_t index)
{
    return with([&](TCompositionLayer& layer) {
        if (!layer.Gui()) {
            return;
        }
        // The window of the composition's first view parents what the verb shows.
        ICompositionView* first = layer.Composition() ? layer.Composition()->FirstView() : nullptr;
        // ICompositionView and QWidget are separate bases of a view, so the step from one to the
        // other needs a dynamic_cast. It gives null when the layer has no composition, the
        // composition has no view, or the view is no widget; the verb then runs with a null
        // parent.
        layer.Gui()->ExecuteVerb(index, dynamic_cast<QWidget*>(first));
    });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::Edit()
{
    return with([](TCompositionLayer& layer) {
        if (layer.Gui()) {
            layer.Gui()->Edit(0);
        }
    });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::ShowProperties()
{
    return with([](TCompositionLayer& layer) {
        if (layer.Gui()) {
            layer.Gui()->ShowProperties(0, 0, 0, 0);
        }
    });
}

// Depends on the view as well as the layer: the test uses the transformator of the given view, so
// one layer can be shown in one view and not in another, while get_Visible reports the layer's own
// state. A view interface without a container behind it answers false.
template<class D, class I>
HRESULT TCCompositionLayerImpl<D, I>::get_IsVisibleIn(ICustomContainer* view, WordBool* value)
{
    return read(value, WordFalse, [&](TCompositionLayer& layer) {
        TCustomContainer* container = ContainerOfInterface(view);
        return toWordBool(container && TCompositionLayer::IsShownAt(&layer, &container->OutputTransformator(), false));
    });
}

// The way back from twin to native layer, used by LayerOfInterface. The pointer goes out as a
// TCompositionLayer* turned into void*, so it must be cast back to exactly that type. No reference
// or ownership goes with it, and a twin without a layer yields null.
template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_LayerObject(void** value)
{
    return putOut(value, static_cast<void*>(m_layer));
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_Projection(IProjection** value)
{
    return read(value, static_cast<IProjection*>(nullptr),
        [](TCompositionLayer& layer) { return projectionTwin(layer.Projection()); });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::put_Projection(IProjection* value)
{
    return with([&](TCompositionLayer& layer) { layer.SetProjection(projectionOf(value)); });
}

// Automation distinguishes assignment of a value from assignment of an object reference (Set in
// Basic). For a projection both mean the same, so both take one path.
template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::putref_Projection(IProjection* value)
{
    return put_Projection(value);
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::get_EffectiveProjection(IProjection** value)
{
    return read(value, static_cast<IProjection*>(nullptr),
        [](TCompositionLayer& layer) { return projectionTwin(layer.GetEffectiveProjection()); });
}

template<class D, class I> HRESULT TCCompositionLayerImpl<D, I>::SaveData()
{
    return with([](TCompositionLayer& layer) { layer.SaveData(); });
}

template<class D, class I>
HRESULT TCCompositionLayerImpl<D, I>::get_InfoText(IModelPoint* point, std::int32_t a, std::int32_t b, QString* value)
{
    return read(value, QString(),
        [&](TCompositionLayer& layer) { return layer.GetInfoText(AutoModelPointToModelPoint(point), a, b); });
}

// Builds the late-binding table of the members that layers and folders share. The table is a
// static local of the template, so there is one for each Derived, built on the first call; iid
// counts just then, and a given Derived has to pass the same one each time.
template<class Derived> static const DispatchTable<Derived>& layerTable(const IID& iid)
{
    using T = Derived;
    // Ids are looked up under ICompositionLayer whatever iid is, because the members are declared
    // there; a folder thus answers them under the same numbers as a plain layer.
    auto id = [](const char* name) { return compositionsDispId(ICompositionLayer::iid(), QString::fromLatin1(name)); };
// The stringized name ties the type library entry to the C++ member: G(Tag) binds the id of "Tag"
// to get_Tag, and P(Tag) binds the same id to put_Tag. A name must therefore be spelled alike in
// both places.
#define G(Name) dispGet(id(#Name), &T::get_##Name)
#define P(Name) dispPut(id(#Name), &T::put_##Name)
#define M(Name) dispMethod(id(#Name), &T::Name)
    static const DispatchTable<T> table(compositionsTypeLib(), iid,
        {G(LayerKind), G(Parent), G(Caption), P(Caption), G(CheckState), G(Opened), P(Opened), G(Visible), P(Visible),
            G(Extent), G(Tag), P(Tag), G(Index), G(StateFlag), G(ScaleCheck), P(ScaleCheck), G(MinDrawScale),
            P(MinDrawScale), G(MaxDrawScale), P(MaxDrawScale), G(Transparency), P(Transparency),
            G(EffectiveTransparency), G(SeqID), G(ClipRegion), G(VerbCount), G(Verb), M(ExecuteVerb), M(Edit),
            M(ShowProperties), G(IsVisibleIn),
            // Scripts never see addresses.
            {id("LayerObject"), InvokeKind::PropertyGet, [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); }},
            G(Projected), P(Projected), G(Projection), P(Projection), G(CanProject), G(CanUseProjection),
            G(IsProjected), G(EffectiveProjection), G(IndividualProjection), P(IndividualProjection), G(Modified),
            P(Modified), M(SaveData), G(InfoText), G(FileName), G(FileLocked), P(FileLocked)});
#undef G
#undef P
#undef M
    return table;
}

// The member definitions above are templates in a source file, so other translation units can link
// to them just because they are instantiated here. These lines must stay below the definitions: an
// explicit instantiation covers the members defined up to that point.
template class TCCompositionLayerImpl<TCCompositionLayer, ICompositionLayer>;
// The folder twin gets its own copy of all layer members, with IFolderLayer as the interface;
// TCFolderLayer adds those that need a real folder.
template class TCCompositionLayerImpl<TCFolderLayer, IFolderLayer>;

TCCompositionLayer::TCCompositionLayer(TCompositionLayer* layer)
    : TCCompositionLayerImpl(layer)
{
}

const DispatchTable<TCCompositionLayer>& TCCompositionLayer::dispatchTable()
{
    return layerTable<TCCompositionLayer>(ICompositionLayer::iid());
}

TCFolderLayer::TCFolderLayer(TCompositionLayer* folder)
    : TCCompositionLayerImpl(folder)
{
}

// A folder answers everything a layer does and three members more. The shared part comes from
// layerTable instantiated for this class, so that its member pointers fit a TCFolderLayer.
const DispatchTable<TCFolderLayer>& TCFolderLayer::dispatchTable()
{
    using T = TCFolderLayer;
    // The three added members are declared by IFolderLayer itself, so their ids are looked up
    // there and not under ICompositionLayer as for the shared ones.
    auto id = [](const char* name) { return compositionsDispId(IFolderLayer::iid(), QString::fromLatin1(name)); };
    static const DispatchTable<T> table(DispatchDetail::interfaceInfo(compositionsTypeLib(), IFolderLayer::iid()),
        layerTable<T>(IFolderLayer::iid()),
        {dispGet(id("ContainsLeafLayers"), &T::get_ContainsLeafLayers), dispGet(id("LayerCount"), &T::get_LayerCount),
            dispGet(id("Layers"), &T::get_Layers)});
    return table;
}

// The twin keeps its folder as a TCompositionLayer*, so each folder member first recovers the
// TFolderLayer. If the layer is of another class, the members answer false, 0 or null instead of
// failing.
HRESULT TCFolderLayer::get_ContainsLeafLayers(WordBool* value)
{
    return read(value, WordFalse, [](TCompositionLayer& layer) {
        auto* folder = dynamic_cast<TFolderLayer*>(&layer);
        return toWordBool(folder && folder->ContainsLeafLayers());
    });
}

HRESULT TCFolderLayer::get_LayerCount(std::int32_t* value)
{
    return read(value, 0, [](TCompositionLayer& layer) {
        auto* folder = dynamic_cast<TFolderLayer*>(&layer);
        return folder ? folder->Count() : 0;
    });
}

HRESULT TCFolderLayer::get_Layers(std::int32_t index, ICompositionLayer** value)
{
    return read(value, static_cast<ICompositionLayer*>(nullptr), [&](TCompositionLayer& layer) -> ICompositionLayer* {
        auto* folder = dynamic_cast<TFolderLayer*>(&layer);
        if (!folder) {
            return nullptr;
        }
        // Valid indexes run from 0 to Count() - 1: with three layers 0, 1 and 2 pass, while -1 and
        // 3 throw. The exception leaves *value at the null that read stored before.
        if (index < 0 || index >= folder->Count()) {
            throw ECompositionLayerError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
        }
        return GetLayerAutomationObject(folder->Layers(index)).detach();
    });
}

// ---------------------------------------------------------------------------
// Assembly layer states

TCAssemblyLayerState::TCAssemblyLayerState(TAssemblyLayerState* state)
    : m_state(state)
{
}

// Takes the twin out of the state's slot, from which GetLayerStateAutomationObject would otherwise
// hand it out again.
TCAssemblyLayerState::~TCAssemblyLayerState()
{
    if (m_state) {
        m_state->Twin.Detach(this);
    }
}

// Same contract as the reader of the layer twins: E_POINTER without a place for the result, the
// dead value without a state, otherwise what the body returns.
template<class T, class Body> HRESULT TCAssemblyLayerState::read(T* out, T dead, Body&& body)
{
    if (!out) {
        return E_POINTER;
    }
    *out = dead;
    return safeCall([&] {
        if (m_state) {
            *out = body(*m_state);
        }
    });
}

// The table has entries for reading and for the two actions but none for assignment, so late-bound
// clients change a state through Capture alone. StateObject is spelled out to answer 0 in place of
// the pointer that get_StateObject gives to direct callers.
const DispatchTable<TCAssemblyLayerState>& TCAssemblyLayerState::dispatchTable()
{
    using T = TCAssemblyLayerState;
    auto id
        = [](const char* name) { return compositionsDispId(IAssemblyLayerState::iid(), QString::fromLatin1(name)); };
#define G(Name) dispGet(id(#Name), &T::get_##Name)
    static const DispatchTable<T> table(compositionsTypeLib(), IAssemblyLayerState::iid(),
        {G(Assembly), G(LayerSeqId), G(Visible), G(Closed), G(Transparency), G(ClipRegion), G(Projected),
            G(IndividualProjection), G(Projection), dispMethod(id("Capture"), &T::Capture),
            dispMethod(id("Apply"), &T::Apply), G(Differs),
            {id("StateObject"), InvokeKind::PropertyGet, [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); }}});
#undef G
    return table;
}

HRESULT TCAssemblyLayerState::get_Assembly(IAssembly** value)
{
    return read(value, static_cast<IAssembly*>(nullptr),
        [](TAssemblyLayerState& state) { return GetAssemblyAutomationObject(state.Assembly()).detach(); });
}

HRESULT TCAssemblyLayerState::get_LayerSeqId(std::int32_t* value)
{
    return read(value, 0, [](TAssemblyLayerState& state) { return state.LayerSeqId; });
}

HRESULT TCAssemblyLayerState::get_Visible(WordBool* value)
{
    return read(value, WordFalse, [](TAssemblyLayerState& state) { return toWordBool(state.Visible); });
}

HRESULT TCAssemblyLayerState::get_Closed(WordBool* value)
{
    return read(value, WordFalse, [](TAssemblyLayerState& state) { return toWordBool(state.Closed); });
}

HRESULT TCAssemblyLayerState::get_Transparency(std::int32_t* value)
{
    return read(value, 0, [](TAssemblyLayerState& state) { return std::int32_t(state.Transparency); });
}

// A state holds its clip region by pointer and may have none, which reads as null; a layer's
// region is used without such a test.
HRESULT TCAssemblyLayerState::get_ClipRegion(IClipRegion** value)
{
    return read(value, static_cast<IClipRegion*>(nullptr), [](TAssemblyLayerState& state) -> IClipRegion* {
        return state.ClipRegion() ? state.ClipRegion()->GetComObject().detach() : nullptr;
    });
}

HRESULT TCAssemblyLayerState::get_Projected(WordBool* value)
{
    return read(value, WordFalse, [](TAssemblyLayerState& state) { return toWordBool(state.Projected); });
}

HRESULT TCAssemblyLayerState::get_IndividualProjection(WordBool* value)
{
    return read(value, WordFalse, [](TAssemblyLayerState& state) { return toWordBool(state.IndividualProjection); });
}

HRESULT TCAssemblyLayerState::get_Projection(IProjection** value)
{
    return read(value, static_cast<IProjection*>(nullptr),
        [](TAssemblyLayerState& state) { return projectionTwin(state.Projection()); });
}

// LayerOfInterface runs in the initializer of the if, so target exists for the whole statement. A
// null interface, a twin whose layer is gone or a missing state turns the call into a no-op, not
// an error. Apply follows the same rule.
HRESULT TCAssemblyLayerState::Capture(ICompositionLayer* layer)
{
    return safeCall([&] {
        if (TCompositionLayer* target = LayerOfInterface(layer); m_state && target) {
            m_state->Capture(target);
        }
    });
}

HRESULT TCAssemblyLayerState::Apply(ICompositionLayer* layer)
{
    return safeCall([&] {
        if (TCompositionLayer* target = LayerOfInterface(layer); m_state && target) {
            m_state->Apply(target);
        }
    });
}

// Without a native layer there is nothing to compare, and the answer is false; a caller that must
// tell "no layer" from "no difference" has to check the layer beforehand.
HRESULT TCAssemblyLayerState::get_Differs(ICompositionLayer* layer, WordBool* value)
{
    return read(value, WordFalse, [&](TAssemblyLayerState& state) {
        TCompositionLayer* target = LayerOfInterface(layer);
        return toWordBool(target && state.Differs(target));
    });
}

HRESULT TCAssemblyLayerState::get_StateObject(void** value)
{
    return putOut(value, static_cast<void*>(m_state));
}

// ---------------------------------------------------------------------------
// Assemblies

TCAssembly::TCAssembly(TAssembly* assembly)
    : m_assembly(assembly)
{
}

// Leaves the assembly's slot empty for the next request, as with the other twins.
TCAssembly::~TCAssembly()
{
    if (m_assembly) {
        m_assembly->Twin.Detach(this);
    }
}

// Reader of the assembly members, with the preset result and null handling of the readers above.
// The actions Capture and Apply have no result and call safeCall directly.
template<class T, class Body> HRESULT TCAssembly::read(T* out, T dead, Body&& body)
{
    if (!out) {
        return E_POINTER;
    }
    *out = dead;
    return safeCall([&] {
        if (m_assembly) {
            *out = body(*m_assembly);
        }
    });
}

const DispatchTable<TCAssembly>& TCAssembly::dispatchTable()
{
    using T = TCAssembly;
    auto id = [](const char* name) { return compositionsDispId(IAssembly::iid(), QString::fromLatin1(name)); };
#define G(Name) dispGet(id(#Name), &T::get_##Name)
#define P(Name) dispPut(id(#Name), &T::put_##Name)
    static const DispatchTable<T> table(compositionsTypeLib(), IAssembly::iid(),
        {G(Caption), P(Caption), G(Description), P(Description), G(ImageIndex), P(ImageIndex), G(LayerStateCount),
            G(LayerStates), G(Parameters), G(Composition), dispMethod(id("Capture"), &T::Capture),
            dispMethod(id("Apply"), &T::Apply), G(IsDifferent),
            {id("AssemblyObject"), InvokeKind::PropertyGet,
                [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); }}});
#undef G
#undef P
    return table;
}

HRESULT TCAssembly::get_Caption(QString* value)
{
    return read(value, QString(), [](TAssembly& assembly) { return assembly.Caption; });
}

// A plain assignment to the assembly's field, made without safeCall. When the assembly is gone the
// value is dropped and the call still reports S_OK, so success does not prove that anything was
// stored. Description and ImageIndex behave alike.
HRESULT TCAssembly::put_Caption(const QString& value)
{
    if (m_assembly) {
        m_assembly->Caption = value;
    }
    return S_OK;
}

HRESULT TCAssembly::get_Description(QString* value)
{
    return read(value, QString(), [](TAssembly& assembly) { return assembly.Description; });
}

HRESULT TCAssembly::put_Description(const QString& value)
{
    if (m_assembly) {
        m_assembly->Description = value;
    }
    return S_OK;
}

HRESULT TCAssembly::get_ImageIndex(std::int32_t* value)
{
    return read(value, 0, [](TAssembly& assembly) { return std::int32_t(assembly.ImageIndex); });
}

HRESULT TCAssembly::put_ImageIndex(std::int32_t value)
{
    if (m_assembly) {
        m_assembly->ImageIndex = value;
    }
    return S_OK;
}

HRESULT TCAssembly::get_LayerStateCount(std::int32_t* value)
{
    return read(value, 0, [](TAssembly& assembly) { return assembly.LayerStateCount(); });
}

HRESULT TCAssembly::get_LayerStates(std::int32_t index, IAssemblyLayerState** value)
{
    return read(value, static_cast<IAssemblyLayerState*>(nullptr), [&](TAssembly& assembly) {
        // The range is tested before LayerStates is called: for two states 0 and 1 are valid. An
        // assembly without states rejects every index.
        if (index < 0 || index >= assembly.LayerStateCount()) {
            throw ECompositionLayerError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
        }
        return GetLayerStateAutomationObject(assembly.LayerStates(index)).detach();
    });
}

HRESULT TCAssembly::get_Parameters(std::int32_t* value)
{
    return read(value, 0, [](TAssembly& assembly) { return std::int32_t(assembly.Parameters); });
}

// The way up goes from assembly to page to composition. A missing page is replaced by a null
// composition, for which the twin function returns an empty pointer, so the caller reads null.
HRESULT TCAssembly::get_Composition(ILayeredComposition** value)
{
    return read(value, static_cast<ILayeredComposition*>(nullptr), [](TAssembly& assembly) {
        return GetLayeredCompositionAutomationObject(assembly.Page() ? assembly.Page()->Composition() : nullptr)
            .detach();
    });
}

// Automation passes 32 bits, of which the assembly receives the low 16: 0x10003 arrives as 3.
// Values from 0 to 65535 go through unchanged.
HRESULT TCAssembly::Capture(std::int32_t parameters)
{
    return safeCall([&] {
        if (m_assembly) {
            m_assembly->Capture(std::uint16_t(parameters));
        }
    });
}

HRESULT TCAssembly::Apply()
{
    return safeCall([&] {
        if (m_assembly) {
            m_assembly->Apply();
        }
    });
}

// An interface without a native composition answers false, the same as a composition that does not
// differ.
HRESULT TCAssembly::get_IsDifferent(IComposition* composition, WordBool* value)
{
    return read(value, WordFalse, [&](TAssembly& assembly) {
        TComposition* target = CompositionOfInterface(composition);
        return toWordBool(target && assembly.IsDifferent(target));
    });
}

HRESULT TCAssembly::get_AssemblyObject(void** value)
{
    return putOut(value, static_cast<void*>(m_assembly));
}

// ---------------------------------------------------------------------------
// The layered composition

template class TCCompositionImpl<TCLayeredComposition, ILayeredComposition>;

TCLayeredComposition::TCLayeredComposition(TComposition* composition)
    : TCCompositionImpl(composition)
{
}

// qobject_cast gives null both for a missing composition and for one of another class, so callers
// need a single test.
TLayeredComposition* TCLayeredComposition::LayeredComposition() const
{
    return qobject_cast<TLayeredComposition*>(m_composition.data());
}

// Extends the table of the general composition members, built for the Impl base that defines them,
// with those of ILayeredComposition. AddLayer, AddLayerFromFile and AddAssembly are registered as
// property reads although they change the page: each such read adds another object, so a client
// must not evaluate one twice for the same result.
const DispatchTable<TCLayeredComposition>& TCLayeredComposition::dispatchTable()
{
    using T = TCLayeredComposition;
    using Impl = TCCompositionImpl<TCLayeredComposition, ILayeredComposition>;
    auto id
        = [](const char* name) { return compositionsDispId(ILayeredComposition::iid(), QString::fromLatin1(name)); };
#define G(Name) dispGet(id(#Name), &T::get_##Name)
#define M(Name) dispMethod(id(#Name), &T::Name)
    static const DispatchTable<T> table(
        DispatchDetail::interfaceInfo(compositionsTypeLib(), ILayeredComposition::iid()),
        compositionBaseTable<Impl>(ILayeredComposition::iid()),
        {M(Draw), G(RootFolder), G(AddLayerFromFile), G(LayerBySeqID), G(AddLayer), G(LayerByCaption), G(Projection),
            G(AddAssembly), M(DeleteAssembly), M(MoveAssembly), G(AssemblyCount), G(Assemblies)});
#undef G
#undef M
    return table;
}

namespace {

// Entry to the page for the members below. Null means that the composition is of another kind or
// has no active page; the callers then answer null or 0, or do nothing, without raising an error.
TCompositionPage* activePage(TComposition& composition)
{
    auto* layered = qobject_cast<TLayeredComposition*>(&composition);
    return layered ? layered->GetActivePage() : nullptr;
}

} // namespace

// Paints the layers on a device the caller names by handle. A composition that is not layered or a
// handle without a device ends the call quietly, with nothing drawn.
HRESULT TCLayeredComposition::Draw(std::int32_t dc, IFlatRect* rect, IFlatPoint* origin, double scale,
    double sizeFactor, WordBool option1, WordBool option2)
{
    return with([&](TComposition& composition) {
        auto* layered = qobject_cast<TLayeredComposition*>(&composition);
        QPaintDevice* device = SurfaceDeviceFromHandle(dc);
        if (!layered || !device) {
            return;
        }
        // The corners come as doubles and the transformator wants whole device units. lround goes
        // to the nearest integer and sends halves away from zero: 10.4 becomes 10, 10.5 becomes 11
        // and -10.5 becomes -11, so negative coordinates round as the positive ones do.
        const TModelRect area = AutoModelRectToModelRect(rect);
        const TRect paintRect {int(std::lround(area.Left)), int(std::lround(area.Top)), int(std::lround(area.Right)),
            int(std::lround(area.Bottom))};
        // Built from the call's own rectangle, origin and scale, so the drawing does not depend on
        // how an open view is scrolled or zoomed.
        TPaintFlatTransformator transformator(
            paintRect, AutoFlatPointToFlatPoint(origin), scale, sizeFactor, luAbstract);
        // The canvas ends before the member returns.
        QPainter canvas(device);
        layered->DrawToCanvas(&canvas, &transformator, {}, nullptr, option1 != 0, option2 != 0, false, 4, 0);
    });
}

HRESULT TCLayeredComposition::get_RootFolder(IFolderLayer** value)
{
    return read(value, static_cast<IFolderLayer*>(nullptr), [](TComposition& composition) -> IFolderLayer* {
        TCompositionPage* page = activePage(composition);
        return page ? GetLayerAutomationObject(page->RootFolder()).query<IFolderLayer>().detach() : nullptr;
    });
}

// Brings the open views up to date after a layer was added. The layer reaches the handlers of
// OnLayersChange through DoLayersChange, which just layered containers have; other containers are
// still repainted, and views that are no containers are skipped. A null composition ends the loop
// before the first pass.
void TCLayeredComposition::notifyViews(TCompositionLayer* layer, bool zoomToFull)
{
    TComposition* composition = m_composition;
    for (int i = 0; composition && i < composition->ViewCount(); ++i) {
        auto* view = dynamic_cast<TCustomContainer*>(composition->View(i));
        if (!view) {
            continue;
        }
        if (auto* layered = dynamic_cast<TLayeredContainer*>(view)) {
            layered->DoLayersChange(0, layer, 0);
        }
        view->viewport()->update();
        if (zoomToFull) {
            view->ZoomToFullExtent(vaNormal);
        }
        // Comes after the optional zoom, so the content is invalidated once the view has its final
        // extent.
        view->InvalidateContent(true, true);
    }
}

HRESULT TCLayeredComposition::get_AddLayerFromFile(const QString& fileName, ICompositionLayer** value)
{
    return read(value, static_cast<ICompositionLayer*>(nullptr), [&](TComposition& composition) -> ICompositionLayer* {
        TCompositionPage* page = activePage(composition);
        if (!page) {
            return nullptr;
        }
        // Has to be read before the layer is added, since the new leaf would make the answer true.
        // For the first file in an empty tree it is false, and the views zoom to the full extent;
        // for a second file it is true, and they keep the extent the user has chosen.
        const bool hadLeaves = page->RootFolder()->ContainsLeafLayers();
        TCompositionLayer* layer = page->AddLayerFromFile(fileName, nullptr, nullptr);
        // The twin is taken before the views are told, so a reference is held while their handlers
        // run. If one of them throws, the smart pointer releases it; detach passes it on after
        // everything has succeeded.
        ComPtr<ICompositionLayer> twin = GetLayerAutomationObject(layer);
        notifyViews(layer, !hadLeaves);
        return twin.detach();
    });
}

HRESULT TCLayeredComposition::get_LayerBySeqID(std::int32_t seqID, ICompositionLayer** value)
{
    return read(value, static_cast<ICompositionLayer*>(nullptr), [&](TComposition& composition) -> ICompositionLayer* {
        TCompositionPage* page = activePage(composition);
        return page ? GetLayerAutomationObject(page->FindLayerBySeqID(seqID)).detach() : nullptr;
    });
}

HRESULT TCLayeredComposition::get_AddLayer(const QString& className, IFolderLayer* parent, std::int32_t index,
    WordBool showEditor, const QString& caption, ICompositionLayer** value)
{
    return read(value, static_cast<ICompositionLayer*>(nullptr), [&](TComposition& composition) -> ICompositionLayer* {
        TCompositionPage* page = activePage(composition);
        if (!page) {
            return nullptr;
        }
        // Clients give the class name without its leading T: "FolderLayer" is looked up as
        // "TFolderLayer". A name that already has the T would be searched with two.
        const TCompositionLayerClass* layerClass = FindLayerClass(QUuid(), QLatin1Char('T') + className).LayerClass;
        // Without a parent the layer goes to the root folder: a layer outside the tree would belong to nobody.
        auto* folder = dynamic_cast<TFolderLayer*>(LayerOfInterface(parent));
        // folder is null not just for a missing parent but also when the parent's layer is no
        // TFolderLayer, and both cases fall back to the root folder.
        TCompositionLayer* layer
            = layerClass->CreateNamed(page, caption, showEditor != 0, index, folder ? folder : page->RootFolder());
        ComPtr<ICompositionLayer> twin = GetLayerAutomationObject(layer);
        // Unlike loading a file, creating a layer by class leaves the extent of the views alone,
        // even when it is the first one.
        notifyViews(layer, false);
        return twin.detach();
    });
}

HRESULT TCLayeredComposition::get_LayerByCaption(const QString& caption, ICompositionLayer** value)
{
    return read(value, static_cast<ICompositionLayer*>(nullptr), [&](TComposition& composition) -> ICompositionLayer* {
        TCompositionPage* page = activePage(composition);
        return page ? GetLayerAutomationObject(page->FindLayerByCaption(caption, nullptr)).detach() : nullptr;
    });
}

// Answers the root folder's own projection, which stands for that of the composition as a whole;
// without an active page it is null.
HRESULT TCLayeredComposition::get_Projection(IProjection** value)
{
    return read(value, static_cast<IProjection*>(nullptr), [](TComposition& composition) -> IProjection* {
        TCompositionPage* page = activePage(composition);
        return page ? projectionTwin(page->RootFolder()->Projection()) : nullptr;
    });
}

HRESULT TCLayeredComposition::get_AddAssembly(IAssembly** value)
{
    return read(value, static_cast<IAssembly*>(nullptr), [](TComposition& composition) -> IAssembly* {
        TCompositionPage* page = activePage(composition);
        return page ? GetAssemblyAutomationObject(page->AddAssembly()).detach() : nullptr;
    });
}

HRESULT TCLayeredComposition::DeleteAssembly(std::int32_t index)
{
    return with([&](TComposition& composition) {
        if (TCompositionPage* page = activePage(composition)) {
            page->DeleteAssembly(index);
        }
    });
}

HRESULT TCLayeredComposition::MoveAssembly(std::int32_t curIndex, std::int32_t newIndex)
{
    return with([&](TComposition& composition) {
        if (TCompositionPage* page = activePage(composition)) {
            page->MoveAssembly(curIndex, newIndex);
        }
    });
}

HRESULT TCLayeredComposition::get_AssemblyCount(std::int32_t* value)
{
    return read(value, 0, [](TComposition& composition) {
        TCompositionPage* page = activePage(composition);
        return page ? page->AssemblyCount() : 0;
    });
}

HRESULT TCLayeredComposition::get_Assemblies(std::int32_t index, IAssembly** value)
{
    return read(value, static_cast<IAssembly*>(nullptr), [&](TComposition& composition) -> IAssembly* {
        TCompositionPage* page = activePage(composition);
        if (!page) {
            return nullptr;
        }
        // A missing page has already been answered with null, so from here on an index outside 0
        // to AssemblyCount() - 1 is an error. On a page without assemblies that holds for index 0
        // too.
        if (index < 0 || index >= page->AssemblyCount()) {
            throw ECompositionLayerError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
        }
        return GetAssemblyAutomationObject(page->Assemblies(index)).detach();
    });
}

// ---------------------------------------------------------------------------
// Getting twins

ComPtr<ICompositionLayer> GetLayerAutomationObject(TCompositionLayer* layer)
{
    // Null in, empty out: callers pass a parent or the result of a search straight on, and "not
    // found" reaches the client as a null interface.
    if (!layer) {
        return {};
    }
    // A layer class with a twin of its own serves it.
    if (IDispatch* own = layer->GetComObject()) {
        // The layer's own object is asked for ICompositionLayer and the Twin slot is not used, so
        // such a layer never gets one of the two general twins from this function.
        return queryInterface<ICompositionLayer>(own);
    }
    // The slot may hold a twin of either class, or none; the two casts find out which. Reusing it
    // keeps one identity for each layer, so a client that asks twice gets the same object.
    if (auto* twin = dynamic_cast<TCCompositionLayer*>(layer->Twin.Twin())) {
        return ComPtr<ICompositionLayer>(twin);
    }
    // The conversion goes through IFolderLayer, the interface this twin implements, to reach its
    // ICompositionLayer part.
    if (auto* twin = dynamic_cast<TCFolderLayer*>(layer->Twin.Twin())) {
        return ComPtr<ICompositionLayer>(static_cast<IFolderLayer*>(twin));
    }
    // First request for this layer. A folder needs the richer twin, or get_Parent could not obtain
    // an IFolderLayer from it.
    if (layer->IsFolder()) {
        ComPtr<TCFolderLayer> twin = createAutoObject<TCFolderLayer>(layer);
        // Without this step the next request would find the slot empty and create a second twin
        // for the same layer. The local smart pointer keeps the new twin alive until the returned
        // one holds its own reference.
        layer->Twin.Attach(twin.get());
        return ComPtr<ICompositionLayer>(static_cast<IFolderLayer*>(twin.get()));
    }
    ComPtr<TCCompositionLayer> twin = createAutoObject<TCCompositionLayer>(layer);
    layer->Twin.Attach(twin.get());
    return ComPtr<ICompositionLayer>(twin.get());
}

ComPtr<IAssemblyLayerState> GetLayerStateAutomationObject(TAssemblyLayerState* state)
{
    if (!state) {
        return {};
    }
    if (auto* twin = dynamic_cast<TCAssemblyLayerState*>(state->Twin.Twin())) {
        return ComPtr<IAssemblyLayerState>(twin);
    }
    // Created on the first request and attached at once, so that later requests take the branch
    // above.
    ComPtr<TCAssemblyLayerState> twin = createAutoObject<TCAssemblyLayerState>(state);
    state->Twin.Attach(twin.get());
    return ComPtr<IAssemblyLayerState>(twin.get());
}

// Same scheme as for states: null gives an empty pointer, an attached twin is reused, and
// otherwise a new one is created and attached.
ComPtr<IAssembly> GetAssemblyAutomationObject(TAssembly* assembly)
{
    if (!assembly) {
        return {};
    }
    if (auto* twin = dynamic_cast<TCAssembly*>(assembly->Twin.Twin())) {
        return ComPtr<IAssembly>(twin);
    }
    ComPtr<TCAssembly> twin = createAutoObject<TCAssembly>(assembly);
    assembly->Twin.Attach(twin.get());
    return ComPtr<IAssembly>(twin.get());
}

// Follows the same scheme, but the twin is found and attached through FindObjectTwin and
// AttachObjectTwin, as no Twin member of the composition is used here.
ComPtr<ILayeredComposition> GetLayeredCompositionAutomationObject(TLayeredComposition* composition)
{
    if (!composition) {
        return {};
    }
    if (auto* twin = dynamic_cast<TCLayeredComposition*>(FindObjectTwin(composition))) {
        return ComPtr<ILayeredComposition>(twin);
    }
    ComPtr<TCLayeredComposition> twin = createAutoObject<TCLayeredComposition>(composition);
    AttachObjectTwin(composition, twin.get());
    return ComPtr<ILayeredComposition>(twin.get());
}

// Inverse of GetLayerAutomationObject. The result is null for a null interface and for a twin
// whose layer is gone; the returned HRESULT is not looked at, because object starts as null and
// callers test the pointer. The pointer is borrowed: it keeps neither the layer nor the twin
// alive.
TCompositionLayer* LayerOfInterface(ICompositionLayer* layer)
{
    void* object = nullptr;
    if (layer) {
        layer->get_LayerObject(&object);
    }
    return static_cast<TCompositionLayer*>(object);
}
