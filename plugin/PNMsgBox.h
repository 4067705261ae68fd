#pragma once

// Every message box of the plug-in goes through here: the host answers it in
// a run without a user (it prints the text and takes the default button),
// otherwise it shows over the active window.

#include <QMessageBox>
#include <QString>

// The button pressed; defaultButton NoButton lets the box choose its first.
QMessageBox::StandardButton ShowMessageBox(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Whether nobody sits at the screen, so that no modal window may show.
bool RunsWithoutUser();
