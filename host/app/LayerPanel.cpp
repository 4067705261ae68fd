/*
 * Mirrors the composition's layer folders in a tree widget and carries check marks and moves back
 * to the layers. Each item holds the address of its layer, and items stand in the same order and
 * nesting as the layers, so follow() can compare the two side by side and rebuild only when they
 * differ. While the code itself writes to the items, m_filling is set, and itemChanged() then
 * leaves the layers alone.
 */
#include "host/app/LayerPanel.h"

#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredContainers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace {

constexpr int LayerRole = Qt::UserRole + 1;

} // namespace

LayerPanel::LayerPanel(TLayeredContainer* view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_tree(new QTreeWidget(this))
    , m_up(new QToolButton(this))
    , m_down(new QToolButton(this))
{
    m_tree->setObjectName(QStringLiteral("Layers"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_up->setText(QStringLiteral("Выше"));
    m_up->setObjectName(QStringLiteral("LayerUp"));
    m_down->setText(QStringLiteral("Ниже"));
    m_down->setObjectName(QStringLiteral("LayerDown"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_up);
    buttons->addWidget(m_down);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    layout->addLayout(buttons);
    connect(m_tree, &QTreeWidget::itemChanged, this, &LayerPanel::itemChanged);
    // Index 0 of a folder is listed first, so a step of -1 moves a layer up the tree.
    connect(m_up, &QToolButton::clicked, this, [this] { moveChosen(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { moveChosen(1); });
    rebuild();
}

TCompositionLayer* LayerPanel::layerOf(const QTreeWidgetItem* item)
{
    // The cast back from void* is valid because addChildren() stores the address as a
    // TCompositionLayer*, a folder's too. A null item, or one with no address stored yet, gives
    // null.
    return item ? static_cast<TCompositionLayer*>(item->data(0, LayerRole).value<void*>()) : nullptr;
}

void LayerPanel::rebuild()
{
    // Read before clear(), which deletes the items.
    const TCompositionLayer* chosen = layerOf(m_tree->currentItem());
    {
        // Without the flag, filling would hide layers: storing the address in addChildren()
        // already signals a change, while the item still has no check state and reads as
        // unchecked.
        const QScopedValueRollback filling(m_filling, true);
        m_tree->clear();
        TLayeredComposition* composition = m_view->LayeredComposition();
        if (!composition) {
            return;
        }
        // The root folder gets no item of its own; its children become the top-level items.
        addChildren(composition->GetActivePage()->RootFolder(), nullptr);
        // Folders the user had folded open again here; follow() leaves the folding alone when it
        // updates items in place.
        m_tree->expandAll();
    }
    // The chosen layer is compared by address only: one that went is found nowhere.
    if (chosen) {
        choose(chosen);
    }
}

namespace {

// The layers of a folder and of its folders, each after its folder, with its depth.
void collect(TFolderLayer* folder, int depth, std::vector<std::pair<TCompositionLayer*, int>>& layers)
{
    // A folder F holding A, followed by B, gives (F, 0), (A, 1), (B, 0): the order in which
    // QTreeWidgetItemIterator walks the tree.
    for (int i = 0; i < folder->Count(); ++i) {
        TCompositionLayer* layer = folder->Layers(i);
        layers.emplace_back(layer, depth);
        if (layer->IsFolder()) {
            collect(static_cast<TFolderLayer*>(layer), depth + 1, layers);
        }
    }
}

int depthOf(const QTreeWidgetItem* item)
{
    int depth = 0;
    for (const QTreeWidgetItem* up = item->parent(); up; up = up->parent()) {
        ++depth;
    }
    return depth;
}

} // namespace

void LayerPanel::follow()
{
    TLayeredComposition* composition = m_view->LayeredComposition();
    std::vector<std::pair<TCompositionLayer*, int>> layers;
    if (composition) {
        collect(composition->GetActivePage()->RootFolder(), 0, layers);
    }
    std::vector<QTreeWidgetItem*> items;
    items.reserve(layers.size());
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        items.push_back(*it);
    }
    bool same = items.size() == layers.size();
    for (std::size_t i = 0; same && i < items.size(); ++i) {
        // The depth is needed beside the order: A inside F and A right after F both list as F, A,
        // but with A at depth 1 or 0. The address held by an item is only compared, since its
        // layer may be gone.
        same = layerOf(items[i]) == layers[i].first && depthOf(items[i]) == layers[i].second;
    }
    if (!same) {
        rebuild();
        return;
    }
    const QScopedValueRollback filling(m_filling, true);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TCompositionLayer* layer = layers[i].first;
        items[i]->setCheckState(0, layer->Visible() ? Qt::Checked : Qt::Unchecked);
        if (items[i]->text(0) != layer->Caption()) {
            items[i]->setText(0, layer->Caption());
        }
    }
}

void LayerPanel::choose(const TCompositionLayer* layer)
{
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (layerOf(*it) == layer) {
            m_tree->setCurrentItem(*it);
            return;
        }
    }
}

void LayerPanel::addChildren(TFolderLayer* folder, QTreeWidgetItem* parent)
{
    for (int i = 0; i < folder->Count(); ++i) {
        TCompositionLayer* layer = folder->Layers(i);
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, layer->Caption());
        item->setData(0, LayerRole, QVariant::fromValue(static_cast<void*>(layer)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, layer->Visible() ? Qt::Checked : Qt::Unchecked);
        if (layer->IsFolder()) {
            addChildren(static_cast<TFolderLayer*>(layer), item);
        }
    }
}

void LayerPanel::itemChanged(QTreeWidgetItem* item, int)
{
    if (m_filling) {
        return;
    }
    TCompositionLayer* layer = layerOf(item);
    const bool visible = item->checkState(0) == Qt::Checked;
    // The signal comes for any change of an item, not just its check box, so the view is redrawn
    // only when the visibility really differs.
    if (layer && layer->Visible() != visible) {
        layer->SetVisible(visible);
        m_view->InvalidateContent(true, true);
    }
}

void LayerPanel::moveChosen(int step)
{
    TCompositionLayer* layer = layerOf(m_tree->currentItem());
    TFolderLayer* folder = layer ? layer->Parent() : nullptr;
    if (!folder) {
        return;
    }
    const int index = layer->GetIndex() + step;
    // The layer stays within its folder: with three layers, moving index 2 down gives 3 and
    // nothing happens.
    if (index < 0 || index >= folder->Count()) {
        return;
    }
    layer->MoveTo(folder, index);
    m_view->InvalidateContent(true, true);
    // The moved layer stays chosen.
    rebuild();
}
