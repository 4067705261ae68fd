#pragma once

// Helpers of the interaction tests: a shown view of a known size and scale,
// and input sent the way the user gives it, queued to run once the next local
// loop of the view waits.

#include "sx/compositions/Contains.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Runs Steps once the event loop that starts next waits for input.
inline void WhenWaiting(std::function<void()> steps, int afterMilliseconds = 0)
{
    QTimer::singleShot(afterMilliseconds, qApp, std::move(steps));
}

// A mouse event of the viewport with the buttons held after it.
inline void SendMouse(QWidget* port, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), port->mapToGlobal(QPointF(pos)), button, buttons, modifiers);
    QApplication::sendEvent(port, &event);
}

inline void MoveTo(QWidget* port, QPoint pos, Qt::MouseButtons held = Qt::NoButton,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(port, QEvent::MouseMove, pos, Qt::NoButton, held, modifiers);
}

inline void ClickAt(QWidget* port, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    Qt::MouseButton button = Qt::LeftButton)
{
    MoveTo(port, pos, Qt::NoButton, modifiers);
    QTest::mouseClick(port, button, modifiers, pos);
}

inline void DragFromTo(QWidget* port, QPoint from, QPoint to)
{
    MoveTo(port, from);
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, from);
    MoveTo(port, to, Qt::LeftButton);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to);
}

// A shown 200 x 150 view, one pixel a flat unit, flat (0, 150) at the top-left
// corner so that flat and device Y run against each other.
class TrackingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        View = std::make_unique<TContainer>();
        View->SetScrollBars(CmplxEdt::ssNone);
        View->SetBorderStyle(CmplxEdt::bsNone);
        View->resize(200, 150);
        View->show();
        View->viewport()->resize(200, 150);
        View->ResizeContent();
        View->SetView(TFlatPoint {0, 150}, vaNone, 1);
        View->DrawContentNow();
        Port = View->viewport();
    }
    void TearDown() override { View.reset(); }

    TFlatPoint Flat(QPoint p) const { return View->OutputTransformator().DevicePointToFlat(TPoint {p.x(), p.y()}); }

    std::unique_ptr<TContainer> View;
    QWidget* Port = nullptr;
};
