/*
 * Keeps a map's commands by name and runs each by firing Execute at its subscribers.
 * Actions::Create makes an Action and stores a counted reference to it, and Find later hands out
 * that same object. The setters only store a value, so execute() is the point where control passes
 * to subscriber code. The dispatch tables offer the same methods by number to late-bound callers.
 */
#include "host/core/Actions.h"

#include "host/core/GisObjsLib.h"
namespace {

HRESULT copyText(const QString& text, QString* out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = text;
    return S_OK;
}

} // namespace

Action::Action(const QString& name)
    : m_name(name)
{
}

HRESULT Action::get_Name(QString* name)
{
    return copyText(m_name, name);
}

HRESULT Action::get_Caption(QString* caption)
{
    return copyText(m_caption, caption);
}

HRESULT Action::put_Caption(const QString& caption)
{
    m_caption = caption;
    return S_OK;
}

HRESULT Action::put_Hint(const QString& hint)
{
    m_hint = hint;
    return S_OK;
}

HRESULT Action::put_Category(const QString& category)
{
    m_category = category;
    return S_OK;
}

HRESULT Action::put_ImageIndex(std::int32_t index)
{
    m_imageIndex = index;
    return S_OK;
}

HRESULT Action::Publish()
{
    m_published = true;
    return S_OK;
}

HRESULT Action::Subscribe(IUnknown* sink, std::int32_t* cookie)
{
    return m_sinks.subscribe(sink, cookie);
}

HRESULT Action::Unsubscribe(std::int32_t cookie)
{
    return m_sinks.unsubscribe(cookie);
}

HRESULT Action::execute()
{
    // Held: a subscriber may remove the action while it runs.
    const ComPtr<Action> self(this);
    // The fired status goes back to the caller and is not reported here.
    return m_sinks.fire([&](IActionEvents* sink) { return sink->Execute(this); });
}

HRESULT Actions::Find(const QString& name, IAction** action)
{
    return handOut(find(name), action);
}

HRESULT Actions::Create(const QString& name, IAction** action)
{
    // Checked before the name, so a call with nowhere to put its result adds no action.
    if (!action) {
        return E_POINTER;
    }
    *action = nullptr;
    // The out pointer is already null here, so a refused name leaves the caller with null.
    // Creating "Open" twice fails the second time and keeps one entry.
    if (name.isEmpty() || find(name)) {
        return E_INVALIDARG;
    }
    const ComPtr<Action> created = makeComObject<Action>(name);
    m_actions.append(created);
    return handOut(created, action);
}

// Returns a borrowed pointer: no reference is added for the caller. The comparison is
// case-sensitive.
Action* Actions::find(const QString& name) const
{
    for (const ComPtr<Action>& action : m_actions) {
        if (action->name() == name) {
            return action.get();
        }
    }
    return nullptr;
}

int Actions::sinkCount() const
{
    int count = 0;
    for (const ComPtr<Action>& action : m_actions) {
        count += action->sinkCount();
    }
    return count;
}

// The actions themselves stay in the list; only their subscriptions go.
void Actions::abandonSinks()
{
    for (const ComPtr<Action>& action : std::as_const(m_actions)) {
        action->abandonSinks();
    }
}

const DispatchTable<Action>& Action::dispatchTable()
{
    // Built on the first call and shared by all actions. Caption uses number 2 for both reading
    // and writing.
    static const DispatchTable<Action> table(gisObjsTypeLib(), IAction::iid(),
        {
            dispGet(1, &Action::get_Name),
            dispGet(2, &Action::get_Caption),
            dispPut(2, &Action::put_Caption),
            dispPut(3, &Action::put_Hint),
            dispPut(4, &Action::put_Category),
            dispPut(5, &Action::put_ImageIndex),
            dispCall(6, &Action::Publish),
            dispMethod(7, &Action::Subscribe),
            dispMethod(8, &Action::Unsubscribe),
        });
    return table;
}

const DispatchTable<Actions>& Actions::dispatchTable()
{
    static const DispatchTable<Actions> table(gisObjsTypeLib(), IActions::iid(),
        {
            dispMethod(1, &Actions::Find),
            dispMethod(2, &Actions::Create),
        });
    return table;
}
