/*
 * Drives the spreadsheet automation objects as a caller would, by member name through IDispatch,
 * and then reads the written .xlsx back with XlsxArchive to compare names, cells, formats and raw
 * parts. The fixture gives each test its own folder and an opener that records paths instead of
 * starting a program, so setting Visible ends in a file and an entry in m_opened. Helpers build
 * either a small table or a large sample workbook. The sample is written by two routes, dispatch
 * and the typed cell writer, and both must give the bytes of one stored file. Tests that check
 * numbers set the default locale to Russian first, because the decimal comma comes from there.
 */
#include "platform/spreadsheet/ExcelApp.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"
#include "platform/spreadsheet/XlsxWorkbook.h"
#include "platform/spreadsheet/tests/XlsxArchive.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>

#include <gsf/gsf-utils.h>

#include <gtest/gtest.h>

namespace {

// Points the process-wide workbook folder and opener at this test's own members in SetUp and
// resets them in TearDown, so tests in one process don't see each other's files. WorkbookBytes
// derives from it and shares the registered classes.
class ExcelAppTest : public ::testing::Test
{
protected:
    // Runs for each suite built on this fixture. The function-local static makes the work happen
    // on the first call and turns later calls into no-ops.
    static void SetUpTestSuite()
    {
        // Once a process: a fresh store would lose the classes that the
        // suites derived from this one share.
        static const bool prepared = [] {
            gsf_init();
            // The memory store has to be in place before the classes are registered, since
            // CreateOleObject later looks for "Excel.Application" among what was registered into
            // it.
            Registry::useMemoryStore();
            registerSpreadsheetClasses();
            return true;
        }();
        Q_UNUSED(prepared);
    }

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no workbook is written to a
        // folder that doesn't exist.
        ASSERT_TRUE(m_folder.isValid());
        setWorkbookFolder(m_folder.path());
        // Stands in for the program that would show the workbook. It notes the path and answers
        // true, which the book then reports as Opened; a test that needs a refusal sets its own
        // opener over this one.
        setWorkbookOpener([this](const QString& path) {
            m_opened << path;
            return true;
        });
    }
    void TearDown() override
    {
        // The opener holds this, so it must be replaced before the fixture is destroyed; otherwise
        // a later call would reach a dead object.
        setWorkbookFolder({});
        setWorkbookOpener({});
    }

    // What the results window does with a table: captions in row 1, texts
    // below, the header bold and the columns fitted.
    static void writeTable(IDispatch* sheet, const QString& name, const QList<QStringList>& rows)
    {
        // rows must not be empty, because the column count is taken from its first row. For the
        // three-row, three-column nodes table this writes A1:C3, makes A1:D1 bold and fits columns
        // A to C over rows 1 to 3.
        olePut(sheet, QStringLiteral("Name"), OleVariant(name));
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < rows[r].size(); ++c) {
                // The lists count from 0 and Cells from 1, hence the + 1 on both. The text goes in
                // through Value, so one that reads as a number in the current locale becomes a
                // number cell.
                const ComPtr<IDispatch> cell = oleGet(sheet, QStringLiteral("Cells"), {r + 1, c + 1}).toDispatch();
                olePut(cell.get(), QStringLiteral("Value"), OleVariant(rows[r][c]));
            }
        }
        const int columns = int(rows.front().size());
        // Range is given the two corner cells as objects, not as references such as "A1", so this
        // path is exercised apart from the test that passes references.
        auto range = [&](int row1, int column1, int row2, int column2) {
            const OleVariant first = oleGet(sheet, QStringLiteral("Cells"), {row1, column1});
            const OleVariant last = oleGet(sheet, QStringLiteral("Cells"), {row2, column2});
            return oleGet(sheet, QStringLiteral("Range"), {first, last}).toDispatch();
        };
        // The bold block reaches one column past the captions, which leaves an empty but bold cell
        // at its end. Such a cell counts as used and has to survive the writing.
        const ComPtr<IDispatch> font = oleGet(range(1, 1, 1, columns + 1).get(), QStringLiteral("Font")).toDispatch();
        olePut(font.get(), QStringLiteral("Bold"), OleVariant(true));
        const ComPtr<IDispatch> fitted
            = oleGet(range(1, 1, int(rows.size()), columns).get(), QStringLiteral("Columns")).toDispatch();
        oleCall(fitted.get(), QStringLiteral("AutoFit"));
    }

    static ComPtr<IDispatch> newWorkbook(IDispatch* excel)
    {
        const ComPtr<IDispatch> books = oleGet(excel, QStringLiteral("Workbooks")).toDispatch();
        const ComPtr<IDispatch> book = oleCall(books.get(), QStringLiteral("Add")).toDispatch();
        // The title becomes the file name when Visible saves the book, so tests expect
        // "Отчет.xlsx" or "Отчет (2).xlsx". It is also stored in docProps/core.xml, which
        // WorkbookBytes compares, so changing it here breaks the match with the stored sample.
        olePut(book.get(), QStringLiteral("Title"), OleVariant(QStringLiteral("Отчет")));
        return book;
    }

    // index counts from 1, and a new book has sheets 1 to 3. An index outside that raises, which
    // RefusesWhatTheSpreadsheetRefuses relies on.
    static ComPtr<IDispatch> sheet(IDispatch* book, int index)
    {
        return oleGet(book, QStringLiteral("Worksheets"), {index}).toDispatch();
    }

    // A directory of its own for each test, deleted with its contents when the fixture goes. Tests
    // may therefore list the folder and expect exact contents.
    QTemporaryDir m_folder;
    // Paths handed to the opener, in order. An empty list shows that nothing was opened, and a
    // size of 1 that a single workbook was.
    QStringList m_opened;
};

// A workbook of every kind of cell the results window and scripts write, its
// tables written column by column as the window writes them: numbers of each
// format (with blanks, signs, exponents, past what a format says), names with
// Cyrillic letters, a control character and lone surrogates, repeated and
// multi-line names, a number through a variant, texts over numbers, cleared
// cells and a bold cell cleared, the header bold past the table, fitted
// columns and a third sheet left as it was made. put writes one cell's text.
using CellPut = std::function<void(IDispatch* sheet, int row, int column, const QString& text)>;

// The slow route of the two: it makes a cell object for the place and puts the text as a variant
// into its Value. The typed writer has to leave the same bytes in the file.
void putThroughDispatch(IDispatch* sheet, int row, int column, const QString& text)
{
    const ComPtr<IDispatch> cell = oleGet(sheet, QStringLiteral("Cells"), {row, column}).toDispatch();
    olePut(cell.get(), QStringLiteral("Value"), OleVariant(text));
}

// Gives the name for row index i of the sample. Indexes 0, 14, 21, 28 and 35 share "Узел", so the
// shared strings get a repeated entry; 7 is also a multiple of 7 but its own case comes first. A
// change to these names changes the file and needs a new SampleTables.xlsx.
QString sampleName(int i)
{
    switch (i) {
    case 3:
        // The literal is split because a hex escape takes in as many hex digits as follow: "\x01b"
        // would be the single character 0x1B, not 0x01 and then "b".
        return QStringLiteral("a\x01"
                              "b");
    case 7:
        // A high surrogate with no low one after it can't be encoded as UTF-8, so the writer has
        // to deal with it. Here it stands in the middle of the text, in the next case at its very
        // end.
        return QString::fromUtf16(u"x\xD800y");
    case 8:
        return QString::fromUtf16(u"конец\xD800");
    case 9:
        return QStringLiteral("строка\nвторая");
    case 11:
        // An empty text clears a cell, so this row has no name cell at all, while the two blanks
        // of the next case are a text of length 2.
        return QString();
    case 12:
        return QStringLiteral("  ");
    default:
        return i % 7 == 0 ? QStringLiteral("Узел") : QStringLiteral("Ж/д %1").arg(i);
    }
}

// Fills sheets 1 and 2 of book and leaves sheet 3 as it was made. Cell texts go through put, while
// names, fonts, fitting and one number go through dispatch whichever route is tested. The order of
// the calls matters, since several cells are overwritten or cleared on purpose.
void writeSampleWorkbook(IDispatch* book, const CellPut& put)
{
    // With a decimal comma, "140,2" is a number, while "1.25" and "12a" stay texts. The seventh
    // entry has 31 decimals and "1E00005" five exponent digits, each one past what a format code
    // holds, so they fall back to the general format. "1E-400" and "9E999" lie outside the range
    // of a double, and "4,9E-324" is at its lower end.
    static const char16_t* const typed[] = {u"140,2", u"1,235E0005", u"7", u"-0,5", u"+3", u" 12 ",
        u"0,1234567890123456789012345678901", u"1E00005", u"2,5E-7", u"1,5e+3", u"0", u"-0", u"1.25", u"12a",
        u"123456,7", u"1,23457E6", u"0,000", u"1E-400", u"9E999", u"4,9E-324", u",5", u"5,"};
    const int rows = 40;
    const ComPtr<IDispatch> first = oleGet(book, QStringLiteral("Worksheets"), {1}).toDispatch();
    olePut(first.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Узлы")));
    const QString captions[]
        = {QStringLiteral("N"), QStringLiteral("Наименование"), QStringLiteral("dH, м"), QStringLiteral("Re пр")};
    // The outer loop runs over columns, so a row gets its cells from left to right but on separate
    // passes. This is the append-only pattern that the row-by-row storage is meant for.
    for (int c = 1; c <= 4; ++c) {
        put(first.get(), 1, c, captions[c - 1]);
        for (int r = 0; r < rows; ++r) {
            QString text;
            switch (c) {
            case 1:
                text = QString::number(r + 1);
                break;
            case 2:
                text = sampleName(r);
                break;
            case 3:
                // The list has 22 entries and there are 40 rows, so the column goes through the
                // whole list once and then repeats its first 18 entries.
                text = QString::fromUtf16(typed[r % std::size(typed)]);
                break;
            default:
                // Steps through the same list by 7 from entry 3: rows r = 0, 1, 2, 3 take entries
                // 3, 10, 17 and 24 - 22 = 2. As 7 and 22 share no factor, 22 rows reach all the
                // entries, in another order than the column beside it.
                text = QString::fromUtf16(typed[(r * 7 + 3) % std::size(typed)]);
            }
            put(first.get(), r + 2, c, text);
        }
    }
    auto range = [](IDispatch* sheet, int row1, int column1, int row2, int column2) {
        const OleVariant from = oleGet(sheet, QStringLiteral("Cells"), {row1, column1});
        const OleVariant to = oleGet(sheet, QStringLiteral("Cells"), {row2, column2});
        return oleGet(sheet, QStringLiteral("Range"), {from, to}).toDispatch();
    };
    // Four captions but five bold cells: E1 is empty and bold and must still be written.
    const ComPtr<IDispatch> font = oleGet(range(first.get(), 1, 1, 1, 5).get(), QStringLiteral("Font")).toDispatch();
    olePut(font.get(), QStringLiteral("Bold"), OleVariant(true));
    oleCall(oleGet(range(first.get(), 1, 1, rows + 1, 4).get(), QStringLiteral("Columns")).toDispatch().get(),
        QStringLiteral("AutoFit"));

    const ComPtr<IDispatch> second = oleGet(book, QStringLiteral("Worksheets"), {2}).toDispatch();
    olePut(second.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Участки")));
    put(second.get(), 1, 1, QStringLiteral("N"));
    put(second.get(), 1, 2, QStringLiteral("L, м"));
    put(second.get(), 2, 1, QStringLiteral("1"));
    put(second.get(), 2, 2, QStringLiteral("100,5"));
    put(second.get(), 3, 2, QStringLiteral("Узел"));
    // B2 goes from the number 100,5 to a text, so its value and number format must both be gone
    // from the file.
    put(second.get(), 2, 2, QStringLiteral("нет"));
    // Clears B3 after it held "Узел". The longest texts of column B have now been replaced or
    // cleared, so the fitting below has to measure the column afresh and can't use the widest text
    // it ever saw.
    put(second.get(), 3, 2, QString());
    put(second.get(), 2, 1, QStringLiteral("2,25"));
    // Far from the rest, at row 40 and column 300, so the rows between have few or no cells and
    // must not upset the order of writing.
    put(second.get(), 40, 300, QStringLiteral("далеко"));
    const ComPtr<IDispatch> far = oleGet(second.get(), QStringLiteral("Cells"), {5, 3}).toDispatch();
    // A double goes in as a number without having been typed as text, so it carries no format of
    // its own.
    olePut(far.get(), QStringLiteral("Value"), OleVariant(3.5));
    const ComPtr<IDispatch> boldFont
        = oleGet(range(second.get(), 1, 1, 2, 4).get(), QStringLiteral("Font")).toDispatch();
    olePut(boldFont.get(), QStringLiteral("Bold"), OleVariant(true));
    // Bold is set on A1:D2 and then taken off C2:D2. Those two cells hold no text, so once they
    // aren't bold nothing is left of them to write, while D1 stays as an empty bold cell.
    const ComPtr<IDispatch> unbolded
        = oleGet(range(second.get(), 2, 3, 2, 4).get(), QStringLiteral("Font")).toDispatch();
    olePut(unbolded.get(), QStringLiteral("Bold"), OleVariant(false));
    oleCall(oleGet(range(second.get(), 1, 1, 3, 2).get(), QStringLiteral("Columns")).toDispatch().get(),
        QStringLiteral("AutoFit"));
}

// The bytes of a workbook's part, without what changes from one writing to the next (the times in core.xml).
QByteArray stablePart(const XlsxArchive& archive, const QString& part)
{
    // Other parts are returned untouched. In core.xml the created and modified elements are cut
    // out whole, tags and time together, and the rest, such as the title, is still compared. The
    // \1 makes the closing tag match the opening one.
    QByteArray bytes = archive.bytes(part);
    if (part == QStringLiteral("docProps/core.xml")) {
        static const QRegularExpression times(QStringLiteral("<dcterms:(created|modified)[^>]*>[^<]*</dcterms:\\1>"));
        bytes = QString::fromUtf8(bytes).remove(times).toUtf8();
    }
    return bytes;
}

// The shared table: captions, then rows that mix numbers and names. "Котельная № 3" and "Ж/д 12"
// contain digits but must stay texts. Tests that don't set the locale check names from it, not
// "1,25", whose reading depends on the separator.
const QList<QStringList> nodes {
    {QStringLiteral("N"), QStringLiteral("Наименование"), QStringLiteral("Gотоп, т/ч")},
    {QStringLiteral("1"), QStringLiteral("Котельная № 3"), QStringLiteral("36")},
    {QStringLiteral("2"), QStringLiteral("Ж/д 12"), QStringLiteral("1,25")},
};

// Texts typed in the user's notation become numbers a spreadsheet computes
// with, shown with the digits they were typed with; other texts stay texts.
TEST_F(ExcelAppTest, TextsThatReadAsNumbersBecomeNumbers)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The default locale belongs to the process, so it is put back on leaving the test, also when
    // an ASSERT returns early.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    const ComPtr<IDispatch> first = sheet(book.get(), 1);
    writeTable(first.get(), QStringLiteral("Узлы"), nodes);
    auto cell = [&](int row, int column) {
        return oleGet(first.get(), QStringLiteral("Cells"), {row, column}).toDispatch();
    };
    // Row 4 is the first row below the table. "1,235E0005" has three decimals and four exponent
    // digits, so it should be written as 123500 with the format "0.000E-0000".
    olePut(cell(4, 3).get(), QStringLiteral("Value"), OleVariant(QStringLiteral("1,235E0005")));
    olePut(cell(4, 2).get(), QStringLiteral("Value"), OleVariant(QStringLiteral("1.25")));
    olePut(cell(4, 1).get(), QStringLiteral("Value"), OleVariant(3.5));
    const OleVariant read = oleGet(cell(3, 3).get(), QStringLiteral("Value"));
    // The type is checked as well as the value: a text "1,25" that merely converts to 1.25 must
    // not pass.
    EXPECT_EQ(read.vt(), varDouble);
    EXPECT_EQ(read.toDouble(), 1.25);
    EXPECT_EQ(oleGet(cell(3, 2).get(), QStringLiteral("Value")).toString(), QStringLiteral("Ж/д 12"));
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));

    ASSERT_EQ(m_opened.size(), 1);
    const std::map<QString, XlsxArchive::Cell> cells = XlsxArchive(m_opened[0]).allCells(1);
    struct Expected
    {
        const char* reference;
        bool isNumber;
        // For a number cell this is the value as it stands in the file, with a point and without
        // the typed form: "1,25" is written as 1.25 and its look is left to the format. An empty
        // format means the general one.
        const char* written;
        const char* format;
    };
    const Expected expected[] = {
        {"A1", false, "N", ""},
        {"A2", true, "1", "0"},
        {"B2", false, "Котельная № 3", ""},
        {"C2", true, "36", "0"},
        {"C3", true, "1.25", "0.00"},
        {"C4", true, "123500", "0.000E-0000"},
        // A point is no separator of the user's: the text stays a text.
        {"B4", false, "1.25", ""},
        {"A4", true, "3.5", ""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.reference);
        const XlsxArchive::Cell& c = cells.at(QString::fromLatin1(e.reference));
        EXPECT_EQ(c.isNumber, e.isNumber);
        EXPECT_EQ(c.text, QString::fromUtf8(e.written));
        EXPECT_EQ(c.numberFormat, QString::fromLatin1(e.format));
    }
}

TEST_F(ExcelAppTest, VisibleWritesTheWorkbookWithItsSheetsAndOpensIt)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    // No locale is set here, so the checks below keep to names, captions and structure and don't
    // ask how "1,25" was read.
    writeTable(sheet(book.get(), 1).get(), QStringLiteral("Узлы"), nodes);
    writeTable(sheet(book.get(), 2).get(), QStringLiteral("Участки"),
        {{QStringLiteral("N"), QStringLiteral("Наименование")}, {QStringLiteral("1"), QStringLiteral("Ввод")}});
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));

    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("Отчет.xlsx"));
    ASSERT_EQ(m_opened, QStringList {path});
    EXPECT_EQ(oleGet(book.get(), QStringLiteral("FullName")).toString(), path);
    EXPECT_TRUE(oleGet(book.get(), QStringLiteral("Opened")).toBool());

    const XlsxArchive archive(path);
    // Two sheets were renamed and the third was not touched, so it must come out under its default
    // name.
    EXPECT_EQ(archive.sheetNames(),
        (QStringList {QStringLiteral("Узлы"), QStringLiteral("Участки"), QStringLiteral("Лист3")}));
    EXPECT_TRUE(archive.part("docProps", nullptr, "core.xml").contains(QStringLiteral("<dc:title>Отчет</dc:title>")));
    const std::map<QString, XlsxArchive::Cell> cells = archive.allCells(1);
    EXPECT_EQ(cells.at(QStringLiteral("A1")).text, QStringLiteral("N"));
    EXPECT_EQ(cells.at(QStringLiteral("B2")).text, QStringLiteral("Котельная № 3"));
    EXPECT_FALSE(cells.at(QStringLiteral("B2")).isNumber);
    EXPECT_EQ(archive.cells(2).at(QStringLiteral("B2")), QStringLiteral("Ввод"));
    EXPECT_TRUE(archive.part("xl", nullptr, "styles.xml").contains(QStringLiteral("<b/>")));
    // The name column is fitted wider than the default; "N" keeps the default width.
    static const QRegularExpression column(QStringLiteral("<col min=\"2\" max=\"2\" width=\"([0-9.]+)\""));
    // The pattern asks for a col element that covers column 2 alone, so the width read is that of
    // the names and not of a span of columns.
    const auto match = column.match(archive.part("xl", "worksheets", "sheet1.xml"));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_GT(match.captured(1).toDouble(), 14.0);
}

TEST_F(ExcelAppTest, NeverOverwritesAnExistingReport)
{
    const QString taken = QDir(m_folder.path()).filePath(QStringLiteral("Отчет.xlsx"));
    {
        // The inner block closes the file, and so flushes its text, before the save looks for a
        // free name.
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own report");
    }
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    // The book's pointer is dropped at the end of this statement, yet Visible must still write it:
    // the application object keeps its workbooks alive.
    writeTable(sheet(newWorkbook(excel.get()).get(), 1).get(), QStringLiteral("Узлы"), nodes);
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));

    ASSERT_EQ(m_opened, QStringList {QDir(m_folder.path()).filePath(QStringLiteral("Отчет (2).xlsx"))});
    QFile file(taken);
    // The old file is read again in full, since a new file under another name doesn't prove that
    // the first was left alone.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the user's own report"));
}

TEST_F(ExcelAppTest, FailedWriteSaysWhyAndKeepsTheTables)
{
    // A folder that cannot be made: a file stands where its parent should be.
    const QString blocker = QDir(m_folder.path()).filePath(QStringLiteral("file"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A directory can't be made beneath a plain file, so creating "file/reports" fails on the
    // system's side and not because of permissions, which would depend on the user running the
    // tests.
    setWorkbookFolder(blocker + QStringLiteral("/reports"));
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    const ComPtr<IDispatch> nodesSheet = sheet(book.get(), 1);
    writeTable(nodesSheet.get(), QStringLiteral("Узлы"), nodes);

    try {
        olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
        FAIL() << "a workbook was written where no folder can be";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Не удалось создать папку"))) << e.message().toStdString();
    }
    EXPECT_TRUE(m_opened.isEmpty());
    // The failed put must leave Visible false. Were it already true, the second put further down
    // might not count as a change and would write nothing.
    EXPECT_FALSE(oleGet(excel.get(), QStringLiteral("Visible")).toBool());

    // Everything written so far is still there, and a second try in a good folder writes it.
    const ComPtr<IDispatch> cell = oleGet(nodesSheet.get(), QStringLiteral("Cells"), {2, 2}).toDispatch();
    EXPECT_EQ(oleGet(cell.get(), QStringLiteral("Value")).toString(), QStringLiteral("Котельная № 3"));
    setWorkbookFolder(m_folder.path());
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    // value(0) gives an empty path when nothing was opened, where m_opened[0] would index past the
    // end.
    EXPECT_EQ(XlsxArchive(m_opened.value(0)).cells(1).at(QStringLiteral("B2")), QStringLiteral("Котельная № 3"));
}

TEST_F(ExcelAppTest, SaveAsWritesWhereAskedAndReplacesOnlyThatFile)
{
    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("results.xlsx"));
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    writeTable(sheet(book.get(), 1).get(), QStringLiteral("Узлы"), nodes);
    oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(path)});
    // The second call finds the file made by the first and must replace it without an error or a
    // numbered copy, unlike the saving through Visible.
    oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(path)});
    // Saved where the caller said: making it visible writes no second copy.
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    EXPECT_EQ(m_opened, QStringList {});
    // Hidden files are listed too, because a save may work in a hidden temporary file. Finding
    // just results.xlsx shows that none was left behind.
    EXPECT_EQ(
        QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("results.xlsx")});
    EXPECT_EQ(XlsxArchive(path).sheetNames().value(0), QStringLiteral("Узлы"));
}

// A listener of a workbook's writing hears it through SaveAs and through
// Visible, and its failure stops the writing: the member fails with the
// listener's error and nothing is written.
class SaveListener : public TComObject<IExcelSaveProgress>
{
public:
    // Records the value before looking at stop, so a refused report is in the list as well. To
    // refuse, it sets the error info first and then returns the failing code; the caller takes the
    // message from there.
    HRESULT Progress(double done) override
    {
        reports.push_back(done);
        if (!stop) {
            return S_OK;
        }
        ErrorInfoData error;
        error.guid = IExcelSaveProgress::iid();
        error.source = QStringLiteral("Слушатель");
        error.description = QStringLiteral("Операция прервана");
        error.code = E_ABORT;
        setErrorInfo(error);
        return E_ABORT;
    }
    std::vector<double> reports;
    bool stop = false;
};

TEST_F(ExcelAppTest, SaveListenerHearsTheWritingAndStopsIt)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    writeTable(sheet(book.get(), 1).get(), QStringLiteral("Узлы"), nodes);
    const ComPtr<SaveListener> listener = makeComObject<SaveListener>();
    const ComPtr<IExcelWorkbookSaving> saving = ComPtr<IUnknown>(book.get()).query<IExcelWorkbookSaving>();
    ASSERT_TRUE(saving);
    // The listener is set on one workbook, not on the application, which is why the second book
    // below needs its own call.
    ASSERT_EQ(saving->SetSaveProgress(listener.get()), S_OK);

    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("results.xlsx"));
    oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(path)});
    ASSERT_FALSE(listener->reports.empty());
    // The first report of a save is its start, 0. Later values depend on timing, so they aren't
    // checked.
    EXPECT_EQ(listener->reports.front(), 0.0);

    listener->stop = true;
    const ComPtr<IDispatch> second = newWorkbook(excel.get());
    ASSERT_EQ(ComPtr<IUnknown>(second.get()).query<IExcelWorkbookSaving>()->SetSaveProgress(listener.get()), S_OK);
    try {
        // The first book already has its file from SaveAs, so making the application visible
        // leaves the second one to write. Its listener fails at the first report, and the put must
        // raise with the listener's own description.
        olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
        ADD_FAILURE() << "written";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Операция прервана"));
    }
    EXPECT_EQ(m_opened, QStringList {});
    // results.xlsx comes from the earlier SaveAs. The stopped save must add neither a workbook nor
    // a hidden remainder.
    EXPECT_EQ(
        QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("results.xlsx")});
}

TEST_F(ExcelAppTest, RefusesWhatTheSpreadsheetRefuses)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    const ComPtr<IDispatch> first = sheet(book.get(), 1);
    // Gives sheet 2 the name that the "taken name" case collides with. That case uses a small
    // first letter, so it also shows that names are compared without regard to case, in Cyrillic
    // too.
    olePut(sheet(book.get(), 2).get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Участки")));

    struct Case
    {
        const char* what;
        std::function<void()> call;
        QString message;
    };
    // The limits are hit from just outside: sheets 0 and 4 of 3, names of 0 and 32 characters
    // where 1 to 31 are allowed, row 0 where rows start at 1. The full message is compared, so a
    // refusal for the wrong reason fails.
    const Case cases[] = {
        {"sheet 4 of 3", [&] { sheet(book.get(), 4); }, QStringLiteral("Листа с номером 4 в книге нет.")},
        {"sheet 0", [&] { sheet(book.get(), 0); }, QStringLiteral("Листа с номером 0 в книге нет.")},
        {"empty name", [&] { olePut(first.get(), QStringLiteral("Name"), OleVariant(QString())); },
            QStringLiteral("Имя листа должно содержать от 1 до 31 символа: «».")},
        {"long name", [&] { olePut(first.get(), QStringLiteral("Name"), OleVariant(QString(32, QLatin1Char('x')))); },
            QStringLiteral("Имя листа должно содержать от 1 до 31 символа: «%1».").arg(QString(32, QLatin1Char('x')))},
        {"slash", [&] { olePut(first.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("a/b"))); },
            QStringLiteral("Имя листа не может содержать символы : \\ / ? * [ ]: «a/b».")},
        {"taken name", [&] { olePut(first.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("участки"))); },
            QStringLiteral("Лист с именем «участки» в книге уже есть.")},
        {"cell row 0",
            [&] {
                oleGet(first.get(), QStringLiteral("Cells"), {0, 1});
            },
            QStringLiteral("Ячейка (0, 1) вне пределов листа.")},
        {"bad reference", [&] { oleGet(first.get(), QStringLiteral("Range"), {OleVariant(QStringLiteral("1A"))}); },
            QStringLiteral("Неверная ссылка на ячейку: «1A».")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Four renames of this sheet were refused above, and none may have changed the name halfway.
    EXPECT_EQ(oleGet(first.get(), QStringLiteral("Name")).toString(), QStringLiteral("Лист1"));
}

TEST_F(ExcelAppTest, RangeByReferenceCoversItsCells)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> first = sheet(newWorkbook(excel.get()).get(), 1);
    // Column AA is 26 + 1 = 27, and the dollar signs are accepted and don't change the place. The
    // block is thus rows 2 to 3 by columns 2 to 27, or 52 cells.
    const ComPtr<IDispatch> block = oleGet(
        first.get(), QStringLiteral("Range"), {OleVariant(QStringLiteral("B2")), OleVariant(QStringLiteral("$AA$3"))})
                                        .toDispatch();
    EXPECT_EQ(oleGet(block.get(), QStringLiteral("Row")).toInt(), 2);
    EXPECT_EQ(oleGet(block.get(), QStringLiteral("Column")).toInt(), 2);
    olePut(block.get(), QStringLiteral("Value"), OleVariant(QStringLiteral("x")));
    const ComPtr<IDispatch> corner = oleGet(first.get(), QStringLiteral("Cells"), {3, 27}).toDispatch();
    EXPECT_EQ(oleGet(corner.get(), QStringLiteral("Value")).toString(), QStringLiteral("x"));
    // One row below the corner, AA4 must be empty, which shows that the fill stops at the block's
    // edge.
    const ComPtr<IDispatch> outside = oleGet(first.get(), QStringLiteral("Cells"), {4, 27}).toDispatch();
    EXPECT_EQ(oleGet(outside.get(), QStringLiteral("Value")).toString(), QString());
}

TEST_F(ExcelAppTest, TheWholeSheetIsFilledNeverButReadClearedAndFittedAtOnce)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> first = sheet(newWorkbook(excel.get()).get(), 1);
    const ComPtr<IDispatch> cell = oleGet(first.get(), QStringLiteral("Cells"), {2, 2}).toDispatch();
    olePut(cell.get(), QStringLiteral("Value"), OleVariant(QStringLiteral("длинный текст ячейки")));
    const ComPtr<IDispatch> whole = oleGet(first.get(), QStringLiteral("Range"),
        {OleVariant(QStringLiteral("A1")), OleVariant(QStringLiteral("XFD1048576"))})
                                        .toDispatch();
    const ComPtr<IDispatch> font = oleGet(whole.get(), QStringLiteral("Font")).toDispatch();
    // 1048576 rows by 16384 columns give 17179869184 cells, a count beyond 32 bits, so the message
    // also shows that the size is reckoned in a wider type.
    const QString refused = QStringLiteral("Диапазон A1:XFD1048576 из 17179869184 ячеек слишком велик: за один раз "
                                           "заполняется не больше 1048576 ячеек.");
    const std::pair<const char*, std::function<void()>> fills[] = {
        {"Value", [&] { olePut(whole.get(), QStringLiteral("Value"), OleVariant(QStringLiteral("x"))); }},
        {"Bold", [&] { olePut(font.get(), QStringLiteral("Bold"), OleVariant(true)); }},
    };
    for (const auto& [what, fill] : fills) {
        SCOPED_TRACE(what);
        try {
            fill();
            ADD_FAILURE() << "filled the whole sheet";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), refused);
        }
    }
    // B2 keeps its text, so the refusal comes before a cell is touched and not partway through the
    // fill.
    EXPECT_EQ(oleGet(cell.get(), QStringLiteral("Value")).toString(), QStringLiteral("длинный текст ячейки"));
    EXPECT_EQ(oleGet(whole.get(), QStringLiteral("Value")).toString(), QString());

    // These three calls take the same huge range but make no new cells, so the limit on filling
    // doesn't apply to them. They have to finish in reasonable time, which visiting 17 billion
    // places would not.
    oleCall(oleGet(whole.get(), QStringLiteral("Columns")).toDispatch().get(), QStringLiteral("AutoFit"));
    olePut(font.get(), QStringLiteral("Bold"), OleVariant(false));
    olePut(whole.get(), QStringLiteral("Value"), OleVariant(QString()));
    EXPECT_EQ(oleGet(cell.get(), QStringLiteral("Value")).toString(), QString());
}

// The workbook of every kind of cell is written, part for part and byte for
// byte, as SampleTables.xlsx (the layer's output before the cells were kept
// row by row and written through the typed writer), through dispatch and
// through the worksheets' typed writer alike.
class WorkbookBytes : public ExcelAppTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(WorkbookBytes, StayAsTheyWere)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    // Asks the worksheet for IExcelCellWriter and passes row, column and text in one call, with no
    // cell object or variant. A failed ASSERT leaves just this lambda, not the test.
    const CellPut typed = [](IDispatch* sheet, int row, int column, const QString& text) {
        const ComPtr<IExcelCellWriter> writer = ComPtr<IUnknown>(sheet).query<IExcelCellWriter>();
        ASSERT_TRUE(writer);
        OleCheck(writer->PutText(row, column, text));
    };
    // The parameter is a C string; QByteArray makes the comparison one of contents and not of
    // pointers.
    writeSampleWorkbook(book.get(), QByteArray(GetParam()) == "Typed" ? typed : CellPut(putThroughDispatch));
    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("sample.xlsx"));
    oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(path)});

    const XlsxArchive written(path);
    const XlsxArchive before(QStringLiteral(TEST_DATA_DIR "/SampleTables.xlsx"));
    // The names must agree before the loop, which walks the stored file's parts and would
    // otherwise not notice an extra part in the new one.
    ASSERT_EQ(written.partNames(), before.partNames());
    EXPECT_EQ(written.partNames().size(), 12);
    for (const QString& part : before.partNames()) {
        SCOPED_TRACE(part.toStdString());
        EXPECT_EQ(stablePart(written, part).toStdString(), stablePart(before, part).toStdString());
    }
}

// Uses the parameter as the test's name, so the two runs show up as Dispatch and Typed instead of
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(ExcelApp, WorkbookBytes, testing::Values("Dispatch", "Typed"),
    [](const auto& row) { return std::string(row.param); });

// The typed writer refuses a cell outside the sheet as Cells does, and
// writes nothing for it.
TEST_F(ExcelAppTest, TypedWriterRefusesACellOutsideTheSheet)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    const ComPtr<IDispatch> first = sheet(book.get(), 1);
    const ComPtr<IExcelCellWriter> writer = ComPtr<IUnknown>(first.get()).query<IExcelCellWriter>();
    ASSERT_TRUE(writer);
    // One step past each of the four edges: row 0, column 0, row 1048577 and column 16385.
    const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {MaxSheetRow + 1, 1}, {1, MaxSheetColumn + 1}};
    for (const auto& [row, column] : outside) {
        SCOPED_TRACE(testing::Message() << row << ", " << column);
        try {
            OleCheck(writer->PutText(row, column, u"x"));
            ADD_FAILURE() << "written";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Ячейка (%1, %2) вне пределов листа.").arg(row).arg(column));
        }
    }
    // The last valid place, (1048576, 16384), must be accepted, so the limits are inclusive.
    OleCheck(writer->PutText(MaxSheetRow, MaxSheetColumn, u"край"));
    const ComPtr<IDispatch> corner
        = oleGet(first.get(), QStringLiteral("Cells"), {MaxSheetRow, MaxSheetColumn}).toDispatch();
    EXPECT_EQ(oleGet(corner.get(), QStringLiteral("Value")).toString(), QStringLiteral("край"));
}

TEST_F(ExcelAppTest, OpenedTellsWhetherAProgramTookTheWorkbook)
{
    // Replaces the opener from SetUp with one that still records the path but says that no program
    // took it.
    setWorkbookOpener([this](const QString& path) {
        m_opened << path;
        return false;
    });
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    EXPECT_FALSE(oleGet(book.get(), QStringLiteral("Opened")).toBool());
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    ASSERT_EQ(m_opened.size(), 1);
    // Being refused by the opener doesn't undo the save: FullName is set and the file stays on
    // disk, and Opened alone tells the caller that nobody is showing it.
    EXPECT_EQ(oleGet(book.get(), QStringLiteral("FullName")).toString(), m_opened[0]);
    EXPECT_FALSE(oleGet(book.get(), QStringLiteral("Opened")).toBool());
    EXPECT_TRUE(QFile::exists(m_opened[0]));
}

} // namespace
