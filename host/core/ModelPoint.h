#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

#include <QPointF>

// A point in model coordinates, the host's class "Geldarro.ModelPoint". Named
// apart from the geometry records' function ModelPoint, which would hide it
// in a unit that sees both.
class ModelPointObject : public HostObject<ModelPointObject, IPoint>
{
public:
    static const DispatchTable<ModelPointObject>& dispatchTable();

    ModelPointObject() = default;
    explicit ModelPointObject(const QPointF& point)
        : m_point(point)
    {
    }

    HRESULT get_X(double* x) override;
    HRESULT put_X(double x) override;
    HRESULT get_Y(double* y) override;
    HRESULT put_Y(double y) override;

    QPointF point() const { return m_point; }

private:
    QPointF m_point;
};

// The coordinates of any IPoint; E_POINTER for null.
HRESULT readPoint(IPoint* point, QPointF* result);

// Registers the classes the host serves in process ("Geldarro.ModelPoint")
// in the class registry, so that plug-ins create them by ProgID. Done once
// a process; the application does it when it is made.
void registerHostClasses();
