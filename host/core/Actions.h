#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"
#include "host/core/SinkList.h"

#include <QList>
#include <QString>

// A command of a map, run by the buttons and menu items bound to its name.
class Action : public HostObject<Action, IAction>
{
public:
    static const DispatchTable<Action>& dispatchTable();

    explicit Action(const QString& name);

    HRESULT get_Name(QString* name) override;
    HRESULT get_Caption(QString* caption) override;
    HRESULT put_Caption(const QString& caption) override;
    HRESULT put_Hint(const QString& hint) override;
    HRESULT put_Category(const QString& category) override;
    HRESULT put_ImageIndex(std::int32_t index) override;
    HRESULT Publish() override;
    HRESULT Subscribe(IUnknown* sink, std::int32_t* cookie) override;
    HRESULT Unsubscribe(std::int32_t cookie) override;

    QString name() const { return m_name; }
    QString caption() const { return m_caption; }
    QString hint() const { return m_hint; }
    QString category() const { return m_category; }
    std::int32_t imageIndex() const { return m_imageIndex; }
    bool isPublished() const { return m_published; }
    int sinkCount() const { return m_sinks.count(); }
    void abandonSinks() { m_sinks.abandon(); }

    // Runs the action: its subscribers hear Execute. Returns the first
    // failure of a subscriber.
    HRESULT execute();

private:
    QString m_name;
    QString m_caption;
    QString m_hint;
    QString m_category;
    std::int32_t m_imageIndex = -1;
    bool m_published = false;
    SinkList<IActionEvents> m_sinks;
};

// The actions of a map, by name; names compare exactly and are unique.
class Actions : public HostObject<Actions, IActions>
{
public:
    static const DispatchTable<Actions>& dispatchTable();

    HRESULT Find(const QString& name, IAction** action) override;
    // E_INVALIDARG for an empty name or one the map already has.
    HRESULT Create(const QString& name, IAction** action) override;

    Action* find(const QString& name) const;
    QList<ComPtr<Action>> actions() const { return m_actions; }
    int sinkCount() const;
    void abandonSinks();

private:
    QList<ComPtr<Action>> m_actions;
};
