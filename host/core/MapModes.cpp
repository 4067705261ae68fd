/*
 * Keeps the list of interactive modes that plug-ins define for a map and serves it over COM. New
 * makes an empty mode, which the plug-in then fills in through the put methods. The list holds
 * references to its modes, while a mode points back to its list with a plain pointer; that pointer
 * is cleared on deletion or when the list goes, and a null one marks the mode as deleted.
 */
#include "host/core/MapModes.h"

#include "host/core/GisObjsLib.h"
// The owner is not reference-counted: a counted pointer back would form a cycle with the list and
// keep both alive.
CustomMapMode::CustomMapMode(MapModes* owner)
    : m_owner(owner)
{
}

HRESULT CustomMapMode::put_Caption(const QString& caption)
{
    m_caption = caption;
    return S_OK;
}

HRESULT CustomMapMode::put_Hint(const QString& hint)
{
    m_hint = hint;
    return S_OK;
}

HRESULT CustomMapMode::put_StatusHint(const QString& hint)
{
    m_statusHint = hint;
    return S_OK;
}

HRESULT CustomMapMode::put_ImageIndex(std::int32_t index)
{
    m_imageIndex = index;
    return S_OK;
}

HRESULT CustomMapMode::put_ShortcutKey(std::int32_t key)
{
    m_shortcutKey = key;
    return S_OK;
}

HRESULT CustomMapMode::put_CursorId(std::int32_t cursor)
{
    m_cursorId = cursor;
    return S_OK;
}

HRESULT CustomMapMode::get_Identifier(QString* identifier)
{
    if (!identifier) {
        return E_POINTER;
    }
    *identifier = m_identifier;
    return S_OK;
}

HRESULT CustomMapMode::put_Identifier(const QString& identifier)
{
    m_identifier = identifier;
    return S_OK;
}

HRESULT CustomMapMode::Delete()
{
    if (!m_owner) {
        return E_UNEXPECTED;
    }
    // This clears m_owner, so a second Delete ends in E_UNEXPECTED.
    m_owner->remove(this);
    return S_OK;
}

// A plug-in may hold a mode longer than the list lives; without this its Delete would call into a
// destroyed list.
MapModes::~MapModes()
{
    for (const ComPtr<CustomMapMode>& mode : std::as_const(m_modes)) {
        mode->m_owner = nullptr;
    }
}

HRESULT MapModes::get_Item(std::int32_t index, ICustomMapMode** mode)
{
    if (!mode) {
        return E_POINTER;
    }
    if (index < 0 || index >= m_modes.size()) {
        *mode = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut(m_modes.at(index), mode);
}

HRESULT MapModes::get_Count(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_modes.size());
    return S_OK;
}

HRESULT MapModes::New(ICustomMapMode** mode)
{
    if (!mode) {
        return E_POINTER;
    }
    // The new mode has an empty identifier until the plug-in sets one.
    m_modes.append(makeComObject<CustomMapMode>(this));
    return handOut(m_modes.last(), mode);
}

// Identifiers are not checked for being unique: of several equal ones the earliest made is found.
// The pointer is borrowed, so a caller that may outlast the mode's removal must take a reference.
CustomMapMode* MapModes::find(const QString& identifier) const
{
    for (const ComPtr<CustomMapMode>& mode : m_modes) {
        if (mode->identifier() == identifier) {
            return mode.get();
        }
    }
    return nullptr;
}

void MapModes::remove(CustomMapMode* mode)
{
    // Held until the list lets it go: the caller's reference may be the last one after.
    const ComPtr<CustomMapMode> removed(mode);
    mode->m_owner = nullptr;
    m_modes.removeAll(removed);
}

// Number 7 stands twice, to read and to write Identifier; the other properties can only be written
// here.
const DispatchTable<CustomMapMode>& CustomMapMode::dispatchTable()
{
    static const DispatchTable<CustomMapMode> table(gisObjsTypeLib(), ICustomMapMode::iid(),
        {
            dispPut(1, &CustomMapMode::put_Caption),
            dispPut(2, &CustomMapMode::put_Hint),
            dispPut(3, &CustomMapMode::put_StatusHint),
            dispPut(4, &CustomMapMode::put_ImageIndex),
            dispPut(5, &CustomMapMode::put_ShortcutKey),
            dispPut(6, &CustomMapMode::put_CursorId),
            dispGet(7, &CustomMapMode::get_Identifier),
            dispPut(7, &CustomMapMode::put_Identifier),
            dispCall(8, &CustomMapMode::Delete),
        });
    return table;
}

const DispatchTable<MapModes>& MapModes::dispatchTable()
{
    static const DispatchTable<MapModes> table(gisObjsTypeLib(), IMapModes::iid(),
        {
            dispGet(1, &MapModes::get_Item),
            dispGet(2, &MapModes::get_Count),
            dispMethod(3, &MapModes::New),
        });
    return table;
}
