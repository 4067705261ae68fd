/*
 * Refuses every creation, leaving the caller's pointer empty when the exception arrives.
 */
#include "sx/base/DotNets.h"

#include "platform/com/OleAuto.h"

void CreateDotNetObject(const QString&, const QString&, const IID&, ComPtr<IDispatch>& obj)
{
    obj = nullptr;
    throw Exception(QString::fromUtf16(DotNetRuntimeMissing));
}
