#pragma once

// The class registry, kept in the registry layer under RegistryRoot::ClassesRoot,
// and object creation by CLSID or ProgID.
//
//   CLSID\{clsid}                        (default) description
//   CLSID\{clsid}\InprocServer32         (default) module file, "ThreadingModel"
//   CLSID\{clsid}\ProgID                 (default) ProgID
//   CLSID\{clsid}\TypeLib                (default) {libid}   (when the class has a library)
//   CLSID\{clsid}\Version                (default) "1.0"
//   <ProgID>                             (default) description
//   <ProgID>\CLSID                       (default) {clsid}
//   TypeLib\{libid}\<major>.<minor>      (default) help string, "Name" library name
//   TypeLib\{libid}\<major>.<minor>\0\linux64   (default) module file
//   TypeLib\{libid}\<major>.<minor>\HELPDIR     (default) the module's folder
//   Interface\{iid}                      (default) interface name
//   Interface\{iid}\TypeLib              (default) {libid}, "Version" "<major>.<minor>"
// Identifiers are written in braces with upper-case digits.
//
// Creation looks the CLSID up, finds the module file and asks the module for
// the class factory: a module alive in the process with that file answers
// directly, any other is loaded (dlopen, RTLD_NOW) and asked through its
// export DllGetClassObject. Loaded modules stay loaded for the process's life.
// Failures set error information naming the class or the file, so OleCheck
// raises a message that says what is missing.

#include "platform/com/TypeInfo.h"

#include <QString>

#include <cstdint>

struct ClassRegistration
{
    CLSID clsid;
    QString progId;
    QString description;
    QString modulePath;
    QString threadingModel = QStringLiteral("Apartment");
    GUID typeLib; // null when the class has no type library
    QString version = QStringLiteral("1.0");
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits.
QString guidToString(const GUID& guid);

void registerClass(const ClassRegistration& registration);
// Removes the class's key, and its ProgID's key when that ProgID still names this class.
void unregisterClass(const CLSID& clsid, const QString& progId);
void registerTypeLib(ITypeLib* typeLib, const QString& modulePath);
void unregisterTypeLib(ITypeLib* typeLib);

// CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT CLSIDFromProgID(const QString& progId, CLSID* clsid);
// A braced identifier or a ProgID; CO_E_CLASSSTRING when it is neither.
HRESULT CLSIDFromString(const QString& text, CLSID* clsid);
// REGDB_E_CLASSNOTREG when the class is not registered or has no ProgID.
HRESULT ProgIDFromCLSID(const CLSID& clsid, QString* progId);

// REGDB_E_CLASSNOTREG (class or its module file not registered), CO_E_DLLNOTFOUND
// (the file does not load), CO_E_ERRORINDLL (no DllGetClassObject), or what the module answers.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object);
// CoGetClassObject for IClassFactory, then CreateInstance.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object);
// The registered type library: from a module of the process, or by loading
// the registered module file. TYPE_E_LIBNOTREGISTERED, TYPE_E_CANTLOADLIBRARY.
HRESULT LoadRegTypeLib(const GUID& guid, std::uint16_t majorVersion, std::uint16_t minorVersion, ITypeLib** typeLib);

// Raising forms for callers: EOleSysError carrying the error information's text.
ComPtr<IUnknown> CreateComObject(const CLSID& clsid);
// By ProgID or braced CLSID, as a script's CreateObject.
ComPtr<IDispatch> CreateOleObject(const QString& className);
