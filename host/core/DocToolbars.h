/*
 * Declares the toolbar objects scripts work with and, beside the COM methods, plain C++ getters
 * through which the host reads what the scripts set. DocToolbars holds DocToolbar objects, each
 * with one ToolbarPlacement and a list of ToolbarButton records.
 */
#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

#include <QList>
#include <QString>

// Scripts can only write these two values; reading them back is left to C++ callers.
class ToolbarPlacement : public HostObject<ToolbarPlacement, IToolbarPlacement>
{
public:
    static const DispatchTable<ToolbarPlacement>& dispatchTable();

    HRESULT put_DockSite(const QString& dockSite) override;
    HRESULT put_Row(std::int32_t row) override;

    QString dockSite() const { return m_dockSite; }
    std::int32_t row() const { return m_row; }

private:
    QString m_dockSite;
    std::int32_t m_row = 0;
};

// AddButton fills this from a braced list, so the members must keep the order of its parameters.
// Swapping caption and hint, both strings, would still compile and mix them up.
struct ToolbarButton
{
    std::int32_t position = 0;
    std::int32_t style = 0;
    QString actionName;
    QString caption;
    QString hint;
    std::int32_t imageIndex = -1;
};

// A toolbar of a map; hidden until shown.
class DocToolbar : public HostObject<DocToolbar, IDocToolbar>
{
public:
    static const DispatchTable<DocToolbar>& dispatchTable();

    DocToolbar();

    HRESULT Show() override;
    HRESULT get_Placement(IToolbarPlacement** placement) override;
    HRESULT get_Name(QString* name) override;
    HRESULT put_Name(const QString& name) override;
    HRESULT AddButton(std::int32_t position, std::int32_t style, const QString& actionName, const QString& caption,
        const QString& hint, std::int32_t imageIndex) override;
    // DISP_E_BADINDEX outside 0 to the count less 1.
    HRESULT DeleteButton(std::int32_t index) override;
    HRESULT get_ButtonCount(std::int32_t* count) override;

    QString name() const { return m_name; }
    bool isVisible() const { return m_visible; }
    // Borrowed: the toolbar keeps the reference, so a caller that outlives it needs a ComPtr of
    // its own.
    ToolbarPlacement* placement() const { return m_placement.get(); }
    QList<ToolbarButton> buttons() const { return m_buttons; }

private:
    QString m_name;
    bool m_visible = false;
    ComPtr<ToolbarPlacement> m_placement;
    QList<ToolbarButton> m_buttons;
};

// The toolbars of a project map. Changes between BeginUpdate and EndUpdate
// show at the last EndUpdate.
class DocToolbars : public HostObject<DocToolbars, IDocToolbars>
{
public:
    static const DispatchTable<DocToolbars>& dispatchTable();

    // E_UNEXPECTED without a BeginUpdate to end.
    HRESULT EndUpdate() override;
    HRESULT BeginUpdate() override;
    HRESULT get_Count(std::int32_t* count) override;
    // DISP_E_BADINDEX outside 0 to the count less 1.
    HRESULT get_Item(std::int32_t index, IDocToolbar** toolbar) override;
    HRESULT Add(IDocToolbar** toolbar) override;

    // The list is a copy but its toolbars are the shared objects, so a change to one of them
    // reaches the map's own.
    QList<ComPtr<DocToolbar>> toolbars() const { return m_toolbars; }
    int updateDepth() const { return m_updateDepth; }

private:
    QList<ComPtr<DocToolbar>> m_toolbars;
    int m_updateDepth = 0;
};
