#pragma once

// The automation twin of a map projection. The twin lives by its COM
// references and never owns its projection: a projection destroyed first
// leaves the twin answering as a twin without one (success with an empty
// value), and a twin destroyed first clears the projection's ComObject.
//
// The projection library sits below the automation bases, so the projection
// knows its twin only through TProjectionTwinLink; this unit makes the twin.

#include "sx/figures/AutoObjs.h"
#include "sx/figures/FiguresTLB.h"
#include "sx/geometry/Projctns.h"

class TCProjection final : public TComAutoObject<TCProjection, IProjection>, public TProjectionTwinLink
{
public:
    explicit TCProjection(TProjection* projection);
    ~TCProjection() override;

    static QString autoClassName() { return QStringLiteral("TCProjection"); }
    static const DispatchTable<TCProjection>& dispatchTable();

    TProjection* Projection() const { return m_projection; }
    void ForgetProjection() override { m_projection = nullptr; }
    IDispatch* TwinDispatch() override { return static_cast<IProjection*>(this); }

    HRESULT GetName(QString* value) override;
    HRESULT GetDescription(QString* value) override;
    HRESULT GetNumber(std::int32_t* value) override;
    HRESULT GetIsAvailable(bool* value) override;
    HRESULT GetEnabled(bool* value) override;
    HRESULT GetGroupCaption(QString* value) override;
    HRESULT GetTypeCaption(QString* value) override;
    HRESULT GetCharacterCaption(QString* value) override;
    // Device is a handle the hosting program registered (RegisterSurfaceDevice).
    HRESULT DrawPreview(std::int32_t device, IModelRect* rect) override;
    HRESULT ForwardPoint(IModelPoint* source, IModelPoint** value) override;
    HRESULT InversePoint(IModelPoint* source, IModelPoint** value) override;
    HRESULT GetIsGeographic(std::int32_t* value) override;
    HRESULT FilterOptions(std::int32_t options, std::int32_t* value) override;
    HRESULT GetNominalScale(double* value) override;
    HRESULT GetLocalDistortion(IModelPoint* point, double* value) override;
    HRESULT GetLocalScaleX(IModelPoint* point, double* value) override;
    HRESULT GetLocalScaleY(IModelPoint* point, double* value) override;
    HRESULT GetLocalMeanScale(IModelPoint* point, double* value) override;
    HRESULT GetOffsetX(double* value) override;
    HRESULT SetOffsetX(double value) override;
    HRESULT GetOffsetY(double* value) override;
    HRESULT SetOffsetY(double value) override;
    // For callers inside the process only; scripts never see it.
    HRESULT GetProjectionObject(void** value) override;

private:
    // Body's answer for the projection, or Empty without one; exceptions
    // become the automation error result.
    template<class T, class Body> HRESULT answer(T* out, T empty, Body&& body);

    TProjection* m_projection;
};

// The projection's twin, made on the first request and kept in its ComObject;
// EOleError when the hosting program registered no factory for TCProjection.
ComPtr<IProjection> GetComObject(TProjection& projection);
