/*
 * Keeps a view's interaction modes, switches between them and answers questions about them. A
 * handler joins the host's list through RegisterModeHandler, either from its own constructor or
 * from CreateModeHandler, and the host deletes it in DestroyModeHandlers. The routes to a new mode
 * (by class, by class name, Escape by way of ReturnToDefaultMode) end in ActivateModeHandler,
 * which calls Deactivate on the old handler, Activate on the new one and then DoModeChange. The
 * free functions at the end read single fields out of a handler's GetModeInfo.
 */
#include "sx/controls/ContainerModes.h"

#include <QKeyEvent>

// ---------------------------------------------------------------------------
// TContainerModeHandler

TContainerModeHandler::TContainerModeHandler(TContainerModeHost* container, int modeKey)
    : m_container(container)
    , m_modeKey(modeKey)
{
}

// Unlike the constructor with a mode key, this one puts the handler into the container's list
// itself, so the caller needs no RegisterModeHandler. With a null container it stays unlisted
// until somebody registers it.
TContainerModeHandler::TContainerModeHandler(TContainerModeHost* container, const QString& modeIdent)
    : m_container(container)
    , m_modeIdent(modeIdent)
{
    if (container) {
        container->RegisterModeHandler(this);
    }
}

TContainerModeHandler::~TContainerModeHandler()
{
    // m_container is a QPointer and reads null once the view is gone. removeAll returns 0 for a
    // handler that was never listed or whose list was already cleared, so modeHandlersChanged is
    // sent just when the list really shrank.
    if (m_container && m_container->m_handlers.removeAll(this) > 0 && !m_container->m_destroying) {
        Q_EMIT m_container->modeHandlersChanged();
    }
}

int TContainerModeHandler::GetCursor(TShiftState, int, int)
{
    return 0;
}

void TContainerModeHandler::MouseMove(TShiftState, int, int)
{
}

void TContainerModeHandler::Deactivate(TContainerModeHandler*, int)
{
}

void TContainerModeHandler::GetGroup(int, QString& groupName, int& itemNumber, int& imageIndex) const
{
    // The output parameters are written even in this neutral version, so a caller may pass
    // uninitialised variables.
    groupName.clear();
    itemNumber = 0;
    imageIndex = -1;
}

void TContainerModeHandler::GetItem(int, int, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const
{
    itemName.clear();
    // The same image number that TModeInfo starts with.
    imageIndex = 361;
    enabled = true;
    shortCut = 0;
}

void TContainerModeHandler::DrawItem(int, int, QPainter&, const QRect&) const
{
}

QString TContainerModeHandler::GetModeIdent() const
{
    if (!m_modeIdent.isEmpty()) {
        return m_modeIdent;
    }
    // The name comes from the meta-object, so a class TPanMode answers "PanMode". A descendant
    // without Q_OBJECT would report its base class's name here and would also be taken for the
    // base in FindModeHandlerByClass.
    return QString::fromLatin1(metaObject()->className()).mid(1);
}

bool TContainerModeHandler::handleEvent(QEvent*)
{
    return false;
}

void TContainerModeHandler::MouseDown(Qt::MouseButton, TShiftState, int, int, bool& handled)
{
    handled = false;
}

void TContainerModeHandler::MouseUp(Qt::MouseButton, TShiftState, int, int, bool& handled)
{
    handled = false;
}

void TContainerModeHandler::MouseWheel(TShiftState, const QPoint&, bool, bool& handled)
{
    handled = false;
}

void TContainerModeHandler::KeyDown(int& key, TShiftState)
{
    // The key is left as it is. Without a default class on the host, ReturnToDefaultMode does
    // nothing and the mode stays. A descendant that overrides KeyDown must call this version to
    // keep Escape working.
    if (key == Qt::Key_Escape && m_container) {
        m_container->ReturnToDefaultMode(false);
    }
}

void TContainerModeHandler::KeyUp(int&, TShiftState)
{
}

void TContainerModeHandler::KeyPress(QChar&)
{
}

void TContainerModeHandler::ContextPopup(int, int, QMenu*, bool&)
{
}

void TContainerModeHandler::Tracking(const TFlatPoint&, TFlatPoint&)
{
}

void TContainerModeHandler::Tracked(TFlatPoint&, bool&)
{
}

void TContainerModeHandler::BeforeLayerDraw(TCompositionLayer*, QPainter&, TCoordinateTransformator&)
{
}

void TContainerModeHandler::AfterLayerDraw(TCompositionLayer*, QPainter&, TCoordinateTransformator&)
{
}

// ---------------------------------------------------------------------------
// TContainerModeHost

TContainerModeHost::TContainerModeHost(QWidget* parent)
    : QAbstractScrollArea(parent)
{
}

TContainerModeHost::~TContainerModeHost()
{
    DestroyModeHandlers();
}

// Safe to run twice: a descendant's destructor calls it while its own part still exists, and the
// later call from the base destructor returns at once.
void TContainerModeHost::DestroyModeHandlers()
{
    if (m_destroying) {
        return;
    }
    // Set before the deactivation, so that a handler that tries to activate another mode from its
    // Deactivate is refused, and no mode change is reported from here on.
    m_destroying = true;
    ActivateModeHandler(nullptr, DestroyingModeGroup, -1);
    // The loop runs over a copy and the member is emptied first, because each handler's destructor
    // removes itself from m_handlers. With the list empty it finds nothing and sends no signal.
    const QList<TContainerModeHandler*> handlers = m_handlers;
    m_handlers.clear();
    // Each handler still reaches its view while it goes.
    for (TContainerModeHandler* handler : handlers) {
        delete handler;
    }
}

TContainerModeHandler* TContainerModeHost::GetModeHandler(int index) const
{
    if (index < 0 || index >= m_handlers.size()) {
        throw EContainerModeError(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
    }
    return m_handlers.at(index);
}

TContainerModeHandler* TContainerModeHost::FindModeHandler(const QString& name) const
{
    for (TContainerModeHandler* handler : m_handlers) {
        if (handler->GetModeIdent() == name) {
            return handler;
        }
    }
    return nullptr;
}

// Three cases: new parameters for the current handler, the farewell of a dying view, and a real
// switch. With group 2 and item 5 current, a call for the same handler with (-1, 5) changes
// nothing and returns false; (3, -1) deactivates it with group 3, stores group 3, keeps item 5 and
// activates it again.
bool TContainerModeHost::ActivateModeHandler(TContainerModeHandler* handler, int group, int item)
{
    if (m_destroying && group != DestroyingModeGroup) {
        return false;
    }
    if (!m_current && !handler) {
        return false;
    }
    if (handler && handler == m_current) {
        if ((group < 0 || group == handler->m_group) && (item < 0 || item == handler->m_item)) {
            return false;
        }
        // Only the parameters change: what the handler raises reaches the caller.
        handler->Deactivate(handler, group);
        if (group >= 0) {
            handler->m_group = group;
        }
        if (item >= 0) {
            handler->m_item = item;
        }
        handler->Activate();
    } else if (group == DestroyingModeGroup) {
        // The view goes: nothing may stop it, whatever the handler raises.
        if (m_current) {
            try {
                m_current->Deactivate(nullptr, group);
            } catch (...) {
            }
        }
        m_current = nullptr;
    } else {
        // A handler that refuses to go, or a new one that fails to come,
        // leaves the old one current and its error reaches the caller.
        TContainerModeHandler* old = m_current;
        // m_current still points to the old handler during its Deactivate, so an exception from
        // there leaves the host as it was without any undoing.
        if (old) {
            old->Deactivate(handler, group);
        }
        // Assigned before Activate, so the new handler already finds itself current when it asks
        // the host from inside Activate.
        m_current = handler;
        if (handler) {
            // Kept for the undoing below: a handler whose Activate fails must not remember a group
            // and item it never showed.
            const int oldGroup = handler->m_group;
            const int oldItem = handler->m_item;
            if (group >= 0) {
                handler->m_group = group;
            }
            if (item >= 0) {
                handler->m_item = item;
            }
            try {
                handler->Activate();
            } catch (...) {
                handler->m_group = oldGroup;
                handler->m_item = oldItem;
                m_current = old;
                if (old) {
                    try {
                        old->Activate();
                    } catch (...) {
                        // Neither would come back: no mode is current, and
                        // the first error is the one told.
                        m_current = nullptr;
                        // The rethrow below skips the report at the end, so the change from the
                        // old mode to none is told here. When the old handler does come back,
                        // nothing is reported, as the current mode is the same as before.
                        DoModeChange();
                    }
                }
                throw;
            }
        }
    }
    if (!m_destroying) {
        DoModeChange();
    }
    return true;
}

void TContainerModeHost::RegisterModeHandler(TContainerModeHandler* handler)
{
    // A handler already listed is ignored, so one that registered itself in its constructor can
    // pass through CreateModeHandler without being listed, and later deleted, twice.
    if (!handler || m_handlers.contains(handler)) {
        return;
    }
    handler->m_container = this;
    m_handlers.append(handler);
    Q_EMIT modeHandlersChanged();
}

TContainerModeHandler* TContainerModeHost::CreateModeHandler(const TContainerModeHandlerClass* handlerClass, int key)
{
    // Makes a new handler even if one of this class and key exists; ActivateModeHandlerClass
    // searches first for that reason. The class must not be null.
    TContainerModeHandler* handler = handlerClass->Create(this, key);
    RegisterModeHandler(handler);
    return handler;
}

TContainerModeHandler* TContainerModeHost::FindModeHandlerByClass(
    const TContainerModeHandlerClass* handlerClass, int key) const
{
    if (!handlerClass) {
        return nullptr;
    }
    for (TContainerModeHandler* handler : m_handlers) {
        // Meta-objects are compared by address, so a descendant does not match. The key lets
        // several handlers of one class stand side by side in a view.
        if (handler->metaObject() == handlerClass->Meta && handler->m_modeKey == key) {
            return handler;
        }
    }
    return nullptr;
}

bool TContainerModeHost::ActivateModeHandlerClass(
    const TContainerModeHandlerClass* handlerClass, int key, int group, int item)
{
    if (!handlerClass) {
        // No class means no mode: the current handler is deactivated, and the given group and item
        // are not used.
        return ActivateModeHandler(nullptr, -1, -1);
    }
    TContainerModeHandler* handler = FindModeHandlerByClass(handlerClass, key);
    // Handlers are made on first use and marked as auto-created. The new one stays in the list for
    // later calls, even if its activation then fails.
    if (!handler) {
        handler = CreateModeHandler(handlerClass, key);
        handler->m_autoCreated = true;
    }
    return ActivateModeHandler(handler, group, item);
}

bool TContainerModeHost::ActivateModeHandlerByClassName(const QString& name, int group, int item)
{
    for (TContainerModeHandler* handler : m_handlers) {
        const QString className = QString::fromLatin1(handler->metaObject()->className()).mid(1);
        if (className.compare(name, Qt::CaseInsensitive) == 0) {
            ActivateModeHandler(handler, group, item);
            // True means that the class was found. The handler may have been current with these
            // parameters already, so the result of the activation is not passed on.
            return true;
        }
    }
    return false;
}

void TContainerModeHost::ReturnToDefaultMode(bool reset)
{
    if (!m_defaultClass || (m_current && m_current->metaObject() == m_defaultClass->Meta)) {
        return;
    }
    // Default modes are looked up and created with key 0; the negative group and item leave the
    // handler's own values in place.
    ActivateModeHandlerClass(m_defaultClass, 0, -1, -1);
    if (reset && m_current) {
        m_current->Reset();
    }
}

void TContainerModeHost::InitiateAction()
{
    // Counted by index and not by iterator, since a handler may register another one during its
    // update and the list may then move in memory. The added handler gets its turn in the same
    // pass.
    for (int i = 0; i < m_handlers.size(); ++i) {
        m_handlers.at(i)->InitiateAction();
    }
}

void TContainerModeHost::DoModeChange()
{
    // Counted before the signal, so a listener that reads ModeChangeCount sees the new number. An
    // override should call this version to keep both.
    ++m_modeChanges;
    Q_EMIT modeChanged();
}

// ---------------------------------------------------------------------------
// Mode information

int GetModeImageIndex(const TContainerModeHandler* handler)
{
    // Builds the whole description for one field, as do the getters below. The handler must not be
    // null; a caller that needs several fields does better to call GetModeInfo once.
    return handler->GetModeInfo().ImageIndex;
}

QString GetModeCaption(const TContainerModeHandler* handler)
{
    return handler->GetModeInfo().Caption;
}

QString GetModeName(const TContainerModeHandler* handler)
{
    return handler->GetModeInfo().Name;
}

QString GetModeHint(const TContainerModeHandler* handler)
{
    return handler->GetModeInfo().Hint;
}

bool GetModeEnabled(const TContainerModeHandler* handler)
{
    return handler->GetModeInfo().Enabled;
}

int GetModeShortCut(const TContainerModeHandler* handler)
{
    return handler->GetModeInfo().ShortCut;
}

void GetModeOrder(const TContainerModeHandler* handler, int& orderGroup, int& orderPosition)
{
    const TModeInfo info = handler->GetModeInfo();
    orderGroup = info.OrderGroup;
    orderPosition = info.OrderPosition;
}

bool IsModeCurrent(const TContainerModeHandler* handler)
{
    // A handler without a view is never current. The view is held in a QPointer, so the question
    // may also be asked after the view has gone.
    return handler && handler->Container() && handler->Container()->CurrentModeHandler() == handler;
}

bool ModeHasSubModes(const TContainerModeHandler* handler)
{
    return handler && handler->GetGroupNumber() > 0;
}

// The hint comes before the name here, while the struct has the name first. All three texts are
// plain char pointers, so the compiler does not notice a swap. A null pointer gives an empty
// string.
TModeInfo TModeInfo::Of(const char* caption, const char* hint, const char* name, int image, int shortCut, int group,
    int position, bool enabled)
{
    TModeInfo info;
    info.Caption = QString::fromUtf8(caption);
    info.Hint = QString::fromUtf8(hint);
    info.Name = QString::fromUtf8(name);
    info.ImageIndex = image;
    info.ShortCut = shortCut;
    info.OrderGroup = group;
    info.OrderPosition = position;
    info.Enabled = enabled;
    return info;
}
