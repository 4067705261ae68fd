#pragma once

// Creation of the library's .NET components. No .NET runtime exists on this
// platform, so the entry point stays for its callers and always reports the
// runtime as missing; the database depot does not go through it.

#include "platform/com/ComBase.h"

#include <QString>

struct IDispatch;

inline constexpr char16_t DotNetRuntimeMissing[] = u"Отсутствует .NET Framework 2.0";

// Clears obj, then raises Exception "Отсутствует .NET Framework 2.0".
[[noreturn]] void CreateDotNetObject(
    const QString& typeName, const QString& assemblyName, const IID& interfaceId, ComPtr<IDispatch>& obj);
