#include "platform/spreadsheet/XlsxWorkbook.h"
#include "platform/core/FileNameSeries.h"
#include "platform/core/WholeFile_p.h"
#include "platform/spreadsheet/tests/XlsxArchive.h"
#include "tests/main/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(sheet.cellCount(), 1);
    EXPECT_THROW(sheet.setText({0, 1}, QStringLiteral("x")), ESpreadsheetError);
    EXPECT_THROW(sheet.setText({1, MaxSheetColumn + 1}, QStringLiteral("x")), ESpreadsheetError);
}

// A sheet keeps its texts side by side and, once most of them are
// overwritten, copies the live ones anew: every cell keeps its last text
// whatever was written over and around it, in any order.
TEST(XlsxWorkbookTest, CellsKeepTheirLastTextsThroughManyOverwrites)
{
    XlsxWorkbook workbook;
    XlsxSheet& sheet = workbook.sheet(1);
    auto textOf = [](int row, int column, int round) -> QString {
        // Longer each round, so that no text fits in the place of the one before.
        return QStringLiteral("%1:%2 ").arg(row).arg(column) + QString(round % 50 + 1, u'ж');
    };
    const int rounds = 400;
    for (int round = 0; round < rounds; ++round) {
        // Bottom up and right to left, so that every write also inserts before others.
        for (int row = 20; row >= 1; --row) {
            for (int column = 10; column >= 1; --column) {
                const QString text = textOf(row, column, round);
                if (row == column && round % 2 == 1) {
                    sheet.setNumber({row, column}, {double(round), 1}, QString::number(round));
                } else {
                    sheet.setText({row, column}, text);
                }
            }
        }
        sheet.setText({5, 5}, QString());
    }
    EXPECT_EQ(sheet.cellCount(), 20 * 10 - 1);
    for (int row = 1; row <= 20; ++row) {
        for (int column = 1; column <= 10; ++column) {
            SCOPED_TRACE(testing::Message() << row << ", " << column);
            if (row == 5 && column == 5) {
                EXPECT_EQ(sheet.text({row, column}), QString());
            } else if (row == column) {
                EXPECT_EQ(sheet.text({row, column}), QString::number(rounds - 1));
                EXPECT_EQ(sheet.number({row, column}), double(rounds - 1));
            } else {
                EXPECT_EQ(sheet.text({row, column}), textOf(row, column, rounds - 1));
                EXPECT_FALSE(sheet.number({row, column}));
            }
        }
    }
    std::vector<CellPlace> visited;
    sheet.forEachCell([&](const XlsxSheet::CellView& cell) { visited.push_back(cell.place); });
    EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
    EXPECT_EQ(qsizetype(visited.size()), sheet.cellCount());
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

namespace {

// Texts of column 2 changed after they were first written; the width fitted
// over every row is that of a sheet written with the final texts at once.
struct WidthChange
{
    const char* name;
    std::function<void(XlsxSheet&)> change;
};

class FittedOverEveryRow : public testing::TestWithParam<WidthChange>
{
};

} // namespace

TEST_P(FittedOverEveryRow, FollowsTheTextsAsTheyAreNow)
{
    XlsxWorkbook workbook;
    XlsxSheet& sheet = workbook.sheet(1);
    const auto write = [](XlsxSheet& cells) {
        cells.setText({1, 2}, QStringLiteral("dH, м"));
        cells.setText({2, 2}, QString(30, QLatin1Char('x')));
        cells.setText({3, 2}, QString(12, QLatin1Char('y')));
        cells.setText({3, 1}, QString(50, QLatin1Char('z')));
    };
    write(sheet);
    sheet.fitColumns(1, 3, 1, 3);
    EXPECT_GT(sheet.columnWidth(2), 30.0);
    GetParam().change(sheet);
    sheet.fitColumns(1, 3, 1, 3);

    XlsxWorkbook fresh;
    XlsxSheet& expected = fresh.sheet(1);
    write(expected);
    GetParam().change(expected);
    XlsxWorkbook once;
    XlsxSheet& rewritten = once.sheet(1);
    expected.forEachCell([&](const XlsxSheet::CellView& cell) { rewritten.setText(cell.place, cell.text); });
    rewritten.fitColumns(1, 3, 1, 3);
    for (int column = 1; column <= 3; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(sheet.columnWidth(column), rewritten.columnWidth(column));
    }
}

INSTANTIATE_TEST_SUITE_P(XlsxWorkbookTest, FittedOverEveryRow,
    testing::Values(WidthChange {"Unchanged", [](XlsxSheet&) {}},
        WidthChange {"WidestReplacedByAShorterText",
            [](XlsxSheet& s) {
                s.setText({2, 2}, QStringLiteral("x"));
            }},
        WidthChange {"WidestCleared",
            [](XlsxSheet& s) {
                s.setText({2, 2}, QString());
            }},
        WidthChange {"WidestReplacedByANumber",
            [](XlsxSheet& s) {
                s.setTyped({2, 2}, QStringLiteral("1,5"), QLatin1Char(','));
            }},
        WidthChange {"AWiderTextAdded",
            [](XlsxSheet& s) {
                s.setText({4, 2}, QString(40, QLatin1Char('w')));
            }},
        WidthChange {"EveryTextCleared",
            [](XlsxSheet& s) {
                for (int row = 1; row <= 3; ++row) {
                    s.setText({row, 2}, QString());
                }
            }}),
    [](const auto& row) { return std::string(row.param.name); });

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

TEST(XlsxWorkbookTest, SaveFollowsLinksAndRefusesALoopOfThem)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    ASSERT_TRUE(QFile::link(QStringLiteral("b.xlsx"), folder.filePath(QStringLiteral("a.xlsx"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("a.xlsx"), folder.filePath(QStringLiteral("b.xlsx"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("book.xlsx"), folder.filePath(QStringLiteral("link.xlsx"))));
    XlsxWorkbook workbook;
    try {
        workbook.save(folder.filePath(QStringLiteral("a.xlsx")));
        ADD_FAILURE() << "saved onto a loop";
    } catch (const ESpreadsheetError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Не удалось записать книгу «%1»: слишком много уровней символьных ссылок.")
                .arg(folder.filePath(QStringLiteral("a.xlsx"))));
    }
    workbook.save(folder.filePath(QStringLiteral("link.xlsx")));
    for (const char* link : {"a.xlsx", "b.xlsx", "link.xlsx"}) {
        EXPECT_TRUE(QFileInfo(folder.filePath(QString::fromLatin1(link))).isSymLink()) << link;
    }
    EXPECT_GT(QFileInfo(folder.filePath(QStringLiteral("book.xlsx"))).size(), 0);
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
        (QStringList {"a.xlsx", "b.xlsx", "book.xlsx", "link.xlsx"}));
}

// ".." after a linked folder is the parent of the folder the link leads to,
// for a save that replaces and for one that keeps what is there alike.
TEST(XlsxWorkbookTest, SaveThroughALinkedFolderWritesTheFileTheSystemOpens)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("top/sub/real")));
    ASSERT_TRUE(QFile::link(QStringLiteral("top/sub/real"), root.filePath(QStringLiteral("L"))));
    XlsxWorkbook workbook;
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replacing" : "keeping");
        const QString name = replace ? QStringLiteral("L/../r.xlsx") : QStringLiteral("L/../k.xlsx");
        workbook.save(root.filePath(name), replace);
        const QString written = root.filePath(QStringLiteral("top/sub/") + QFileInfo(name).fileName());
        EXPECT_GT(QFileInfo(written).size(), 0);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QFileInfo(name).fileName())));
    }
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("top/sub"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList {"k.xlsx", "r.xlsx"}));
    EXPECT_EQ(root.entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList());
    EXPECT_THROW(workbook.save(root.filePath(QStringLiteral("L/../k.xlsx")), false), ESpreadsheetError);
}

struct TypedCase
{
    const char* name;
    const char16_t* text;
    QChar separator;
    bool isNumber;
    double value;
    const char* format;
};

class TypedText : public testing::TestWithParam<TypedCase>
{
};

TEST_P(TypedText, ReadsAsTheSpreadsheetReadsATypedText)
{
    const TypedCase& c = GetParam();
    const std::optional<TypedNumber> number = readTypedNumber(QString::fromUtf16(c.text), c.separator);
    ASSERT_EQ(number.has_value(), c.isNumber);
    if (number) {
        EXPECT_DOUBLE_EQ(number->value, c.value);
        EXPECT_EQ(numberFormatCode(number->format), QString::fromLatin1(c.format));
    }
}

INSTANTIATE_TEST_SUITE_P(XlsxWorkbook, TypedText,
    testing::Values(TypedCase {"Integer", u"36", u',', true, 36, "0"},
        TypedCase {"Negative", u"-12", u',', true, -12, "0"},
        TypedCase {"DecimalComma", u"140,2", u',', true, 140.2, "0.0"},
        TypedCase {"DecimalPoint", u"0.01235", u'.', true, 0.01235, "0.00000"},
        TypedCase {"Exponent", u"1,23457E6", u',', true, 1234570, "0.00000E-0"},
        TypedCase {"FourExponentDigits", u"1,235E0005", u',', true, 123500, "0.000E-0000"},
        TypedCase {"NegativeExponent", u"2,5E-7", u',', true, 2.5e-7, "0.0E-0"},
        TypedCase {"DecimalsBeyondAFormat", u"0,1234567890123456789012345678901", u',', true,
            0.1234567890123456789012345678901, ""},
        TypedCase {"ExponentBeyondAFormat", u"1E00005", u',', true, 1e5, ""},
        TypedCase {"PlusSign", u"+3", u',', true, 3, "0"}, TypedCase {"SeparatorFirst", u",5", u',', true, 0.5, "0.0"},
        TypedCase {"SeparatorLast", u"5,", u',', true, 5, "0"},
        TypedCase {"Subnormal", u"4,9E-324", u',', true, 4.9e-324, "0.0E-000"},
        TypedCase {"BeyondTheDoubles", u"9E999", u',', false, 0, ""},
        TypedCase {"BelowTheDoubles", u"1E-400", u',', false, 0, ""},
        TypedCase {"LongerThanQuickReading",
            u"0,00000000000000000000000000000000000000000000000000000000000000000000015", u',', true, 1.5e-70, ""},
        TypedCase {"OtherSeparatorIsText", u"140.2", u',', false, 0, ""},
        TypedCase {"Name", u"Ж/д 12", u',', false, 0, ""}, TypedCase {"NameWithNumber", u"12a", u',', false, 0, ""},
        TypedCase {"DashedNumbers", u"1-2", u',', false, 0, ""}, TypedCase {"SeparatorAlone", u",", u',', false, 0, ""},
        TypedCase {"ExponentWithoutDigits", u"1E", u',', false, 0, ""}, TypedCase {"Empty", u"", u',', false, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(XlsxWorkbookTest, NumberCellsAreWrittenAsNumbersShownWithTheirDigits)
{
    gsf_init();
    QTemporaryDir dir;
    XlsxWorkbook workbook;
    XlsxSheet& sheet = workbook.sheet(1);
    sheet.setText({1, 1}, QStringLiteral("dH, м"));
    sheet.setBold({1, 1}, true);
    const QString typed[] = {QStringLiteral("140,2"), QStringLiteral("1,235E0005"), QStringLiteral("7")};
    for (int i = 0; i < 3; ++i) {
        sheet.setNumber({i + 2, 1}, *readTypedNumber(typed[i], u','), typed[i]);
    }
    sheet.setNumber({2, 2}, *readTypedNumber(QStringLiteral("3"), u','), QStringLiteral("3"));
    sheet.setBold({2, 2}, true);
    EXPECT_EQ(sheet.number({2, 1}), 140.2);
    EXPECT_EQ(sheet.text({2, 1}), QStringLiteral("140,2"));
    EXPECT_FALSE(sheet.number({1, 1}));
    // A text over a number makes the cell a text again.
    sheet.setText({4, 1}, QStringLiteral("нет"));
    EXPECT_FALSE(sheet.number({4, 1}));
    sheet.setNumber({4, 1}, *readTypedNumber(QStringLiteral("7"), u','), QStringLiteral("7"));

    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    workbook.save(path);
    const std::map<QString, XlsxArchive::Cell> cells = XlsxArchive(path).allCells(1);
    EXPECT_FALSE(cells.at("A1").isNumber);
    EXPECT_EQ(cells.at("A1").text, QStringLiteral("dH, м"));
    ASSERT_TRUE(cells.at("A2").isNumber);
    EXPECT_EQ(cells.at("A2").text, QStringLiteral("140.2"));
    EXPECT_EQ(cells.at("A2").numberFormat, QStringLiteral("0.0"));
    EXPECT_EQ(cells.at("A3").text, QStringLiteral("123500"));
    EXPECT_EQ(cells.at("A3").numberFormat, QStringLiteral("0.000E-0000"));
    EXPECT_EQ(cells.at("A4").numberFormat, QStringLiteral("0"));
    EXPECT_TRUE(cells.at("B2").isNumber);
    EXPECT_TRUE(XlsxArchive(path).part("xl", nullptr, "styles.xml").contains(QStringLiteral("<b/>")));
}

// A workbook whose writing takes long enough to be stopped in each of its stages.
void fillRows(XlsxWorkbook& workbook, int rows)
{
    XlsxSheet& sheet = workbook.sheet(1);
    for (int row = 1; row <= rows; ++row) {
        sheet.setText({row, 1}, QStringLiteral("Узел %1").arg(row));
        for (int column = 2; column <= 8; ++column) {
            const QString text = QString::number(row * 0.37 + column, 'f', 2);
            sheet.setNumber({row, column}, *readTypedNumber(text, u'.'), text);
        }
    }
}

struct StopCase
{
    const char* name;
    // The share done from which the test stops the save.
    double stopFrom;
    bool replace;
    // Whether the new file has no name until it is complete, or a hidden one
    // from the start (file systems without files without names).
    bool unnamed = true;
};

class StoppedSave : public testing::TestWithParam<StopCase>
{
};

// Stopped while the cells are handed to libxlsxwriter or while it writes the
// file, a save leaves the folder as it was: no workbook, no temporary file,
// not even once the writing left alone has ended.
TEST_P(StoppedSave, LeavesNothingBehind)
{
    struct Stop
    {
    };
    QTemporaryDir dir;
    XlsxWorkbook workbook;
    fillRows(workbook, 40000);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    std::vector<double> reports;
    WholeFileUnnamedFiles = GetParam().unnamed;
    const auto restore = qScopeGuard([] { WholeFileUnnamedFiles = true; });
    EXPECT_THROW(workbook.save(path, GetParam().replace,
                     [&](double done) {
                         reports.push_back(done);
                         if (done >= GetParam().stopFrom) {
                             throw Stop();
                         }
                     }),
        Stop);
    ASSERT_FALSE(reports.empty());
    // The stop came in the stage asked for.
    EXPECT_GE(reports.back(), GetParam().stopFrom);
    EXPECT_EQ(GetParam().stopFrom < XlsxAddingShare, reports.back() < XlsxAddingShare);
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(dir.path()).entryList(everything), QStringList());
    waitForStoppedSaves();
    EXPECT_EQ(QDir(dir.path()).entryList(everything), QStringList());
}

INSTANTIATE_TEST_SUITE_P(XlsxWorkbook, StoppedSave,
    testing::Values(StopCase {"AddingCells", 0.0, false}, StopCase {"WritingTheFile", XlsxAddingShare, false},
        StopCase {"WritingTheFileToReplace", XlsxAddingShare, true},
        StopCase {"WritingAFileNamedFromTheStart", XlsxAddingShare, false, false},
        StopCase {"AddingCellsToAFileNamedFromTheStart", 0.0, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(XlsxWorkbookTest, ProgressRunsForwardToTheEnd)
{
    QTemporaryDir dir;
    XlsxWorkbook workbook;
    fillRows(workbook, 40000);
    std::vector<double> reports;
    workbook.save(
        QDir(dir.path()).filePath(QStringLiteral("book.xlsx")), false, [&](double done) { reports.push_back(done); });
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // The start first, however late the saving thread got to look.
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_LT(reports.back(), 1.0);
    // The end of adding the cells was told, however quick that stage was.
    EXPECT_NE(std::find(reports.begin(), reports.end(), XlsxAddingShare), reports.end());
}

// The XML a workbook makes when it is written, as the progress of its
// writing reckons it, against the parts libxlsxwriter wrote: the sheets'
// cells and the shared strings, whatever the cells hold.
struct XmlSizeCase
{
    const char* name;
    // Fills a row of a sheet; texts differ from sheet to sheet, as the tables' names do.
    std::function<void(XlsxSheet&, int row, int sheet)> fillRow;
};

class XmlSizeEstimate : public testing::TestWithParam<XmlSizeCase>
{
};

TEST_P(XmlSizeEstimate, IsNearWhatTheWritingMakes)
{
    gsf_init();
    QTemporaryDir dir;
    XlsxWorkbook workbook;
    for (int row = 1; row <= 3000; ++row) {
        GetParam().fillRow(workbook.sheet(1), row, 1);
        GetParam().fillRow(workbook.sheet(2), row, 2);
    }
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    workbook.save(path);
    const XlsxArchive archive(path);
    const auto bytesOf = [](const QString& part) { return double(part.toUtf8().size()); };
    const double written = bytesOf(archive.part("xl", "worksheets", "sheet1.xml"))
        + bytesOf(archive.part("xl", "worksheets", "sheet2.xml"))
        + bytesOf(archive.part("xl", nullptr, "sharedStrings.xml"));
    ASSERT_GT(written, 0);
    EXPECT_NEAR(double(workbook.xmlSizeEstimate()) / written, 1.0, 0.15) << written;
}

void putNumber(XlsxSheet& sheet, CellPlace place, const QString& text)
{
    sheet.setNumber(place, *readTypedNumber(text, u'.'), text);
}

INSTANTIATE_TEST_SUITE_P(XlsxWorkbook, XmlSizeEstimate,
    testing::Values(XmlSizeCase {"NamesAndNumbers",
                        [](XlsxSheet& sheet, int row, int number) {
                            sheet.setText({row, 1}, QStringLiteral("Узел %1-%2").arg(number).arg(row));
                            for (int column = 2; column <= 10; ++column) {
                                putNumber(sheet, {row, column}, QString::number(row * 0.37 + column, 'f', 2));
                            }
                        }},
        XmlSizeCase {"LongCyrillicTexts",
            [](XlsxSheet& sheet, int row, int number) {
                for (int column = 1; column <= 4; ++column) {
                    sheet.setText({row, column},
                        QStringLiteral("Участок %1 теплосети от камеры %2 до %3").arg(number).arg(row).arg(column));
                }
            }},
        XmlSizeCase {"NumbersWithExponentsAndLongDigits",
            [](XlsxSheet& sheet, int row, int number) {
                putNumber(sheet, {row, 1}, QStringLiteral("1.235E5"));
                putNumber(sheet, {row, 2}, QString::number(row / 7.0, 'g', 12));
                putNumber(sheet, {row, 3}, QString::number(-row * 1e-7, 'E', 3));
            }},
        XmlSizeCase {"BoldCellsAndBlanks",
            [](XlsxSheet& sheet, int row, int number) {
                sheet.setText({row, 1}, QStringLiteral("N%1-%2").arg(number).arg(row));
                sheet.setBold({row, 1}, true);
                sheet.setBold({row, 2}, true);
                putNumber(sheet, {row, 3}, QString::number(row));
            }},
        XmlSizeCase {"ColumnsPastZ",
            [](XlsxSheet& sheet, int row, int number) {
                for (int column = 1; column <= 40; ++column) {
                    putNumber(sheet, {row, column}, QString::number(column * 1.5, 'f', 1));
                }
            }}),
    [](const auto& row) { return std::string(row.param.name); });

// A workbook of a million cells and more is freed on a thread of its own,
// which waitForStoppedSaves waits for: its cells are gone whole, and never
// reached once freed (what AddressSanitizer and ThreadSanitizer watch here).
TEST(XlsxWorkbookTest, ALargeWorkbookIsFreedAloneAndWaitedFor)
{
    QTemporaryDir dir;
    for (int round = 0; round < 2; ++round) {
        auto workbook = std::make_unique<XlsxWorkbook>();
        XlsxSheet& sheet = workbook->sheet(1 + round);
        for (int row = 1; row <= 1100; ++row) {
            for (int column = 1; column <= 1000; ++column) {
                sheet.setNumber({row, column}, TypedNumber {double(column)}, QString::number(column));
            }
        }
        ASSERT_GE(sheet.cellCount(), 1 << 20);
        if (round == 0) {
            workbook->save(QDir(dir.path()).filePath(QStringLiteral("book.xlsx")));
        }
        workbook.reset();
    }
    waitForStoppedSaves();
    EXPECT_TRUE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("book.xlsx"))));
}

// Saves on several threads at once, half of them stopped as their file's
// writing begins and left to finish alone: the others each land whole with
// their own cells, the stopped ones leave nothing. (Under ThreadSanitizer
// this also checks that libxlsxwriter's writers never run at once.)
TEST(XlsxWorkbookTest, SavesAtOnceEachLandWholeOrLeaveNothing)
{
    gsf_init();
    struct Stop
    {
    };
    QTemporaryDir dir;
    constexpr int Saves = 6;
    std::vector<std::unique_ptr<XlsxWorkbook>> books;
    for (int i = 0; i < Saves; ++i) {
        books.push_back(std::make_unique<XlsxWorkbook>());
        fillRows(*books.back(), 2000);
        books.back()->sheet(1).setText({1, 1}, QStringLiteral("книга %1").arg(i));
    }
    const auto pathOf = [&dir](int i) { return QDir(dir.path()).filePath(QStringLiteral("book%1.xlsx").arg(i)); };
    const auto stops = [](int i) { return i % 2 == 1; };
    std::array<int, Saves> stopped {};
    std::vector<std::thread> threads;
    for (int i = 0; i < Saves; ++i) {
        threads.emplace_back([&, i] {
            try {
                books[std::size_t(i)]->save(pathOf(i), false, [&](double done) {
                    if (stops(i) && done >= XlsxAddingShare) {
                        throw Stop();
                    }
                });
            } catch (const Stop&) {
                stopped[std::size_t(i)] = 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    waitForStoppedSaves();
    QStringList written;
    for (int i = 0; i < Saves; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stopped[std::size_t(i)] == 1, stops(i));
        if (!stops(i)) {
            written << QFileInfo(pathOf(i)).fileName();
            EXPECT_EQ(XlsxArchive(pathOf(i)).cells(1).at(QStringLiteral("A1")), QStringLiteral("книга %1").arg(i));
        }
    }
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(dir.path()).entryList(everything, QDir::Name), written);
}

struct ModeCase
{
    const char* name;
    mode_t umask;
    bool replace;
    QFile::Permissions expected;
};

class SavedMode : public testing::TestWithParam<ModeCase>
{
};

// A new workbook takes the mode the user's umask gives, as every new file of
// the system does; whether it was put in place over nothing or as a new file.
TEST_P(SavedMode, FollowsTheUmask)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    const mode_t before = ::umask(GetParam().umask);
    XlsxWorkbook workbook;
    try {
        workbook.save(path, GetParam().replace);
    } catch (...) {
        ::umask(before);
        throw;
    }
    ::umask(before);
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(path).permissions() & all, GetParam().expected);
}

constexpr QFile::Permissions ownerRW = QFile::ReadOwner | QFile::WriteOwner;
INSTANTIATE_TEST_SUITE_P(XlsxWorkbook, SavedMode,
    testing::Values(ModeCase {"Usual", 022, false, ownerRW | QFile::ReadGroup | QFile::ReadOther},
        ModeCase {"Private", 077, false, ownerRW},
        ModeCase {"Group", 002, false, ownerRW | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther},
        ModeCase {"UsualReplacing", 022, true, ownerRW | QFile::ReadGroup | QFile::ReadOther},
        ModeCase {"PrivateReplacing", 077, true, ownerRW}),
    [](const auto& row) { return std::string(row.param.name); });

// A file of the user's that has no write right for anyone is replaced as
// any other, and keeps its mode: the writer opens the new file anew by name
// while it is written, so it may have it only once complete.
TEST(XlsxWorkbookTest, AReadOnlyFileIsReplacedAndKeepsItsMode)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    XlsxWorkbook workbook;
    workbook.sheet(1).setText({1, 1}, QStringLiteral("новая"));
    workbook.save(path);
    EXPECT_EQ(XlsxArchive(path).cells(1).at(QStringLiteral("A1")), QStringLiteral("новая"));
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList {"book.xlsx"});
}

// A name of length bytes: Cyrillic letters (two bytes each) after a Latin
// one where the count is even, and ".xlsx".
QString nameOfBytes(int length)
{
    const int letters = length - 5;
    return (letters % 2 == 1 ? QStringLiteral("a") : QString()) + QString(letters / 2, QChar(0x0436))
        + QStringLiteral(".xlsx");
}

// Names up to the folder's limit of 255 bytes are written, whatever name
// the new file has meanwhile (none, or a hidden one cut short where the file
// system has no files without names); a longer one is refused in the user's
// words.
TEST(XlsxWorkbookTest, NamesUpToTheLimitAreWrittenAndLongerOnesRefusedInRussian)
{
    const auto restore = qScopeGuard([] { WholeFileUnnamedFiles = true; });
    for (int length = 250; length <= 255; ++length) {
        for (const auto& [replace, unnamed] : {std::pair {true, true}, {false, true}, {true, false}, {false, false}}) {
            SCOPED_TRACE(testing::Message()
                << length << (replace ? " replacing" : " keeping") << (unnamed ? "" : ", hidden name from the start"));
            WholeFileUnnamedFiles = unnamed;
            QTemporaryDir dir;
            const QString name = nameOfBytes(length);
            ASSERT_EQ(QFile::encodeName(name).size(), length);
            XlsxWorkbook workbook;
            workbook.sheet(1).setText({1, 1}, name);
            workbook.save(QDir(dir.path()).filePath(name), replace);
            EXPECT_EQ(XlsxArchive(QDir(dir.path()).filePath(name)).cells(1).at(QStringLiteral("A1")), name);
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                QStringList {name});
        }
    }
    QTemporaryDir dir;
    const QString tooLong = QDir(dir.path()).filePath(nameOfBytes(256));
    try {
        XlsxWorkbook().save(tooLong);
        ADD_FAILURE() << "saved";
    } catch (const ESpreadsheetError& e) {
        EXPECT_EQ(
            e.message(), QStringLiteral("Не удалось записать книгу «%1»: слишком длинное имя файла.").arg(tooLong));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList());
}

// A save that keeps what is there keeps a link as well, whether or not it
// leads anywhere: nothing is made where it leads.
TEST(XlsxWorkbookTest, SaveWithoutReplaceKeepsALinkThatLeadsNowhere)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere.xlsx"), folder.filePath(QStringLiteral("book.xlsx"))));
    try {
        XlsxWorkbook().save(folder.filePath(QStringLiteral("book.xlsx")), false);
        ADD_FAILURE() << "saved";
    } catch (const ESpreadsheetError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Не удалось записать книгу «%1»: файл уже существует.")
                .arg(folder.filePath(QStringLiteral("book.xlsx"))));
    }
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList {"book.xlsx"});
}

// What stands under the export's name is the user's, whatever it is: the
// export takes the next free name and makes nothing where a link leads.
struct TakenName
{
    const char* name;
    void (*plant)(const QDir& folder);
};

class TakenExportName : public testing::TestWithParam<TakenName>
{
};

TEST_P(TakenExportName, IsPassedBy)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("docs")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("elsewhere")));
    GetParam().plant(QDir(root.filePath(QStringLiteral("docs"))));
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QStringList elsewhere = QDir(root.filePath(QStringLiteral("elsewhere"))).entryList(everything);
    XlsxWorkbook workbook;
    workbook.setTitle(QStringLiteral("Отчет"));
    workbook.sheet(1).setText({1, 1}, QStringLiteral("таблица"));
    const QString written = workbook.saveUnique(root.filePath(QStringLiteral("docs")));
    EXPECT_EQ(written, root.filePath(QStringLiteral("docs/Отчет (2).xlsx")));
    EXPECT_EQ(XlsxArchive(written).cells(1).at(QStringLiteral("A1")), QStringLiteral("таблица"));
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("docs"))).entryList(everything, QDir::Name),
        (QStringList {QStringLiteral("Отчет (2).xlsx"), QStringLiteral("Отчет.xlsx")}));
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("elsewhere"))).entryList(everything), elsewhere);
}

INSTANTIATE_TEST_SUITE_P(XlsxWorkbook, TakenExportName,
    testing::Values(TakenName {"File",
                        [](const QDir& folder) {
                            QFile file(folder.filePath(QStringLiteral("Отчет.xlsx")));
                            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                            file.write("the user's own");
                        }},
        TakenName {"LinkThatLeadsNowhere",
            [](const QDir& folder) {
                ASSERT_TRUE(QFile::link(
                    QStringLiteral("../elsewhere/new.xlsx"), folder.filePath(QStringLiteral("Отчет.xlsx"))));
            }},
        TakenName {"LinkToAFileElsewhere",
            [](const QDir& folder) {
                QFile file(folder.filePath(QStringLiteral("../elsewhere/own.xlsx")));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("the user's own");
                ASSERT_TRUE(QFile::link(
                    QStringLiteral("../elsewhere/own.xlsx"), folder.filePath(QStringLiteral("Отчет.xlsx"))));
            }},
        TakenName {"Folder", [](const QDir& folder) { ASSERT_TRUE(folder.mkpath(QStringLiteral("Отчет.xlsx"))); }}),
    [](const auto& row) { return std::string(row.param.name); });

// A folder where every name of the series is taken ends the export with a
// reason, not a look that never ends, and nothing is added.
TEST(XlsxWorkbookTest, AnExportWithEveryNameTakenSaysSo)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const FileNameSeries series {dir.path(), QStringLiteral("Отчет"), QStringLiteral(".xlsx")};
    for (int number = 1; number <= FileNameSeries::MaxNumber; ++number) {
        QFile taken(series.path(number));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly)) << number;
    }
    XlsxWorkbook workbook;
    workbook.setTitle(QStringLiteral("Отчет"));
    try {
        workbook.saveUnique(dir.path());
        ADD_FAILURE() << "no error";
    } catch (const ESpreadsheetError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Не удалось записать книгу «%1»: свободного имени нет: заняты все имена от «%1» до «%2».")
                .arg(series.path(1), series.path(FileNameSeries::MaxNumber)));
    }
    EXPECT_EQ(
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), FileNameSeries::MaxNumber);
}

// The saves through links in a folder nobody may write, run where that
// folder is so (the test's own child): a link that leads nowhere and one
// that leads to an old workbook, both into a folder that may be written.
void saveThroughLinksInAReadOnlyFolder(const QDir& root)
{
    QFile probe(root.filePath(QStringLiteral("ro/probe")));
    ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the folder can be written";
    for (const char* name : {"new.xlsx", "old.xlsx"}) {
        XlsxWorkbook workbook;
        workbook.sheet(1).setText({1, 1}, QString::fromLatin1(name));
        workbook.save(root.filePath(QStringLiteral("ro/") + QString::fromLatin1(name)));
    }
}

// A link in a folder the user cannot write leads to a file in one he can:
// the workbook is written there, as opening the link would write it (the
// new file made beside the file, not beside the link). Root ignores modes:
// the folder is mounted read-only in a mount namespace of the test's child.
TEST(XlsxWorkbookTest, ALinkInAReadOnlyFolderWritesTheFileItLeadsTo)
{
    const QByteArray inside = qgetenv("TORREVANE_TEST_READ_ONLY_ROOT");
    if (!inside.isEmpty()) {
        saveThroughLinksInAReadOnlyFolder(QDir(QFile::decodeName(inside)));
        return;
    }
    QTemporaryDir dir;
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("ro")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("rw")));
    {
        QFile old(root.filePath(QStringLiteral("rw/old.xlsx")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    for (const char* name : {"new.xlsx", "old.xlsx"}) {
        ASSERT_TRUE(QFile::link(QStringLiteral("../rw/") + QString::fromLatin1(name),
            root.filePath(QStringLiteral("ro/") + QString::fromLatin1(name))));
    }
    const QString ro = root.filePath(QStringLiteral("ro"));
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(ro).constData(), 0555), 0);
        saveThroughLinksInAReadOnlyFolder(root);
        ::chmod(QFile::encodeName(ro).constData(), 0755);
    } else {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TORREVANE_TEST_READ_ONLY_ROOT"), root.path());
        const QStringList mountReadOnly {QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("dir=$1; shift; mount --bind \"$dir\" \"$dir\" && mount -o remount,ro,bind \"$dir\" "
                           "\"$dir\" && exec \"$0\" \"$@\"")};
        if (runChildProcess(
                QStringLiteral("unshare"), mountReadOnly + QStringList {QStringLiteral("true"), ro}, environment, 30000)
                .exitCode
            != 0) {
            GTEST_SKIP() << "the system does not let this user mount a folder read-only";
        }
        const ChildProcessResult child = runChildProcess(QStringLiteral("unshare"),
            mountReadOnly
                + QStringList {QCoreApplication::applicationFilePath(), ro,
                    QStringLiteral("--gtest_filter=XlsxWorkbookTest.ALinkInAReadOnlyFolderWritesTheFileItLeadsTo")},
            environment, 60000);
        ASSERT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
        ASSERT_TRUE(child.out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << child.out.toStdString();
    }
    for (const char* name : {"new.xlsx", "old.xlsx"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("ro/") + QString::fromLatin1(name))).isSymLink());
        EXPECT_EQ(XlsxArchive(root.filePath(QStringLiteral("rw/") + QString::fromLatin1(name)))
                      .cells(1)
                      .at(QStringLiteral("A1")),
            QString::fromLatin1(name));
    }
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(ro).entryList(everything, QDir::Name), (QStringList {"new.xlsx", "old.xlsx"}));
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("rw"))).entryList(everything, QDir::Name),
        (QStringList {"new.xlsx", "old.xlsx"}));
}

} // namespace
