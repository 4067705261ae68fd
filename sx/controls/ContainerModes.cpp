#include "sx/controls/ContainerModes.h"

TContainerModeHandler::TContainerModeHandler(TContainerModeHost* view, const QString& identifier)
    : QObject(view)
    , m_view(view)
    , m_identifier(identifier)
{
    if (view) {
        view->m_handlers.append(this);
    }
}

TContainerModeHandler::~TContainerModeHandler()
{
    if (m_view) {
        m_view->m_handlers.removeAll(this);
    }
}

void TContainerModeHandler::GetGroup(int, QString& groupName, int& itemNumber, int& imageIndex) const
{
    groupName.clear();
    itemNumber = 0;
    imageIndex = -1;
}

void TContainerModeHandler::GetItem(int, int, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const
{
    itemName.clear();
    imageIndex = -1;
    enabled = true;
    shortCut = 0;
}

void TContainerModeHandler::DrawItem(int, int, QPainter&, const QRect&) const
{
}

TContainerModeHost::TContainerModeHost(QWidget* parent)
    : QAbstractScrollArea(parent)
{
}

TContainerModeHost::~TContainerModeHost()
{
    m_destroying = true;
    for (TContainerModeHandler* handler : m_handlers) {
        handler->m_view = nullptr;
    }
}

TContainerModeHandler* TContainerModeHost::FindModeHandler(const TContainerModeHost* view, const QString& name)
{
    if (!view) {
        return nullptr;
    }
    for (TContainerModeHandler* handler : view->m_handlers) {
        if (handler->GetModeIdentifier() == name) {
            return handler;
        }
    }
    return nullptr;
}

bool TContainerModeHost::ActivateModeHandler(TContainerModeHost* view, TContainerModeHandler* handler, int group, int item)
{
    if (!view || view->m_destroying || (!view->m_current && !handler)) {
        return false;
    }
    if (handler && view->m_current == handler && (group < 0 || group == handler->m_group)
        && (item < 0 || item == handler->m_item)) {
        return false;
    }
    if (view->m_current) {
        try {
            view->m_current->Deactivate();
        } catch (...) {
        }
    }
    view->m_current = handler;
    if (handler) {
        if (group >= 0) {
            handler->m_group = group;
        }
        if (item >= 0) {
            handler->m_item = item;
        }
        try {
            handler->Activate();
        } catch (...) {
        }
    }
    ++view->m_refreshes;
    Q_EMIT view->modeChanged();
    return true;
}

int TContainerModeHost::GetModeHandlerCount(const TContainerModeHost* view)
{
    return view ? int(view->m_handlers.size()) : 0;
}

TContainerModeHandler* TContainerModeHost::GetModeHandler(const TContainerModeHost* view, int index)
{
    return view ? view->m_handlers.value(index) : nullptr;
}

int GetModeImageIndex(const TContainerModeHandler* handler)
{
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

bool ModeHasSubModes(const TContainerModeHandler* handler)
{
    return handler && handler->GetSubModeCount() > 0;
}
