#pragma once

// Client modes and the modes' automation twin.
//
// A client takes part in a view's interaction with a mode of its own: the
// view registers a TContainerModeCOM, which forwards every mode operation to
// the IContainerModeEvents the client implements. Values the view passes in
// reach the client as the initial values of the in-out parameters (GetCursor
// and GetGroupNumber start from 0); 16-bit Booleans come back non-zero true,
// key codes, shortcuts and cursors as their low 16 bits. What the client
// raises reaches the view's caller like a failure of any mode. Every client
// mode's identifier is "ContainerModeCOM".
//
// TCContainerModeHandler is the twin of any mode handler: made on the first
// request and kept by the handler, it watches its handler and answers the
// defaults of a twin without handler once the handler is gone.

#include "sx/compositions/CompositionsTLB.h"
#include "sx/base/TwinSlots.h"
#include "sx/controls/ContainerModes.h"
#include "sx/figures/AutoObjs.h"

#include <QPointer>

class TContainerModeCOM : public TContainerModeHandler
{
    Q_OBJECT
public:
    TContainerModeCOM(TContainerModeHost* container, int modeKey, ComPtr<IContainerModeEvents> events = {});
    ~TContainerModeCOM() override;

    IContainerModeEvents* Events() const { return m_events.get(); }

    void InitiateAction() override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void Activate() override;
    void Deactivate(TContainerModeHandler* newHandler, int newGroup) override;
    TModeInfo GetModeInfo() const override;
    int GetGroupNumber() const override;
    void GetGroup(int group, QString& groupName, int& itemNumber, int& imageIndex) const override;
    void GetItem(int group, int item, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const override;
    bool GetOwnerDraw() const override;
    void DrawItem(int group, int item, QPainter& painter, const QRect& rect) const override;
    bool handleEvent(QEvent* event) override;
    void WindowCreated() override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void MouseUp(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void MouseWheel(TShiftState shift, const QPoint& mousePos, bool down, bool& handled) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void KeyDown(int& key, TShiftState shift) override;
    void KeyUp(int& key, TShiftState shift) override;
    void KeyPress(QChar& key) override;
    void ContextPopup(int x, int y, QMenu* menu, bool& handled) override;
    void PopupClosed() override;
    void Tracking(const TFlatPoint& previousPos, TFlatPoint& currentPos) override;
    void Tracked(TFlatPoint& flatPos, bool& continueTracking) override;
    void ViewChanged() override;
    void BeforeContentDraw() override;
    void AfterContentDraw() override;
    void BeforePaint() override;
    void AfterPaint() override;

private:
    ComPtr<IContainerModeEvents> m_events;
};

// Registers a new client mode with the events in the view (not made current);
// null and nothing registered for null events.
TContainerModeCOM* CreateContainerModeCOM(TContainerModeHost* view, ComPtr<IContainerModeEvents> events);

class TCContainerModeHandler final : public TComAutoObject<TCContainerModeHandler, IContainerModeHandler>,
                                     public TTwinLink
{
public:
    explicit TCContainerModeHandler(TContainerModeHandler* handler = nullptr);
    ~TCContainerModeHandler() override;

    static QString autoClassName() { return QStringLiteral("TCContainerModeHandler"); }
    static const DispatchTable<TCContainerModeHandler>& dispatchTable();

    TContainerModeHandler* Handler() const { return m_handler; }
    void ForgetObject() override { m_handler = nullptr; }

    HRESULT get_Group(std::int32_t* value) override;
    HRESULT get_Item(std::int32_t* value) override;
    HRESULT GetModeInfo(QString* caption, QString* name, QString* hint, std::int32_t* imageIndex, WordBool* enabled,
        std::int32_t* shortCut, std::int32_t* orderGroup, std::int32_t* orderPosition) override;
    HRESULT GetGroupNumber(std::int32_t* count) override;
    HRESULT GetGroup(
        std::int32_t group, QString* groupName, std::int32_t* itemNumber, std::int32_t* imageIndex) override;
    HRESULT GetItem(std::int32_t group, std::int32_t item, QString* itemName, std::int32_t* imageIndex,
        WordBool* enabled, std::int32_t* shortCut) override;
    HRESULT GetOwnerDraw(WordBool* value) override;
    HRESULT DrawItem(std::int32_t group, std::int32_t item, std::int32_t dc, std::int32_t left, std::int32_t top,
        std::int32_t right, std::int32_t bottom) override;
    HRESULT GetModeOrder(std::int32_t* orderGroup, std::int32_t* orderPosition) override;
    HRESULT HasSubModes(WordBool* value) override;
    HRESULT IsCurrent(WordBool* value) override;
    HRESULT Ident(QString* value) override;
    HRESULT Events(IContainerModeEvents** value) override;
    HRESULT HandlerObject(void** value) override;

private:
    QPointer<TContainerModeHandler> m_handler;
};

// The handler's twin, made on the first request and kept by the handler; null
// for null. EOleError when the hosting program registered no factory.
ComPtr<IContainerModeHandler> GetModeAutomationObject(TContainerModeHandler* handler);
// The handler behind a twin of this library; null for null or a twin without handler.
TContainerModeHandler* ModeHandlerOfInterface(IContainerModeHandler* mode);
