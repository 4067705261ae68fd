#pragma once

// What the toolbars and figures need of a map view: its interaction modes. A
// view keeps mode handlers in registration order and owns them; each is known
// by its mode name and describes itself with a caption, hint, image, shortcut,
// enabled state, ordering numbers and, for some, sub-modes in groups and
// items; one handler at a time is the current mode. The map view
// (TCustomContainer, sx/compositions) is the one mode host that draws; the
// controls and figures reach it only through this base, which keeps them
// independent of the compositions.

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/WinUtils.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class QEvent;
class QMenu;
class QPainter;
class TCompositionLayer;
class TCoordinateTransformator;
class TContainerModeHandler;
class TContainerModeHost;

TV_DECLARE_EXCEPTION(EContainerModeError, Exception);

struct TModeInfo
{
    QString Caption; // short caption, the button text
    QString Name; // descriptive name
    QString Hint; // may hold a line break
    int ImageIndex = 361; // the generic mode image
    bool Enabled = true;
    int ShortCut = 0; // a key combination, 0 for none
    int OrderGroup = 255;
    int OrderPosition = 255;

    // A description from the texts of a mode's table (UTF-8).
    static TModeInfo Of(const char* caption, const char* hint, const char* name, int image, int shortCut, int group,
        int position, bool enabled);
};

// A class of mode handlers: its meta-object tells the class apart, and its
// factory is the virtual constructor (view, mode key).
struct TContainerModeHandlerClass
{
    const QMetaObject* Meta = nullptr;
    std::function<TContainerModeHandler*(TContainerModeHost* container, int modeKey)> Create;
};

// The class of T, made once.
template<class T> const TContainerModeHandlerClass* ModeHandlerClass()
{
    static const TContainerModeHandlerClass info {&T::staticMetaObject,
        [](TContainerModeHost* container, int modeKey) -> TContainerModeHandler* { return new T(container, modeKey); }};
    return &info;
}

// The base of the view's interaction modes. Every operation is a no-op or a
// neutral answer here; a mode overrides what it needs. Handlers live as long
// as their view, which owns them.
class TContainerModeHandler : public QObject
{
    Q_OBJECT
public:
    TContainerModeHandler(TContainerModeHost* container, int modeKey);
    // A handler whose mode name is given rather than its class's.
    TContainerModeHandler(TContainerModeHost* container, const QString& modeIdent);
    ~TContainerModeHandler() override;

    TContainerModeHost* Container() const { return m_container; }
    int ModeKey() const { return m_modeKey; }
    int Group() const { return m_group; }
    int Item() const { return m_item; }
    bool AutoCreated() const { return m_autoCreated; }

    virtual void InitiateAction() { }
    // A cursor number of the cursor registry; 0 the default cursor.
    virtual int GetCursor(TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);

    virtual void Activate() { }
    // NewHandler is null when no handler follows.
    virtual void Deactivate(TContainerModeHandler* newHandler, int newGroup);
    virtual void Reset() { }
    virtual TModeInfo GetModeInfo() const { return {}; }
    virtual int GetGroupNumber() const { return 0; }
    virtual void GetGroup(int group, QString& groupName, int& itemNumber, int& imageIndex) const;
    virtual void GetItem(int group, int item, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const;
    virtual bool GetOwnerDraw() const { return false; }
    virtual void DrawItem(int group, int item, QPainter& painter, const QRect& rect) const;
    // The class name without its first letter, unless a name was given.
    virtual QString GetModeIdent() const;
    // Every event of the view before the view's own handling; true keeps it from the view.
    virtual bool handleEvent(QEvent* event);
    virtual void WindowCreated() { }
    virtual bool ListensToMouse() const { return false; }
    virtual void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled);
    virtual void MouseUp(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled);
    // MousePos in screen coordinates; Down for a turn toward the user.
    virtual void MouseWheel(TShiftState shift, const QPoint& mousePos, bool down, bool& handled);
    virtual void MouseEnter() { }
    virtual void MouseLeave() { }
    virtual bool ListensToKeys() const { return false; }
    // Escape returns the view to its default mode.
    virtual void KeyDown(int& key, TShiftState shift);
    virtual void KeyUp(int& key, TShiftState shift);
    virtual void KeyPress(QChar& key);
    virtual void ContextPopup(int x, int y, QMenu* menu, bool& handled);
    virtual void PopupClosed() { }
    virtual void Tracking(const TFlatPoint& previousPos, TFlatPoint& currentPos);
    virtual void Tracked(TFlatPoint& flatPos, bool& continueTracking);
    virtual void ViewChanged() { }
    virtual void BeforeContentDraw() { }
    virtual void AfterContentDraw() { }
    virtual void BeforeLayerDraw(TCompositionLayer* layer, QPainter& canvas, TCoordinateTransformator& transformator);
    virtual void AfterLayerDraw(TCompositionLayer* layer, QPainter& canvas, TCoordinateTransformator& transformator);
    virtual void BeforePaint() { }
    virtual void AfterPaint() { }

private:
    friend class TContainerModeHost;
    QPointer<TContainerModeHost> m_container;
    int m_modeKey = 0;
    QString m_modeIdent;
    int m_group = 0;
    int m_item = 0;
    bool m_autoCreated = false;
};

// The registry of a view's modes. The destroying view deactivates with this group.
inline constexpr int DestroyingModeGroup = int(0x80000001u);

class TContainerModeHost : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TContainerModeHost(QWidget* parent = nullptr);
    ~TContainerModeHost() override;

    int GetModeHandlerCount() const { return int(m_handlers.size()); }
    // An index out of range raises EContainerModeError.
    TContainerModeHandler* GetModeHandler(int index) const;
    // The first handler whose mode name is Name, case-sensitive; null when none.
    TContainerModeHandler* FindModeHandler(const QString& name) const;
    TContainerModeHandler* CurrentModeHandler() const { return m_current; }
    // Makes the handler (or none) current; a negative parameter keeps the
    // handler's own. False when nothing changed. What the old handler's
    // Deactivate or the new one's Activate raises reaches the caller with the
    // old handler current again (reactivated when it had been deactivated);
    // only the destroying view goes on regardless.
    bool ActivateModeHandler(TContainerModeHandler* handler, int group, int item);
    // The view owns it from now on.
    void RegisterModeHandler(TContainerModeHandler* handler);
    TContainerModeHandler* CreateModeHandler(const TContainerModeHandlerClass* handlerClass, int key);
    // Exactly of that class (not a descendant) with that key; null when none.
    TContainerModeHandler* FindModeHandlerByClass(const TContainerModeHandlerClass* handlerClass, int key) const;
    virtual bool ActivateModeHandlerClass(const TContainerModeHandlerClass* handlerClass, int key, int group, int item);
    // The class name without its first letter, ignoring case.
    bool ActivateModeHandlerByClassName(const QString& name, int group, int item);
    const TContainerModeHandlerClass* DefaultModeHandlerClass() const { return m_defaultClass; }
    void SetDefaultModeHandlerClass(const TContainerModeHandlerClass* handlerClass) { m_defaultClass = handlerClass; }
    // Activates the default class unless a handler of exactly it is current;
    // with Reset the handler then current is reset.
    void ReturnToDefaultMode(bool reset = false);
    // Every handler's idle-time update, in list order.
    void InitiateAction();

    // How many times a change of mode was reported.
    int ModeChangeCount() const { return m_modeChanges; }

Q_SIGNALS:
    void modeChanged();
    // A handler joined or left the list (a script's own mode among them), so
    // that a bar of the view's modes can list them anew; not told while the
    // view is destroyed. A handler that registers itself in its constructor is
    // told before its class is complete: a listener reads the list through a
    // queued connection.
    void modeHandlersChanged();

protected:
    // Told after every change of the current handler.
    virtual void DoModeChange();
    // Deactivates the current handler and frees every handler; the view calls
    // it first in its destructor, while the handlers can still reach it.
    void DestroyModeHandlers();
    bool ModeHostDestroying() const { return m_destroying; }

private:
    friend class TContainerModeHandler;
    QList<TContainerModeHandler*> m_handlers;
    QPointer<TContainerModeHandler> m_current;
    const TContainerModeHandlerClass* m_defaultClass = nullptr;
    bool m_destroying = false;
    int m_modeChanges = 0;
};

int GetModeImageIndex(const TContainerModeHandler* handler);
QString GetModeCaption(const TContainerModeHandler* handler);
QString GetModeName(const TContainerModeHandler* handler);
QString GetModeHint(const TContainerModeHandler* handler);
bool GetModeEnabled(const TContainerModeHandler* handler);
int GetModeShortCut(const TContainerModeHandler* handler);
void GetModeOrder(const TContainerModeHandler* handler, int& orderGroup, int& orderPosition);
bool IsModeCurrent(const TContainerModeHandler* handler);
bool ModeHasSubModes(const TContainerModeHandler* handler);
