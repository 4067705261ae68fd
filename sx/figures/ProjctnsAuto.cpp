/*
 * Serves a map projection to scripts as a COM object and makes that object on request. Most
 * getters hand a lambda to answer(), which checks the out pointer, supplies an empty value once
 * the projection is gone and turns exceptions into error results. Points cross the boundary as
 * proxies: arguments are read through AutoModelPointToModelPoint, results are wrapped by
 * CreateAutoModelPoint. Projection and twin hold raw pointers to one another, and whichever is
 * destroyed first must clear the other's.
 */
#include "sx/figures/ProjctnsAuto.h"

#include "sx/figures/GeomAuto.h"
#include "sx/figures/Surfaces.h"

#include <QPainter>

TCProjection::TCProjection(TProjection* projection)
    : m_projection(projection)
{
}

// A projection that went first has already reset m_projection through ForgetProjection, so no dead
// object is touched here. The constructor doesn't set ComObject, so the comparison keeps a twin
// built outside GetComObject from clearing another twin's link.
TCProjection::~TCProjection()
{
    if (m_projection && m_projection->ComObject == this) {
        m_projection->ComObject = nullptr;
    }
}

const DispatchTable<TCProjection>& TCProjection::dispatchTable()
{
    using T = TCProjection;
    // The table is built once, on the first call. GetProjectionObject has no entry, which keeps
    // the raw pointer out of reach of dispatch calls.
    static const DispatchTable<T> table(figuresTypeLib(), IProjection::iid(),
        {dispMethod(1, &T::GetName), dispMethod(2, &T::GetDescription), dispMethod(3, &T::GetNumber),
            dispMethod(4, &T::GetIsAvailable), dispMethod(5, &T::GetEnabled), dispMethod(6, &T::GetGroupCaption),
            dispMethod(7, &T::GetTypeCaption), dispMethod(8, &T::GetCharacterCaption), dispMethod(9, &T::DrawPreview),
            dispMethod(10, &T::ForwardPoint), dispMethod(11, &T::InversePoint), dispMethod(12, &T::GetIsGeographic),
            dispMethod(13, &T::FilterOptions), dispMethod(14, &T::GetNominalScale),
            dispMethod(15, &T::GetLocalDistortion), dispMethod(16, &T::GetLocalScaleX),
            dispMethod(17, &T::GetLocalScaleY), dispMethod(18, &T::GetLocalMeanScale), dispMethod(19, &T::GetOffsetX),
            dispMethod(20, &T::SetOffsetX), dispMethod(21, &T::GetOffsetY), dispMethod(22, &T::SetOffsetY)});
    return table;
}

// T is deduced from both out and empty, so the two must agree exactly; that is why callers write
// std::int32_t(0) or a cast null pointer. When body throws, the assignment is never reached and
// *out keeps what the caller had in it.
template<class T, class Body> HRESULT TCProjection::answer(T* out, T empty, Body&& body)
{
    if (!out) {
        return E_POINTER;
    }
    return safeCall([&] {
        *out = m_projection ? T(body(*m_projection)) : empty;
        return S_OK;
    });
}

HRESULT TCProjection::GetName(QString* value)
{
    return answer(value, QString(), [](TProjection& p) { return p.ClassType().GetInfo().Name; });
}

HRESULT TCProjection::GetDescription(QString* value)
{
    return answer(value, QString(), [](TProjection& p) { return p.ClassType().GetInfo().Description; });
}

HRESULT TCProjection::GetNumber(std::int32_t* value)
{
    return answer(value, std::int32_t(0), [](TProjection& p) { return p.ClassType().GetInfo().Number; });
}

HRESULT TCProjection::GetIsAvailable(bool* value)
{
    return answer(value, false, [](TProjection& p) { return p.ClassType().IsAvailable(); });
}

// True even for a twin without a projection, so it can't serve as a test for one.
HRESULT TCProjection::GetEnabled(bool* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = true;
    return S_OK;
}

HRESULT TCProjection::GetGroupCaption(QString* value)
{
    return answer(value, QString(), [](TProjection& p) { return p.ClassType().GetGroupCaption(); });
}

HRESULT TCProjection::GetTypeCaption(QString* value)
{
    return answer(value, QString(), [](TProjection& p) { return p.ClassType().GetTypeCaption(); });
}

HRESULT TCProjection::GetCharacterCaption(QString* value)
{
    return answer(value, QString(), [](TProjection& p) { return p.ClassType().GetCharacterCaption(); });
}

HRESULT TCProjection::DrawPreview(std::int32_t device, IModelRect* rect)
{
    return safeCall([&] {
        if (!m_projection) {
            return S_OK;
        }
        QPaintDevice* target = SurfaceDeviceFromHandle(device);
        // Read before the target is tested, so a null rectangle is an error even when the handle
        // yields no device.
        const TModelRect r = AutoModelRectToModelRect(rect);
        if (target) {
            // The rectangle's integer corners, Top above Bottom on the device.
            const QRect area(QPoint(int(std::lround(r.Left)), int(std::lround(r.Bottom))),
                QPoint(int(std::lround(r.Right)) - 1, int(std::lround(r.Top)) - 1));
            // QRect's second corner is inclusive, hence the two -1 above: Left 10 and Right 110
            // cover columns 10 to 109, a width of 100.
            QPainter painter(target);
            m_projection->DrawPreview(painter, area.normalized());
        }
        return S_OK;
    });
}

HRESULT TCProjection::ForwardPoint(IModelPoint* source, IModelPoint** value)
{
    return answer(value, static_cast<IModelPoint*>(nullptr), [&](TProjection& p) {
        // The flat result goes back in a model point because the interface returns that type for
        // both directions.
        const TFlatPoint dest = ProjectPoint(&p, AutoModelPointToModelPoint(source));
        // detach() hands the reference to the caller; otherwise the temporary ComPtr would release
        // it on return. No change handler is given, so editing the returned point affects just
        // that copy.
        return CreateAutoModelPoint({dest.X, dest.Y}).detach();
    });
}

HRESULT TCProjection::InversePoint(IModelPoint* source, IModelPoint** value)
{
    return answer(value, static_cast<IModelPoint*>(nullptr), [&](TProjection& p) {
        const TModelPoint s = AutoModelPointToModelPoint(source);
        return CreateAutoModelPoint(UnprojectPoint(&p, {s.X, s.Y})).detach();
    });
}

HRESULT TCProjection::GetIsGeographic(std::int32_t* value)
{
    return answer(value, std::int32_t(0), [](TProjection& p) { return p.ClassType().IsGeographic() ? 1 : 0; });
}

HRESULT TCProjection::FilterOptions(std::int32_t options, std::int32_t* value)
{
    // Only the low byte of options goes in, and the top bit of the answer is dropped: 0x1FF is
    // passed as 0xFF, and an answer of 0x85 comes back as 0x05.
    return answer(value, std::int32_t(0),
        [&](TProjection& p) { return p.ClassType().FilterOptions(std::uint8_t(options & 0xFF)) & 0x7F; });
}

HRESULT TCProjection::GetNominalScale(double* value)
{
    // The empty value is 1.0 here, not 0.0 as for the local scales.
    return answer(value, 1.0, [](TProjection& p) { return p.GetNominalScale(); });
}

HRESULT TCProjection::GetLocalDistortion(IModelPoint* point, double* value)
{
    return answer(value, 0.0, [&](TProjection& p) { return p.GetLocalDistortion(AutoModelPointToModelPoint(point)); });
}

HRESULT TCProjection::GetLocalScaleX(IModelPoint* point, double* value)
{
    return answer(value, 0.0, [&](TProjection& p) { return p.GetLocalScaleX(AutoModelPointToModelPoint(point)); });
}

HRESULT TCProjection::GetLocalScaleY(IModelPoint* point, double* value)
{
    return answer(value, 0.0, [&](TProjection& p) { return p.GetLocalScaleY(AutoModelPointToModelPoint(point)); });
}

HRESULT TCProjection::GetLocalMeanScale(IModelPoint* point, double* value)
{
    // The :: is required: inside the class the plain name finds this method, which hides the free
    // function.
    return answer(
        value, 0.0, [&](TProjection& p) { return ::GetLocalMeanScale(p, AutoModelPointToModelPoint(point)); });
}

HRESULT TCProjection::GetOffsetX(double* value)
{
    return answer(value, 0.0, [](TProjection& p) { return p.OffsetX; });
}

// Without a projection the value is dropped and the call still succeeds, matching the getter's
// empty answer.
HRESULT TCProjection::SetOffsetX(double value)
{
    if (m_projection) {
        m_projection->OffsetX = value;
    }
    return S_OK;
}

HRESULT TCProjection::GetOffsetY(double* value)
{
    return answer(value, 0.0, [](TProjection& p) { return p.OffsetY; });
}

HRESULT TCProjection::SetOffsetY(double value)
{
    if (m_projection) {
        m_projection->OffsetY = value;
    }
    return S_OK;
}

// Hands out the raw pointer with no reference counted, so it is good only while the projection
// lives. It is a TProjection* turned into void*, and a caller must cast it back to exactly that
// type.
HRESULT TCProjection::GetProjectionObject(void** value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = m_projection;
    return S_OK;
}

ComPtr<IProjection> GetComObject(TProjection& projection)
{
    if (projection.ComObject) {
        // The downcast from IDispatch is valid because TwinDispatch() returns this object's
        // IProjection base.
        return ComPtr<IProjection>(static_cast<IProjection*>(projection.ComObject->TwinDispatch()));
    }
    ComPtr<TCProjection> twin = createAutoObject<TCProjection>(&projection);
    // ComObject counts no reference, so the twin lives by its callers' references. When the last
    // one goes, the destructor clears this link and the next request makes a new twin.
    projection.ComObject = twin.get();
    return ComPtr<IProjection>(static_cast<IProjection*>(twin.get()));
}
