#include "host/core/ModelPoint.h"

#include "host/core/GisObjsLib.h"
#include "platform/com/ClassFactory.h"

HRESULT ModelPointObject::get_X(double* x)
{
    if (!x) {
        return E_POINTER;
    }
    *x = m_point.x();
    return S_OK;
}

HRESULT ModelPointObject::put_X(double x)
{
    m_point.setX(x);
    return S_OK;
}

HRESULT ModelPointObject::get_Y(double* y)
{
    if (!y) {
        return E_POINTER;
    }
    *y = m_point.y();
    return S_OK;
}

HRESULT ModelPointObject::put_Y(double y)
{
    m_point.setY(y);
    return S_OK;
}

HRESULT readPoint(IPoint* point, QPointF* result)
{
    if (!point || !result) {
        return E_POINTER;
    }
    double x = 0;
    double y = 0;
    if (const HRESULT hr = point->get_X(&x); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = point->get_Y(&y); FAILED(hr)) {
        return hr;
    }
    *result = QPointF(x, y);
    return S_OK;
}

const DispatchTable<ModelPointObject>& ModelPointObject::dispatchTable()
{
    static const DispatchTable<ModelPointObject> table(gisObjsTypeLib(), IPoint::iid(),
        {
            dispGet(1, &ModelPointObject::get_X),
            dispPut(1, &ModelPointObject::put_X),
            dispGet(2, &ModelPointObject::get_Y),
            dispPut(2, &ModelPointObject::put_Y),
        });
    return table;
}

namespace {

ComModule& hostModule()
{
    // No type library of its own: the ProgID is the class name as given.
    // Registered under a name no file has rather than the executable's path:
    // every host process answers for the classes itself, whichever wrote the
    // (shared) registry last, and a test's module in the same executable
    // keeps the executable's path to itself.
    static ComModule module(QStringLiteral("<in-process>/Geldarro"));
    return module;
}

} // namespace

void registerHostClasses()
{
    static const bool added = [] {
        hostModule().addFactory<ModelPointObject>(
            CLSID_ModelPoint(), QString::fromLatin1(ModelPointProgId), QStringLiteral("Точка модели"));
        return true;
    }();
    Q_UNUSED(added);
    // Written with every application: the registry may have been replaced
    // since the last one (a test's fresh memory store).
    OleCheck(hostModule().registerServer());
}
