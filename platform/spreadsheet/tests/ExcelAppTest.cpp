#include "platform/spreadsheet/ExcelApp.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/spreadsheet/XlsxWorkbook.h"
#include "platform/spreadsheet/tests/XlsxArchive.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gsf/gsf-utils.h>

#include <gtest/gtest.h>

namespace {

class ExcelAppTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gsf_init();
        Registry::useMemoryStore();
        registerSpreadsheetClasses();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        setWorkbookFolder(m_folder.path());
        setWorkbookOpener([this](const QString& path) {
            m_opened << path;
            return true;
        });
    }
    void TearDown() override
    {
        setWorkbookFolder({});
        setWorkbookOpener({});
    }

    // What the results window does with a table: captions in row 1, texts
    // below, the header bold and the columns fitted.
    static void writeTable(IDispatch* sheet, const QString& name, const QList<QStringList>& rows)
    {
        olePut(sheet, QStringLiteral("Name"), OleVariant(name));
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < rows[r].size(); ++c) {
                const ComPtr<IDispatch> cell = oleGet(sheet, QStringLiteral("Cells"), {r + 1, c + 1}).toDispatch();
                olePut(cell.get(), QStringLiteral("Value"), OleVariant(rows[r][c]));
            }
        }
        const int columns = int(rows.front().size());
        auto range = [&](int row1, int column1, int row2, int column2) {
            const OleVariant first = oleGet(sheet, QStringLiteral("Cells"), {row1, column1});
            const OleVariant last = oleGet(sheet, QStringLiteral("Cells"), {row2, column2});
            return oleGet(sheet, QStringLiteral("Range"), {first, last}).toDispatch();
        };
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
        olePut(book.get(), QStringLiteral("Title"), OleVariant(QStringLiteral("Отчет")));
        return book;
    }

    static ComPtr<IDispatch> sheet(IDispatch* book, int index)
    {
        return oleGet(book, QStringLiteral("Worksheets"), {index}).toDispatch();
    }

    QTemporaryDir m_folder;
    QStringList m_opened;
};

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
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    const ComPtr<IDispatch> first = sheet(book.get(), 1);
    writeTable(first.get(), QStringLiteral("Узлы"), nodes);
    auto cell = [&](int row, int column) {
        return oleGet(first.get(), QStringLiteral("Cells"), {row, column}).toDispatch();
    };
    olePut(cell(4, 3).get(), QStringLiteral("Value"), OleVariant(QStringLiteral("1,235E0005")));
    olePut(cell(4, 2).get(), QStringLiteral("Value"), OleVariant(QStringLiteral("1.25")));
    olePut(cell(4, 1).get(), QStringLiteral("Value"), OleVariant(3.5));
    const OleVariant read = oleGet(cell(3, 3).get(), QStringLiteral("Value"));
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
    writeTable(sheet(book.get(), 1).get(), QStringLiteral("Узлы"), nodes);
    writeTable(sheet(book.get(), 2).get(), QStringLiteral("Участки"),
        {{QStringLiteral("N"), QStringLiteral("Наименование")}, {QStringLiteral("1"), QStringLiteral("Ввод")}});
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));

    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("Отчет.xlsx"));
    ASSERT_EQ(m_opened, QStringList {path});
    EXPECT_EQ(oleGet(book.get(), QStringLiteral("FullName")).toString(), path);
    EXPECT_TRUE(oleGet(book.get(), QStringLiteral("Opened")).toBool());

    const XlsxArchive archive(path);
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
    const auto match = column.match(archive.part("xl", "worksheets", "sheet1.xml"));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_GT(match.captured(1).toDouble(), 14.0);
}

TEST_F(ExcelAppTest, NeverOverwritesAnExistingReport)
{
    const QString taken = QDir(m_folder.path()).filePath(QStringLiteral("Отчет.xlsx"));
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own report");
    }
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    writeTable(sheet(newWorkbook(excel.get()).get(), 1).get(), QStringLiteral("Узлы"), nodes);
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));

    ASSERT_EQ(m_opened, QStringList {QDir(m_folder.path()).filePath(QStringLiteral("Отчет (2).xlsx"))});
    QFile file(taken);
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
    EXPECT_FALSE(oleGet(excel.get(), QStringLiteral("Visible")).toBool());

    // Everything written so far is still there, and a second try in a good folder writes it.
    const ComPtr<IDispatch> cell = oleGet(nodesSheet.get(), QStringLiteral("Cells"), {2, 2}).toDispatch();
    EXPECT_EQ(oleGet(cell.get(), QStringLiteral("Value")).toString(), QStringLiteral("Котельная № 3"));
    setWorkbookFolder(m_folder.path());
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    EXPECT_EQ(XlsxArchive(m_opened.value(0)).cells(1).at(QStringLiteral("B2")), QStringLiteral("Котельная № 3"));
}

TEST_F(ExcelAppTest, SaveAsWritesWhereAskedAndReplacesOnlyThatFile)
{
    const QString path = QDir(m_folder.path()).filePath(QStringLiteral("results.xlsx"));
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    writeTable(sheet(book.get(), 1).get(), QStringLiteral("Узлы"), nodes);
    oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(path)});
    oleCall(book.get(), QStringLiteral("SaveAs"), {OleVariant(path)});
    // Saved where the caller said: making it visible writes no second copy.
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    EXPECT_EQ(m_opened, QStringList {});
    EXPECT_EQ(
        QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("results.xlsx")});
    EXPECT_EQ(XlsxArchive(path).sheetNames().value(0), QStringLiteral("Узлы"));
}

TEST_F(ExcelAppTest, RefusesWhatTheSpreadsheetRefuses)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    const ComPtr<IDispatch> first = sheet(book.get(), 1);
    olePut(sheet(book.get(), 2).get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Участки")));

    struct Case
    {
        const char* what;
        std::function<void()> call;
        QString message;
    };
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
    EXPECT_EQ(oleGet(first.get(), QStringLiteral("Name")).toString(), QStringLiteral("Лист1"));
}

TEST_F(ExcelAppTest, RangeByReferenceCoversItsCells)
{
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> first = sheet(newWorkbook(excel.get()).get(), 1);
    const ComPtr<IDispatch> block = oleGet(
        first.get(), QStringLiteral("Range"), {OleVariant(QStringLiteral("B2")), OleVariant(QStringLiteral("$AA$3"))})
                                        .toDispatch();
    EXPECT_EQ(oleGet(block.get(), QStringLiteral("Row")).toInt(), 2);
    EXPECT_EQ(oleGet(block.get(), QStringLiteral("Column")).toInt(), 2);
    olePut(block.get(), QStringLiteral("Value"), OleVariant(QStringLiteral("x")));
    const ComPtr<IDispatch> corner = oleGet(first.get(), QStringLiteral("Cells"), {3, 27}).toDispatch();
    EXPECT_EQ(oleGet(corner.get(), QStringLiteral("Value")).toString(), QStringLiteral("x"));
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
    EXPECT_EQ(oleGet(cell.get(), QStringLiteral("Value")).toString(), QStringLiteral("длинный текст ячейки"));
    EXPECT_EQ(oleGet(whole.get(), QStringLiteral("Value")).toString(), QString());

    oleCall(oleGet(whole.get(), QStringLiteral("Columns")).toDispatch().get(), QStringLiteral("AutoFit"));
    olePut(font.get(), QStringLiteral("Bold"), OleVariant(false));
    olePut(whole.get(), QStringLiteral("Value"), OleVariant(QString()));
    EXPECT_EQ(oleGet(cell.get(), QStringLiteral("Value")).toString(), QString());
}

TEST_F(ExcelAppTest, OpenedTellsWhetherAProgramTookTheWorkbook)
{
    setWorkbookOpener([this](const QString& path) {
        m_opened << path;
        return false;
    });
    const ComPtr<IDispatch> excel = CreateOleObject(QStringLiteral("Excel.Application"));
    const ComPtr<IDispatch> book = newWorkbook(excel.get());
    EXPECT_FALSE(oleGet(book.get(), QStringLiteral("Opened")).toBool());
    olePut(excel.get(), QStringLiteral("Visible"), OleVariant(true));
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(oleGet(book.get(), QStringLiteral("FullName")).toString(), m_opened[0]);
    EXPECT_FALSE(oleGet(book.get(), QStringLiteral("Opened")).toBool());
    EXPECT_TRUE(QFile::exists(m_opened[0]));
}

} // namespace
