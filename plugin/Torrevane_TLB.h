#pragma once

// The plug-in's type library "Torrevane": the identifiers of its library,
// interfaces and classes, and the library's description. The members of the
// pipe-network interfaces join with the object model that implements them.

#include "platform/com/OleAuto.h"
#include "platform/com/TypeInfo.h"

inline const GUID& LIBID_Torrevane()
{
    static const GUID id(QStringLiteral("{77761000-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

inline constexpr char16_t TorrevaneTypeLibName[] = u"Torrevane";
inline constexpr char16_t TorrevaneTypeLibHelpString[] = u"Brennovik Torrevane Objects 1.0";

inline const CLSID& CLSID_PipeNetPart()
{
    static const CLSID id(QStringLiteral("{7776200A-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

inline const CLSID& CLSID_PipeNetNode()
{
    static const CLSID id(QStringLiteral("{7776200C-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

inline const CLSID& CLSID_PipeNetRib()
{
    static const CLSID id(QStringLiteral("{7776200E-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

inline const CLSID& CLSID_PipeNet()
{
    static const CLSID id(QStringLiteral("{77762012-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

struct IPipeNetPart : IDispatch
{
    TV_INTERFACE_IID("{77762009-170B-11D7-A13A-0050BF5A903A}")
};

struct IPipeNetNode : IPipeNetPart
{
    TV_INTERFACE_IID("{7776200B-170B-11D7-A13A-0050BF5A903A}")
    using Base = IPipeNetPart;
};

struct IPipeNetRib : IPipeNetPart
{
    TV_INTERFACE_IID("{7776200D-170B-11D7-A13A-0050BF5A903A}")
    using Base = IPipeNetPart;
};

struct IPipeNet : IDispatch
{
    TV_INTERFACE_IID("{77762011-170B-11D7-A13A-0050BF5A903A}")
};

// Describes the library; each module load builds its own.
ComPtr<ITypeLib> BuildTorrevaneTypeLib();
