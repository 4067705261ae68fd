#pragma once

// The layer panel of the map window: the composition's layer tree (folders
// with their layers, the top one drawn over the others), a check box per
// layer for its visibility, and two buttons that move the chosen layer up or
// down among its neighbours. Every change redraws the view.

#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;
class TCompositionLayer;
class TFolderLayer;
class TLayeredContainer;

class LayerPanel : public QWidget
{
    Q_OBJECT
public:
    explicit LayerPanel(TLayeredContainer* view, QWidget* parent = nullptr);

    // Fills the tree anew from the composition.
    void rebuild();
    // The layer of an item of the tree.
    static TCompositionLayer* layerOf(const QTreeWidgetItem* item);
    QTreeWidget* tree() const { return m_tree; }
    // Moves the chosen layer by step places in its folder (-1 up, 1 down).
    void moveChosen(int step);

private:
    void addChildren(TFolderLayer* folder, QTreeWidgetItem* parent);
    void itemChanged(QTreeWidgetItem* item, int column);

    TLayeredContainer* m_view;
    QTreeWidget* m_tree;
    QToolButton* m_up;
    QToolButton* m_down;
    bool m_filling = false;
};
