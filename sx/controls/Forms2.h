#pragma once

// Hooks into the library's form handling: new forms and dialogs are centred
// over the window that was active when they opened, the screen's pixels per
// inch stay at 96 so that forms are never rescaled, and the wait for the next
// event can be taken over by another component.

#include <functional>

class QDialog;
class QWidget;

// How a form chooses its place when it becomes visible.
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};

using TMessageWaitHook = std::function<void()>;

// The module calls it once when it loads.
void FixScreenPixelsPerInch();
// The pixels per inch the library's forms are laid out for: the screen's
// logical value until FixScreenPixelsPerInch, 96 after it.
int ScreenPixelsPerInch();

// Calls the installed hook, else waits for the next events and handles them.
void WaitForMessage();
void SetMessageWaitHook(TMessageWaitHook hook);

// The window that was active when a modal show began; null once the form is
// visible. The pointer empties itself when the window goes away.
void SetModalOwnerWindow(QWidget* window);
QWidget* ModalOwnerWindow();

// The placement rule: over the modal owner window when it is visible, else
// over the active form or the main window, else on the screen; then kept
// inside the screen's work area.
void CenterForm(int width, int height, int& x, int& y);

// x and y become the form's position; the centring positions then centre it.
void AdjustFormPosition(QWidget* form, TPosition position, int& x, int& y);

// The class library's modal show. PlaceModalForm stores the window that is
// active now as the modal owner, places form by position (its own size
// settled first), and forgets the owner again as soon as the form is visible,
// or when it never shows. ShowModal does that and runs the form modally,
// answering its result.
void PlaceModalForm(QWidget& form, TPosition position);
int ShowModal(QDialog& form, TPosition position);
