#pragma once

// What the toolbars and figures need of a map view: its interactive modes. A
// view keeps mode handlers in registration order, each known by its
// identifier, with a caption, hint, image, shortcut, enabled state and, for
// some, sub-modes in groups and items; one handler at a time is the current
// mode. The map view (TContainerModeHost, sx/compositions) is a mode host; the
// controls and figures reach it only through this base, which keeps them
// independent of the compositions.

#include <QAbstractScrollArea>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QPainter;
class TContainerModeHost;

struct TModeInfo
{
    QString Caption; // short caption, the button text
    QString Name; // descriptive name
    QString Hint; // may hold a line break
    int ImageIndex = 361;
    bool Enabled = true;
    int ShortCut = 0; // a key combination, 0 for none
    int Extra1 = 255;
    int Extra2 = 255;
};

class TContainerModeHandler : public QObject
{
    Q_OBJECT
public:
    explicit TContainerModeHandler(TContainerModeHost* view, const QString& identifier);
    ~TContainerModeHandler() override;

    virtual TModeInfo GetModeInfo() const { return {}; }
    virtual int GetSubModeCount() const { return 0; }
    virtual void GetGroup(int group, QString& groupName, int& itemNumber, int& imageIndex) const;
    virtual void GetItem(int group, int item, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const;
    virtual bool GetOwnerDraw() const { return false; }
    virtual void DrawItem(int group, int item, QPainter& painter, const QRect& rect) const;
    QString GetModeIdentifier() const { return m_identifier; }

    TContainerModeHost* View() const { return m_view; }
    int CurrentGroup() const { return m_group; }
    int CurrentItem() const { return m_item; }

protected:
    // Errors of these are ignored by the view.
    virtual void Activate() { }
    virtual void Deactivate() { }

private:
    friend class TContainerModeHost;
    QPointer<TContainerModeHost> m_view;
    QString m_identifier;
    int m_group = 0;
    int m_item = 0;
};

class TContainerModeHost : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TContainerModeHost(QWidget* parent = nullptr);
    ~TContainerModeHost() override;

    static TContainerModeHandler* FindModeHandler(const TContainerModeHost* view, const QString& name);
    // Makes handler current with the parameters (negative keeps the handler's own); false when nothing changed.
    static bool ActivateModeHandler(TContainerModeHost* view, TContainerModeHandler* handler, int group, int item);
    static int GetModeHandlerCount(const TContainerModeHost* view);
    static TContainerModeHandler* GetModeHandler(const TContainerModeHost* view, int index);

    TContainerModeHandler* CurrentHandler() const { return m_current; }
    // How many times the view was refreshed after a change of mode.
    int RefreshCount() const { return m_refreshes; }

Q_SIGNALS:
    void modeChanged();

private:
    friend class TContainerModeHandler;
    QList<TContainerModeHandler*> m_handlers;
    QPointer<TContainerModeHandler> m_current;
    bool m_destroying = false;
    int m_refreshes = 0;
};

int GetModeImageIndex(const TContainerModeHandler* handler);
QString GetModeCaption(const TContainerModeHandler* handler);
QString GetModeName(const TContainerModeHandler* handler);
QString GetModeHint(const TContainerModeHandler* handler);
bool GetModeEnabled(const TContainerModeHandler* handler);
int GetModeShortCut(const TContainerModeHandler* handler);
bool ModeHasSubModes(const TContainerModeHandler* handler);
