/*
 * Declares the identifiers, constants and abstract interfaces through which scripts reach a
 * network of pipes, and two functions that hand out the library describing them. The part
 * interface holds what nodes and ribs have in common; the node and rib interfaces extend it, and
 * the pipe interface extends the rib's, while the network stands apart, directly on IDispatch. A
 * caller gets nodes and ribs from the network by adding, finding or indexing them, and goes on
 * from a node to its ribs or from a rib to its nodes. Members report through an HRESULT and hand
 * results back through a pointer parameter. The order of the virtual members is the binary layout,
 * so new ones cannot be slipped in between.
 */
#pragma once

// The plug-in's type library "Torrevane": the identifiers of its library,
// enumerations, interfaces and classes, the dual interfaces of the
// pipe-network objects in their virtual-table order, and the library's
// description, from which scripts' dispatch calls are resolved.

#include "platform/com/OleAuto.h"
#include "platform/com/TypeInfo.h"

#include <cstdint>

inline const GUID& LIBID_Torrevane()
{
    // Built on the first call rather than at program start, so a static initialiser in another
    // source may ask for it without depending on the order of initialisation.
    static const GUID id(QStringLiteral("{77761000-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

// A zero-terminated UTF-16 array, so its element count is one more than the text: 10 for the nine
// letters here.
inline constexpr char16_t TorrevaneTypeLibName[] = u"Torrevane";
inline constexpr char16_t TorrevaneTypeLibHelpString[] = u"Brennovik Torrevane Objects 1.0";

// The enumerators count up from 0 as written, which makes cmNewton 3. Scripts may pass the bare
// numbers, so a new method belongs at the end, where it leaves the others as they are. The fixed
// 32-bit type keeps the size that Automation expects of an enumeration.
enum CalculationMethodConstants : std::int32_t { cmAuto, cmTwinStep, cmUpperRelax, cmNewton };
enum PipeMaterialConstants : std::int32_t { pmSteel, pmCastIron, pmConcrete, pmPlastic, pmOldIron };
// Runs from 0 for mtWater to 7 for mtCustom; a medium inserted before mtCustom would renumber it.
enum MediaTypeConstants : std::int32_t {
    mtWater,
    mtOil,
    mtLowPressureGas,
    mtMedPressureGas,
    mtHighPressureGas,
    mtSteam,
    mtAir,
    mtCustom
};
// Technical atmospheres are 0, so a value that was zeroed and never set reads as that unit.
enum PressureUnitConstants : std::int32_t {
    puTechAtmosphere,
    puMegapascal,
    puKilopascal,
    puPascal,
    puMillimeterOfWater,
    puMeterOfWater,
    puMillimeterOfMercury
};
enum ConsumptionUnitConstants : std::int32_t {
    cuMeterPerSecond,
    cuMeterPerMinute,
    cuMeterPerHour,
    cuMeterPerDay,
    cuLitrePerSecond
};
// The three enumerations of lengths number their units differently, so a value must not be carried
// from one to another: 2 is a kilometre here but a metre among the diameters, and 0 is a metre
// here but a millimetre in the other two.
enum LengthUnitConstants : std::int32_t { luMeter, luMillimeter, luKilometer, luCentimeter };
enum DiameterUnitConstants : std::int32_t { duMillimeter, duCentimeter, duMeter };
enum RoughnessUnitConstants : std::int32_t { ruMillimeter, ruMeter };

// Makes an inline function with a static of its own, so each identifier is parsed once, when first
// asked for. The text has to be a string literal, because QStringLiteral works on it at compile
// time.
#define TV_TORREVANE_ID(function, text)                                                                                \
    inline const QUuid& function()                                                                                     \
    {                                                                                                                  \
        static const QUuid id(QStringLiteral(text));                                                                   \
        return id;                                                                                                     \
    }

// For the first five classes the interface's identifier is one below the class's in its first
// group: 77762009 is the part's interface and 7776200A its class. Swapping the two asks COM for
// something that does not exist.
TV_TORREVANE_ID(CLSID_PipeNetPart, "{7776200A-170B-11D7-A13A-0050BF5A903A}")
TV_TORREVANE_ID(CLSID_PipeNetNode, "{7776200C-170B-11D7-A13A-0050BF5A903A}")
TV_TORREVANE_ID(CLSID_PipeNetRib, "{7776200E-170B-11D7-A13A-0050BF5A903A}")
TV_TORREVANE_ID(CLSID_PipeNetPipe, "{77762010-170B-11D7-A13A-0050BF5A903A}")
TV_TORREVANE_ID(CLSID_PipeNet, "{77762012-170B-11D7-A13A-0050BF5A903A}")
TV_TORREVANE_ID(CLSID_GisAdapter, "{05BD3207-0738-439A-AC28-4711CE2AB6AB}")
TV_TORREVANE_ID(CLSID_MapSettings, "{A8F08C33-5DD7-4CCE-B847-B02D78D5AFBC}")
TV_TORREVANE_ID(CLSID_LayerSetting, "{54AB12DD-30F3-4784-9C1F-60EA7377D0B1}")
TV_TORREVANE_ID(CLSID_FeatureSetting, "{C59F8F33-98CB-48CF-A6B9-5045D21BA9CA}")

// Declared by the library for the settings of a map and the host adapter; no class implements them.
TV_TORREVANE_ID(IID_IGisAdapter, "{B95FB524-1D2C-43CB-8F3C-ECC1B0D401C1}")
TV_TORREVANE_ID(IID_IMapSettings, "{15727E07-8659-4612-AFA4-E6ABB6879FDD}")
TV_TORREVANE_ID(IID_ILayerSetting, "{9A1C82C6-9176-4C26-B405-729E4645C32B}")
TV_TORREVANE_ID(IID_IFeatureSetting, "{0E94BEFF-250F-4F8B-A240-DFA23D27D3A2}")

#undef TV_TORREVANE_ID

struct IPipeNet;
// Parts, nodes and ribs name each other in their members, and a pointer needs no more than this
// declaration.
struct IPipeNetNode;
struct IPipeNetRib;

// These members fill the first slots after IDispatch in the tables of nodes, ribs and pipes too,
// so adding one here moves every member of the derived interfaces.
struct IPipeNetPart : IDispatch
{
    // The identifier stands for exactly this list of members; COM treats a published interface as
    // fixed, so another layout calls for another identifier.
    TV_INTERFACE_IID("{77762009-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Name(QString* value) = 0;
    virtual HRESULT put_Name(const QString& value) = 0;
    // By COM's rules an interface handed back through a pointer carries a reference that the
    // caller has to release.
    virtual HRESULT get_Owner(IPipeNet** value) = 0;
    virtual HRESULT get_Handle(std::int32_t* value) = 0;
    virtual HRESULT get_Tag(QString* value) = 0;
    virtual HRESULT put_Tag(const QString& value) = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT get_SourceCount(std::int32_t* value) = 0;
    virtual HRESULT get_Sources(std::int32_t index, std::int32_t* value) = 0;
    virtual HRESULT put_Sources(std::int32_t index, std::int32_t value) = 0;
    virtual HRESULT AddSource(std::int32_t source) = 0;
    // Takes a position in the list, whereas AddSource takes the source's own number.
    virtual HRESULT DeleteSource(std::int32_t index) = 0;
    virtual HRESULT ClearSources() = 0;
};

struct IPipeNetNode : IPipeNetPart
{
    TV_INTERFACE_IID("{7776200B-170B-11D7-A13A-0050BF5A903A}")
    using Base = IPipeNetPart;

    virtual HRESULT get_RibCount(std::int32_t* value) = 0;
    virtual HRESULT get_Ribs(std::int32_t index, IPipeNetRib** value) = 0;
    // No separate count is declared for these; RibCount is the one count a node offers.
    virtual HRESULT get_NearNodes(std::int32_t index, IPipeNetNode** value) = 0;
    virtual HRESULT get_Pnom(double* value) = 0;
    virtual HRESULT put_Pnom(double value) = 0;
    virtual HRESULT get_P(double* value) = 0;
    virtual HRESULT get_Height(double* value) = 0;
    virtual HRESULT put_Height(double value) = 0;
    virtual HRESULT get_Q(double* value) = 0;
    // The node's own consumption, which scripts give the solver.
    virtual HRESULT put_Q(double value) = 0;
    // Has no result parameter, so the outcome can only come back in the HRESULT.
    virtual HRESULT TrySetPnom(double value) = 0;
};

struct IPipeNetRib : IPipeNetPart
{
    TV_INTERFACE_IID("{7776200D-170B-11D7-A13A-0050BF5A903A}")
    using Base = IPipeNetPart;

    virtual HRESULT get_Nodes(std::int32_t index, IPipeNetNode** value) = 0;
    virtual HRESULT get_NodeFrom(IPipeNetNode** value) = 0;
    virtual HRESULT get_NodeTo(IPipeNetNode** value) = 0;
    // Needs an index where the node's member of the same name takes none; QFrom and QTo are read
    // without one.
    virtual HRESULT get_Q(std::int32_t index, double* value) = 0;
    virtual HRESULT get_QFrom(double* value) = 0;
    virtual HRESULT get_QTo(double* value) = 0;
    virtual HRESULT get_dP(double* value) = 0;
    virtual HRESULT get_S(double* value) = 0;
    virtual HRESULT get_Pmax(double* value) = 0;
    virtual HRESULT put_Pmax(double value) = 0;
    virtual HRESULT get_Pnom(double* value) = 0;
    virtual HRESULT put_Pnom(double value) = 0;
    virtual HRESULT get_Qmin(double* value) = 0;
    virtual HRESULT put_Qmin(double value) = 0;
    virtual HRESULT get_Qmax(double* value) = 0;
    virtual HRESULT put_Qmax(double value) = 0;
};

// What scripts set on a rib for the solver. Every rib answers it; values are
// in the units the solver works in (metres), as the rib holds them.
struct IPipeNetPipe : IPipeNetRib
{
    TV_INTERFACE_IID("{7776200F-170B-11D7-A13A-0050BF5A903A}")
    using Base = IPipeNetRib;

    virtual HRESULT get_R(double* value) = 0;
    virtual HRESULT put_R(double value) = 0;
    virtual HRESULT get_D(double* value) = 0;
    virtual HRESULT put_D(double value) = 0;
    virtual HRESULT get_Length(double* value) = 0;
    virtual HRESULT put_Length(double value) = 0;
    virtual HRESULT get_K(double* value) = 0;
    virtual HRESULT put_K(double value) = 0;
    virtual HRESULT get_Material(PipeMaterialConstants* value) = 0;
    virtual HRESULT put_Material(PipeMaterialConstants value) = 0;
    // The ID of the rib's pump in the network's pump catalogue; 0 for a pipe.
    virtual HRESULT get_PumpID(std::int32_t* value) = 0;
    virtual HRESULT put_PumpID(std::int32_t value) = 0;
};

struct IPipeNet : IDispatch
{
    TV_INTERFACE_IID("{77762011-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Setup() = 0;
    virtual HRESULT CalculateMode(IPipeNetNode* baseNode) = 0;
    virtual HRESULT Clear() = 0;
    // Takes no description of the node: the caller names it and sets its values through the
    // interface it gets back.
    virtual HRESULT AddNode(IPipeNetNode** result) = 0;
    virtual HRESULT FindRib(IPipeNetNode* node1, IPipeNetNode* node2, IPipeNetRib** result) = 0;
    virtual HRESULT AddRib(IPipeNetNode* nodeFrom, IPipeNetNode* nodeTo, bool allowMany, IPipeNetRib** result) = 0;
    virtual HRESULT get_RibCount(std::int32_t* value) = 0;
    virtual HRESULT get_Ribs(std::int32_t index, IPipeNetRib** value) = 0;
    virtual HRESULT get_NodeCount(std::int32_t* value) = 0;
    virtual HRESULT get_Nodes(std::int32_t index, IPipeNetNode** value) = 0;
    virtual HRESULT get_Tag(QString* value) = 0;
    virtual HRESULT put_Tag(const QString& value) = 0;
    // Can only be read, while the limit that follows can also be set.
    virtual HRESULT get_IterationCount(std::int32_t* value) = 0;
    virtual HRESULT get_IterationLimit(std::int32_t* value) = 0;
    virtual HRESULT put_IterationLimit(std::int32_t value) = 0;
    virtual HRESULT get_CalculationMethod(CalculationMethodConstants* value) = 0;
    virtual HRESULT put_CalculationMethod(CalculationMethodConstants value) = 0;
    virtual HRESULT get_PPrecision(double* value) = 0;
    virtual HRESULT put_PPrecision(double value) = 0;
    virtual HRESULT get_MinRibLength(double* value) = 0;
    virtual HRESULT put_MinRibLength(double value) = 0;
    virtual HRESULT get_MaxRibLength(double* value) = 0;
    virtual HRESULT put_MaxRibLength(double value) = 0;
    virtual HRESULT get_Eps(double* value) = 0;
    virtual HRESULT put_Eps(double value) = 0;
    virtual HRESULT get_MaxPDifference(double* value) = 0;
    virtual HRESULT put_MaxPDifference(double value) = 0;
    // The unit properties from here on belong to the network as a whole. They are no scale for the
    // values of IPipeNetPipe, which stay in metres.
    virtual HRESULT get_PressureUnit(PressureUnitConstants* value) = 0;
    virtual HRESULT put_PressureUnit(PressureUnitConstants value) = 0;
    virtual HRESULT get_ConsumptionUnit(ConsumptionUnitConstants* value) = 0;
    virtual HRESULT put_ConsumptionUnit(ConsumptionUnitConstants value) = 0;
    virtual HRESULT get_DiameterUnit(DiameterUnitConstants* value) = 0;
    virtual HRESULT put_DiameterUnit(DiameterUnitConstants value) = 0;
    virtual HRESULT get_LengthUnit(LengthUnitConstants* value) = 0;
    virtual HRESULT put_LengthUnit(LengthUnitConstants value) = 0;
    virtual HRESULT get_RoughnessUnit(RoughnessUnitConstants* value) = 0;
    virtual HRESULT put_RoughnessUnit(RoughnessUnitConstants value) = 0;
    // The two deletions stand apart from AddNode and AddRib because the place in the table counts:
    // moved up beside them, they would shift every slot in between.
    virtual HRESULT DeleteNode(IPipeNetNode* node) = 0;
    virtual HRESULT DeleteRib(IPipeNetRib* rib) = 0;
    // Lists the nodes breadth-first from source, as the tree calculation does.
    virtual HRESULT OrderFromSource(IPipeNetNode* source) = 0;
};

// Describes the library afresh.
ComPtr<ITypeLib> BuildTorrevaneTypeLib();
// The library of this module, built on first use: what the class factories
// register and what the objects' dispatch is resolved by.
ComPtr<ITypeLib> TorrevaneTypeLib();
