#pragma once

// Type information described in code: a type library of enumerations,
// interfaces and classes, built once by TypeLibBuilder and read through
// ITypeLib and ITypeInfo. The generic dispatch implementation (DispatchImpl.h)
// resolves names, checks calls and coerces arguments by it, and the class
// registry records the library so that a host can find it.
//
//   TypeLibBuilder lib(u"Torrevane"_s, QUuid(u"{77761000-...}"_s), 1, 0, u"Brennovik Torrevane Objects 1.0"_s);
//   lib.addEnumeration(u"CalculationMethodConstants"_s, QUuid(...), u"Методы рассчета"_s,
//       {u"cmAuto"_s, u"cmTwinStep"_s, u"cmUpperRelax"_s, u"cmNewton"_s});
//   lib.addInterface(u"IPipeNetPart"_s, IPipeNetPart::iid(), u"Элемент трубопроводной сети"_s)
//       .property(101, u"Name"_s, varOleStr)
//       .propertyGet(102, u"Owner"_s, TypeDesc::interfaceType(u"IPipeNet"_s))
//       .property(107, u"Sources"_s, varInteger, {{u"Index"_s, varInteger}})
//       .method(108, u"AddSource"_s, {{u"Source"_s, varInteger}});
//   lib.addInterface(u"IPipeNetNode"_s, IPipeNetNode::iid(), u"Узел трубопроводной сети"_s, u"IPipeNetPart"_s) ...
//   lib.addCoClass(u"PipeNet"_s, CLSID_PipeNet, u"..."_s, {u"IPipeNet"_s});
//   ComPtr<ITypeLib> typeLib = lib.build();

#include "platform/com/OleAuto.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct ITypeLib;

TV_DECLARE_EXCEPTION(ETypeLibError, Exception);

enum class InvokeKind : std::uint16_t {
    Method = DISPATCH_METHOD,
    PropertyGet = DISPATCH_PROPERTYGET,
    PropertyPut = DISPATCH_PROPERTYPUT,
    // An assignment of an object by reference ("Set x.P = obj"); a put serves
    // it when the interface declares none.
    PropertyPutRef = DISPATCH_PROPERTYPUTREF,
};

// The type of an argument or a result: a variant type, and for interfaces and
// enumerations of the library their name. varEmpty with no name is "nothing"
// (a method without a result); varVariant takes any value unconverted.
struct TypeDesc
{
    std::uint16_t vt = varEmpty;
    QString name;

    TypeDesc() = default;
    TypeDesc(std::uint16_t type)
        : vt(type)
    {
    }
    TypeDesc(std::uint16_t type, QString typeName)
        : vt(type)
        , name(std::move(typeName))
    {
    }
    // An interface of the library (or IDispatch): passed as a dispatch pointer
    // that must answer the interface.
    static TypeDesc interfaceType(const QString& name) { return TypeDesc(varDispatch, name); }
    // An enumeration of the library: passed as a 32-bit integer.
    static TypeDesc enumType(const QString& name) { return TypeDesc(varInteger, name); }

    bool isVoid() const { return vt == varEmpty && name.isEmpty(); }
    bool operator==(const TypeDesc&) const = default;
};

struct ParamDesc
{
    QString name;
    TypeDesc type;
    // Passed by reference; the member writes it (the caller passes OleVariant::byRef).
    bool out = false;
    // May be left out by the caller; only trailing parameters are optional.
    bool optional = false;
};

struct FuncDesc
{
    std::int32_t dispId = DISPID_UNKNOWN;
    QString name;
    InvokeKind kind = InvokeKind::Method;
    // A property put takes the new value as its last parameter.
    std::vector<ParamDesc> params;
    TypeDesc result;
    QString docString;

    int requiredParamCount() const;
};

struct EnumValue
{
    QString name;
    std::int32_t value = 0;
};

struct EnumDesc
{
    QString name;
    GUID guid;
    QString docString;
    std::vector<EnumValue> values;
};

struct InterfaceDesc
{
    QString name;
    IID iid;
    QString docString;
    // "IDispatch" for a root automation interface, "IUnknown" for a plain one.
    QString parent = QStringLiteral("IDispatch");
    // Members in the order of the interface's virtual table.
    std::vector<FuncDesc> functions;
};

struct CoClassDesc
{
    QString name;
    CLSID clsid;
    QString docString;
    // The interfaces the class implements, the default one first.
    QStringList interfaces;
    // The outgoing (event) interface, when the class raises events.
    QString eventInterface;
    bool creatable = true;
};

enum class TypeKind { Enumeration, Interface, CoClass };

struct ITypeInfo : IUnknown
{
    TV_INTERFACE_IID("{00020401-0000-0000-C000-000000000046}")

    virtual TypeKind kind() const = 0;
    virtual const QString& name() const = 0;
    virtual const GUID& guid() const = 0;
    virtual const QString& docString() const = 0;
    // The library holding the type (with a reference).
    virtual ComPtr<ITypeLib> typeLib() const = 0;

    // One of the three answers the description, the others null, by kind.
    virtual const InterfaceDesc* interfaceDesc() const = 0;
    virtual const EnumDesc* enumDesc() const = 0;
    virtual const CoClassDesc* coClassDesc() const = 0;

    // Interfaces: the parent described in the library; null below IDispatch or IUnknown.
    virtual ComPtr<ITypeInfo> parent() const = 0;
    // Interfaces: the member dispId of that kind, in the interface or its parents; null when none.
    virtual const FuncDesc* findFunction(std::int32_t dispId, InvokeKind kind) const = 0;
    // Interfaces: whether any member (of any kind) has dispId.
    virtual bool hasDispId(std::int32_t dispId) const = 0;
    // Interfaces: every member, the parents' first, each interface in its table order.
    virtual std::vector<const FuncDesc*> allFunctions() const = 0;
    // Interfaces: resolves a member name (names[0], without regard to case,
    // over the interface and its parents) and the names of its arguments (their
    // positions, first argument 0). DISP_E_UNKNOWNNAME when any is unknown; its
    // slot then holds DISPID_UNKNOWN.
    virtual HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) const = 0;
};

struct ITypeLib : IUnknown
{
    TV_INTERFACE_IID("{00020402-0000-0000-C000-000000000046}")

    virtual const QString& name() const = 0;
    virtual const GUID& guid() const = 0;
    virtual std::uint16_t majorVersion() const = 0;
    virtual std::uint16_t minorVersion() const = 0;
    virtual const QString& helpString() const = 0;

    virtual std::uint32_t GetTypeInfoCount() const = 0;
    // Types in the order they were added: enumerations, interfaces, classes as built.
    virtual HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) const = 0;
    // TYPE_E_ELEMENTNOTFOUND when the library has no type of that identifier.
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) const = 0;
    // The type of that name, without regard to case; null when none.
    virtual ComPtr<ITypeInfo> findType(const QString& name) const = 0;
};

class TypeLibBuilder;

class InterfaceBuilder
{
public:
    InterfaceBuilder& method(std::int32_t dispId, const QString& name, std::vector<ParamDesc> params = {},
        TypeDesc result = {}, const QString& docString = {});
    InterfaceBuilder& propertyGet(std::int32_t dispId, const QString& name, TypeDesc type,
        std::vector<ParamDesc> indexParams = {}, const QString& docString = {});
    InterfaceBuilder& propertyPut(std::int32_t dispId, const QString& name, TypeDesc type,
        std::vector<ParamDesc> indexParams = {}, const QString& docString = {});
    InterfaceBuilder& propertyPutRef(std::int32_t dispId, const QString& name, TypeDesc type,
        std::vector<ParamDesc> indexParams = {}, const QString& docString = {});
    // A get and a put.
    InterfaceBuilder& property(std::int32_t dispId, const QString& name, TypeDesc type,
        std::vector<ParamDesc> indexParams = {}, const QString& docString = {});

private:
    friend class TypeLibBuilder;
    InterfaceBuilder(TypeLibBuilder* lib, std::size_t index)
        : m_lib(lib)
        , m_index(index)
    {
    }
    InterfaceDesc& desc();

    TypeLibBuilder* m_lib;
    std::size_t m_index;
};

class TypeLibBuilder
{
public:
    TypeLibBuilder(QString name, GUID guid, std::uint16_t majorVersion, std::uint16_t minorVersion, QString helpString);

    // An enumeration whose values count from 0 in the order given.
    TypeLibBuilder& addEnumeration(
        const QString& name, const GUID& guid, const QString& docString, const QStringList& names);
    TypeLibBuilder& addEnumeration(
        const QString& name, const GUID& guid, const QString& docString, std::vector<EnumValue> values);
    InterfaceBuilder addInterface(const QString& name, const IID& iid, const QString& docString,
        const QString& parent = QStringLiteral("IDispatch"));
    TypeLibBuilder& addCoClass(const QString& name, const CLSID& clsid, const QString& docString,
        const QStringList& interfaces, const QString& eventInterface = {}, bool creatable = true);

    // Checks the description and makes the library. Raises ETypeLibError for a
    // name or identifier used twice, an unknown parent or type name, two
    // members sharing a dispatch identifier and kind, one name with two
    // identifiers, a property put without a value, an optional parameter
    // before a required one.
    ComPtr<ITypeLib> build() const;

private:
    friend class InterfaceBuilder;
    struct Entry
    {
        TypeKind kind;
        std::size_t index;
    };

    QString m_name;
    GUID m_guid;
    std::uint16_t m_major;
    std::uint16_t m_minor;
    QString m_helpString;
    std::vector<EnumDesc> m_enums;
    std::vector<InterfaceDesc> m_interfaces;
    std::vector<CoClassDesc> m_coClasses;
    std::vector<Entry> m_order;
};
