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
    connect(m_up, &QToolButton::clicked, this, [this] { moveChosen(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { moveChosen(1); });
    rebuild();
}

TCompositionLayer* LayerPanel::layerOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<TCompositionLayer*>(item->data(0, LayerRole).value<void*>()) : nullptr;
}

void LayerPanel::rebuild()
{
    const QScopedValueRollback filling(m_filling, true);
    m_tree->clear();
    TLayeredComposition* composition = m_view->LayeredComposition();
    if (!composition) {
        return;
    }
    addChildren(composition->GetActivePage()->RootFolder(), nullptr);
    m_tree->expandAll();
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
    if (index < 0 || index >= folder->Count()) {
        return;
    }
    layer->MoveTo(folder, index);
    m_view->InvalidateContent(true, true);
    rebuild();
    // The moved layer stays chosen.
    QTreeWidgetItemIterator it(m_tree);
    for (; *it; ++it) {
        if (layerOf(*it) == layer) {
            m_tree->setCurrentItem(*it);
            break;
        }
    }
}
