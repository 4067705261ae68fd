#pragma once

// A workbook held in memory and written as an .xlsx file through
// libxlsxwriter: sheets of text and number cells, bold cells and fitted
// column widths.
// It is what the spreadsheet automation objects (ExcelApp.h) fill in; it
// knows nothing of automation.

#include "platform/core/Exception.h"

#include <QChar>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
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
// "0.000E-0"; the general format beyond 30 decimals or 4 exponent digits).
// The format is a small code (numberFormatCode gives its text), so that a
// cell keeps it without a text of its own.
struct TypedNumber
{
    double value = 0;
    std::uint8_t format = GeneralFormat;

    static constexpr std::uint8_t GeneralFormat = 0;
};

// The code of a typed number's format, with '.' that the spreadsheet shows
// as the user's separator: "0", "0.00", "0.0E-00"; empty for the general format.
QString numberFormatCode(std::uint8_t format);

// A number when text is one in the notation the general format writes: an
// optional sign, digits with at most one separator, and an optional exponent
// after "E"; nothing for any other text (names, dates, empty).
std::optional<TypedNumber> readTypedNumber(QStringView text, QChar separator);

// A sheet's cells, kept row by row: a row holds its cells in column order,
// their texts side by side in one buffer of the sheet, so that a cell costs
// no allocation of its own and a table written column by column only
// appends to its rows.
class XlsxSheet
{
public:
    explicit XlsxSheet(QString name);

    const QString& name() const { return m_name; }
    void setName(QString name) { m_name = std::move(name); }

    // An empty text clears the cell. ESpreadsheetError outside the sheet.
    void setText(CellPlace place, QStringView text);
    // A number cell that shows as shown (the typed text) through its format.
    void setNumber(CellPlace place, const TypedNumber& number, QStringView shown);
    // What typing text into the cell makes: a number cell when the text,
    // without its outer blanks, reads as one with separator; else setText.
    void setTyped(CellPlace place, QStringView text, QChar separator);
    // The text a cell shows; for a number cell the text it was typed as.
    QString text(CellPlace place) const;
    // The value of a number cell; nothing for a text or empty cell.
    std::optional<double> number(CellPlace place) const;
    void setBold(CellPlace place, bool bold);
    bool isBold(CellPlace place) const;
    // Fits the width of each column from first to last to the longest text of
    // the rows fromRow to toRow in it (never narrower than the default width).
    // Over every row it takes the widest text kept as the texts came, without
    // a pass over the cells (a second at a million rows).
    void fitColumns(int firstColumn, int lastColumn, int fromRow, int toRow);
    // The width of a column in characters; 0 when it keeps the default width.
    double columnWidth(int column) const;
    const std::map<int, double>& columnWidths() const { return m_widths; }

    // The cells that hold something or are bold.
    qint64 cellCount() const { return m_cellCount; }
    // Their places within the block from first to last, row by row.
    std::vector<CellPlace> usedCells(CellPlace first, CellPlace last) const;

    // A cell as writing the sheet sees it; text is valid until the sheet changes.
    struct CellView
    {
        CellPlace place;
        QStringView text;
        bool bold = false;
        // A number cell holds its value and format besides the text it shows.
        std::optional<TypedNumber> number;
    };
    // Every cell that holds something or is bold, row by row and in a row
    // from left to right.
    void forEachCell(const std::function<void(const CellView&)>& visit) const;

private:
    struct Cell
    {
        double value = 0;
        // The cell's text in m_texts.
        std::uint32_t textAt = 0;
        std::uint32_t textLength = 0;
        std::uint16_t column = 0;
        bool isNumber = false;
        std::uint8_t format = TypedNumber::GeneralFormat;
        bool bold = false;
    };
    using Row = std::vector<Cell>;

    const Cell* find(CellPlace place) const;
    Cell* find(CellPlace place) { return const_cast<Cell*>(std::as_const(*this).find(place)); }
    // The cell at place, made empty when there was none.
    Cell& take(CellPlace place);
    // Removes the cell at place, if any.
    void erase(CellPlace place);
    void putText(Cell& cell, QStringView text);
    void dropText(Cell& cell);
    QStringView textOf(const Cell& cell) const { return QStringView(m_texts).mid(cell.textAt, cell.textLength); }
    // Copies the live texts to a new buffer once most of the buffer is texts overwritten.
    void compactTexts();
    // The widest text of the column as texts come; a text replaced or
    // cleared leaves the column to be measured again.
    void widen(int column, QStringView text);
    void narrow(int column);

    QString m_name;
    // Row r at r - 1, up to the last row that has cells.
    std::vector<Row> m_rows;
    QString m_texts;
    // Characters of m_texts that no cell shows any more.
    qsizetype m_deadText = 0;
    qint64 m_cellCount = 0;
    std::map<int, double> m_widths;
    // Column c at c - 1: the width of its widest text, and whether a text
    // of it has been replaced or cleared since.
    std::vector<double> m_widest;
    std::vector<bool> m_narrowed;
};

// What a save tells, on the thread that saves, again and again while the
// workbook is written (some 25 times a second, the writing to disk included):
// how much of the writing is done, from 0 to 1, never less than told before.
// The first report is the start (0); the end of adding the cells is told as
// XlsxAddingShare whether or not a report fell within that stage. What it
// throws ends the save at once, with no workbook and no temporary file left,
// and goes on to the caller.
using XlsxSaveProgress = std::function<void(double done)>;
// Of a save's progress, the cells handed to libxlsxwriter take the share up to
// this, its writing of the file (each part's XML made and deflated into the
// archive) the rest: their costs as PNExportBench measures them (the writing
// 4.8 to 4.9 times the adding at 10^5 and 10^6 rows).
inline constexpr double XlsxClosingPerAdding = 4.9;
inline constexpr double XlsxAddingShare = 1 / (1 + XlsxClosingPerAdding);

class XlsxWorkbook
{
public:
    // A new workbook has three sheets, as a new workbook of the desktop spreadsheet has.
    static constexpr int DefaultSheetCount = 3;

    XlsxWorkbook();
    // A workbook of a million cells and more is freed on a thread of its own
    // (its rows took 0.45 s at a million rows where the export waited);
    // waitForStoppedSaves waits for it.
    ~XlsxWorkbook();
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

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

    // Writes the workbook to path as every output is written (WholeFile.h):
    // the file the name ends at is found along links as the system finds
    // it, written beside it in a file that has no name (or a hidden one, cut
    // short) until it is complete, then put in place, so that a failed or
    // stopped write leaves no half file. A new file gets the mode the user's
    // umask gives; a replaced one keeps its own. With replace false nothing
    // under the name is ever replaced (a link included, whether or not it
    // leads anywhere): the call raises. The writing runs
    // on a thread of its own while the calling thread tells progress; the
    // process writes one file at a time (libxlsxwriter's close stamps the
    // times through a buffer the whole process shares), so a save waits
    // while another, or one stopped and left to finish, writes its file.
    // Raises ESpreadsheetError with the reason.
    void save(const QString& path, bool replace = true, const XlsxSaveProgress& progress = {}) const;
    // Saves under "<title>.xlsx" in folder, or "<title> (2).xlsx" and so on
    // when that name is taken (by anything, a link included), and returns
    // the path written.
    QString saveUnique(const QString& folder, const XlsxSaveProgress& progress = {}) const;

    // About how many bytes of XML the sheets and their shared strings make
    // when the workbook is written: what a save's progress measures the
    // writing of the file against, by what it has read and written.
    qint64 xmlSizeEstimate() const;

private:
    QString m_title;
    std::vector<std::unique_ptr<XlsxSheet>> m_sheets;
};

// Waits for the writes that stopped saves left to finish alone (libxlsxwriter's
// close cannot be cut short; what they write never gets a name), for the
// threads of finished saves still ending, and for large workbooks being
// freed. The process waits for them when it ends.
void waitForStoppedSaves();
