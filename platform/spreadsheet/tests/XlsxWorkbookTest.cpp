#include "platform/spreadsheet/XlsxWorkbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(XlsxWorkbookTest, NewWorkbookHasThreeNumberedSheets)
{
    XlsxWorkbook workbook;
    ASSERT_EQ(workbook.sheetCount(), 3);
    EXPECT_EQ(workbook.sheet(3).name(), QStringLiteral("Лист3"));
    workbook.renameSheet(1, QStringLiteral("Лист4"));
    // A new sheet takes the first default name no sheet has.
    EXPECT_EQ(workbook.addSheet().name(), QStringLiteral("Лист5"));
}

TEST(XlsxWorkbookTest, EmptyCellsKeepOnlyTheirFormat)
{
    XlsxWorkbook workbook;
    XlsxSheet& sheet = workbook.sheet(1);
    sheet.setText({1, 1}, QStringLiteral("N"));
    sheet.setText({2, 1}, QStringLiteral("1"));
    sheet.setBold({1, 1}, true);
    sheet.setBold({1, 2}, true); // an empty bold cell is kept for its format
    EXPECT_TRUE(sheet.isBold({1, 2}));
    EXPECT_FALSE(sheet.isBold({2, 1}));
    sheet.setBold({1, 2}, false);
    sheet.setText({2, 1}, QString());
    EXPECT_EQ(sheet.cells().size(), 1u);
    EXPECT_THROW(sheet.setText({0, 1}, QStringLiteral("x")), ESpreadsheetError);
    EXPECT_THROW(sheet.setText({1, MaxSheetColumn + 1}, QStringLiteral("x")), ESpreadsheetError);
}

TEST(XlsxWorkbookTest, FittedWidthFollowsTheLongestTextOfTheRows)
{
    XlsxWorkbook workbook;
    XlsxSheet& sheet = workbook.sheet(1);
    sheet.setText({1, 1}, QStringLiteral("Наименование"));
    sheet.setText({2, 1}, QString(40, QLatin1Char('x')));
    sheet.setText({1, 2}, QStringLiteral("N"));
    sheet.fitColumns(1, 2, 1, 1);
    const double header = sheet.columnWidth(1);
    EXPECT_GT(header, 12.0);
    EXPECT_LT(header, 40.0); // row 2 was outside the fitted rows
    EXPECT_EQ(sheet.columnWidth(2), 8.43);
    EXPECT_EQ(sheet.columnWidth(3), 0.0);
    sheet.fitColumns(1, 1, 1, 2);
    EXPECT_GT(sheet.columnWidth(1), 40.0);
}

TEST(XlsxWorkbookTest, FailedSaveLeavesNoFileBehind)
{
    QTemporaryDir dir;
    XlsxWorkbook workbook;
    // A sheet name the spreadsheet format refuses stops the write halfway.
    workbook.sheet(1).setName(QStringLiteral("a[b]"));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    try {
        workbook.save(path);
        FAIL() << "saved";
    } catch (const ESpreadsheetError& e) {
        EXPECT_EQ(
            e.message(), QStringLiteral("Не удалось записать книгу «%1»: недопустимое имя листа «a[b]».").arg(path));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    EXPECT_THROW(workbook.save(QDir(dir.path()).filePath(QStringLiteral("missing/book.xlsx"))), ESpreadsheetError);
}

TEST(XlsxWorkbookTest, SaveWithoutReplaceRefusesATakenName)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    XlsxWorkbook workbook;
    workbook.save(path, false);
    EXPECT_THROW(workbook.save(path, false), ESpreadsheetError);
    EXPECT_NO_THROW(workbook.save(path, true));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("book.xlsx")});
}

} // namespace
