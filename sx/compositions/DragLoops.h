#pragma once

// A drag of the left button on a view, run in a nested event loop: every
// mouse move goes to the move handler (in the port's pixels), a key pressed
// or let go other than Esc to the key handler when there is one, Esc aborts
// and the left button's release ends the drag. Whatever else the user does
// meanwhile (clicks, the wheel, context menus, shortcuts) is swallowed. The
// caller grabs the mouse and puts the view back; the loop only listens.

#include <QEventLoop>
#include <QObject>
#include <QPoint>

#include <exception>
#include <functional>

class QWidget;

class TMouseDragLoop : public QObject
{
public:
    using TMove = std::function<void(const QPoint& at, Qt::KeyboardModifiers modifiers)>;
    using TKeys = std::function<void(Qt::KeyboardModifiers modifiers)>;

    // Without keys, keys other than Esc are swallowed unheard.
    TMouseDragLoop(QWidget* port, TMove move, TKeys keys = {});

    // Listens to the whole application until the release or Esc. A failure
    // of a handler ends the loop too, and is raised from here once the loop
    // has stopped listening.
    void Run();
    bool Aborted() const { return m_aborted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handle(const std::function<void()>& call);

    QWidget* m_port;
    TMove m_move;
    TKeys m_keys;
    QEventLoop m_loop;
    bool m_aborted = false;
    std::exception_ptr m_error;
};
