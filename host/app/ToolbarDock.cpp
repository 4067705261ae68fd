#include "host/app/ToolbarDock.h"

#include "sx/controls/DocTBars.h"

#include <QChildEvent>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

ToolbarDock::ToolbarDock(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ToolbarDock"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QObject* ToolbarDock::toolbarSet() const
{
    return m_set.data();
}

void ToolbarDock::setToolbarSet(TDocToolbars* set)
{
    m_set = set;
}

void ToolbarDock::arrange()
{
    m_scheduled = false;
    QList<QToolBar*> bars;
    for (QObject* child : children()) {
        auto* bar = qobject_cast<QToolBar*>(child);
        if (bar && !bar->isHidden()) {
            bars.append(bar);
        }
    }
    // Stable: bars not placed yet keep the order they were made in.
    std::stable_sort(bars.begin(), bars.end(), [](const QToolBar* a, const QToolBar* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    // Before the window first shows the dock has no width of its own yet: the
    // window's stands in, so that the window lays out the view at its final
    // height at once (a view restored to a centre keeps it only until its
    // first resize).
    const int width = std::max(isVisible() ? this->width() : window()->width(), 1);
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QToolBar* bar : bars) {
        const QSize size = bar->sizeHint();
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        bar->setGeometry(x, y, std::min(size.width(), width), size.height());
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
    const int height = y + rowHeight;
    if (height != m_height) {
        m_height = height;
        setFixedHeight(height);
        updateGeometry();
    }
}

QSize ToolbarDock::sizeHint() const
{
    return {width(), m_height};
}

QSize ToolbarDock::minimumSizeHint() const
{
    return {0, m_height};
}

void ToolbarDock::scheduleArrange()
{
    if (!m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &ToolbarDock::arrange);
    }
}

bool ToolbarDock::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // A bar made on the dock is whole only when polished; one docked back is whole when added.
        if (auto* bar = qobject_cast<QToolBar*>(static_cast<QChildEvent*>(event)->child())) {
            bar->installEventFilter(this);
        }
        scheduleArrange();
        break;
    case QEvent::ChildRemoved:
    case QEvent::LayoutRequest:
        scheduleArrange();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool ToolbarDock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->parent() == this
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent
            || event->type() == QEvent::LayoutRequest)) {
        scheduleArrange();
    }
    return QWidget::eventFilter(watched, event);
}

void ToolbarDock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scheduleArrange();
}
