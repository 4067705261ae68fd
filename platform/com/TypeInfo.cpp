/*
 * Collects descriptions of enumerations, interfaces and classes in a builder, checks them as a
 * whole and turns them into a read-only library that answers lookups by name, identifier and
 * dispatch identifier. TypeLibBuilder and InterfaceBuilder just append to vectors; nothing is
 * judged until build(), which raises ETypeLibError at the first contradiction. build() then copies
 * the vectors into a TTypeLib, which makes one TTypeInfo per description and links interfaces to
 * their parents. Those TTypeInfo objects point into the library's vectors and forward their
 * references to it.
 */
#include "platform/com/TypeInfo.h"

#include "platform/com/ComObj.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

// Counts the parameters without the optional flag; an out parameter counts too unless it is also
// optional. Since build() refuses a required parameter after an optional one, the result is also
// the length of the required prefix: A (required), B (optional) gives 1.
int FuncDesc::requiredParamCount() const
{
    int count = 0;
    for (const ParamDesc& param : params) {
        if (!param.optional) {
            ++count;
        }
    }
    return count;
}

namespace {

bool isRootTypeInterface(const QString& name)
{
    return name.compare(QLatin1String("IDispatch"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("IUnknown"), Qt::CaseInsensitive) == 0;
}

class TTypeLib;

// A type of a library. Types live exactly as long as their library: their
// references are the library's.
class TTypeInfo final : public ITypeInfo
{
public:
    // desc must point to the description struct that matches kind, because the pointer is stored
    // untyped and cast back by kind alone. It stays owned by lib and must outlive this object.
    TTypeInfo(TTypeLib* lib, TypeKind kind, const void* desc)
        : m_lib(lib)
        , m_kind(kind)
        , m_desc(desc)
    {
    }
    ~TTypeInfo() override = default;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IUnknown::iid() || iid == ITypeInfo::iid()) {
            *object = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    TypeKind kind() const override { return m_kind; }
    // A new TypeKind needs its own case here, in guid() and in docString(); otherwise it would
    // reach the last return, where coClassDesc() is null for any kind but CoClass.
    const QString& name() const override
    {
        switch (m_kind) {
        case TypeKind::Enumeration:
            return enumDesc()->name;
        case TypeKind::Interface:
            return interfaceDesc()->name;
        case TypeKind::CoClass:
            break;
        }
        return coClassDesc()->name;
    }
    const GUID& guid() const override
    {
        switch (m_kind) {
        case TypeKind::Enumeration:
            return enumDesc()->guid;
        case TypeKind::Interface:
            return interfaceDesc()->iid;
        case TypeKind::CoClass:
            break;
        }
        return coClassDesc()->clsid;
    }
    const QString& docString() const override
    {
        switch (m_kind) {
        case TypeKind::Enumeration:
            return enumDesc()->docString;
        case TypeKind::Interface:
            return interfaceDesc()->docString;
        case TypeKind::CoClass:
            break;
        }
        return coClassDesc()->docString;
    }
    ComPtr<ITypeLib> typeLib() const override;

    const InterfaceDesc* interfaceDesc() const override
    {
        return m_kind == TypeKind::Interface ? static_cast<const InterfaceDesc*>(m_desc) : nullptr;
    }
    const EnumDesc* enumDesc() const override
    {
        return m_kind == TypeKind::Enumeration ? static_cast<const EnumDesc*>(m_desc) : nullptr;
    }
    const CoClassDesc* coClassDesc() const override
    {
        return m_kind == TypeKind::CoClass ? static_cast<const CoClassDesc*>(m_desc) : nullptr;
    }

    ComPtr<ITypeInfo> parent() const override { return ComPtr<ITypeInfo>(const_cast<TTypeInfo*>(m_parent)); }

    // Walks from this interface up through its described parents and matches id and kind exactly:
    // a search for PropertyPutRef does not settle for PropertyPut. The result points into the
    // library's own vector and is valid while the library lives.
    const FuncDesc* findFunction(std::int32_t dispId, InvokeKind kind) const override
    {
        for (const TTypeInfo* info = this; info; info = info->m_parent) {
            if (const InterfaceDesc* desc = info->interfaceDesc()) {
                for (const FuncDesc& func : desc->functions) {
                    if (func.dispId == dispId && func.kind == kind) {
                        return &func;
                    }
                }
            }
        }
        return nullptr;
    }

    bool hasDispId(std::int32_t dispId) const override
    {
        for (const TTypeInfo* info = this; info; info = info->m_parent) {
            if (const InterfaceDesc* desc = info->interfaceDesc()) {
                for (const FuncDesc& func : desc->functions) {
                    if (func.dispId == dispId) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // The recursion runs before this interface's own members are added. A base with Version and a
    // child with Add and Name gives Version, Add, Name.
    std::vector<const FuncDesc*> allFunctions() const override
    {
        std::vector<const FuncDesc*> result;
        if (m_parent) {
            result = m_parent->allFunctions();
        }
        if (const InterfaceDesc* desc = interfaceDesc()) {
            for (const FuncDesc& func : desc->functions) {
                result.push_back(&func);
            }
        }
        return result;
    }

    // dispIds must have room for names.size() entries. Filling them with DISPID_UNKNOWN first
    // gives each slot a defined value when the member is not found, and lets the last test
    // recognise argument names that matched nothing.
    HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) const override
    {
        if (!dispIds) {
            return E_POINTER;
        }
        if (names.isEmpty()) {
            return E_INVALIDARG;
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            dispIds[i] = DISPID_UNKNOWN;
        }
        // The most derived interface speaks first; a member's get and put share the name.
        const FuncDesc* widest = nullptr;
        // The walk stops after the first interface that knows the name. Within it the variant with
        // the most parameters wins, since a put has the index parameters plus Value. For Sources
        // with Index, the get has 1 parameter and the put 2, so the put is taken and both Index
        // (0) and Value (1) resolve. On equal counts the first declared stays.
        for (const TTypeInfo* info = this; info && !widest; info = info->m_parent) {
            if (const InterfaceDesc* desc = info->interfaceDesc()) {
                for (const FuncDesc& func : desc->functions) {
                    if (func.name.compare(names.first(), Qt::CaseInsensitive) == 0
                        && (!widest || func.params.size() > widest->params.size())) {
                        widest = &func;
                    }
                }
            }
        }
        if (!widest) {
            return DISP_E_UNKNOWNNAME;
        }
        dispIds[0] = widest->dispId;
        HRESULT result = S_OK;
        for (qsizetype i = 1; i < names.size(); ++i) {
            for (std::size_t p = 0; p < widest->params.size(); ++p) {
                if (widest->params[p].name.compare(names[i], Qt::CaseInsensitive) == 0) {
                    dispIds[i] = std::int32_t(p);
                    break;
                }
            }
            // A position is 0 or more, so it cannot be mistaken for DISPID_UNKNOWN, which is -1.
            // The loop goes on after a miss, and the remaining names still get their positions.
            if (dispIds[i] == DISPID_UNKNOWN) {
                result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }

    void setParent(const TTypeInfo* parent) { m_parent = parent; }

private:
    TTypeLib* m_lib;
    TypeKind m_kind;
    const void* m_desc;
    const TTypeInfo* m_parent = nullptr;
};

class TTypeLib final : public TComObject<ITypeLib>
{
public:
    TTypeLib(QString name, GUID guid, std::uint16_t major, std::uint16_t minor, QString helpString,
        std::vector<EnumDesc> enums, std::vector<InterfaceDesc> interfaces, std::vector<CoClassDesc> coClasses,
        const std::vector<std::pair<TypeKind, std::size_t>>& order)
        // A library is described once per module and lives with it.
        : TComObject(Uncounted())
        , m_name(std::move(name))
        , m_guid(guid)
        , m_major(major)
        , m_minor(minor)
        , m_helpString(std::move(helpString))
        , m_enums(std::move(enums))
        , m_interfaces(std::move(interfaces))
        , m_coClasses(std::move(coClasses))
    {
        for (const auto& [kind, index] : order) {
            const void* desc = nullptr;
            switch (kind) {
            case TypeKind::Enumeration:
                desc = &m_enums[index];
                break;
            case TypeKind::Interface:
                desc = &m_interfaces[index];
                break;
            case TypeKind::CoClass:
                desc = &m_coClasses[index];
                break;
            }
            m_types.push_back(std::make_unique<TTypeInfo>(this, kind, desc));
        }
        // Parents are linked in a second pass because an interface may be added before its parent.
        // After build()'s checks, a name that find() does not know can only be IDispatch or
        // IUnknown, and the null it returns ends the chain.
        for (const auto& type : m_types) {
            if (const InterfaceDesc* desc = type->interfaceDesc()) {
                type->setParent(find(desc->parent));
            }
        }
    }

    const QString& name() const override { return m_name; }
    const GUID& guid() const override { return m_guid; }
    std::uint16_t majorVersion() const override { return m_major; }
    std::uint16_t minorVersion() const override { return m_minor; }
    const QString& helpString() const override { return m_helpString; }

    std::uint32_t GetTypeInfoCount() const override { return std::uint32_t(m_types.size()); }

    HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) const override
    {
        if (!info) {
            return E_POINTER;
        }
        *info = nullptr;
        if (index >= m_types.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *info = m_types[index].get();
        (*info)->AddRef();
        return S_OK;
    }

    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) const override
    {
        if (!info) {
            return E_POINTER;
        }
        *info = nullptr;
        for (const auto& type : m_types) {
            if (type->guid() == guid) {
                *info = type.get();
                (*info)->AddRef();
                return S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    ComPtr<ITypeInfo> findType(const QString& name) const override { return ComPtr<ITypeInfo>(find(name)); }

private:
    TTypeInfo* find(const QString& name) const
    {
        for (const auto& type : m_types) {
            if (type->name().compare(name, Qt::CaseInsensitive) == 0) {
                return type.get();
            }
        }
        return nullptr;
    }

    QString m_name;
    GUID m_guid;
    std::uint16_t m_major;
    std::uint16_t m_minor;
    QString m_helpString;
    // These three vectors must not be resized once the constructor body runs: the objects in
    // m_types point into them, and a reallocation would leave their descriptions dangling.
    std::vector<EnumDesc> m_enums;
    std::vector<InterfaceDesc> m_interfaces;
    std::vector<CoClassDesc> m_coClasses;
    std::vector<std::unique_ptr<TTypeInfo>> m_types;
};

// Defined after TTypeLib, whose members it calls. References to a type go to its library, since a
// type is deleted through the library's m_types and not by a count of its own.
std::uint32_t TTypeInfo::AddRef()
{
    return m_lib->AddRef();
}

std::uint32_t TTypeInfo::Release()
{
    return m_lib->Release();
}

ComPtr<ITypeLib> TTypeInfo::typeLib() const
{
    return ComPtr<ITypeLib>(m_lib);
}

[[noreturn]] void fail(const QString& library, const QString& text)
{
    throw ETypeLibError(QStringLiteral("Библиотека типов %1: %2").arg(library, text));
}

} // namespace

// Looked up by index on every call, because a later addInterface() may reallocate m_interfaces and
// a kept reference would dangle. An InterfaceBuilder thus stays usable after more interfaces are
// added, as long as its TypeLibBuilder lives at the same address.
InterfaceDesc& InterfaceBuilder::desc()
{
    return m_lib->m_interfaces[m_index];
}

InterfaceBuilder& InterfaceBuilder::method(
    std::int32_t dispId, const QString& name, std::vector<ParamDesc> params, TypeDesc result, const QString& docString)
{
    desc().functions.push_back(
        FuncDesc {dispId, name, InvokeKind::Method, std::move(params), std::move(result), docString});
    return *this;
}

InterfaceBuilder& InterfaceBuilder::propertyGet(std::int32_t dispId, const QString& name, TypeDesc type,
    std::vector<ParamDesc> indexParams, const QString& docString)
{
    desc().functions.push_back(
        FuncDesc {dispId, name, InvokeKind::PropertyGet, std::move(indexParams), std::move(type), docString});
    return *this;
}

// The new value becomes the last parameter, so Sources with Index gives (Index, Value). It is
// required, and build() therefore refuses a put whose index parameters include an optional one.
// The result stays void.
InterfaceBuilder& InterfaceBuilder::propertyPut(std::int32_t dispId, const QString& name, TypeDesc type,
    std::vector<ParamDesc> indexParams, const QString& docString)
{
    indexParams.push_back(ParamDesc {QStringLiteral("Value"), std::move(type)});
    desc().functions.push_back(FuncDesc {dispId, name, InvokeKind::PropertyPut, std::move(indexParams), {}, docString});
    return *this;
}

InterfaceBuilder& InterfaceBuilder::propertyPutRef(std::int32_t dispId, const QString& name, TypeDesc type,
    std::vector<ParamDesc> indexParams, const QString& docString)
{
    indexParams.push_back(ParamDesc {QStringLiteral("Value"), std::move(type)});
    desc().functions.push_back(
        FuncDesc {dispId, name, InvokeKind::PropertyPutRef, std::move(indexParams), {}, docString});
    return *this;
}

// type and indexParams are copied for the get and moved only into the put; moving them earlier
// would leave the put without its index parameters.
InterfaceBuilder& InterfaceBuilder::property(std::int32_t dispId, const QString& name, TypeDesc type,
    std::vector<ParamDesc> indexParams, const QString& docString)
{
    propertyGet(dispId, name, type, indexParams, docString);
    return propertyPut(dispId, name, std::move(type), std::move(indexParams), docString);
}

TypeLibBuilder::TypeLibBuilder(
    QString name, GUID guid, std::uint16_t majorVersion, std::uint16_t minorVersion, QString helpString)
    : m_name(std::move(name))
    , m_guid(guid)
    , m_major(majorVersion)
    , m_minor(minorVersion)
    , m_helpString(std::move(helpString))
{
}

// The position becomes the value: cmAuto, cmTwinStep, cmUpperRelax gives 0, 1, 2. Enumerations
// with gaps or another start need the overload with explicit values.
TypeLibBuilder& TypeLibBuilder::addEnumeration(
    const QString& name, const GUID& guid, const QString& docString, const QStringList& names)
{
    std::vector<EnumValue> values;
    for (qsizetype i = 0; i < names.size(); ++i) {
        values.push_back(EnumValue {names[i], std::int32_t(i)});
    }
    return addEnumeration(name, guid, docString, std::move(values));
}

TypeLibBuilder& TypeLibBuilder::addEnumeration(
    const QString& name, const GUID& guid, const QString& docString, std::vector<EnumValue> values)
{
    // The entry is recorded before the push, while size() is still the index the new element will
    // get; the other add methods depend on the same order.
    m_order.push_back(Entry {TypeKind::Enumeration, m_enums.size()});
    m_enums.push_back(EnumDesc {name, guid, docString, std::move(values)});
    return *this;
}

InterfaceBuilder TypeLibBuilder::addInterface(
    const QString& name, const IID& iid, const QString& docString, const QString& parent)
{
    m_order.push_back(Entry {TypeKind::Interface, m_interfaces.size()});
    m_interfaces.push_back(InterfaceDesc {name, iid, docString, parent, {}});
    return InterfaceBuilder(this, m_interfaces.size() - 1);
}

TypeLibBuilder& TypeLibBuilder::addCoClass(const QString& name, const CLSID& clsid, const QString& docString,
    const QStringList& interfaces, const QString& eventInterface, bool creatable)
{
    m_order.push_back(Entry {TypeKind::CoClass, m_coClasses.size()});
    m_coClasses.push_back(CoClassDesc {name, clsid, docString, interfaces, eventInterface, creatable});
    return *this;
}

// The builder keeps its descriptions, and a second call makes a separate library. All type names
// are registered before any reference is checked, so that members can name types added later.
ComPtr<ITypeLib> TypeLibBuilder::build() const
{
    if (m_name.isEmpty() || m_guid.isNull()) {
        fail(m_name, QStringLiteral("нет имени или идентификатора"));
    }
    std::map<QString, TypeKind> kinds;
    // Starts with the library's own identifier, so no type can reuse it.
    std::set<QUuid> guids {m_guid};
    // Keys are case-folded, so Calc and CALC collide, and all three kinds share one name space.
    // IDispatch and IUnknown are reserved.
    auto addType = [&](const QString& name, const QUuid& guid, TypeKind kind) {
        if (name.isEmpty() || isRootTypeInterface(name) || !kinds.emplace(name.toCaseFolded(), kind).second) {
            fail(m_name, QStringLiteral("имя типа \"%1\" пусто или повторяется").arg(name));
        }
        if (guid.isNull() || !guids.insert(guid).second) {
            fail(m_name, QStringLiteral("идентификатор типа %1 пуст или повторяется").arg(name));
        }
    };
    for (const EnumDesc& desc : m_enums) {
        addType(desc.name, desc.guid, TypeKind::Enumeration);
        // Value names must differ only within their own enumeration; equal numbers are accepted.
        std::set<QString> names;
        for (const EnumValue& value : desc.values) {
            if (value.name.isEmpty() || !names.insert(value.name.toCaseFolded()).second) {
                fail(m_name,
                    QStringLiteral("значение \"%1\" перечисления %2 пусто или повторяется").arg(value.name, desc.name));
            }
        }
    }
    for (const InterfaceDesc& desc : m_interfaces) {
        addType(desc.name, desc.iid, TypeKind::Interface);
    }
    for (const CoClassDesc& desc : m_coClasses) {
        addType(desc.name, desc.clsid, TypeKind::CoClass);
    }

    auto kindOf = [&](const QString& name) -> std::optional<TypeKind> {
        auto it = kinds.find(name.toCaseFolded());
        return it == kinds.end() ? std::nullopt : std::optional<TypeKind>(it->second);
    };
    auto interfaceNamed = [&](const QString& name) -> const InterfaceDesc* {
        for (const InterfaceDesc& desc : m_interfaces) {
            if (desc.name.compare(name, Qt::CaseInsensitive) == 0) {
                return &desc;
            }
        }
        return nullptr;
    };
    // An unnamed type passes with any vt. A named one must agree with its vt: IDispatch, IUnknown
    // and the library's interfaces need varDispatch or varUnknown, enumerations need varInteger,
    // and a class name is refused. For example varInteger with CalcMode passes, while varDispatch
    // with CalcMode fails.
    auto checkType = [&](const TypeDesc& type, const QString& where) {
        if (type.name.isEmpty()) {
            return;
        }
        const bool objectType = type.vt == varDispatch || type.vt == varUnknown;
        if (isRootTypeInterface(type.name) ? !objectType
                                           : !(objectType && kindOf(type.name) == TypeKind::Interface)
                    && !(type.vt == varInteger && kindOf(type.name) == TypeKind::Enumeration)) {
            fail(m_name, QStringLiteral("тип \"%1\" в %2 неизвестен или не того вида").arg(type.name, where));
        }
    };

    for (const InterfaceDesc& desc : m_interfaces) {
        // The chain up to IDispatch or IUnknown, without cycles.
        std::vector<const InterfaceDesc*> chain {&desc};
        // chain begins with the interface itself, so A over B over A stops when A turns up again
        // with chain {A, B}; without that test the loop would never end. A parent that names an
        // enumeration or class counts as unknown, since interfaceNamed() looks only at interfaces.
        for (QString parent = desc.parent; !isRootTypeInterface(parent);) {
            const InterfaceDesc* next = interfaceNamed(parent);
            if (!next) {
                fail(m_name, QStringLiteral("предок %1 интерфейса %2 неизвестен").arg(parent, desc.name));
            }
            if (std::find(chain.begin(), chain.end(), next) != chain.end()) {
                fail(m_name, QStringLiteral("интерфейс %1 наследует сам себя").arg(desc.name));
            }
            chain.push_back(next);
            parent = next->parent;
        }
        // The maps are filled anew for each interface and cover its whole chain, so a member that
        // clashes with an inherited one is found, while unrelated interfaces may reuse ids and
        // names.
        std::map<std::pair<std::int32_t, InvokeKind>, QString> members;
        std::map<std::int32_t, QString> nameOfId;
        std::map<QString, std::int32_t> idOfName;
        for (const InterfaceDesc* link : chain) {
            for (const FuncDesc& func : link->functions) {
                const QString where = link->name + QLatin1Char('.') + func.name;
                if (func.name.isEmpty() || func.dispId == DISPID_UNKNOWN) {
                    fail(m_name, QStringLiteral("член %1 без имени или идентификатора").arg(where));
                }
                // The kind is part of the key so that a get and a put can share an id. The same
                // pair again fails, even when a derived interface repeats its parent's member.
                if (!members.emplace(std::pair(func.dispId, func.kind), func.name).second) {
                    fail(m_name, QStringLiteral("идентификатор %1 члена %2 повторяется").arg(func.dispId).arg(where));
                }
                // emplace() leaves an existing entry alone and returns it, so these lines compare
                // the member with the first one of the same id or name. After get Name with id 2,
                // put Name with 2 passes; Title with 2 fails the first test and Name with 3 the
                // second.
                const auto [idIt, newId] = nameOfId.emplace(func.dispId, func.name);
                const auto [nameIt, newName] = idOfName.emplace(func.name.toCaseFolded(), func.dispId);
                if ((!newId && idIt->second.compare(func.name, Qt::CaseInsensitive) != 0)
                    || (!newName && nameIt->second != func.dispId)) {
                    fail(m_name,
                        QStringLiteral("имя и идентификатор %1 члена %2 не согласованы").arg(func.dispId).arg(where));
                }
                if ((func.kind == InvokeKind::PropertyPut || func.kind == InvokeKind::PropertyPutRef)
                    && func.params.empty()) {
                    fail(m_name, QStringLiteral("у свойства %1 нет значения для записи").arg(where));
                }
                bool optionalSeen = false;
                for (const ParamDesc& param : func.params) {
                    if (!param.optional && optionalSeen) {
                        fail(m_name,
                            QStringLiteral("обязательный параметр %1 члена %2 после необязательного")
                                .arg(param.name, where));
                    }
                    optionalSeen = optionalSeen || param.optional;
                    checkType(param.type, where);
                }
                checkType(func.result, where);
            }
        }
    }
    // Classes may list IDispatch or IUnknown among their interfaces, but an event interface must
    // be described in the library. An empty event name means the class has none.
    for (const CoClassDesc& desc : m_coClasses) {
        for (const QString& name : desc.interfaces) {
            if (kindOf(name) != TypeKind::Interface && !isRootTypeInterface(name)) {
                fail(m_name, QStringLiteral("интерфейс %1 класса %2 неизвестен").arg(name, desc.name));
            }
        }
        if (!desc.eventInterface.isEmpty() && kindOf(desc.eventInterface) != TypeKind::Interface) {
            fail(m_name,
                QStringLiteral("интерфейс событий %1 класса %2 неизвестен").arg(desc.eventInterface, desc.name));
        }
    }

    // Entry is private to TypeLibBuilder, so the order is handed to TTypeLib as plain pairs.
    std::vector<std::pair<TypeKind, std::size_t>> order;
    for (const Entry& entry : m_order) {
        order.emplace_back(entry.kind, entry.index);
    }
    ComPtr<TTypeLib> lib(
        new TTypeLib(m_name, m_guid, m_major, m_minor, m_helpString, m_enums, m_interfaces, m_coClasses, order));
    return ComPtr<ITypeLib>(lib);
}
