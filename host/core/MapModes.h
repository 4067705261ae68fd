#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

#include <QList>
#include <QString>

class MapModes;

// An interactive tool of a map, defined by a plug-in: its clicks reach the
// map's event sinks with the mode as the first argument.
class CustomMapMode : public HostObject<CustomMapMode, ICustomMapMode>
{
public:
    static const DispatchTable<CustomMapMode>& dispatchTable();

    explicit CustomMapMode(MapModes* owner);

    HRESULT put_Caption(const QString& caption) override;
    HRESULT put_Hint(const QString& hint) override;
    HRESULT put_StatusHint(const QString& hint) override;
    HRESULT put_ImageIndex(std::int32_t index) override;
    HRESULT put_ShortcutKey(std::int32_t key) override;
    HRESULT put_CursorId(std::int32_t cursor) override;
    HRESULT get_Identifier(QString* identifier) override;
    HRESULT put_Identifier(const QString& identifier) override;
    // E_UNEXPECTED for a mode already deleted.
    HRESULT Delete() override;

    QString caption() const { return m_caption; }
    QString hint() const { return m_hint; }
    QString statusHint() const { return m_statusHint; }
    std::int32_t imageIndex() const { return m_imageIndex; }
    std::int32_t shortcutKey() const { return m_shortcutKey; }
    std::int32_t cursorId() const { return m_cursorId; }
    QString identifier() const { return m_identifier; }
    bool isDeleted() const { return m_owner == nullptr; }

private:
    friend class MapModes;

    MapModes* m_owner;
    QString m_caption;
    QString m_hint;
    QString m_statusHint;
    std::int32_t m_imageIndex = -1;
    std::int32_t m_shortcutKey = 0;
    std::int32_t m_cursorId = 0;
    QString m_identifier;
};

// The modes of a map, in the order they were made.
class MapModes : public HostObject<MapModes, IMapModes>
{
public:
    static const DispatchTable<MapModes>& dispatchTable();

    ~MapModes() override;

    // DISP_E_BADINDEX outside 0 to the count less 1.
    HRESULT get_Item(std::int32_t index, ICustomMapMode** mode) override;
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT New(ICustomMapMode** mode) override;

    QList<ComPtr<CustomMapMode>> modes() const { return m_modes; }
    CustomMapMode* find(const QString& identifier) const;

private:
    friend class CustomMapMode;
    void remove(CustomMapMode* mode);

    QList<ComPtr<CustomMapMode>> m_modes;
};
