/*
 * Places forms that are about to be shown modally and keeps the process-wide values behind that:
 * the pixels per inch, the wait hook and the modal owner. ShowModal goes through PlaceModalForm,
 * which stores the owner before AdjustFormPosition and CenterForm read it, so that order has to
 * stay. A ModalOwnerRelease hung on the form then clears the owner when the form's show event
 * arrives.
 */
#include "sx/controls/Forms2.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int FixedPixelsPerInch = 96;

// Constant-initialised or function-local: a module's load may run before the dynamic initialisers of this unit.
int s_pixelsPerInch = 0;

TMessageWaitHook& messageWaitHook()
{
    static TMessageWaitHook hook;
    return hook;
}

QPointer<QWidget>& modalOwnerWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// Null without an application object or with a bare QCoreApplication, so every caller brings its
// own fallback.
QScreen* primaryScreen()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
}

// The application's main form: the first visible main window among the top-level windows.
QWidget* mainForm()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (qobject_cast<QMainWindow*>(window) && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

QWidget* activeForm()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    return QApplication::activeWindow();
}

// Forgets the modal owner when its form has become visible, or when the
// form goes without having shown.
class ModalOwnerRelease : public QObject
{
public:
    explicit ModalOwnerRelease(QWidget& form)
        : QObject(&form)
    {
        form.installEventFilter(this);
    }
    ~ModalOwnerRelease() override
    {
        if (m_pending) {
            SetModalOwnerWindow(nullptr);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (m_pending && event->type() == QEvent::Show) {
            // Cleared first, so that the destructor, which runs later, does not wipe an owner
            // stored meanwhile for another form.
            m_pending = false;
            SetModalOwnerWindow(nullptr);
            deleteLater();
        }
        // The event is only watched; false lets the form handle its own show.
        return false;
    }

private:
    bool m_pending = true;
};

void centreOver(const QRect& area, int width, int height, int& x, int& y)
{
    // For an area at left 100, 800 wide, a form 300 wide gets x = 100 + 250 = 350. A form larger
    // than the area starts outside it, which CenterForm corrects afterwards.
    x = area.left() + (area.width() - width) / 2;
    y = area.top() + (area.height() - height) / 2;
}

} // namespace

void FixScreenPixelsPerInch()
{
    s_pixelsPerInch = FixedPixelsPerInch;
}

int ScreenPixelsPerInch()
{
    // Zero means that the value has not been fixed yet.
    if (s_pixelsPerInch != 0) {
        return s_pixelsPerInch;
    }
    QScreen* screen = primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : FixedPixelsPerInch;
}

void WaitForMessage()
{
    if (const TMessageWaitHook& hook = messageWaitHook()) {
        hook();
        return;
    }
    if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher()) {
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void SetMessageWaitHook(TMessageWaitHook hook)
{
    // An empty function brings the default waiting back.
    messageWaitHook() = std::move(hook);
}

void SetModalOwnerWindow(QWidget* window)
{
    modalOwnerWindow() = window;
}

QWidget* ModalOwnerWindow()
{
    return modalOwnerWindow();
}

void CenterForm(int width, int height, int& x, int& y)
{
    QWidget* owner = modalOwnerWindow();
    if (owner && owner->isVisible()) {
        centreOver(owner->frameGeometry(), width, height, x, y);
    } else if (QWidget* form = activeForm() ? activeForm() : mainForm()) {
        centreOver(form->frameGeometry(), width, height, x, y);
    } else {
        const QScreen* screen = primaryScreen();
        // Without a screen the size is -1 by -1, so both coordinates come out negative and the
        // limits below turn them into 0.
        const QSize size = screen ? screen->geometry().size() : QSize();
        x = (size.width() - width) / 2;
        y = (size.height() - height) / 2;
    }

    const QScreen* screen = primaryScreen();
    const QSize fullScreen = screen ? screen->availableGeometry().size() : QSize(width, height);
    // The far edge is handled before the near one: a form 1200 wide on a 1000 wide area gets -200
    // here, then 0, so its top left corner stays reachable.
    if (x + width > fullScreen.width()) {
        x = fullScreen.width() - width;
    }
    x = std::max(x, 0);
    if (y + height > fullScreen.height()) {
        y = fullScreen.height() - height;
    }
    y = std::max(y, 0);
}

void AdjustFormPosition(QWidget* form, TPosition position, int& x, int& y)
{
    x = form->x();
    y = form->y();
    switch (position) {
    case poScreenCenter:
    case poDesktopCenter:
    case poMainFormCenter:
    case poOwnerFormCenter:
        CenterForm(form->width(), form->height(), x, y);
        break;
    default:
        break;
    }
}

void PlaceModalForm(QWidget& form, TPosition position)
{
    QWidget* owner = activeForm();
    // A form that is already the active window cannot be its own owner.
    SetModalOwnerWindow(owner != &form ? owner : nullptr);
    new ModalOwnerRelease(form);
    // The size the form will show with, so that it is centred as it shows.
    form.ensurePolished();
    if (form.layout()) {
        form.layout()->activate();
    }
    // A size set explicitly is kept; adjustSize would overwrite it.
    if (!form.testAttribute(Qt::WA_Resized)) {
        form.adjustSize();
    }
    int x = 0;
    int y = 0;
    AdjustFormPosition(&form, position, x, y);
    // An explicit move also keeps QDialog from choosing a position of its own when it shows.
    form.move(x, y);
}

int ShowModal(QDialog& form, TPosition position)
{
    PlaceModalForm(form, position);
    return form.exec();
}
