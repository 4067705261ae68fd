/*
 * Declares the objects through which automation clients reach layers, folders, assemblies and the
 * layered composition. Each holds a plain pointer to the object it speaks for; ForgetObject clears
 * that pointer, so a client that still holds a reference never reaches a destroyed object. The
 * members shared by layers and folders sit in one template, which the two final classes fill with
 * their own interface. Clients get the objects from the Get...AutomationObject functions at the
 * end, and LayerOfInterface goes the other way, from an interface back to the layer.
 */
#pragma once

// The automation twins of layers, folders, assemblies, assembly layer states
// and the layered composition. Each is made on its object's first request and
// kept by it; once the object is gone the twin answers every member with
// success and a neutral value (0, false, an empty text, null; -1 for Index
// and SeqID, 1e-33 and 1e33 for the draw-scale range) and changes nothing.
// Setters called direct store the field without undo or change report.
//
// A layer class with a twin of its own answers it from GetComObject; any
// other layer gets the library's layer twin, a folder the folder twin.

#include "sx/compositions/CompositionsAuto.h"
#include "sx/compositions/CompositionsTLB.h"
#include "sx/base/TwinSlots.h"

class TAssembly;
class TAssemblyLayerState;
class TCompositionLayer;
class TFolderLayer;
class TLayeredComposition;

// Holds the members common to plain layers and folders. Derived is the final class itself, handed
// on to TComAutoObject, and Interface is what that class exposes. Because the members are marked
// override, Interface must declare each of them with the same signature: a change to one signature
// has to be made in ICompositionLayer and be visible through IFolderLayer too, or one of the two
// instantiations stops compiling.
template<class Derived, class Interface>
class TCCompositionLayerImpl : public TComAutoObject<Derived, Interface>, public TTwinLink
{
public:
    // Null once the object is gone, so a caller tests the result before using it.
    TCompositionLayer* Layer() const { return m_layer; }
    // Drops the pointer and nothing else: the twin neither deletes the layer nor ends its own
    // life, which depends on the references clients still hold.
    void ForgetObject() override { m_layer = nullptr; }

    HRESULT get_LayerKind(std::int32_t* value) override;
    HRESULT get_Parent(IFolderLayer** value) override;
    HRESULT get_Caption(QString* value) override;
    HRESULT put_Caption(const QString& value) override;
    HRESULT get_CheckState(std::int32_t* value) override;
    HRESULT get_Opened(WordBool* value) override;
    HRESULT put_Opened(WordBool value) override;
    HRESULT get_Visible(WordBool* value) override;
    HRESULT put_Visible(WordBool value) override;
    HRESULT get_Extent(IModelRect** value) override;
    HRESULT get_Tag(std::int32_t* value) override;
    HRESULT put_Tag(std::int32_t value) override;
    HRESULT get_Index(std::int32_t* value) override;
    HRESULT get_StateFlag(WordBool* value) override;
    HRESULT get_ScaleCheck(WordBool* value) override;
    HRESULT put_ScaleCheck(WordBool value) override;
    HRESULT get_MinDrawScale(double* value) override;
    HRESULT put_MinDrawScale(double value) override;
    HRESULT get_MaxDrawScale(double* value) override;
    HRESULT put_MaxDrawScale(double value) override;
    HRESULT get_Transparency(std::int32_t* value) override;
    HRESULT put_Transparency(std::int32_t value) override;
    HRESULT get_EffectiveTransparency(std::int32_t* value) override;
    HRESULT get_SeqID(std::int32_t* value) override;
    HRESULT get_ClipRegion(IClipRegion** value) override;
    HRESULT get_VerbCount(std::int32_t* value) override;
    HRESULT get_Verb(std::int32_t index, IMenuVerb** value) override;
    HRESULT ExecuteVerb(std::int32_t index) override;
    HRESULT Edit() override;
    HRESULT ShowProperties() override;
    HRESULT get_IsVisibleIn(ICustomContainer* view, WordBool* value) override;
    // Hands out the bare layer pointer as void. It carries no type and no reference, so it tells
    // the receiver nothing about when the layer dies.
    HRESULT get_LayerObject(void** value) override;
    HRESULT get_Projected(WordBool* value) override;
    HRESULT put_Projected(WordBool value) override;
    HRESULT get_Projection(IProjection** value) override;
    HRESULT put_Projection(IProjection* value) override;
    HRESULT putref_Projection(IProjection* value) override;
    HRESULT get_CanProject(WordBool* value) override;
    HRESULT get_CanUseProjection(WordBool* value) override;
    HRESULT get_IsProjected(WordBool* value) override;
    HRESULT get_EffectiveProjection(IProjection** value) override;
    HRESULT get_IndividualProjection(WordBool* value) override;
    HRESULT put_IndividualProjection(WordBool value) override;
    HRESULT get_Modified(WordBool* value) override;
    HRESULT put_Modified(WordBool value) override;
    HRESULT SaveData() override;
    HRESULT get_InfoText(IModelPoint* point, std::int32_t a, std::int32_t b, QString* value) override;
    HRESULT get_FileName(QString* value) override;
    HRESULT get_FileLocked(WordBool* value) override;
    HRESULT put_FileLocked(WordBool value) override;

protected:
    // Protected, so that the template is made only as the base of a final twin class.
    explicit TCCompositionLayerImpl(TCompositionLayer* layer);
    ~TCCompositionLayerImpl() override;

    // Common path of the getters: out receives the result, and dead is the neutral value for a
    // twin without a layer. T is deduced from both arguments, so they must agree exactly: with a
    // double out pointer, 1e33 compiles while a plain 0 does not, and a text needs a QString
    // rather than a literal.
    template<class T, class Body> HRESULT read(T* out, T dead, Body&& body);
    // Counterpart of read for members that have no out value to fill, where a twin without a layer
    // has nothing to do but report success.
    template<class Body> HRESULT with(Body&& body);

    // Not owned. ForgetObject sets it to null, so code that uses it tests it first.
    TCompositionLayer* m_layer;
};

// Adds nothing to the shared members but its class name, its dispatch table and the choice of
// ICompositionLayer.
class TCCompositionLayer final : public TCCompositionLayerImpl<TCCompositionLayer, ICompositionLayer>
{
public:
    // The default null makes a twin that starts in the same state as one whose layer is gone, so
    // it needs no separate handling.
    explicit TCCompositionLayer(TCompositionLayer* layer = nullptr);
    static QString autoClassName() { return QStringLiteral("TCCompositionLayer"); }
    static const DispatchTable<TCCompositionLayer>& dispatchTable();
};

// A folder answers the shared layer members as well as the three below, which read its contents.
class TCFolderLayer final : public TCCompositionLayerImpl<TCFolderLayer, IFolderLayer>
{
public:
    // Takes the general layer type, so the compiler does not check that a folder is passed; the
    // caller has to see to that before the members below are used.
    explicit TCFolderLayer(TCompositionLayer* folder = nullptr);
    static QString autoClassName() { return QStringLiteral("TCFolderLayer"); }
    static const DispatchTable<TCFolderLayer>& dispatchTable();

    HRESULT get_ContainsLeafLayers(WordBool* value) override;
    HRESULT get_LayerCount(std::int32_t* value) override;
    HRESULT get_Layers(std::int32_t index, ICompositionLayer** value) override;
};

// Stands apart from the layer template because a state is not a layer. Its properties have getters
// and no setters; a client works on it through Capture and Apply, each of which is given a layer.
class TCAssemblyLayerState final : public TComAutoObject<TCAssemblyLayerState, IAssemblyLayerState>, public TTwinLink
{
public:
    explicit TCAssemblyLayerState(TAssemblyLayerState* state = nullptr);
    ~TCAssemblyLayerState() override;
    static QString autoClassName() { return QStringLiteral("TCAssemblyLayerState"); }
    static const DispatchTable<TCAssemblyLayerState>& dispatchTable();

    TAssemblyLayerState* State() const { return m_state; }
    // As for layers, clears the pointer without touching the state itself.
    void ForgetObject() override { m_state = nullptr; }

    HRESULT get_Assembly(IAssembly** value) override;
    HRESULT get_LayerSeqId(std::int32_t* value) override;
    HRESULT get_Visible(WordBool* value) override;
    HRESULT get_Closed(WordBool* value) override;
    HRESULT get_Transparency(std::int32_t* value) override;
    HRESULT get_ClipRegion(IClipRegion** value) override;
    HRESULT get_Projected(WordBool* value) override;
    HRESULT get_IndividualProjection(WordBool* value) override;
    HRESULT get_Projection(IProjection** value) override;
    HRESULT Capture(ICompositionLayer* layer) override;
    HRESULT Apply(ICompositionLayer* layer) override;
    HRESULT get_Differs(ICompositionLayer* layer, WordBool* value) override;
    HRESULT get_StateObject(void** value) override;

private:
    // Same contract as the layer template's read, over m_state. There is no counterpart without an
    // out value here, so Capture and Apply need their own test for a state that is gone.
    template<class T, class Body> HRESULT read(T* out, T dead, Body&& body);
    // Not owned, null after ForgetObject.
    TAssemblyLayerState* m_state;
};

// Caption, description and image index can be set one by one, while the recorded layer states are
// reached by index and have no setter. The parameters go in with Capture; Apply takes none.
class TCAssembly final : public TComAutoObject<TCAssembly, IAssembly>, public TTwinLink
{
public:
    explicit TCAssembly(TAssembly* assembly = nullptr);
    ~TCAssembly() override;
    static QString autoClassName() { return QStringLiteral("TCAssembly"); }
    static const DispatchTable<TCAssembly>& dispatchTable();

    TAssembly* Assembly() const { return m_assembly; }
    void ForgetObject() override { m_assembly = nullptr; }

    HRESULT get_Caption(QString* value) override;
    HRESULT put_Caption(const QString& value) override;
    HRESULT get_Description(QString* value) override;
    HRESULT put_Description(const QString& value) override;
    HRESULT get_ImageIndex(std::int32_t* value) override;
    HRESULT put_ImageIndex(std::int32_t value) override;
    HRESULT get_LayerStateCount(std::int32_t* value) override;
    HRESULT get_LayerStates(std::int32_t index, IAssemblyLayerState** value) override;
    HRESULT get_Parameters(std::int32_t* value) override;
    HRESULT get_Composition(ILayeredComposition** value) override;
    HRESULT Capture(std::int32_t parameters) override;
    HRESULT Apply() override;
    HRESULT get_IsDifferent(IComposition* composition, WordBool* value) override;
    HRESULT get_AssemblyObject(void** value) override;

private:
    // Same contract as the layer template's read, over m_assembly; the setters, Capture and Apply
    // have no out value and cannot go through it.
    template<class T, class Body> HRESULT read(T* out, T dead, Body&& body);
    // Not owned, null after ForgetObject.
    TAssembly* m_assembly;
};

// The layered composition's twin: the composition's members, then those of
// the active page.
class TCLayeredComposition final : public TCCompositionImpl<TCLayeredComposition, ILayeredComposition>
{
public:
    // Accepts the general composition type, so the layered members get the type they need from
    // LayeredComposition instead of from the constructor's argument.
    explicit TCLayeredComposition(TComposition* composition = nullptr);
    static QString autoClassName() { return QStringLiteral("TCLayeredComposition"); }
    static const DispatchTable<TCLayeredComposition>& dispatchTable();

    TLayeredComposition* LayeredComposition() const;

    HRESULT Draw(std::int32_t dc, IFlatRect* rect, IFlatPoint* origin, double scale, double sizeFactor,
        WordBool option1, WordBool option2) override;
    HRESULT get_RootFolder(IFolderLayer** value) override;
    // Shaped as a property read with arguments, as are the other Add members: the result comes
    // back in the last parameter, and the HRESULT carries success or failure.
    HRESULT get_AddLayerFromFile(const QString& fileName, ICompositionLayer** value) override;
    HRESULT get_LayerBySeqID(std::int32_t seqID, ICompositionLayer** value) override;
    HRESULT get_AddLayer(const QString& className, IFolderLayer* parent, std::int32_t index, WordBool showEditor,
        const QString& caption, ICompositionLayer** value) override;
    HRESULT get_LayerByCaption(const QString& caption, ICompositionLayer** value) override;
    HRESULT get_Projection(IProjection** value) override;
    HRESULT get_AddAssembly(IAssembly** value) override;
    HRESULT DeleteAssembly(std::int32_t index) override;
    HRESULT MoveAssembly(std::int32_t curIndex, std::int32_t newIndex) override;
    HRESULT get_AssemblyCount(std::int32_t* value) override;
    HRESULT get_Assemblies(std::int32_t index, IAssembly** value) override;

private:
    // Tells each view of the composition of a new layer; ZoomToFull when the page had no leaf layer before.
    void notifyViews(TCompositionLayer* layer, bool zoomToFull);
};

// The twins, made on the first request and kept by their objects; null for
// null. EOleError when the hosting program registered no factory.
ComPtr<ICompositionLayer> GetLayerAutomationObject(TCompositionLayer* layer);
// Gives the same twin on each request while the state lives. The ComPtr holds a reference of its
// own, so the twin can outlive the state, which is when the neutral answers apply.
ComPtr<IAssemblyLayerState> GetLayerStateAutomationObject(TAssemblyLayerState* state);
ComPtr<IAssembly> GetAssemblyAutomationObject(TAssembly* assembly);
ComPtr<ILayeredComposition> GetLayeredCompositionAutomationObject(TLayeredComposition* composition);
// The layer behind a layer twin (its LayerObject); null for null or a twin without layer.
TCompositionLayer* LayerOfInterface(ICompositionLayer* layer);
