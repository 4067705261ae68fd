/*
 * Answers an Excel-like automation object model inside the process, on top of XlsxWorkbook. A call
 * comes in through IDispatch, the dispatch table of the object's class picks a handler by member
 * number and kind, and the handler works on the shared Book. The objects are thin views made anew
 * for a request, so two of them may stand for the same book, sheet or cells. The type library near
 * the end describes the same members under the same numbers, and the two must change together.
 * Books gather in the application's list, and making the application visible writes those not yet
 * saved and hands them to the desktop.
 */
#include "platform/spreadsheet/ExcelApp.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/DispatchImpl.h"
#include "platform/spreadsheet/XlsxWorkbook.h"

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace {

// The six interfaces add no methods to IDispatch. Each exists for its IID, which ties a dispatch
// table to its description in the type library and lets a query recognise the kind of an object.
struct IExcelApplication : IDispatch
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E01}")
};
struct IExcelWorkbooks : IDispatch
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E02}")
};
struct IExcelWorkbook : IDispatch
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E03}")
};
struct IExcelWorksheet : IDispatch
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E04}")
};
struct IExcelRange : IDispatch
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E05}")
};
struct IExcelFont : IDispatch
{
    TV_INTERFACE_IID("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E06}")
};

const QUuid& excelLibId()
{
    static const QUuid id(QStringLiteral("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E00}"));
    return id;
}

// Names an interface of the library as a type; the name must match one given to addInterface in
// excelTypeLib().
TypeDesc object(const char* name)
{
    return TypeDesc::interfaceType(QString::fromLatin1(name));
}

ParamDesc param(const char* name, TypeDesc type, bool optional = false)
{
    ParamDesc desc {QString::fromLatin1(name), std::move(type)};
    desc.optional = optional;
    return desc;
}

QString text(const char* name)
{
    return QString::fromLatin1(name);
}

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other files. An empty opener means that show() falls back to openWithDesktop().
WorkbookOpener& opener()
{
    static WorkbookOpener value;
    return value;
}

QString& folderOverride()
{
    static QString value;
    return value;
}

bool openWithDesktop(const QString& path)
{
    // Without an X11 or Wayland display there is no desktop to show the file, so nothing is
    // started and the book is reported as not opened.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return false;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // The detached process outlives this one. True means that the launcher started, not that a
    // program has shown the file.
    return !program.isEmpty() && QProcess::startDetached(program, {path});
}

// The decimal separator of the user's notation, in which typed texts read as numbers.
QChar userDecimalSeparator()
{
    // The locale gives the separator as a string, while the number reader takes one character, so
    // the first is used, or a dot if the string is empty.
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.at(0);
}

// A workbook as the automation objects share it: alive while any of them holds it.
struct Book
{
    XlsxWorkbook workbook;
    QString fullName; // where it was last written; empty until then
    // Set by show() alone: a book written through SaveAs keeps false here.
    bool opened = false; // a program of the desktop took the written file
    ComPtr<IExcelSaveProgress> progress; // told how writing it goes

    // What a save of the workbook tells; a failure the listener answers
    // raises, with its error information.
    XlsxSaveProgress saveProgress() const
    {
        if (!progress) {
            return {};
        }
        // The lambda holds its own reference to the listener, so a save under way keeps it alive
        // even if SetSaveProgress replaces it meanwhile.
        return [listener = progress](double done) { OleCheck(listener->Progress(done)); };
    }
};
using BookPtr = std::shared_ptr<Book>;

// "AB12" for row 12, column 28.
QString cellReference(CellPlace place)
{
    QString letters;
    // Column letters have no zero digit, hence the -1 in both steps. For 28, 27 % 26 = 1 gives "B"
    // and 27 / 26 = 1 remains; then 0 % 26 = 0 gives "A" and 0 ends the loop. For 52 the result is
    // "AZ", not a carry into a third letter.
    for (int column = place.column; column > 0; column = (column - 1) / 26) {
        letters.prepend(QChar(u'A' + (column - 1) % 26));
    }
    return letters + QString::number(place.row);
}

// A block of cells of one sheet, first to last; what a range and its font work on.
struct CellBlock
{
    // The block shares ownership of the book, so a range or font keeps working after the
    // application has dropped the book from its list. Both corners are inclusive, and first must
    // not lie below or right of last; TExcelWorksheet::range() sees to that.
    BookPtr book;
    int sheet;
    CellPlace first;
    CellPlace last;

    XlsxSheet& xlsxSheet() const { return book->workbook.sheet(sheet); }
    // The first factor is widened before the multiplication, since a large block exceeds 32 bits:
    // 1,000,000 rows by 10,000 columns are 10,000,000,000 cells. Rows 2 to 4 by columns 1 to 4
    // give 3 * 4 = 12.
    qint64 cellCount() const { return qint64(last.row - first.row + 1) * (last.column - first.column + 1); }
    // Every cell of the block; ESpreadsheetError, before any is changed, for
    // a block of more than MaxRangeCells cells.
    template<class F> void forEachCell(F&& change) const
    {
        if (cellCount() > MaxRangeCells) {
            throw ESpreadsheetError(
                QStringLiteral("Диапазон %1:%2 из %3 ячеек слишком велик: за один раз заполняется не больше %4 ячеек.")
                    .arg(cellReference(first), cellReference(last))
                    .arg(cellCount())
                    .arg(MaxRangeCells));
        }
        XlsxSheet& cells = xlsxSheet();
        for (int row = first.row; row <= last.row; ++row) {
            for (int column = first.column; column <= last.column; ++column) {
                change(cells, CellPlace {row, column});
            }
        }
    }
    // The cells of the block that hold something: what clearing the block
    // must visit, however large the block is.
    template<class F> void forEachUsedCell(F&& change) const
    {
        XlsxSheet& cells = xlsxSheet();
        for (const CellPlace place : cells.usedCells(first, last)) {
            change(cells, place);
        }
    }
};

// Works on a copy of the range's block, so it does not need the range to stay alive. Changes go
// straight to the cells of the shared book.
class TExcelFont : public TAutoObject<TExcelFont, IExcelFont>
{
public:
    explicit TExcelFont(CellBlock block)
        : m_block(std::move(block))
    {
    }
    static const DispatchTable<TExcelFont>& dispatchTable();

private:
    CellBlock m_block;
};

class TExcelRange : public TAutoObject<TExcelRange, IExcelRange>
{
public:
    explicit TExcelRange(CellBlock block)
        : m_block(std::move(block))
    {
    }
    static const DispatchTable<TExcelRange>& dispatchTable();

    // Lets a worksheet read the corners back when a client passes a range as an argument of Range.
    const CellBlock& block() const { return m_block; }

private:
    CellBlock m_block;
};

// Besides the dispatch members it offers IExcelCellWriter, a direct call that writes one cell
// without building a range object or variants for it.
class TExcelWorksheet : public TAutoObject<TExcelWorksheet, IExcelWorksheet, IExcelCellWriter>
{
public:
    TExcelWorksheet(BookPtr book, int sheet)
        : m_book(std::move(book))
        , m_sheet(sheet)
        , m_separator(userDecimalSeparator())
    {
    }
    static const DispatchTable<TExcelWorksheet>& dispatchTable();

    // Exceptions must not cross the interface, so whatever the sheet lookup or the write raises
    // comes back as an HRESULT with error information.
    HRESULT PutText(std::int32_t row, std::int32_t column, QStringView text) override
    {
        // safeCall's steps, with the error's source made only for an error.
        clearErrorInfo();
        try {
            m_book->workbook.sheet(m_sheet).setTyped({row, column}, text, m_separator);
            return S_OK;
        } catch (...) {
            return handleSafeCallException(IExcelCellWriter::iid(), errorSource());
        }
    }

private:
    ComPtr<IDispatch> range(CellPlace first, CellPlace last) const;
    // A corner given as a range of this sheet or as a reference text such as "B3".
    CellPlace corner(const OleVariant& value, bool last) const;

    BookPtr m_book;
    int m_sheet;
    // Read once, when the worksheet object is made: PutText keeps to it even if the default locale
    // changes later, whereas values assigned through a range read the separator at each
    // assignment.
    QChar m_separator;
};

// Add, Item and ActiveWorkbook each make a new one of these, so nothing about the workbook may be
// kept here: state belongs in Book, where the other objects see it.
class TExcelWorkbook : public TAutoObject<TExcelWorkbook, IExcelWorkbook, IExcelWorkbookSaving>
{
public:
    explicit TExcelWorkbook(BookPtr book)
        : m_book(std::move(book))
    {
    }
    static const DispatchTable<TExcelWorkbook>& dispatchTable();

    HRESULT SetSaveProgress(IExcelSaveProgress* progress) override
    {
        // Kept in the book, so it serves both SaveAs and the saving done by show(), whichever
        // object set it. Null takes the listener away.
        m_book->progress = ComPtr<IExcelSaveProgress>(progress);
        return S_OK;
    }

    const BookPtr& book() const { return m_book; }

private:
    BookPtr m_book;
};

// The workbooks open in one application.
using BookList = std::shared_ptr<std::vector<BookPtr>>;

// Holds the same list as the application, not a copy: a book added here is seen by show() and
// ActiveWorkbook, and Quit empties the list for this object too.
class TExcelWorkbooks : public TAutoObject<TExcelWorkbooks, IExcelWorkbooks>
{
public:
    explicit TExcelWorkbooks(BookList books)
        : m_books(std::move(books))
    {
    }
    static const DispatchTable<TExcelWorkbooks>& dispatchTable();

private:
    BookList m_books;
};

class TExcelApplication : public TAutoObject<TExcelApplication, IExcelApplication>
{
public:
    static const DispatchTable<TExcelApplication>& dispatchTable();

private:
    void show();

    // In the order of adding; the last one counts as the active workbook.
    BookList m_books = std::make_shared<std::vector<BookPtr>>();
    bool m_visible = false;
};

// What a cell becomes when a value is assigned to it: a number for a number
// and for a text that reads as one in the user's notation, else the text.
struct CellValue
{
    QString text;
    // When set, text is still filled and goes to the sheet along with the number. Unset with an
    // empty text means that the cell is to be cleared.
    std::optional<TypedNumber> number;
};

CellValue cellValue(const OleVariant& assigned)
{
    // A client may pass the value by reference, so the type is examined only after following the
    // reference.
    const OleVariant& value = assigned.deref();
    if (value.isEmpty() || value.isNull()) {
        return {};
    }
    const QString text = value.toString();
    switch (value.vt()) {
    case varOleStr:
        // Blanks around the text are ignored for reading the number but kept in the text: " 12 "
        // is offered to the reader as "12" and stored as it came.
        return {text, readTypedNumber(QStringView(text).trimmed(), userDecimalSeparator())};
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        // The general format: no number format of its own.
        return {text, TypedNumber {value.toDouble(), TypedNumber::GeneralFormat}};
    default:
        // The remaining types, booleans and dates among them, are stored as their text.
        return {text, std::nullopt};
    }
}

// Column letters of a reference such as "AB12": "AB" is 28.
CellPlace parseReference(const QString& reference)
{
    // Case, outer blanks and the marks of absolute references make no difference: " $b$3 " becomes
    // "B3".
    const QString trimmed = reference.trimmed().toUpper().remove(QLatin1Char('$'));
    qsizetype i = 0;
    qint64 column = 0;
    // For "AB12", "A" gives 1 and "B" gives 1 * 26 + 2 = 28, leaving "12" for the row. The bound
    // on column stops the loop as soon as the limit is passed, so a long run of letters cannot
    // overflow and is refused below.
    while (i < trimmed.size() && trimmed[i] >= QLatin1Char('A') && trimmed[i] <= QLatin1Char('Z')
        && column <= MaxSheetColumn) {
        column = column * 26 + (trimmed[i].unicode() - 'A' + 1);
        ++i;
    }
    bool ok = false;
    const qint64 row = trimmed.mid(i).toLongLong(&ok);
    // Refuses a text without letters ("12"), without a row ("B") or with row 0. The test for a
    // plus is needed because toLongLong accepts a sign, and "A+5" would otherwise pass as A5. A
    // block such as "A1:B2" fails as well, since "1:B2" is no number.
    if (i == 0 || !ok || row < 1 || row > MaxSheetRow || column > MaxSheetColumn
        || trimmed.mid(i).startsWith(QLatin1Char('+'))) {
        throw ESpreadsheetError(QStringLiteral("Неверная ссылка на ячейку: «%1».").arg(reference));
    }
    return {int(row), int(column)};
}

const DispatchTable<TExcelFont>& TExcelFont::dispatchTable()
{
    // Built on the first call and shared by all objects of the class, so the handlers capture
    // nothing and get their object as self. The tables of the other classes follow the same
    // pattern.
    static const DispatchTable<TExcelFont> table(excelTypeLib(), IExcelFont::iid(),
        {
            {1, InvokeKind::PropertyGet,
                [](TExcelFont& self, DispArgs&) {
                    // The top-left cell answers for the whole block, even if the others differ.
                    return OleVariant(self.m_block.xlsxSheet().isBold(self.m_block.first));
                }},
            {1, InvokeKind::PropertyPut,
                [](TExcelFont& self, DispArgs& args) {
                    const bool bold = args.putValue().toBool();
                    const auto apply = [&](XlsxSheet& cells, CellPlace place) { cells.setBold(place, bold); };
                    // Turning bold on must reach empty cells too and so falls under the limit of
                    // MaxRangeCells. Turning it off visits used cells only and works for a block
                    // of any size.
                    bold ? self.m_block.forEachCell(apply) : self.m_block.forEachUsedCell(apply);
                    return OleVariant();
                }},
        });
    return table;
}

const DispatchTable<TExcelRange>& TExcelRange::dispatchTable()
{
    static const DispatchTable<TExcelRange> table(excelTypeLib(), IExcelRange::iid(),
        {
            {1, InvokeKind::PropertyGet,
                [](TExcelRange& self, DispArgs&) {
                    const XlsxSheet& cells = self.m_block.xlsxSheet();
                    // Reading, too, takes the top-left cell alone: a client gets a single value,
                    // not an array, with a number preferred to its text.
                    if (const std::optional<double> number = cells.number(self.m_block.first)) {
                        return OleVariant(*number);
                    }
                    return OleVariant(cells.text(self.m_block.first));
                }},
            {1, InvokeKind::PropertyPut,
                [](TExcelRange& self, DispArgs& args) {
                    // Converted once, before any cell is touched, so the whole block gets the same
                    // value.
                    const CellValue value = cellValue(args.putValue());
                    const auto apply = [&](XlsxSheet& cells, CellPlace place) {
                        if (value.number) {
                            cells.setNumber(place, *value.number, value.text);
                        } else {
                            cells.setText(place, value.text);
                        }
                    };
                    // Empty and Null clear; a zero does not, since it carries a number. Clearing
                    // goes around the cell limit, so a client may empty a very large range.
                    const bool clears = !value.number && value.text.isEmpty();
                    clears ? self.m_block.forEachUsedCell(apply) : self.m_block.forEachCell(apply);
                    return OleVariant();
                }},
            {2, InvokeKind::PropertyGet,
                [](TExcelRange& self, DispArgs&) {
                    return OleVariant(ComPtr<IDispatch>(makeComObject<TExcelFont>(self.m_block)));
                }},
            // The columns of a range are the same cells seen column by column:
            // what the callers do with them (AutoFit) works on the range's columns.
            {3, InvokeKind::PropertyGet,
                [](TExcelRange& self, DispArgs&) {
                    return OleVariant(ComPtr<IDispatch>(makeComObject<TExcelRange>(self.m_block)));
                }},
            {4, InvokeKind::Method,
                [](TExcelRange& self, DispArgs&) {
                    const CellBlock& b = self.m_block;
                    // The columns come first in this call, then the rows, unlike the row and
                    // column order of CellPlace.
                    b.xlsxSheet().fitColumns(b.first.column, b.last.column, b.first.row, b.last.row);
                    return OleVariant();
                }},
            {5, InvokeKind::PropertyGet,
                [](TExcelRange& self, DispArgs&) { return OleVariant(self.m_block.first.row); }},
            {6, InvokeKind::PropertyGet,
                [](TExcelRange& self, DispArgs&) { return OleVariant(self.m_block.first.column); }},
        });
    return table;
}

ComPtr<IDispatch> TExcelWorksheet::range(CellPlace first, CellPlace last) const
{
    // The corners may come in any order: D5 and B7 become B5 and D7. Without this the loops of
    // forEachCell would run over nothing.
    const CellPlace top {std::min(first.row, last.row), std::min(first.column, last.column)};
    const CellPlace bottom {std::max(first.row, last.row), std::max(first.column, last.column)};
    return ComPtr<IDispatch>(makeComObject<TExcelRange>(CellBlock {m_book, m_sheet, top, bottom}));
}

CellPlace TExcelWorksheet::corner(const OleVariant& value, bool last) const
{
    // Following the reference first lets an object passed by reference be recognised. A null
    // object fails the condition and is treated as a reference text.
    if (ComPtr<IDispatch> dispatch = value.deref().vt() == varDispatch ? value.toDispatch() : ComPtr<IDispatch>()) {
        ComPtr<IExcelRange> other = ComPtr<IUnknown>(dispatch.get()).query<IExcelRange>();
        if (!other) {
            throw ESpreadsheetError(QStringLiteral("Угол диапазона должен быть ячейкой или ссылкой на неё."));
        }
        // The cast rests on TExcelRange being the class behind IExcelRange; a second
        // implementation of that interface would make it invalid.
        const CellBlock& cells = static_cast<const TExcelRange*>(other.get())->block();
        // Compares the book itself and the sheet index, not the worksheet objects, so a range
        // obtained through another object of the same sheet is accepted.
        if (cells.book != m_book || cells.sheet != m_sheet) {
            throw ESpreadsheetError(QStringLiteral("Углы диапазона должны лежать на одном листе."));
        }
        // Two ranges thus span from the top-left of the first to the bottom-right of the second,
        // before range() puts the corners in order.
        return last ? cells.last : cells.first;
    }
    return parseReference(value.toString());
}

const DispatchTable<TExcelWorksheet>& TExcelWorksheet::dispatchTable()
{
    static const DispatchTable<TExcelWorksheet> table(excelTypeLib(), IExcelWorksheet::iid(),
        {
            {1, InvokeKind::PropertyGet,
                [](TExcelWorksheet& self, DispArgs&) {
                    return OleVariant(self.m_book->workbook.sheet(self.m_sheet).name());
                }},
            {1, InvokeKind::PropertyPut,
                [](TExcelWorksheet& self, DispArgs& args) {
                    self.m_book->workbook.renameSheet(self.m_sheet, args.putValue().toString());
                    return OleVariant();
                }},
            {2, InvokeKind::PropertyGet,
                [](TExcelWorksheet& self, DispArgs& args) {
                    const CellPlace place {args[0].toInt(), args[1].toInt()};
                    // Checked here because range() takes its corners as they are.
                    if (place.row < 1 || place.row > MaxSheetRow || place.column < 1 || place.column > MaxSheetColumn) {
                        throw ESpreadsheetError(
                            QStringLiteral("Ячейка (%1, %2) вне пределов листа.").arg(place.row).arg(place.column));
                    }
                    return OleVariant(self.range(place, place));
                }},
            {3, InvokeKind::PropertyGet,
                [](TExcelWorksheet& self, DispArgs& args) {
                    const CellPlace first = self.corner(args[0], false);
                    // With the second argument left out or empty, the first gives both corners:
                    // "B3" becomes a single cell, and a range gives its own block again.
                    const CellPlace last
                        = args.has(1) && !args[1].isEmpty() ? self.corner(args[1], true) : self.corner(args[0], true);
                    return OleVariant(self.range(first, last));
                }},
        });
    return table;
}

const DispatchTable<TExcelWorkbook>& TExcelWorkbook::dispatchTable()
{
    static const DispatchTable<TExcelWorkbook> table(excelTypeLib(), IExcelWorkbook::iid(),
        {
            {1, InvokeKind::PropertyGet,
                [](TExcelWorkbook& self, DispArgs&) { return OleVariant(self.m_book->workbook.title()); }},
            {1, InvokeKind::PropertyPut,
                [](TExcelWorkbook& self, DispArgs& args) {
                    self.m_book->workbook.setTitle(args.putValue().toString());
                    return OleVariant();
                }},
            {2, InvokeKind::PropertyGet,
                [](TExcelWorkbook& self, DispArgs& args) {
                    const int index = args[0].toInt();
                    self.m_book->workbook.sheet(index); // raises for an index out of range
                    return OleVariant(ComPtr<IDispatch>(makeComObject<TExcelWorksheet>(self.m_book, index)));
                }},
            {3, InvokeKind::Method,
                [](TExcelWorkbook& self, DispArgs& args) {
                    // Makes a relative name absolute against the current directory, so FullName
                    // stays right if that directory changes later.
                    const QString path = QDir::current().absoluteFilePath(args[0].toString());
                    self.m_book->workbook.save(path, true, self.m_book->saveProgress());
                    // Set only after the save has succeeded, so a failure leaves the earlier name.
                    // A name here also keeps show() from writing the book a second time.
                    self.m_book->fullName = path;
                    return OleVariant();
                }},
            {4, InvokeKind::PropertyGet,
                [](TExcelWorkbook& self, DispArgs&) { return OleVariant(self.m_book->fullName); }},
            {5, InvokeKind::PropertyGet,
                [](TExcelWorkbook& self, DispArgs&) { return OleVariant(self.m_book->workbook.sheetCount()); }},
            {6, InvokeKind::PropertyGet,
                [](TExcelWorkbook& self, DispArgs&) { return OleVariant(self.m_book->opened); }},
        });
    return table;
}

const DispatchTable<TExcelWorkbooks>& TExcelWorkbooks::dispatchTable()
{
    static const DispatchTable<TExcelWorkbooks> table(excelTypeLib(), IExcelWorkbooks::iid(),
        {
            {1, InvokeKind::Method,
                [](TExcelWorkbooks& self, DispArgs&) {
                    // The new book goes to the end of the list and thereby becomes the active one.
                    self.m_books->push_back(std::make_shared<Book>());
                    return OleVariant(ComPtr<IDispatch>(makeComObject<TExcelWorkbook>(self.m_books->back())));
                }},
            {2, InvokeKind::PropertyGet,
                [](TExcelWorkbooks& self, DispArgs&) { return OleVariant(std::int32_t(self.m_books->size())); }},
            {3, InvokeKind::PropertyGet,
                [](TExcelWorkbooks& self, DispArgs& args) {
                    const int index = args[0].toInt();
                    // Numbers start at 1: with two books, 1 and 2 take elements 0 and 1. The test
                    // for less than 1 comes first, as a negative index would turn into a huge
                    // unsigned one.
                    if (index < 1 || std::size_t(index) > self.m_books->size()) {
                        throw ESpreadsheetError(QStringLiteral("Книги с номером %1 нет.").arg(index));
                    }
                    return OleVariant(
                        ComPtr<IDispatch>(makeComObject<TExcelWorkbook>((*self.m_books)[std::size_t(index - 1)])));
                }},
        });
    return table;
}

// Writes and opens each book that has no file yet. If a save raises, the books before it keep
// their names, and the next attempt goes on with the rest.
void TExcelApplication::show()
{
    const QString folder = workbookFolder();
    if (!QDir().mkpath(folder)) {
        throw ESpreadsheetError(QStringLiteral("Не удалось создать папку «%1».").arg(QDir::toNativeSeparators(folder)));
    }
    for (const BookPtr& book : *m_books) {
        // Setting Visible again therefore neither rewrites nor reopens a book, even one changed
        // since.
        if (book->fullName.isEmpty()) {
            // The name is stored before the opener runs, so a book that could not be opened is not
            // written again under another name.
            book->fullName = book->workbook.saveUnique(folder, book->saveProgress());
            // The conditional yields a copy, kept alive by the reference, so it stays valid even
            // if the opener installs another one while it runs.
            const WorkbookOpener& open = opener() ? opener() : WorkbookOpener(openWithDesktop);
            book->opened = open(book->fullName);
        }
    }
}

const DispatchTable<TExcelApplication>& TExcelApplication::dispatchTable()
{
    static const DispatchTable<TExcelApplication> table(excelTypeLib(), IExcelApplication::iid(),
        {
            {1, InvokeKind::PropertyGet,
                [](TExcelApplication& self, DispArgs&) {
                    return OleVariant(ComPtr<IDispatch>(makeComObject<TExcelWorkbooks>(self.m_books)));
                }},
            {2, InvokeKind::PropertyGet, [](TExcelApplication& self, DispArgs&) { return OleVariant(self.m_visible); }},
            {2, InvokeKind::PropertyPut,
                [](TExcelApplication& self, DispArgs& args) {
                    const bool visible = args.putValue().toBool();
                    // The flag changes only after show() has returned, so a failed save leaves
                    // Visible as it was. Setting it to false closes nothing.
                    if (visible) {
                        self.show();
                    }
                    self.m_visible = visible;
                    return OleVariant();
                }},
            {3, InvokeKind::PropertyGet,
                [](TExcelApplication& self, DispArgs&) {
                    // With no books the client gets a null object, not an error.
                    if (self.m_books->empty()) {
                        return OleVariant(ComPtr<IDispatch>());
                    }
                    return OleVariant(ComPtr<IDispatch>(makeComObject<TExcelWorkbook>(self.m_books->back())));
                }},
            {4, InvokeKind::Method,
                [](TExcelApplication& self, DispArgs&) {
                    // Drops the books without writing them. One that a client still holds through
                    // a workbook, sheet or range lives on until that object is released, but is no
                    // longer in the list.
                    self.m_books->clear();
                    self.m_visible = false;
                    return OleVariant();
                }},
        });
    return table;
}

ComModule& spreadsheetModule()
{
    // Registered under a name no file has: every process that links the layer answers for it itself.
    static ComModule module(QStringLiteral("<in-process>/Spreadsheet"), excelTypeLib());
    return module;
}

} // namespace

const CLSID& CLSID_ExcelApplication()
{
    static const QUuid id(QStringLiteral("{4F1C2A01-6B3E-4D2A-9E51-7A0C3B5D1E10}"));
    return id;
}

// Built once, on the first request, which may come from a dispatch table or from registration. The
// building must not ask for a dispatch table, since those call this function and would enter the
// unfinished static again.
ComPtr<ITypeLib> excelTypeLib()
{
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder builder(text("Excel"), excelLibId(), 1, 0, QStringLiteral("Табличный процессор"));
        // The numbers must match the dispatch tables above. An entry made with property needs both
        // a get and a put handler there, one made with propertyGet a get handler only.
        builder.addInterface(text("IExcelFont"), IExcelFont::iid(), QStringLiteral("Шрифт"))
            .property(1, text("Bold"), varBoolean);
        builder.addInterface(text("IExcelRange"), IExcelRange::iid(), QStringLiteral("Диапазон ячеек"))
            .property(1, text("Value"), varVariant)
            .propertyGet(2, text("Font"), object("IExcelFont"))
            .propertyGet(3, text("Columns"), object("IExcelRange"))
            .method(4, text("AutoFit"))
            .propertyGet(5, text("Row"), varInteger)
            .propertyGet(6, text("Column"), varInteger);
        // The last flag of Cell2 marks it optional, which is why the Range handler asks whether
        // the argument is present.
        builder.addInterface(text("IExcelWorksheet"), IExcelWorksheet::iid(), QStringLiteral("Лист"))
            .property(1, text("Name"), varOleStr)
            .propertyGet(
                2, text("Cells"), object("IExcelRange"), {param("Row", varInteger), param("Column", varInteger)})
            .propertyGet(3, text("Range"), object("IExcelRange"),
                {param("Cell1", varVariant), param("Cell2", varVariant, true)});
        builder.addInterface(text("IExcelWorkbook"), IExcelWorkbook::iid(), QStringLiteral("Книга"))
            .property(1, text("Title"), varOleStr)
            .propertyGet(2, text("Worksheets"), object("IExcelWorksheet"), {param("Index", varInteger)})
            .method(3, text("SaveAs"), {param("FileName", varOleStr)})
            .propertyGet(4, text("FullName"), varOleStr)
            .propertyGet(5, text("SheetCount"), varInteger)
            .propertyGet(6, text("Opened"), varBoolean);
        builder.addInterface(text("IExcelWorkbooks"), IExcelWorkbooks::iid(), QStringLiteral("Книги"))
            .method(1, text("Add"), {}, object("IExcelWorkbook"))
            .propertyGet(2, text("Count"), varInteger)
            .propertyGet(3, text("Item"), object("IExcelWorkbook"), {param("Index", varInteger)});
        builder.addInterface(text("IExcelApplication"), IExcelApplication::iid(), QStringLiteral("Приложение"))
            .propertyGet(1, text("Workbooks"), object("IExcelWorkbooks"))
            .property(2, text("Visible"), varBoolean)
            .propertyGet(3, text("ActiveWorkbook"), object("IExcelWorkbook"))
            .method(4, text("Quit"));
        // Uses the same class id and name as the factory added in registerSpreadsheetClasses().
        builder.addCoClass(text("Application"), CLSID_ExcelApplication(), QStringLiteral("Табличный процессор"),
            {text("IExcelApplication")});
        return builder.build();
    }();
    return lib;
}

// May be called repeatedly: the static's initialiser does the work once. If registering raises,
// the static stays unset and the next call tries again.
void registerSpreadsheetClasses()
{
    static const bool registered = [] {
        spreadsheetModule().addFactory<TExcelApplication>(
            CLSID_ExcelApplication(), text("Application"), QStringLiteral("Табличный процессор"));
        OleCheck(spreadsheetModule().registerServer());
        return true;
    }();
    Q_UNUSED(registered);
}

// Takes effect at the next save made by show(); an empty opener brings the desktop's own back.
void setWorkbookOpener(WorkbookOpener value)
{
    opener() = std::move(value);
}

// An empty folder returns to the user's documents folder.
void setWorkbookFolder(const QString& folder)
{
    folderOverride() = folder;
}

// Only names the folder; show() creates it when it is needed.
QString workbookFolder()
{
    if (!folderOverride().isEmpty()) {
        return folderOverride();
    }
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
