#pragma once

// A workbook held in memory and written as an .xlsx file through
// libxlsxwriter: sheets of text and number cells, bold cells and fitted
// column widths.
// It is what the spreadsheet automation objects (ExcelApp.h) fill in; it
// knows nothing of automation.

#include "platform/core/Exception.h"

#include <QChar>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

TV_DECLARE_EXCEPTION(ESpreadsheetError, Exception);

// A cell's place, counted from 1 as the spreadsheet counts.
struct CellPlace
{
    int row = 1;
    int column = 1;

    auto operator<=>(const CellPlace&) const = default;
};

// The largest row and column a sheet has.
inline constexpr int MaxSheetRow = 1048576;
inline constexpr int MaxSheetColumn = 16384;

// What the spreadsheet makes of a text typed into a cell when it reads as a
// number: the value and the number format that shows it with the same
// digits ("140,2" is 140.2 shown as "0.0"; "1,235E5" is 123500 shown as
// "0.000E-0"; empty, the general format, beyond 30 decimals or 4 exponent
// digits). Format codes use '.', which the spreadsheet shows as the user's
// separator.
struct TypedNumber
{
    double value = 0;
    QString format;
};

// A number when text is one in the notation the general format writes: an
// optional sign, digits with at most one separator, and an optional exponent
// after "E"; nothing for any other text (names, dates, empty).
std::optional<TypedNumber> readTypedNumber(const QString& text, QChar separator);

class XlsxSheet
{
public:
    explicit XlsxSheet(QString name);

    const QString& name() const { return m_name; }
    void setName(QString name) { m_name = std::move(name); }

    // An empty text clears the cell.
    void setText(CellPlace place, const QString& text);
    // A number cell that shows as shown (the typed text) through format.
    void setNumber(CellPlace place, const TypedNumber& number, const QString& shown);
    // The text a cell shows; for a number cell the text it was typed as.
    QString text(CellPlace place) const;
    // The value of a number cell; nothing for a text or empty cell.
    std::optional<double> number(CellPlace place) const;
    void setBold(CellPlace place, bool bold);
    bool isBold(CellPlace place) const;
    // Fits the width of each column from first to last to the longest text of
    // the rows fromRow to toRow in it (never narrower than the default width).
    void fitColumns(int firstColumn, int lastColumn, int fromRow, int toRow);
    // The width of a column in characters; 0 when it keeps the default width.
    double columnWidth(int column) const;

    struct Cell
    {
        QString text;
        bool bold = false;
        // A number cell holds its value and format besides the text it shows.
        std::optional<TypedNumber> number;
    };
    const std::map<CellPlace, Cell>& cells() const { return m_cells; }
    const std::map<int, double>& columnWidths() const { return m_widths; }

private:
    QString m_name;
    std::map<CellPlace, Cell> m_cells;
    std::map<int, double> m_widths;
};

class XlsxWorkbook
{
public:
    // A new workbook has three sheets, as a new workbook of the desktop spreadsheet has.
    static constexpr int DefaultSheetCount = 3;

    XlsxWorkbook();

    const QString& title() const { return m_title; }
    void setTitle(QString title) { m_title = std::move(title); }

    int sheetCount() const { return int(m_sheets.size()); }
    // index counts from 1; raises ESpreadsheetError for an index out of range.
    XlsxSheet& sheet(int index);
    const XlsxSheet& sheet(int index) const;
    XlsxSheet& addSheet();
    // Raises ESpreadsheetError for a name the spreadsheet refuses: empty, over
    // 31 characters, with one of : \ / ? * [ ], or the name of another sheet.
    void renameSheet(int index, const QString& name);

    // Writes the workbook to path: first to a temporary file beside it, then
    // renamed into place, so that a failed write leaves no half file. With
    // replace false an existing file is never overwritten: the call raises.
    // Raises ESpreadsheetError with the reason.
    void save(const QString& path, bool replace = true) const;
    // Saves under "<title>.xlsx" in folder, or "<title> (2).xlsx" and so on
    // when that name is taken, and returns the path written.
    QString saveUnique(const QString& folder) const;

private:
    QString m_title;
    std::vector<std::unique_ptr<XlsxSheet>> m_sheets;
};
