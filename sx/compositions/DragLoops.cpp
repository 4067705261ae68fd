/*
 * Runs a mouse drag as a nested event loop: while Run blocks, an application-wide filter turns
 * mouse moves and key changes into callbacks and keeps that input from the widgets. Releasing the
 * left button ends the drag; Escape also ends it but marks it aborted, and Run returns normally in
 * both cases. A callback's exception is stored, stops the loop and is rethrown by Run after the
 * filter is removed.
 */
#include "sx/compositions/DragLoops.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QWidget>

#include <utility>

TMouseDragLoop::TMouseDragLoop(QWidget* port, TMove move, TKeys keys)
    : m_port(port)
    , m_move(std::move(move))
    , m_keys(std::move(keys))
{
}

void TMouseDragLoop::Run()
{
    qApp->installEventFilter(this);
    {
        // Removes the filter even if exec throws; left installed, it would go on swallowing the
        // application's input.
        const auto stop = qScopeGuard([this] { qApp->removeEventFilter(this); });
        m_loop.exec();
    }
    if (m_error) {
        std::rethrow_exception(std::exchange(m_error, nullptr));
    }
}

void TMouseDragLoop::handle(const std::function<void()>& call)
{
    try {
        call();
    } catch (...) {
        // Not through the event loop: the failure waits for Run.
        m_error = std::current_exception();
        m_loop.quit();
    }
}

bool TMouseDragLoop::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The filter sees moves aimed at other widgets too, so only the global position maps
        // reliably to the port.
        const QPoint at = m_port->mapFromGlobal(mouse->globalPosition().toPoint());
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        handle([&] { m_move(at, modifiers); });
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
            m_aborted = true;
            m_loop.quit();
            return true;
        }
        // The key callback is optional; the move callback is called unchecked and must be set.
        if (m_keys) {
            const Qt::KeyboardModifiers modifiers = key->modifiers();
            handle([&] { m_keys(modifiers); });
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Releasing another button is consumed without ending the drag.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_loop.quit();
        }
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::ShortcutOverride:
        return true;
    default:
        return false;
    }
}
