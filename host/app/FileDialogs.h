#pragma once

// Qt's own file dialog as Geldarro shows it (a plain X session has no
// desktop dialog to lend): the detail view's columns as wide as their widest
// text, the window widened for them within the screen, the files' dates in
// the user's short format (DateFormatLocale) instead of the system locale's,
// which Qt's file model takes and which a session without a language writes
// as "14 Dec 2026 10:05:00", and their sizes and types in Russian, as the
// program speaks: the documents of the program (maps, database interfaces,
// compositions, rasters) by the names of the file manager's types, not the
// desktop's guesses ("GD-ROM image cuesheet" for a ".gdi").

#include <QtGlobal>

class QApplication;
class QDateTime;
class QFileDialog;
class QFileInfo;
class QModelIndex;
class QString;

// The date column's text of a file last modified at moment: "09.12.2026 08:05".
QString FileDialogDateText(const QDateTime& moment);
// The size column's text of a file of bytes: "512 байт", "18,1 КБ", "2,8 ГБ".
QString FileDialogSizeText(qint64 bytes);
// The type column's text of a file or folder: "Папка", "Карта GeoJSON",
// "Файл интерфейса с БД", "Рисунок PNG", "Файл DAT", "Файл".
QString FileDialogTypeText(const QFileInfo& file);
// Registers the program's document types with the file manager (the map,
// the database interface, the composition); a second call does nothing.
void RegisterDocumentFileTypes();
// The text the dialog's detail view shows at index of its model.
QString FileDialogText(const QModelIndex& index);

// Gives dialog its dates and fits its columns now and at each folder it
// lists; a second call does nothing. A dialog of the desktop's is left alone.
void FitFileDialog(QFileDialog& dialog);
// FitFileDialog for every file dialog of the application as it shows.
void InstallFileDialogFitting(QApplication& application);
