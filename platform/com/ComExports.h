#pragma once

// The four exports of an in-process COM server module, as the module defines
// them and as a loader resolves them (dlsym by these names). A module
// defines them over its ComModule in one line:
//
//   TV_DEFINE_COM_SERVER_EXPORTS(torrevaneModule())
//
// and may add work of its own instead (the plug-in registers at every load).

#include "platform/com/ComBase.h"

#define TV_COM_EXPORT extern "C" __attribute__((visibility("default")))

TV_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object);
TV_COM_EXPORT HRESULT DllCanUnloadNow();
TV_COM_EXPORT HRESULT DllRegisterServer();
TV_COM_EXPORT HRESULT DllUnregisterServer();

using DllGetClassObjectFunc = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFunc = HRESULT (*)();
using DllRegisterServerFunc = HRESULT (*)();
using DllUnregisterServerFunc = HRESULT (*)();

// Defines the four exports over a ComModule (ClassFactory.h) given as an expression.
#define TV_DEFINE_COM_SERVER_EXPORTS(module)                                                                           \
    TV_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object)                         \
    {                                                                                                                  \
        return (module).getClassObject(clsid, iid, object);                                                            \
    }                                                                                                                  \
    TV_COM_EXPORT HRESULT DllCanUnloadNow()                                                                            \
    {                                                                                                                  \
        return (module).canUnloadNow();                                                                                \
    }                                                                                                                  \
    TV_COM_EXPORT HRESULT DllRegisterServer()                                                                          \
    {                                                                                                                  \
        return (module).registerServer();                                                                              \
    }                                                                                                                  \
    TV_COM_EXPORT HRESULT DllUnregisterServer()                                                                        \
    {                                                                                                                  \
        return (module).unregisterServer();                                                                            \
    }
