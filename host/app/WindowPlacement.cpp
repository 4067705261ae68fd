/*
 * Restores a window's place when it is first shown, saves it whenever the program hides it, and
 * makes sure enough of it lies on a screen. An event filter owned by the window drives this,
 * through a storage object that is kept inactive so that its exceptions can be caught here. The
 * remaining functions work out a cascaded position for a further window and turn a rectangle into
 * text and back.
 */
#include "host/app/WindowPlacement.h"

#include "platform/core/Exception.h"
#include "sx/base/Storages.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Less of a window than this on a screen counts as no window on it.
constexpr int VisibleSide = 100;

class PlacementKeeper : public QObject
{
public:
    PlacementKeeper(QWidget& window, const std::optional<QRect>& openAt)
        : QObject(&window)
        , m_window(window)
        , m_openAt(openAt)
        , m_manager(new TStorageManager(&window))
        , m_storage(new TStorage(&window))
    {
        m_manager->setCompany(QStringLiteral("Brennovik"));
        m_manager->setProduct(QStringLiteral("Geldarro"));
        m_manager->setVersion(QStringLiteral("5"));
        // The storage finds its manager among the window's children by this name.
        m_manager->setManagerName(QStringLiteral("StorageManagerGeldarro"));
        m_storage->setManagerName(m_manager->ManagerName());
        m_storage->setPlugin(false);
        m_storage->setDefaultWindowPos(dwpWorkAreaCenter);
        // Driven from here, where a failing registry is caught.
        m_storage->setActive(false);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window system's own hiding and showing (minimised, restored) is no close and no start.
        if (watched != &m_window || event->spontaneous()) {
            return false;
        }
        try {
            if (event->type() == QEvent::Show && !m_restored) {
                // Set before the restoring, so a failure is not tried again and later shows leave
                // the window where the user put it.
                m_restored = true;
                // A given rectangle takes the place of the stored one for this opening only;
                // hiding the window still saves its place.
                if (m_openAt) {
                    m_window.setGeometry(*m_openAt);
                } else {
                    m_storage->RestoreState();
                }
                keepOnScreen();
            } else if (event->type() == QEvent::Hide) {
                m_storage->SaveState();
            }
        } catch (const Exception&) {
            // The place is a convenience: the window works where it is.
        }
        return false;
    }

private:
    void keepOnScreen()
    {
        // Only the minimised bit is cleared, so a maximised window stays maximised.
        m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
        // The frame, where the window system has given one, is part of what must show.
        const QRect inner = m_window.geometry();
        const QRect outer = m_window.frameGeometry();
        // The widths of the borders and title bar on each side, all zero while there is no frame
        // yet.
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom());
        const QScreen* screen = QGuiApplication::screenAt(outer.center());
        // Looked at only when the frame's centre is on no screen: a visible piece of at least 100
        // by 100 still counts as being there.
        for (QScreen* other : QGuiApplication::screens()) {
            const QRect shown = other->availableGeometry().intersected(outer);
            if (!screen && shown.width() >= VisibleSide && shown.height() >= VisibleSide) {
                screen = other;
            }
        }
        const bool lost = !screen;
        screen = screen ? screen : QGuiApplication::primaryScreen();
        if (!screen) {
            return;
        }
        const QRect area = screen->availableGeometry();
        if (lost || outer.width() > area.width() || outer.height() > area.height()) {
            const QRect placed = DefaultWindowRect(dwpWorkAreaCenter, area, outer.size().boundedTo(area.size()));
            // setGeometry takes the inside of the window, so the frame is taken off the rectangle
            // worked out for the whole.
            m_window.setGeometry(placed.marginsRemoved(frame));
        }
    }

    QWidget& m_window;
    const std::optional<QRect> m_openAt;
    TStorageManager* m_manager;
    TStorage* m_storage;
    bool m_restored = false;
};

} // namespace

void KeepWindowPlacement(QWidget& window, const std::optional<QRect>& openAt)
{
    // Call before the window is first shown, since restoring waits for that event. The window is
    // the keeper's parent and deletes it.
    new PlacementKeeper(window, openAt);
}

QRect CascadedWindowFrame(const QRect& frame, const QRect& area, int step)
{
    QRect next(frame.topLeft() + QPoint(step, step), frame.size().boundedTo(area.size()));
    if (area.contains(next)) {
        return next;
    }
    // No room further down and right: start again at the area's corner. If the given frame is
    // there already, the new one is moved in and shrunk by step: a 1920 by 1040 frame filling its
    // area at 0,0 with step 30 gives 30,30 and 1890 by 1010, which ends at the same edges.
    next.moveTopLeft(area.topLeft());
    if (next.topLeft() == frame.topLeft()) {
        next = QRect(area.topLeft() + QPoint(step, step), next.size() - QSize(step, step));
    }
    return next;
}

QString WindowRectText(const QRect& rect)
{
    return QStringLiteral("%1,%2,%3,%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

std::optional<QRect> ParseWindowRect(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool valid = false;
        values[i] = parts[i].trimmed().toInt(&valid);
        if (!valid) {
            return std::nullopt;
        }
    }
    // Negative positions pass, as screens can lie left of or above the primary one; an empty or
    // negative size does not.
    if (values[2] <= 0 || values[3] <= 0) {
        return std::nullopt;
    }
    return QRect(values[0], values[1], values[2], values[3]);
}
