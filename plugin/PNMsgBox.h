#pragma once

// Every message box of the plug-in goes through here: the host answers it in
// a run without a user (it prints the text and takes the default button),
// otherwise it shows over the active window.

#include "sx/controls/Forms2.h"

#include <QMessageBox>
#include <QRect>
#include <QString>

class QDialog;

// The button pressed; defaultButton NoButton lets the box choose its first.
QMessageBox::StandardButton ShowMessageBox(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A refusal: text as the system words it, with the values at fault named
// below it (details, shown in the box only; a run without a user gets the
// text alone).
void ShowRefusal(const QString& text, const QString& details);

// Where a box of geometry box goes so that it leaves area (what the map has
// selected) in sight: where it is when it does not cover area, else moved the
// least way below, above, right or left of area, inside screen; where it is
// when no such place exists.
QRect BoxClearOf(const QRect& box, const QRect& area, const QRect& screen);

// Whether nobody sits at the screen, so that no modal window may show.
bool RunsWithoutUser();

// Runs form modally as ShowModal does and answers its result. In a run
// without a user nothing shows: the form's default button is pressed, as
// message boxes take theirs, with the note "<window title>: «<button>»" on
// standard error; a form without a default button is rejected.
int ShowModalForm(QDialog& form, TPosition position);
