#pragma once

// The spreadsheet application as automation objects, in place of the desktop
// spreadsheet program: "Excel.Application" with the members its callers use.
//
//   Application  Workbooks, Visible, ActiveWorkbook, Quit
//   Workbooks    Add, Count, Item(Index)
//   Workbook     Title, Worksheets(Index), SaveAs(FileName), FullName, SheetCount, Opened;
//                typed, IExcelWorkbookSaving (ExcelCells.h) to be told how its writing goes
//   Worksheet    Name, Cells(Row, Column), Range(Cell1 [, Cell2]); typed,
//                IExcelCellWriter (ExcelCells.h) for a table written cell by cell
//   Range        Value, Font, Columns, AutoFit, Row, Column
//   Font         Bold
//
// A workbook lives in memory (XlsxWorkbook.h). Making the application
// visible shows what it holds: each workbook not yet saved is written as an
// .xlsx file in the user's documents folder under its title, never over an
// existing file, and handed to the desktop's default program when there is
// one; Opened tells whether a program took it. A failed write raises with
// the reason and loses nothing held.
//
// Filling a range (its Value, its Font's Bold) takes at most MaxRangeCells
// cells at once, and refuses a larger range before it changes any cell;
// clearing a range of any size visits only the cells that hold something.
//
// A text assigned to a cell's Value becomes a number cell when it reads as
// a number in the user's notation (the default locale's decimal separator),
// shown with the digits it was typed with, as the spreadsheet program does
// with typed texts; any other text stays a text.

#include "platform/com/ComObj.h"
#include "platform/com/TypeInfo.h"
#include "platform/spreadsheet/ExcelCells.h"

#include <QString>

#include <functional>

// The most cells one assignment fills: a column of a sheet.
inline constexpr qint64 MaxRangeCells = 1 << 20;

// Registers the application's class in the class registry, so that creation
// by "Excel.Application" finds it; once a process.
void registerSpreadsheetClasses();

const CLSID& CLSID_ExcelApplication();
ComPtr<ITypeLib> excelTypeLib();

// Opens a written workbook with the desktop's default program and answers
// whether one took it. Tests replace it; the default hands the file to
// xdg-open when a display is there.
using WorkbookOpener = std::function<bool(const QString& path)>;
void setWorkbookOpener(WorkbookOpener opener);
// The folder visible workbooks are written to: the user's documents folder
// unless set (an empty text restores it).
void setWorkbookFolder(const QString& folder);
QString workbookFolder();
