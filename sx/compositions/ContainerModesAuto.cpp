/*
 * Joins the view's modes to automation clients in both directions. TContainerModeCOM is a mode
 * handler that passes what the view asks of it on to a client's IContainerModeEvents, converting
 * types on the way. TCContainerModeHandler is the reverse: it shows an existing handler to clients
 * and scripts through IContainerModeHandler. GetModeAutomationObject keeps one such object per
 * handler by the twin registry, and ModeHandlerOfInterface leads back from the interface to the
 * handler. The wrapper can outlive its handler, so its members answer with defaults once m_handler
 * is empty.
 */
#include "sx/compositions/ContainerModesAuto.h"

#include "sx/figures/Surfaces.h"

#include <QEvent>
#include <QPainter>
#include <QScopeGuard>

namespace {

// Numbers the buttons for clients: right 1, middle 2, left and any other 0.
std::int32_t buttonCode(Qt::MouseButton button)
{
    return button == Qt::RightButton ? 1 : button == Qt::MiddleButton ? 2 : 0;
}

// Key codes, shortcuts and cursors cross as 32 bits and come back as their low 16.
int low16(std::int32_t value)
{
    // The cast keeps the sign of the low half: 65531 comes back as -5, and -5 stays -5.
    return std::int16_t(value);
}

// Runs body on the client's events; nothing without them.
template<class Body> void forward(const ComPtr<IContainerModeEvents>& events, Body&& body)
{
    // Without events the body is skipped, so callers set their default answer beforehand and leave
    // in-out arguments as they were.
    if (events) {
        body(*events);
    }
}

// A paint device named to a client for the length of one call.
class TDeviceHandle
{
public:
    // A null device gets handle 0 and is not registered.
    explicit TDeviceHandle(QPaintDevice* device)
        : m_handle(device ? RegisterSurfaceDevice(device) : 0)
    {
    }
    // Ends the handle's validity with the call; a client that keeps the number cannot reach the
    // device through it later.
    ~TDeviceHandle()
    {
        if (m_handle) {
            UnregisterSurfaceDevice(m_handle);
        }
    }
    // Not copyable, since two copies would unregister the same handle twice.
    TDeviceHandle(const TDeviceHandle&) = delete;
    TDeviceHandle& operator=(const TDeviceHandle&) = delete;
    std::int32_t handle() const { return m_handle; }

private:
    std::int32_t m_handle;
};

// Not putOut: CompositionsAuto.cpp brings its own into the scope of any unity batch it shares with this file.
template<class T, class V> HRESULT putModeOut(T* out, V&& value)
{
    // Clients may pass null for a result; that is answered with E_POINTER instead of a write.
    if (!out) {
        return E_POINTER;
    }
    *out = std::forward<V>(value);
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// TContainerModeCOM

TContainerModeCOM::TContainerModeCOM(TContainerModeHost* container, int modeKey, ComPtr<IContainerModeEvents> events)
    : TContainerModeHandler(container, modeKey)
    , m_events(std::move(events))
{
}

TContainerModeCOM::~TContainerModeCOM() = default;

void TContainerModeCOM::InitiateAction()
{
    forward(m_events, [](IContainerModeEvents& e) { e.InitiateAction(); });
}

// The shift state is not part of the client's event and is left out. Without a client, or if the
// client sets nothing, the cursor is 0.
int TContainerModeCOM::GetCursor(TShiftState, int x, int y)
{
    std::int32_t cursor = 0;
    forward(m_events, [&](IContainerModeEvents& e) { e.GetCursor(x, y, &cursor); });
    return low16(cursor);
}

void TContainerModeCOM::MouseMove(TShiftState shift, int x, int y)
{
    forward(m_events, [&](IContainerModeEvents& e) { e.MouseMove(std::int32_t(shift.toInt()), x, y); });
}

void TContainerModeCOM::Activate()
{
    forward(m_events, [](IContainerModeEvents& e) { e.Activate(); });
}

// Neither the other handler nor the number is passed on; the client learns only that its mode
// ends.
void TContainerModeCOM::Deactivate(TContainerModeHandler*, int)
{
    forward(m_events, [](IContainerModeEvents& e) { e.Deactivate(); });
}

TModeInfo TContainerModeCOM::GetModeInfo() const
{
    // Starts from the base class's description, so the client needs to change just the fields it
    // cares about.
    TModeInfo info = TContainerModeHandler::GetModeInfo();
    forward(m_events, [&](IContainerModeEvents& e) {
        QString caption = info.Caption;
        QString name = info.Name;
        QString hint = info.Hint;
        std::int32_t imageIndex = info.ImageIndex;
        // Flags cross as WordBool, where any value other than zero means true; hence the
        // comparison on the way back instead of a cast.
        WordBool enabled = toWordBool(info.Enabled);
        std::int32_t shortCut = info.ShortCut;
        std::int32_t orderGroup = info.OrderGroup;
        std::int32_t orderPosition = info.OrderPosition;
        e.GetModeInfo(&caption, &name, &hint, &imageIndex, &enabled, &shortCut, &orderGroup, &orderPosition);
        // Field order has to match TModeInfo, since the braces fill it by position. The shortcut
        // alone is cut to 16 bits.
        info = {caption, name, hint, imageIndex, enabled != 0, low16(shortCut), orderGroup, orderPosition};
    });
    return info;
}

// 0 without a client, so that a caller counting groups finds none.
int TContainerModeCOM::GetGroupNumber() const
{
    std::int32_t count = 0;
    forward(m_events, [&](IContainerModeEvents& e) { e.GetGroupNumber(&count); });
    return count;
}

// The last argument has no counterpart in the client's event and keeps the caller's value.
void TContainerModeCOM::GetGroup(int group, QString& groupName, int& itemNumber, int&) const
{
    forward(m_events, [&](IContainerModeEvents& e) {
        QString name = groupName;
        std::int32_t number = itemNumber;
        e.GetGroup(group, &name, &number);
        groupName = name;
        itemNumber = number;
    });
}

// Every out argument is seeded with the caller's value, so what the client leaves alone comes back
// unchanged, apart from the shortcut being cut by low16.
void TContainerModeCOM::GetItem(
    int group, int item, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const
{
    forward(m_events, [&](IContainerModeEvents& e) {
        QString name = itemName;
        std::int32_t image = imageIndex;
        WordBool on = toWordBool(enabled);
        std::int32_t keys = shortCut;
        e.GetItem(group, item, &name, &image, &on, &keys);
        itemName = name;
        imageIndex = image;
        enabled = on != 0;
        shortCut = low16(keys);
    });
}

// False unless the client says otherwise.
bool TContainerModeCOM::GetOwnerDraw() const
{
    WordBool value = WordFalse;
    forward(m_events, [&](IContainerModeEvents& e) { e.GetOwnerDraw(&value); });
    return value != 0;
}

void TContainerModeCOM::DrawItem(int group, int item, QPainter& painter, const QRect& rect) const
{
    forward(m_events, [&](IContainerModeEvents& e) {
        // The client cannot use a QPainter, so it gets a handle to the painter's device instead.
        // The handle lives until the end of this block, just long enough for the call.
        const TDeviceHandle device(painter.device());
        // QRect::right() and bottom() name the last pixel inside, while the client gets the edge
        // after it. A rect at left 10 with width 20 has right() 29 and is passed as 30.
        // TCContainerModeHandler::DrawItem takes the 1 off again.
        e.DrawItem(group, item, device.handle(), rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1);
    });
}

// The event crosses as its type number with both parameters 0. The client's result value is not
// used; the handled flag alone decides the return value, and without a client the event counts as
// not handled.
bool TContainerModeCOM::handleEvent(QEvent* event)
{
    WordBool handled = WordFalse;
    forward(m_events, [&](IContainerModeEvents& e) {
        std::int32_t result = 0;
        e.HandleMessage(std::int32_t(event->type()), 0, 0, &result, &handled);
    });
    return handled != 0;
}

void TContainerModeCOM::WindowCreated()
{
    forward(m_events, [](IContainerModeEvents& e) { e.WindowCreated(); });
}

// handled goes in with its present value and comes back with the client's, so a client that
// ignores it does not reset it.
void TContainerModeCOM::MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        WordBool value = toWordBool(handled);
        e.MouseDown(buttonCode(button), std::int32_t(shift.toInt()), x, y, &value);
        handled = value != 0;
    });
}

void TContainerModeCOM::MouseUp(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        WordBool value = toWordBool(handled);
        e.MouseUp(buttonCode(button), std::int32_t(shift.toInt()), x, y, &value);
        handled = value != 0;
    });
}

// The position is split into x and y, and the direction crosses as a flag; the amount of the turn
// is not part of the event.
void TContainerModeCOM::MouseWheel(TShiftState shift, const QPoint& mousePos, bool down, bool& handled)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        WordBool value = toWordBool(handled);
        e.MouseWheel(std::int32_t(shift.toInt()), mousePos.x(), mousePos.y(), toWordBool(down), &value);
        handled = value != 0;
    });
}

void TContainerModeCOM::MouseEnter()
{
    forward(m_events, [](IContainerModeEvents& e) { e.MouseEnter(); });
}

void TContainerModeCOM::MouseLeave()
{
    forward(m_events, [](IContainerModeEvents& e) { e.MouseLeave(); });
}

// The key is in-out: the client may replace it, and the caller goes on with what comes back, cut
// to 16 bits. Without a client the key is not touched.
void TContainerModeCOM::KeyDown(int& key, TShiftState shift)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        std::int32_t value = key;
        e.KeyDown(&value, std::int32_t(shift.toInt()));
        key = low16(value);
    });
}

void TContainerModeCOM::KeyUp(int& key, TShiftState shift)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        std::int32_t value = key;
        e.KeyUp(&value, std::int32_t(shift.toInt()));
        key = low16(value);
    });
}

// One UTF-16 unit is handed over as a number, and the low 16 bits of the answer become the new
// character.
void TContainerModeCOM::KeyPress(QChar& key)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        std::int32_t value = key.unicode();
        e.KeyPress(&value);
        key = QChar(char16_t(value));
    });
}

void TContainerModeCOM::ContextPopup(int x, int y, QMenu*, bool& handled)
{
    // The menu is a widget of this process: a client never gets its address.
    forward(m_events, [&](IContainerModeEvents& e) {
        // The client receives 0 in place of the menu and can still claim the popup through
        // handled.
        WordBool value = toWordBool(handled);
        e.ContextPopup(x, y, 0, &value);
        handled = value != 0;
    });
}

void TContainerModeCOM::PopupClosed()
{
    forward(m_events, [](IContainerModeEvents& e) { e.PopupClosed(); });
}

// The client writes straight into currentPos through the two addresses and can so move the tracked
// point, for instance to hold it on a line. The previous position is passed by value and cannot be
// changed.
void TContainerModeCOM::Tracking(const TFlatPoint& previousPos, TFlatPoint& currentPos)
{
    forward(m_events,
        [&](IContainerModeEvents& e) { e.Tracking(previousPos.X, previousPos.Y, &currentPos.X, &currentPos.Y); });
}

// Both the point and the decision to go on are in-out; a client that sets nothing accepts the
// point and keeps the caller's choice.
void TContainerModeCOM::Tracked(TFlatPoint& flatPos, bool& continueTracking)
{
    forward(m_events, [&](IContainerModeEvents& e) {
        WordBool value = toWordBool(continueTracking);
        e.Tracked(&flatPos.X, &flatPos.Y, &value);
        continueTracking = value != 0;
    });
}

void TContainerModeCOM::ViewChanged()
{
    forward(m_events, [](IContainerModeEvents& e) { e.ViewChanged(); });
}

void TContainerModeCOM::BeforeContentDraw()
{
    forward(m_events, [](IContainerModeEvents& e) { e.BeforeContentDraw(); });
}

void TContainerModeCOM::AfterContentDraw()
{
    forward(m_events, [](IContainerModeEvents& e) { e.AfterContentDraw(); });
}

void TContainerModeCOM::BeforePaint()
{
    forward(m_events, [](IContainerModeEvents& e) { e.BeforePaint(); });
}

void TContainerModeCOM::AfterPaint()
{
    forward(m_events, [](IContainerModeEvents& e) { e.AfterPaint(); });
}

// Makes the handler and registers it with the view in one step. Returns null, with nothing
// registered, when either argument is missing. Both are tested first because events is moved into
// the handler and must not be used afterwards.
TContainerModeCOM* CreateContainerModeCOM(TContainerModeHost* view, ComPtr<IContainerModeEvents> events)
{
    if (!view || !events) {
        return nullptr;
    }
    auto* handler = new TContainerModeCOM(view, 0, std::move(events));
    view->RegisterModeHandler(handler);
    return handler;
}

// ---------------------------------------------------------------------------
// TCContainerModeHandler

TCContainerModeHandler::TCContainerModeHandler(TContainerModeHandler* handler)
    : m_handler(handler)
{
}

TCContainerModeHandler::~TCContainerModeHandler()
{
    // Unties this object from its handler, so that a later FindObjectTwin does not return a
    // destroyed twin.
    DetachObjectTwin(m_handler.data(), this);
}

const DispatchTable<TCContainerModeHandler>& TCContainerModeHandler::dispatchTable()
{
    using T = TCContainerModeHandler;
    // Built once, at the first call, and shared by all objects of the class; the numbers are the
    // dispatch ids scripts call by. Members with in-out arguments have hand-written entries that
    // read the arguments into locals, call the member and write the locals back with setOut.
    static const DispatchTable<T> table(compositionsTypeLib(), IContainerModeHandler::iid(),
        {dispGet(1, &T::get_Group), dispGet(2, &T::get_Item),
            {3, InvokeKind::Method,
                [](T& self, DispArgs& args) {
                    // The strings start empty because GetModeInfo clears them anyway. Numbers and
                    // the flag take the script's values, which come back as they were if the
                    // handler is gone.
                    QString caption, name, hint;
                    std::int32_t imageIndex = args[3].toInt();
                    WordBool enabled = toWordBool(args[4].toBool());
                    std::int32_t shortCut = args[5].toInt();
                    std::int32_t orderGroup = args[6].toInt();
                    std::int32_t orderPosition = args[7].toInt();
                    // OleCheck turns a failed HRESULT into an exception, so the setOut calls below
                    // run only after success.
                    OleCheck(self.GetModeInfo(
                        &caption, &name, &hint, &imageIndex, &enabled, &shortCut, &orderGroup, &orderPosition));
                    args.setOut(0, caption);
                    args.setOut(1, name);
                    args.setOut(2, hint);
                    args.setOut(3, imageIndex);
                    args.setOut(4, enabled != 0);
                    args.setOut(5, shortCut);
                    args.setOut(6, orderGroup);
                    args.setOut(7, orderPosition);
                    return OleVariant();
                }},
            dispMethod(4, &T::GetGroupNumber),
            {5, InvokeKind::Method,
                [](T& self, DispArgs& args) {
                    // Argument 0, the group, is input only; results are written from index 1 on.
                    QString name;
                    std::int32_t itemNumber = args[2].toInt();
                    std::int32_t imageIndex = args[3].toInt();
                    OleCheck(self.GetGroup(args[0].toInt(), &name, &itemNumber, &imageIndex));
                    args.setOut(1, name);
                    args.setOut(2, itemNumber);
                    args.setOut(3, imageIndex);
                    return OleVariant();
                }},
            {6, InvokeKind::Method,
                [](T& self, DispArgs& args) {
                    // Group and item take places 0 and 1, so the results begin at index 2.
                    QString name;
                    std::int32_t imageIndex = args[3].toInt();
                    WordBool enabled = toWordBool(args[4].toBool());
                    std::int32_t shortCut = args[5].toInt();
                    OleCheck(self.GetItem(args[0].toInt(), args[1].toInt(), &name, &imageIndex, &enabled, &shortCut));
                    args.setOut(2, name);
                    args.setOut(3, imageIndex);
                    args.setOut(4, enabled != 0);
                    args.setOut(5, shortCut);
                    return OleVariant();
                }},
            dispMethod(7, &T::GetOwnerDraw), dispMethod(8, &T::DrawItem),
            {9, InvokeKind::Method,
                [](T& self, DispArgs& args) {
                    // Both arguments are in-out, since GetModeOrder leaves them alone when the
                    // handler is gone.
                    std::int32_t orderGroup = args[0].toInt();
                    std::int32_t orderPosition = args[1].toInt();
                    OleCheck(self.GetModeOrder(&orderGroup, &orderPosition));
                    args.setOut(0, orderGroup);
                    args.setOut(1, orderPosition);
                    return OleVariant();
                }},
            dispMethod(10, &T::HasSubModes), dispMethod(11, &T::IsCurrent), dispMethod(12, &T::Ident),
            dispMethod(13, &T::Events),
            // Scripts never see addresses.
            {14, InvokeKind::Method, [](T&, DispArgs&) { return OleVariant(std::int32_t(0)); }}});
    return table;
}

// -1 stands for a handler that no longer exists; the call itself still succeeds.
HRESULT TCContainerModeHandler::get_Group(std::int32_t* value)
{
    return putModeOut(value, m_handler ? m_handler->Group() : -1);
}

HRESULT TCContainerModeHandler::get_Item(std::int32_t* value)
{
    return putModeOut(value, m_handler ? m_handler->Item() : -1);
}

// All eight pointers are checked before anything is written, so a refused call leaves no
// half-filled answer. With the handler gone the strings come back empty, the numbers keep their
// values and the result is still success.
HRESULT TCContainerModeHandler::GetModeInfo(QString* caption, QString* name, QString* hint, std::int32_t* imageIndex,
    WordBool* enabled, std::int32_t* shortCut, std::int32_t* orderGroup, std::int32_t* orderPosition)
{
    if (!caption || !name || !hint || !imageIndex || !enabled || !shortCut || !orderGroup || !orderPosition) {
        return E_POINTER;
    }
    // Exceptions must not cross the interface; safeCall runs the body and gives the HRESULT to
    // return.
    return safeCall([&] {
        caption->clear();
        name->clear();
        hint->clear();
        if (!m_handler) {
            return;
        }
        const TModeInfo info = m_handler->GetModeInfo();
        *caption = info.Caption;
        *name = info.Name;
        *hint = info.Hint;
        *imageIndex = info.ImageIndex;
        *enabled = toWordBool(info.Enabled);
        *shortCut = info.ShortCut;
        *orderGroup = info.OrderGroup;
        *orderPosition = info.OrderPosition;
    });
}

// 0 groups once the handler is gone, so a client's loop over them simply ends.
HRESULT TCContainerModeHandler::GetGroupNumber(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    return safeCall([&] { *count = m_handler ? m_handler->GetGroupNumber() : 0; });
}

// The numbers go through int locals because the handler takes references to int. They carry the
// client's values in, so whatever the handler does not set comes back unchanged. For a
// TContainerModeCOM that is the image index.
HRESULT TCContainerModeHandler::GetGroup(
    std::int32_t group, QString* groupName, std::int32_t* itemNumber, std::int32_t* imageIndex)
{
    if (!groupName || !itemNumber || !imageIndex) {
        return E_POINTER;
    }
    return safeCall([&] {
        groupName->clear();
        if (m_handler) {
            int number = *itemNumber;
            int image = *imageIndex;
            m_handler->GetGroup(group, *groupName, number, image);
            *itemNumber = number;
            *imageIndex = image;
        }
    });
}

// As in GetGroup, the name is cleared first and the other values are passed in and out; the flag
// is turned into bool for the handler and back.
HRESULT TCContainerModeHandler::GetItem(std::int32_t group, std::int32_t item, QString* itemName,
    std::int32_t* imageIndex, WordBool* enabled, std::int32_t* shortCut)
{
    if (!itemName || !imageIndex || !enabled || !shortCut) {
        return E_POINTER;
    }
    return safeCall([&] {
        itemName->clear();
        if (m_handler) {
            int image = *imageIndex;
            bool on = *enabled != 0;
            int keys = *shortCut;
            m_handler->GetItem(group, item, *itemName, image, on, keys);
            *imageIndex = image;
            *enabled = toWordBool(on);
            *shortCut = keys;
        }
    });
}

HRESULT TCContainerModeHandler::GetOwnerDraw(WordBool* value)
{
    if (!value) {
        return E_POINTER;
    }
    return safeCall([&] { *value = toWordBool(m_handler && m_handler->GetOwnerDraw()); });
}

// dc is a handle from the surface registry, such as TDeviceHandle gives out. An unknown handle or
// a missing handler draws nothing and still reports success.
HRESULT TCContainerModeHandler::DrawItem(std::int32_t group, std::int32_t item, std::int32_t dc, std::int32_t left,
    std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    return safeCall([&] {
        QPaintDevice* device = SurfaceDeviceFromHandle(dc);
        if (!m_handler || !device) {
            return;
        }
        // The temporary canvas ends before the member returns.
        QPainter canvas(device);
        // right and bottom lie one past the last pixel, QRect's corners are inclusive: left 10 and
        // right 30 give a rectangle 20 wide, from 10 to 29.
        m_handler->DrawItem(group, item, canvas, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    });
}

// The work is done by the free function of the same name; it needs the :: inside, or the call
// would find this member instead.
HRESULT TCContainerModeHandler::GetModeOrder(std::int32_t* orderGroup, std::int32_t* orderPosition)
{
    if (!orderGroup || !orderPosition) {
        return E_POINTER;
    }
    return safeCall([&] {
        if (m_handler) {
            int group = *orderGroup;
            int position = *orderPosition;
            ::GetModeOrder(m_handler, group, position);
            *orderGroup = group;
            *orderPosition = position;
        }
    });
}

// A missing handler counts as one without submodes; the test comes first, so ModeHasSubModes is
// not called with null.
HRESULT TCContainerModeHandler::HasSubModes(WordBool* value)
{
    if (!value) {
        return E_POINTER;
    }
    return safeCall([&] { *value = toWordBool(m_handler && ModeHasSubModes(m_handler)); });
}

HRESULT TCContainerModeHandler::IsCurrent(WordBool* value)
{
    if (!value) {
        return E_POINTER;
    }
    return safeCall([&] { *value = toWordBool(m_handler && IsModeCurrent(m_handler)); });
}

HRESULT TCContainerModeHandler::Ident(QString* value)
{
    if (!value) {
        return E_POINTER;
    }
    return safeCall([&] { *value = m_handler ? m_handler->GetModeIdent() : QString(); });
}

// Only a TContainerModeCOM has client events; for other handlers, or none, the answer is null with
// S_OK. A client must therefore test the pointer, not the result code.
HRESULT TCContainerModeHandler::Events(IContainerModeEvents** value)
{
    if (!value) {
        return E_POINTER;
    }
    auto* client = qobject_cast<TContainerModeCOM*>(m_handler.data());
    *value = client ? client->Events() : nullptr;
    // By COM rules the caller releases what it receives, so the reference handed out is counted
    // here.
    if (*value) {
        (*value)->AddRef();
    }
    return S_OK;
}

// Gives the handler's address without passing ownership; null when the handler is gone. Meant for
// ModeHandlerOfInterface within the process, while the dispatch table answers scripts with 0.
HRESULT TCContainerModeHandler::HandlerObject(void** value)
{
    return putModeOut(value, static_cast<void*>(m_handler.data()));
}

// Returns the same object for the same handler as long as that object lives, so clients can
// compare interfaces. A null handler gives an empty pointer.
ComPtr<IContainerModeHandler> GetModeAutomationObject(TContainerModeHandler* handler)
{
    if (!handler) {
        return {};
    }
    // The registry holds twins of other classes too as far as its type goes, hence the checked
    // cast.
    if (auto* twin = dynamic_cast<TCContainerModeHandler*>(FindObjectTwin(handler))) {
        return ComPtr<IContainerModeHandler>(twin);
    }
    // Kept before anything else can ask, so that a handler never has two twins.
    ComPtr<TCContainerModeHandler> twin = createAutoObject<TCContainerModeHandler>(handler);
    // The twin is held by a ComPtr while it is attached; the link ends in its destructor, after
    // which a new request makes a new object.
    AttachObjectTwin(handler, twin.get());
    return ComPtr<IContainerModeHandler>(twin.get());
}

// The way back from GetModeAutomationObject. The result is null for a null interface and for a
// wrapper whose handler is gone, so callers must test it. They do not own the handler.
TContainerModeHandler* ModeHandlerOfInterface(IContainerModeHandler* mode)
{
    void* object = nullptr;
    if (mode) {
        mode->HandlerObject(&object);
    }
    // A void pointer must be cast back to the type it was made from; HandlerObject stores the
    // handler's own pointer for that reason.
    return static_cast<TContainerModeHandler*>(object);
}
