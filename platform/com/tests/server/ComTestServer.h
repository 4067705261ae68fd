#pragma once

// The interface and identifiers of the test server module.

#include "platform/com/OleAuto.h"

struct IEcho : IDispatch
{
    TV_INTERFACE_IID("{5E1C0001-2A6B-4C1D-9E3F-0A1B2C3D4E5F}")

    virtual HRESULT Echo(const OleVariant& value, OleVariant* result) = 0;
    virtual HRESULT get_Calls(std::int32_t* count) = 0;
};

inline const QUuid& echoTypeLibId()
{
    static const QUuid id(QStringLiteral("{5E1C0000-2A6B-4C1D-9E3F-0A1B2C3D4E5F}"));
    return id;
}

inline const QUuid& echoClassId()
{
    static const QUuid id(QStringLiteral("{5E1C0002-2A6B-4C1D-9E3F-0A1B2C3D4E5F}"));
    return id;
}

inline const QUuid& hiddenClassId()
{
    static const QUuid id(QStringLiteral("{5E1C0003-2A6B-4C1D-9E3F-0A1B2C3D4E5F}"));
    return id;
}

// ProgID of the echo class: the library name and the class name.
inline constexpr char echoProgId[] = "ComTestServer.Echo";
