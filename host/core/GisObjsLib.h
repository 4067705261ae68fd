#pragma once

// The host's type library "GisObjs": the interfaces of the host objects as
// scripts reach them by name through IDispatch.

#include "platform/com/TypeInfo.h"

const GUID& gisObjsLibId();
ComPtr<ITypeLib> gisObjsTypeLib();
