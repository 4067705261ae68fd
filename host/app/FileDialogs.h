#pragma once

// Qt's own file dialog as Geldarro shows it (a plain X session has no
// desktop dialog to lend): the detail view's columns as wide as their widest
// text, the window widened for them within the screen, and the files' dates
// in the user's short format (DateFormatLocale) instead of the system
// locale's, which Qt's file model takes and which a session without a
// language writes as "14 Dec 2026 10:05:00".

class QApplication;
class QDateTime;
class QFileDialog;
class QModelIndex;
class QString;

// The date column's text of a file last modified at moment: "09.12.2026 08:05".
QString FileDialogDateText(const QDateTime& moment);
// The text the dialog's detail view shows at index of its model.
QString FileDialogText(const QModelIndex& index);

// Gives dialog its dates and fits its columns now and at each folder it
// lists; a second call does nothing. A dialog of the desktop's is left alone.
void FitFileDialog(QFileDialog& dialog);
// FitFileDialog for every file dialog of the application as it shows.
void InstallFileDialogFitting(QApplication& application);
