#pragma once

// The type library "Databases": the dual interfaces through which scripts
// reach fields and data sets, browser configurations and calculated fields,
// and database-interface documents with their databases, folders and
// datasets. Each twin describes its members once, in the order of the
// interface's slots (TwinMembers); the library and the twin's dispatch table
// are both made from that table, so the two cannot disagree.
//
// Dispatch identifiers count from 1 in slot order; the put (and the put by
// reference) of a property shares the identifier of its get. An interface
// that extends another (a folder or a dataset extends an item) counts on
// from its parent's last identifier.

#include "platform/com/DispatchImpl.h"
#include "platform/com/TypeInfo.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

const GUID& LIBID_Databases();
ComPtr<ITypeLib> databasesTypeLib();

// The interfaces: their members are in the type library only; every call
// goes through IDispatch.
struct IField : IDispatch
{
    TV_INTERFACE_IID("{60070006-170B-11D7-A13A-0050BF5A903A}")
};
struct IDataset : IDispatch
{
    TV_INTERFACE_IID("{60070008-170B-11D7-A13A-0050BF5A903A}")
};
struct IBrowserItem : IDispatch
{
    TV_INTERFACE_IID("{6007000A-170B-11D7-A13A-0050BF5A903A}")
};
struct IBrowserItems : IDispatch
{
    TV_INTERFACE_IID("{6007000C-170B-11D7-A13A-0050BF5A903A}")
};
struct ICalcField : IDispatch
{
    TV_INTERFACE_IID("{6007000E-170B-11D7-A13A-0050BF5A903A}")
};
struct ICalcFields : IDispatch
{
    TV_INTERFACE_IID("{60070010-170B-11D7-A13A-0050BF5A903A}")
};
struct IDatabaseInterface : IDispatch
{
    TV_INTERFACE_IID("{60080006-170B-11D7-A13A-0050BF5A903A}")
};
struct ILinkedDatabaseItem : IDispatch
{
    TV_INTERFACE_IID("{60080008-170B-11D7-A13A-0050BF5A903A}")
};
struct ILinkedDatabaseFolder : IDispatch
{
    TV_INTERFACE_IID("{6008000A-170B-11D7-A13A-0050BF5A903A}")
};
struct ILinkedDatabase : IDispatch
{
    TV_INTERFACE_IID("{6008000C-170B-11D7-A13A-0050BF5A903A}")
};
struct ILinkedDataset : IDispatch
{
    TV_INTERFACE_IID("{6008000E-170B-11D7-A13A-0050BF5A903A}")
};
struct IDatabaseInterfaces : IDispatch
{
    TV_INTERFACE_IID("{60080010-170B-11D7-A13A-0050BF5A903A}")
};

// One slot of a twin's interface: its kind, its name, the type of what a get
// or method returns (of what a put takes), its arguments, and its body.
template<class T> struct TwinMember
{
    InvokeKind kind;
    QString name;
    TypeDesc type;
    std::vector<ParamDesc> params;
    std::function<OleVariant(T&, DispArgs&)> handler;
};
template<class T> using TwinMembers = std::vector<TwinMember<T>>;

// What a member of a twin whose object is gone answers when the member names
// no value of its own: a get or method the zero of its type (an integer 0 of
// the type's width, an empty text, False, no object), a put nothing. Scripts
// compare the answer with values of that type.
OleVariant TwinGoneValue(InvokeKind kind, const TypeDesc& type);

namespace TwinDetail {

inline bool isPut(InvokeKind kind)
{
    return kind == InvokeKind::PropertyPut || kind == InvokeKind::PropertyPutRef;
}

// The identifier of each member, from First on.
template<class T> std::vector<std::int32_t> dispIds(const TwinMembers<T>& members, std::int32_t first)
{
    std::vector<std::int32_t> ids;
    ids.reserve(members.size());
    std::int32_t next = first;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const bool sharesGet = i > 0 && isPut(members[i].kind) && members[i - 1].name == members[i].name;
        ids.push_back(sharesGet ? ids.back() : next++);
    }
    return ids;
}

} // namespace TwinDetail

// Adds the members to an interface of the library being built; returns the
// identifier after the last, where an extending interface goes on.
template<class T>
std::int32_t DescribeTwin(InterfaceBuilder& builder, const TwinMembers<T>& members, std::int32_t first = 1)
{
    const std::vector<std::int32_t> ids = TwinDetail::dispIds(members, first);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const TwinMember<T>& m = members[i];
        switch (m.kind) {
        case InvokeKind::Method:
            builder.method(ids[i], m.name, m.params, m.type);
            break;
        case InvokeKind::PropertyGet:
            builder.propertyGet(ids[i], m.name, m.type, m.params);
            break;
        case InvokeKind::PropertyPut:
            builder.propertyPut(ids[i], m.name, m.type, m.params);
            break;
        case InvokeKind::PropertyPutRef:
            builder.propertyPutRef(ids[i], m.name, m.type, m.params);
            break;
        }
    }
    return ids.empty() ? first : ids.back() + 1;
}

// The dispatch bindings of the members, numbered as DescribeTwin numbers them.
template<class T>
void BindTwin(std::vector<DispatchBinding<T>>& bindings, const TwinMembers<T>& members, std::int32_t first = 1)
{
    const std::vector<std::int32_t> ids = TwinDetail::dispIds(members, first);
    for (std::size_t i = 0; i < members.size(); ++i) {
        bindings.emplace_back(ids[i], members[i].kind, members[i].handler);
    }
}

// Argument descriptions.
inline ParamDesc TwinParam(const char16_t* name, TypeDesc type)
{
    return {QString::fromUtf16(name), std::move(type)};
}
inline ParamDesc TwinOptionalParam(const char16_t* name, TypeDesc type)
{
    return {QString::fromUtf16(name), std::move(type), false, true};
}
inline TypeDesc TwinInterfaceType(const char* name)
{
    return TypeDesc::interfaceType(QString::fromLatin1(name));
}
