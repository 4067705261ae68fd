/*
 * Holds a map's toolbars as plain records that scripts fill through COM calls; nothing here draws
 * them. DocToolbars owns the toolbars, and each DocToolbar owns one placement object and its own
 * buttons. The methods answer with an HRESULT, and a getter that copies a value checks its out
 * pointer first. Script calls arrive by number through the dispatch tables at the end, and those
 * numbers have to agree with the ones gisObjsTypeLib() describes.
 */
#include "host/core/DocToolbars.h"

#include "host/core/GisObjsLib.h"
HRESULT ToolbarPlacement::put_DockSite(const QString& dockSite)
{
    m_dockSite = dockSite;
    return S_OK;
}

HRESULT ToolbarPlacement::put_Row(std::int32_t row)
{
    m_row = row;
    return S_OK;
}

DocToolbar::DocToolbar()
    : m_placement(makeComObject<ToolbarPlacement>())
{
}

HRESULT DocToolbar::Show()
{
    m_visible = true;
    return S_OK;
}

HRESULT DocToolbar::get_Placement(IToolbarPlacement** placement)
{
    return handOut(m_placement, placement);
}

HRESULT DocToolbar::get_Name(QString* name)
{
    if (!name) {
        return E_POINTER;
    }
    *name = m_name;
    return S_OK;
}

HRESULT DocToolbar::put_Name(const QString& name)
{
    m_name = name;
    return S_OK;
}

// Buttons stay in the order of the calls: position is stored but does not sort them. After adding
// one at position 5 and then one at position 0, index 0 for DeleteButton is still the one at
// position 5.
HRESULT DocToolbar::AddButton(std::int32_t position, std::int32_t style, const QString& actionName,
    const QString& caption, const QString& hint, std::int32_t imageIndex)
{
    m_buttons.append({position, style, actionName, caption, hint, imageIndex});
    return S_OK;
}

HRESULT DocToolbar::DeleteButton(std::int32_t index)
{
    if (index < 0 || index >= m_buttons.size()) {
        return DISP_E_BADINDEX;
    }
    m_buttons.removeAt(index);
    return S_OK;
}

HRESULT DocToolbar::get_ButtonCount(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_buttons.size());
    return S_OK;
}

HRESULT DocToolbars::EndUpdate()
{
    // Keeps the depth from going below zero: after two BeginUpdate calls, two EndUpdate calls
    // bring it from 2 to 0 and a third is refused.
    if (m_updateDepth == 0) {
        return E_UNEXPECTED;
    }
    --m_updateDepth;
    return S_OK;
}

HRESULT DocToolbars::BeginUpdate()
{
    ++m_updateDepth;
    return S_OK;
}

HRESULT DocToolbars::get_Count(std::int32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<std::int32_t>(m_toolbars.size());
    return S_OK;
}

HRESULT DocToolbars::get_Item(std::int32_t index, IDocToolbar** toolbar)
{
    if (!toolbar) {
        return E_POINTER;
    }
    if (index < 0 || index >= m_toolbars.size()) {
        *toolbar = nullptr;
        return DISP_E_BADINDEX;
    }
    return handOut(m_toolbars.at(index), toolbar);
}

HRESULT DocToolbars::Add(IDocToolbar** toolbar)
{
    if (!toolbar) {
        return E_POINTER;
    }
    m_toolbars.append(makeComObject<DocToolbar>());
    // The list and the caller share one object, so what a script later does to the toolbar shows
    // in toolbars() as well.
    return handOut(m_toolbars.last(), toolbar);
}

const DispatchTable<ToolbarPlacement>& ToolbarPlacement::dispatchTable()
{
    static const DispatchTable<ToolbarPlacement> table(gisObjsTypeLib(), IToolbarPlacement::iid(),
        {
            dispPut(1, &ToolbarPlacement::put_DockSite),
            dispPut(2, &ToolbarPlacement::put_Row),
        });
    return table;
}

const DispatchTable<DocToolbar>& DocToolbar::dispatchTable()
{
    // Name has number 3 twice, once to read and once to write, to match the single read-write
    // property 3 in the type library.
    static const DispatchTable<DocToolbar> table(gisObjsTypeLib(), IDocToolbar::iid(),
        {
            dispCall(1, &DocToolbar::Show),
            dispGet(2, &DocToolbar::get_Placement),
            dispGet(3, &DocToolbar::get_Name),
            dispPut(3, &DocToolbar::put_Name),
            dispMethod(4, &DocToolbar::AddButton),
            dispMethod(5, &DocToolbar::DeleteButton),
            dispGet(6, &DocToolbar::get_ButtonCount),
        });
    return table;
}

const DispatchTable<DocToolbars>& DocToolbars::dispatchTable()
{
    static const DispatchTable<DocToolbars> table(gisObjsTypeLib(), IDocToolbars::iid(),
        {
            dispCall(1, &DocToolbars::EndUpdate),
            dispCall(2, &DocToolbars::BeginUpdate),
            dispGet(3, &DocToolbars::get_Count),
            dispGet(4, &DocToolbars::get_Item),
            dispMethod(5, &DocToolbars::Add),
        });
    return table;
}
