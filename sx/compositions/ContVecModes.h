#pragma once

// The three interaction modes of the vector editing view (ContVecs.h):
// editing figures (select, move, reshape by adjust points, stretch and rotate
// by the frame's handles), editing the points of one figure, and drawing new
// figures with the current layer's drawing tool. They attach only to a
// TVectorContainer. The editing and drawing modes put the tool's verbs for
// the figure under a right click on top of the view's popup menu.

#include "sx/controls/ContainerModes.h"

#include <QList>

class QAction;
class QMenu;
class TFigure;
class TVectorContainer;
class TVectorLayer;
class TVectorLayerTool;

// Stores the mode classes in the view's class references; once a process.
void InitializeVectorModes();

class TVectorContainerModeHandler : public TContainerModeHandler
{
    Q_OBJECT
public:
    // Exception "Режим %s может быть применен только для TVectorContainer и
    // его потомков" for another view; ClassName is the handler's.
    TVectorContainerModeHandler(TContainerModeHost* container, int modeKey, const char* className);

    TVectorContainer* View() const;
    // The view's current vector layer; null without one.
    TVectorLayer* Layer() const;
    TVectorLayerTool* Tool() const;
    // A device point in the layer's model coordinates.
    TModelPoint ModelAt(TVectorLayer* layer, int x, int y) const;
    double ToleranceAt(TVectorLayer* layer, const TModelPoint& point) const;
};

class TContainerModeWithItemPopupMenu : public TVectorContainerModeHandler
{
    Q_OBJECT
public:
    using TVectorContainerModeHandler::TVectorContainerModeHandler;
    ~TContainerModeWithItemPopupMenu() override;

    void ContextPopup(int x, int y, QMenu* menu, bool& handled) override;
    void PopupClosed() override;
    void BeforePaint() override;
    // The items added to the view's popup menu, top level, in menu order.
    const QList<QAction*>& AddedItems() const { return m_items; }
    // What clicking the verb's item does.
    void RunVerb(int index);

private:
    void freeItems();
    QList<QAction*> m_items;
    QList<QMenu*> m_subMenus;
};

class TContainerModeEdit : public TContainerModeWithItemPopupMenu
{
    Q_OBJECT
public:
    TContainerModeEdit(TContainerModeHost* container, int modeKey);

    TModeInfo GetModeInfo() const override;
    int GetGroupNumber() const override { return 1; }
    void GetGroup(int group, QString& groupName, int& itemNumber, int& imageIndex) const override;
    void GetItem(int group, int item, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const override;
    void Activate() override;
    void Deactivate(TContainerModeHandler* newHandler, int newGroup) override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void BeforePaint() override;
    void Tracking(const TFlatPoint& previousPos, TFlatPoint& currentPos) override;
    void Tracked(TFlatPoint& flatPos, bool& continueTracking) override;

    // The selection kind of a sub-mode item: the separators take the kind of the next entry.
    static int SelectModeOfItem(int item);

private:
    TFigure* figureAt(TVectorLayer* layer, const TModelPoint& point) const;
    void press(TVectorLayer* layer, TShiftState shift, int x, int y);
};

class TContainerModeEditPoints : public TVectorContainerModeHandler
{
    Q_OBJECT
public:
    static constexpr int DeleteImage = 16;
    static constexpr int DeleteKeyCode = 16430; // Ctrl+Del

    TContainerModeEditPoints(TContainerModeHost* container, int modeKey);
    ~TContainerModeEditPoints() override;

    TModeInfo GetModeInfo() const override;
    void Activate() override;
    void Deactivate(TContainerModeHandler* newHandler, int newGroup) override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void BeforePaint() override;
    void ContextPopup(int x, int y, QMenu* menu, bool& handled) override;
    void PopupClosed() override;
    QAction* DeleteItem() const { return m_deleteItem; }

private:
    QAction* m_deleteItem = nullptr;
};

class TContainerModeDraw : public TContainerModeWithItemPopupMenu
{
    Q_OBJECT
public:
    TContainerModeDraw(TContainerModeHost* container, int modeKey);

    TModeInfo GetModeInfo() const override;
    int GetGroupNumber() const override;
    void GetGroup(int group, QString& groupName, int& itemNumber, int& imageIndex) const override;
    void GetItem(int group, int item, QString& itemName, int& imageIndex, bool& enabled, int& shortCut) const override;
    bool GetOwnerDraw() const override;
    void DrawItem(int group, int item, QPainter& painter, const QRect& rect) const override;
    void InitiateAction() override;
    void Activate() override;
    void Deactivate(TContainerModeHandler* newHandler, int newGroup) override;
    int GetCursor(TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y, bool& handled) override;
    void Tracking(const TFlatPoint& previousPos, TFlatPoint& currentPos) override;
    void Tracked(TFlatPoint& flatPos, bool& continueTracking) override;
};
