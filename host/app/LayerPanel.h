#pragma once

// The layer panel of the map window: the composition's layer tree (folders
// with their layers, the top one drawn over the others), a check box per
// layer for its visibility, and two buttons that move the chosen layer up or
// down among its neighbours. Every change redraws the view.
//
// The panel follows what others change in the composition (a script, undo
// and redo): whoever hears the composition's changes calls follow().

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

    // Fills the tree anew from the composition, the chosen layer kept chosen.
    void rebuild();
    // Shows the composition as it is now: the check boxes and captions of
    // the same layers in the same places are set, any other change fills
    // the tree anew. Costs a walk over the layers.
    void follow();
    // The layer of an item of the tree.
    static TCompositionLayer* layerOf(const QTreeWidgetItem* item);
    QTreeWidget* tree() const { return m_tree; }
    // Moves the chosen layer by step places in its folder (-1 up, 1 down).
    void moveChosen(int step);

private:
    void addChildren(TFolderLayer* folder, QTreeWidgetItem* parent);
    void choose(const TCompositionLayer* layer);
    void itemChanged(QTreeWidgetItem* item, int column);

    TLayeredContainer* m_view;
    QTreeWidget* m_tree;
    QToolButton* m_up;
    QToolButton* m_down;
    bool m_filling = false;
};
