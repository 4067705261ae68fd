/*
 * Describes the plug-in's automation types in a COM type library: enumerations first, then the
 * pipe network interfaces, the settings interfaces and finally the coclasses. Each stage fills the
 * same TypeLibBuilder, and types refer to one another by name string, so a name must be spelled
 * alike wherever it appears; the compiler cannot catch a mismatch. BuildTorrevaneTypeLib runs the
 * stages and returns a new library on every call, while TorrevaneTypeLib builds one on first use
 * and hands that same one out afterwards. Names, ids and GUIDs form the contract with automation
 * clients, so changing one affects callers built against it.
 */
#include "plugin/Torrevane_TLB.h"

#include "plugin/PNTexts.h"

namespace {

// Makes the GUID of an enumeration by putting the number in as the last digit of the first group:
// 3 gives 77762003-170B-11D7-A13A-0050BF5A903A. Only a single digit fits. With 10 the group would
// have nine digits, the text would no longer parse and QUuid would come out null.
QUuid enumId(int number)
{
    return QUuid(QStringLiteral("{7776200%1-170B-11D7-A13A-0050BF5A903A}").arg(number));
}

// Each call passes the member names without values, so their order is all the builder learns about
// numbering. Reordering names or inserting one in the middle shifts those behind it. The numbers
// given to enumId run from 1 to 8 without repeats, which keeps the GUIDs distinct.
void addEnumerations(TypeLibBuilder& lib)
{
    lib.addEnumeration(persistentText(u"CalculationMethodConstants"), enumId(1), persistentText(u"Методы рассчета"),
        {persistentText(u"cmAuto"), persistentText(u"cmTwinStep"), persistentText(u"cmUpperRelax"),
            persistentText(u"cmNewton")});
    // IPipeNetPipe refers to this enumeration by its name for the Material property, so renaming
    // it here means renaming it there too.
    lib.addEnumeration(persistentText(u"PipeMaterialConstants"), enumId(2), persistentText(u"Материалы труб"),
        {persistentText(u"pmSteel"), persistentText(u"pmCastIron"), persistentText(u"pmConcrete"),
            persistentText(u"pmPlastic"), persistentText(u"pmOldIron")});
    lib.addEnumeration(persistentText(u"MediaTypeConstants"), enumId(3), persistentText(u"Типы среды"),
        {persistentText(u"mtWater"), persistentText(u"mtOil"), persistentText(u"mtLowPressureGas"),
            persistentText(u"mtMedPressureGas"), persistentText(u"mtHighPressureGas"), persistentText(u"mtSteam"),
            persistentText(u"mtAir"), persistentText(u"mtCustom")});
    // This and the other unit enumerations, except for their order, have nothing in common: each
    // belongs to one unit property of IPipeNet, such as PressureUnit, which looks it up by name.
    lib.addEnumeration(persistentText(u"PressureUnitConstants"), enumId(4),
        persistentText(u"Единицы измерения давления"),
        {persistentText(u"puTechAtmosphere"), persistentText(u"puMegapascal"), persistentText(u"puKilopascal"),
            persistentText(u"puPascal"), persistentText(u"puMillimeterOfWater"), persistentText(u"puMeterOfWater"),
            persistentText(u"puMillimeterOfMercury")});
    lib.addEnumeration(persistentText(u"ConsumptionUnitConstants"), enumId(5),
        persistentText(u"Единицы измерения расхода"),
        {persistentText(u"cuMeterPerSecond"), persistentText(u"cuMeterPerMinute"), persistentText(u"cuMeterPerHour"),
            persistentText(u"cuMeterPerDay"), persistentText(u"cuLitrePerSecond")});
    // The unit lists do not share an order. The second name is luMillimeter here, duCentimeter for
    // diameters and ruMeter for roughness, so a position taken from one enumeration must not be
    // used with another.
    lib.addEnumeration(persistentText(u"LengthUnitConstants"), enumId(6),
        persistentText(u"Единицы измерения длины труб"),
        {persistentText(u"luMeter"), persistentText(u"luMillimeter"), persistentText(u"luKilometer"),
            persistentText(u"luCentimeter")});
    lib.addEnumeration(persistentText(u"DiameterUnitConstants"), enumId(7),
        persistentText(u"Единицы измерения диаметра"),
        {persistentText(u"duMillimeter"), persistentText(u"duCentimeter"), persistentText(u"duMeter")});
    lib.addEnumeration(persistentText(u"RoughnessUnitConstants"), enumId(8),
        persistentText(u"Единицы измерения шероховатости"),
        {persistentText(u"ruMillimeter"), persistentText(u"ruMeter")});
}

// The parameter list of a member that takes one integer called Index. Indexed properties such as
// Ribs use it, and so does the plain method DeleteSource. A fresh vector is returned each time, so
// a caller may change its copy without touching the others.
std::vector<ParamDesc> indexParam()
{
    return {{persistentText(u"Index"), varInteger}};
}

// Ids follow the depth of inheritance: IPipeNetPart uses the 100s, its children IPipeNetNode and
// IPipeNetRib the 200s, and IPipeNetPipe, derived from the rib, the 300s. A new member must take
// an id unused in its own interface and in its bases, or it would clash with an inherited one.
void addPipeNetInterfaces(TypeLibBuilder& lib)
{
    // These descriptions are made by name before the interfaces are added because the references
    // run in a circle: Owner of IPipeNetPart yields IPipeNet, which is added last and itself
    // yields nodes and ribs.
    const TypeDesc net = TypeDesc::interfaceType(persistentText(u"IPipeNet"));
    const TypeDesc node = TypeDesc::interfaceType(persistentText(u"IPipeNetNode"));
    const TypeDesc rib = TypeDesc::interfaceType(persistentText(u"IPipeNetRib"));

    // The root of the part hierarchy. What is declared here, such as Name, Tag and the source
    // list, reaches nodes, ribs and pipes by inheritance, so it is not repeated in their chains.
    lib.addInterface(
           persistentText(u"IPipeNetPart"), IPipeNetPart::iid(), persistentText(u"Элемент трубопроводной сети"))
        .property(101, persistentText(u"Name"), varOleStr)
        .propertyGet(102, persistentText(u"Owner"), net)
        .propertyGet(103, persistentText(u"Handle"), varInteger)
        .property(104, persistentText(u"Tag"), varOleStr)
        .method(105, persistentText(u"Delete"))
        .propertyGet(106, persistentText(u"SourceCount"), varInteger)
        .property(107, persistentText(u"Sources"), varInteger, indexParam())
        .method(108, persistentText(u"AddSource"), {{persistentText(u"Source"), varInteger}})
        .method(109, persistentText(u"DeleteSource"), indexParam())
        .method(110, persistentText(u"ClearSources"));

    // The last argument names the base interface. Node and rib ids may overlap since neither
    // derives from the other: 204 is Pnom on a node but Q on a rib, so an id means something only
    // together with its interface.
    lib.addInterface(persistentText(u"IPipeNetNode"), IPipeNetNode::iid(), persistentText(u"Узел трубопроводной сети"),
           persistentText(u"IPipeNetPart"))
        .propertyGet(201, persistentText(u"RibCount"), varInteger)
        .propertyGet(202, persistentText(u"Ribs"), rib, indexParam())
        .propertyGet(203, persistentText(u"NearNodes"), node, indexParam())
        .property(204, persistentText(u"Pnom"), varDouble)
        .propertyGet(205, persistentText(u"P"), varDouble)
        .property(206, persistentText(u"Height"), varDouble)
        .property(207, persistentText(u"Q"), varDouble)
        .method(208, persistentText(u"TrySetPnom"), {{persistentText(u"Value"), varDouble}});

    // Q takes an Index here, unlike the plain Q of a node, while QFrom and QTo give single values
    // without one. Pnom is 210 on a rib and 204 on a node; the shared name does not imply a shared
    // id.
    lib.addInterface(persistentText(u"IPipeNetRib"), IPipeNetRib::iid(), persistentText(u"Ребро трубопроводной сети"),
           persistentText(u"IPipeNetPart"))
        .propertyGet(201, persistentText(u"Nodes"), node, indexParam())
        .propertyGet(202, persistentText(u"NodeFrom"), node)
        .propertyGet(203, persistentText(u"NodeTo"), node)
        .propertyGet(204, persistentText(u"Q"), varDouble, indexParam())
        .propertyGet(205, persistentText(u"QFrom"), varDouble)
        .propertyGet(206, persistentText(u"QTo"), varDouble)
        .propertyGet(207, persistentText(u"dP"), varDouble)
        .propertyGet(208, persistentText(u"S"), varDouble)
        .property(209, persistentText(u"Pmax"), varDouble)
        .property(210, persistentText(u"Pnom"), varDouble)
        .property(211, persistentText(u"Qmin"), varDouble)
        .property(212, persistentText(u"Qmax"), varDouble);

    // A pipe answers to three id ranges: 105 is Delete from the part, 210 is Pnom from the rib and
    // 301 is its own R.
    lib.addInterface(persistentText(u"IPipeNetPipe"), IPipeNetPipe::iid(), persistentText(u"Труба"),
           persistentText(u"IPipeNetRib"))
        .property(301, persistentText(u"R"), varDouble)
        .property(302, persistentText(u"D"), varDouble)
        .property(303, persistentText(u"Length"), varDouble)
        .property(304, persistentText(u"K"), varDouble)
        .property(305, persistentText(u"Material"), TypeDesc::enumType(persistentText(u"PipeMaterialConstants")))
        .property(306, persistentText(u"PumpID"), varInteger);

    // No base is named, so the ids can start at 101 again. In AddNode the empty braces stand for a
    // parameter list without entries; they are needed so that node lands in the next argument, the
    // result type. The ids skip 109, so they cannot be derived by counting the calls.
    lib.addInterface(persistentText(u"IPipeNet"), IPipeNet::iid(), persistentText(u"Трубопроводная сеть"))
        .method(101, persistentText(u"Setup"))
        .method(102, persistentText(u"CalculateMode"), {{persistentText(u"BaseNode"), node}})
        .method(103, persistentText(u"Clear"))
        .method(104, persistentText(u"AddNode"), {}, node)
        .method(
            105, persistentText(u"FindRib"), {{persistentText(u"Node1"), node}, {persistentText(u"Node2"), node}}, rib)
        .method(106, persistentText(u"AddRib"),
            {{persistentText(u"NodeFrom"), node}, {persistentText(u"NodeTo"), node},
                {persistentText(u"AllowMany"), varBoolean}},
            rib)
        .propertyGet(107, persistentText(u"RibCount"), varInteger)
        .propertyGet(108, persistentText(u"Ribs"), rib, indexParam())
        .propertyGet(110, persistentText(u"NodeCount"), varInteger)
        .propertyGet(111, persistentText(u"Nodes"), node, indexParam())
        .property(112, persistentText(u"Tag"), varOleStr)
        .propertyGet(113, persistentText(u"IterationCount"), varInteger)
        .property(114, persistentText(u"IterationLimit"), varInteger)
        .property(115, persistentText(u"CalculationMethod"),
            TypeDesc::enumType(persistentText(u"CalculationMethodConstants")))
        .property(116, persistentText(u"PPrecision"), varDouble)
        .property(117, persistentText(u"MinRibLength"), varDouble)
        .property(118, persistentText(u"MaxRibLength"), varDouble)
        .property(119, persistentText(u"Eps"), varDouble)
        .property(120, persistentText(u"MaxPDifference"), varDouble)
        .property(121, persistentText(u"PressureUnit"), TypeDesc::enumType(persistentText(u"PressureUnitConstants")))
        .property(
            122, persistentText(u"ConsumptionUnit"), TypeDesc::enumType(persistentText(u"ConsumptionUnitConstants")))
        .property(123, persistentText(u"DiameterUnit"), TypeDesc::enumType(persistentText(u"DiameterUnitConstants")))
        .property(124, persistentText(u"LengthUnit"), TypeDesc::enumType(persistentText(u"LengthUnitConstants")))
        .property(125, persistentText(u"RoughnessUnit"), TypeDesc::enumType(persistentText(u"RoughnessUnitConstants")))
        .method(126, persistentText(u"DeleteNode"), {{persistentText(u"Node"), node}})
        .method(127, persistentText(u"DeleteRib"), {{persistentText(u"Rib"), rib}})
        .method(128, persistentText(u"OrderFromSource"), {{persistentText(u"Source"), node}});
}

// The interfaces of the map settings and the host adapter, which the library
// declares and no class implements.
void addSettingInterfaces(TypeLibBuilder& lib)
{
    // Made ahead of the interfaces because ILayerSetting yields IFeatureSetting, which is added
    // only at the end of this function.
    const TypeDesc layerSetting = TypeDesc::interfaceType(persistentText(u"ILayerSetting"));
    const TypeDesc featureSetting = TypeDesc::interfaceType(persistentText(u"IFeatureSetting"));
    // Shared descriptions keep a parameter's name and type the same in every member that uses it.
    // The names matter as well as the types, since automation clients may pass arguments by name.
    // SeqID selects a layer setting and DefID a feature setting within a layer.
    const ParamDesc seqId {persistentText(u"SeqID"), varInteger};
    const ParamDesc defId {persistentText(u"DefID"), varInteger};
    const ParamDesc objectType {persistentText(u"ObjectType"), varInteger};
    const ParamDesc fileName {persistentText(u"FileName"), varOleStr};

    // The host's objects are passed as variants, as this library describes no types for them.
    lib.addInterface(
           persistentText(u"IGisAdapter"), IID_IGisAdapter(), persistentText(u"Адаптер для подключения к Geldarro"))
        .method(201, persistentText(u"Init"),
            {{persistentText(u"InfoSystem"), varVariant}, {persistentText(u"GisApplication"), varVariant}})
        .method(202, persistentText(u"SetupMapModes"), {{persistentText(u"ProjectItem"), varVariant}})
        .method(203, persistentText(u"Done"));

    // The calls do not follow the ids: SeqID, 207, comes before SupportsDefID, 206. Member order
    // and id are separate facts in a COM type library, so sorting the chain by id would change the
    // described order.
    lib.addInterface(
           persistentText(u"ILayerSetting"), IID_ILayerSetting(), persistentText(u"Настрйки слоя карты Geldarro"))
        .propertyGet(201, persistentText(u"FeatureSettings"), featureSetting, indexParam())
        .propertyGet(202, persistentText(u"FeaturesCount"), varInteger)
        .method(203, persistentText(u"AddFeatureSetting"), {defId}, featureSetting)
        .method(204, persistentText(u"DeleteFeatureSetting"), {defId})
        .method(205, persistentText(u"Clear"))
        .propertyGet(207, persistentText(u"SeqID"), varInteger)
        .method(206, persistentText(u"SupportsDefID"), {defId}, varBoolean)
        .method(208, persistentText(u"SupportsObjectType"), {objectType}, varBoolean)
        .method(209, persistentText(u"SettingByDefID"), {defId}, featureSetting)
        .method(210, persistentText(u"SaveToFile"), {fileName})
        .method(211, persistentText(u"LoadFromFile"), {fileName})
        .property(212, persistentText(u"IsDesignedLayer"), varBoolean);

    // Layer settings are reached in two ways: LayerSettings takes an Index, SettingBySeqID takes a
    // SeqID. Both are integers, so nothing in the types stops a caller from mixing them up.
    lib.addInterface(persistentText(u"IMapSettings"), IID_IMapSettings(), persistentText(u"Настройки карты Geldarro"))
        .propertyGet(201, persistentText(u"LayerSettings"), layerSetting, indexParam())
        .propertyGet(202, persistentText(u"LayerCount"), varInteger)
        .property(203, persistentText(u"Map"), varVariant)
        .method(204, persistentText(u"ReadSettingsFromMap"))
        .method(205, persistentText(u"WriteSettingsToMap"))
        .method(206, persistentText(u"AddLayerSetting"), {seqId}, layerSetting)
        .method(207, persistentText(u"DeleteLayerSetting"), {seqId})
        .method(208, persistentText(u"ClearLayerSettings"))
        .property(209, persistentText(u"MapModes"), varOleStr)
        .method(210, persistentText(u"SupportsSeqID"), {seqId}, varBoolean)
        .method(211, persistentText(u"SettingBySeqID"), {seqId}, layerSetting)
        .property(212, persistentText(u"UseMap"), varBoolean)
        .propertyGet(213, persistentText(u"MapDelta"), varDouble)
        .property(214, persistentText(u"FlashTeleobjectOnMap"), varBoolean)
        .property(215, persistentText(u"AutoResanTelemetryFeatures"), varBoolean)
        .property(216, persistentText(u"AutoResanPeriod"), varInteger);

    // Here too the order of calls differs from that of the ids, with ObjectTypeCount, 202, near
    // the end. A free id is therefore found by checking the whole chain, not just its last line.
    lib.addInterface(
           persistentText(u"IFeatureSetting"), IID_IFeatureSetting(), persistentText(u"Настройки типа фигуры слоя"))
        .propertyGet(201, persistentText(u"DefID"), varInteger)
        .method(203, persistentText(u"AddObjectType"), {{persistentText(u"Value"), varInteger}})
        .method(204, persistentText(u"DeleteObjectType"), {{persistentText(u"Value"), varInteger}})
        .method(205, persistentText(u"ClearObjectTypes"))
        .property(206, persistentText(u"ObjectTypeIDs"), varInteger, indexParam())
        .propertyGet(202, persistentText(u"ObjectTypeCount"), varInteger)
        .method(207, persistentText(u"SupportsObjectType"), {objectType}, varBoolean);
}

// Adds one coclass per table row, each with a single interface. The interface names must match
// those added earlier.
void addCoClasses(TypeLibBuilder& lib)
{
    struct CoClass
    {
        const char16_t* name;
        // The reference stays valid for the whole loop even if an accessor returns its GUID by
        // value: a temporary bound in the brace initialisation of an aggregate lives as long as
        // the array.
        const QUuid& clsid;
        const char16_t* docString;
        const char16_t* interfaceName;
        // True for PipeNet alone. A client starts from the net and gets nodes and ribs from its
        // AddNode and AddRib.
        bool creatable;
    };
    const CoClass coClasses[] = {
        {u"PipeNetPart", CLSID_PipeNetPart(), u"Элемент трубопроводной сети", u"IPipeNetPart", false},
        {u"PipeNetNode", CLSID_PipeNetNode(), u"Узел трубопроводной сети", u"IPipeNetNode", false},
        {u"PipeNetRib", CLSID_PipeNetRib(), u"Ребро трубопроводной сети", u"IPipeNetRib", false},
        {u"PipeNetPipe", CLSID_PipeNetPipe(), u"Труба", u"IPipeNetPipe", false},
        {u"PipeNet", CLSID_PipeNet(), u"Трубопроводная сеть", u"IPipeNet", true},
        {u"GisAdapter", CLSID_GisAdapter(), u"Адаптер для подключения к Geldarro", u"IGisAdapter", false},
        {u"MapSettings", CLSID_MapSettings(), u"Настройки карты Geldarro", u"IMapSettings", false},
        {u"LayerSetting", CLSID_LayerSetting(), u"Настрйки слоя карты Geldarro", u"ILayerSetting", false},
        {u"FeatureSetting", CLSID_FeatureSetting(), u"Настройки типа фигуры слоя", u"IFeatureSetting", false},
    };
    for (const CoClass& coClass : coClasses) {
        // The empty braces fill the argument between the interface list and the creatable flag;
        // without them the flag would land in the wrong place.
        lib.addCoClass(persistentText(coClass.name), coClass.clsid, persistentText(coClass.docString),
            {persistentText(coClass.interfaceName)}, {}, coClass.creatable);
    }
}

} // namespace

// Builds a separate library object on each call; use TorrevaneTypeLib where one shared object is
// wanted.
ComPtr<ITypeLib> BuildTorrevaneTypeLib()
{
    TypeLibBuilder lib(
        persistentText(TorrevaneTypeLibName), LIBID_Torrevane(), 1, 0, persistentText(TorrevaneTypeLibHelpString));
    // The stages run from the referenced to the referring: interfaces name enumerations, and
    // coclasses name interfaces from both middle stages. A new stage belongs after those whose
    // types it names.
    addEnumerations(lib);
    addPipeNetInterfaces(lib);
    addSettingInterfaces(lib);
    addCoClasses(lib);
    return lib.build();
}

// The static is initialised once, on the first call, and the language makes concurrent first
// callers wait for it. Callers get their own ComPtr to the same object. Whatever the build
// returned is kept, so even a null result would not be retried; an exception would leave the
// static unset and the next call would build again.
ComPtr<ITypeLib> TorrevaneTypeLib()
{
    static const ComPtr<ITypeLib> lib = BuildTorrevaneTypeLib();
    return lib;
}
