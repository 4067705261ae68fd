/*
 * Checks calculated fields from their definition to their value, and the dialog that edits a
 * definition. A test adds definitions to the items of a linked dataset, and open() then yields a
 * data set that holds the table's fields and the calculated ones, evaluated anew for each record.
 * The definitions must be there before open(). The dialog tests need no database: they load a
 * definition into the form and store it back into another.
 */
#include "sx/databases/CalcFields.h"
#include "sx/databases/CalcFieldDlg.h"

#include "sx/editors/Calcs.h"
#include "sx/editors/CmplxEdt.h"

#include "BrowserFixture.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace browsertest;

namespace {

// Runs each test on both backends. The data set is a local of the test, so it is gone before the
// documents and the database it was opened from.
class CalcFieldsOnData : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(m_db);
        auto connection = m_db.connect();
        makeTable(*connection, QStringLiteral("lines"),
            QStringLiteral("id INTEGER PRIMARY KEY, qty INTEGER, price REAL, total REAL, total_ REAL"));
        // The first record gives easy results: 2 * 1.5 = 3 and 1.5 / 2 = 0.75. The second has
        // quantity 0, so dividing by it fails while price * 2 still gives 8. The columns total and
        // total_ exist only to occupy these names.
        execAll(*connection,
            {QStringLiteral("INSERT INTO lines VALUES (1, 2, 1.5, 0, 0)"),
                QStringLiteral("INSERT INTO lines VALUES (2, 0, 4, 0, 0)")});
        m_docs = std::make_unique<BrowserDocuments>(m_db);
        m_lines = m_docs->table(QStringLiteral("lines"));
    }

    // Appends a definition to the linked dataset, so it has an effect only on a data set opened
    // later. A size of 0 leaves the field its default size.
    TCalcField* add(const char* name, std::uint8_t type, const char* expression, int size = 0)
    {
        TCalcField* field = m_lines->BrowserItems().CalcFields().Add();
        field->FieldName = QString::fromUtf8(name);
        field->DataType = type;
        field->Expression = QString::fromUtf8(expression);
        field->FieldSize = size;
        return field;
    }

    // Returns a value, so it can only use EXPECT; the callers assert on the result before they use
    // it. The caller owns the data set.
    std::unique_ptr<TDataSet> open()
    {
        std::unique_ptr<TDataSet> dataSet(m_lines->OpenDataSet(nullptr));
        EXPECT_TRUE(dataSet) << m_lines->GetStatusText().toStdString();
        return dataSet;
    }

    TestDatabase m_db {GetParam()};
    std::unique_ptr<BrowserDocuments> m_docs;
    TLinkedADOTable* m_lines = nullptr;
};

// Names are compared ignoring case. "Total" meets total, "Total_" meets total_, and "Total__" is
// the first free name. "Sum" meets nothing and stays as it is.
TEST_P(CalcFieldsOnData, ATakenNameGetsUnderscoresUntilItIsFree)
{
    add("Total", ftFloat, "qty * price");
    add("Sum", ftFloat, "qty * price");
    auto dataSet = open();
    ASSERT_TRUE(dataSet);
    TField* field = dataSet->FindField(QStringLiteral("Total__"));
    ASSERT_TRUE(field) << dataSet->FieldNames().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(field->FieldKind(), fkCalculated);
    EXPECT_TRUE(field->ReadOnly());
    // The field keeps the source of its expression as its origin, whatever name it ended up with.
    EXPECT_EQ(field->Origin, QStringLiteral("qty * price"));
    EXPECT_DOUBLE_EQ(field->AsFloat(), 3.0);
    EXPECT_TRUE(dataSet->FindField(QStringLiteral("Sum")));
}

// A definition needs both a name and an expression, and the variant type is no exception. Of the
// five definitions only Label and Short qualify, which makes 7 fields with the five of the table.
TEST_P(CalcFieldsOnData, IncompleteDefinitionsAreNotAdded)
{
    add("NoExpression", ftFloat, "");
    add("", ftFloat, "qty");
    add("Variant", ftVariant, "");
    add("Label", ftString, "'n' + qty", 0);
    add("Short", ftString, "'n'", 12);
    auto dataSet = open();
    ASSERT_TRUE(dataSet);
    EXPECT_FALSE(dataSet->FindField(QStringLiteral("NoExpression")));
    EXPECT_FALSE(dataSet->FindField(QStringLiteral("Variant")));
    EXPECT_EQ(dataSet->FieldCount(), 7);
    EXPECT_EQ(dataSet->FindField(QStringLiteral("Label"))->Size(), 0) << "keeps the class's default size";
    EXPECT_EQ(dataSet->FindField(QStringLiteral("Short"))->Size(), 12);
}

// Each result is converted to the declared type. On the first record qty is 2, so qty > 1 gives
// true and qty + 1 gives 3.
TEST_P(CalcFieldsOnData, ResultsAreStoredByTheirType)
{
    add("Big", ftBoolean, "qty > 1");
    add("Text", ftString, "'x'");
    add("Whole", ftInteger, "qty + 1");
    add("Day", ftDate, "TODAY");
    // TODAY reads this clock, so the expected date does not depend on the day of the run. It has
    // to be set before open(), as the first record is calculated from then on.
    SetCalcClock([] { return QDateTime(QDate(2024, 3, 5), QTime(10, 0)); });
    // The clock is shared by the whole process. The guard restores it even when the assertion
    // below ends the test early, so later tests are not left with a fixed date.
    auto clock = qScopeGuard([] { SetCalcClock(nullptr); });
    auto dataSet = open();
    ASSERT_TRUE(dataSet);
    EXPECT_TRUE(dataSet->FieldByName(QStringLiteral("Big"))->AsBoolean());
    EXPECT_EQ(dataSet->FieldByName(QStringLiteral("Text"))->AsString(), QStringLiteral("x"));
    EXPECT_EQ(dataSet->FieldByName(QStringLiteral("Whole"))->AsInteger(), 3);
    EXPECT_EQ(dataSet->FieldByName(QStringLiteral("Day"))->AsDateTime().date(), QDate(2024, 3, 5));
}

// A variant field has no type to convert to: the integer, the text and the fraction arrive as the
// expression produced them, and a failed expression gives null just as in a typed field.
TEST_P(CalcFieldsOnData, AVariantFieldKeepsTheResultAsItsExpressionGaveIt)
{
    add("Count", ftVariant, "qty + 1");
    add("Label", ftVariant, "'n'");
    add("Unit", ftVariant, "price / qty");
    auto dataSet = open();
    ASSERT_TRUE(dataSet);
    TField* count = dataSet->FieldByName(QStringLiteral("Count"));
    EXPECT_EQ(count->DataType(), ftVariant);
    EXPECT_EQ(count->FieldKind(), fkCalculated);
    EXPECT_TRUE(count->ReadOnly());
    EXPECT_EQ(count->Value(), QVariant(3)) << "an integer stays an integer";
    EXPECT_EQ(count->AsString(), QStringLiteral("3"));
    EXPECT_EQ(dataSet->FieldByName(QStringLiteral("Label"))->Value(), QVariant(QStringLiteral("n")));
    EXPECT_DOUBLE_EQ(dataSet->FieldByName(QStringLiteral("Unit"))->Value().toDouble(), 0.75);
    dataSet->Next();
    EXPECT_TRUE(dataSet->FieldByName(QStringLiteral("Unit"))->IsNull()) << "division by zero";
}

// A failure is confined to one field on one record. Twice is defined after Unit and is still
// calculated on the second record.
TEST_P(CalcFieldsOnData, AFailingExpressionLeavesItsFieldEmptyOnThatRecordOnly)
{
    add("Unit", ftFloat, "price / qty");
    add("Twice", ftFloat, "price * 2");
    auto dataSet = open();
    ASSERT_TRUE(dataSet);
    TField* unit = dataSet->FieldByName(QStringLiteral("Unit"));
    EXPECT_DOUBLE_EQ(unit->AsFloat(), 0.75);
    dataSet->Next();
    EXPECT_TRUE(unit->IsNull()) << "division by zero";
    EXPECT_DOUBLE_EQ(dataSet->FieldByName(QStringLiteral("Twice"))->AsFloat(), 8.0) << "the next field still runs";
    // Going back proves that the failure left no lasting mark: the same field object has its value
    // of 0.75 again.
    dataSet->First();
    EXPECT_DOUBLE_EQ(unit->AsFloat(), 0.75);
}

INSTANTIATE_TEST_SUITE_P(CalcFields, CalcFieldsOnData, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });

// The form offers only some types. One it lacks appears as a string, and storing makes that choice
// final: the large integer comes back as ftString, with its size and expression unchanged.
TEST(CalcFieldDialog, AnUnofferedTypeShowsAsStringAndIsWrittenBackAsOne)
{
    TCalcField field;
    field.FieldName = QStringLiteral("Total");
    field.DataType = ftLargeint;
    field.Expression = QStringLiteral("qty * price");
    field.FieldSize = 20;
    TCalcFieldPropertiesForm form;
    form.SetField(field);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Вычисляемое поле"));
    EXPECT_EQ(form.TypeCombo()->currentText(), QStringLiteral("Строка"));
    EXPECT_TRUE(form.SizeEdit()->isEnabled());
    form.show();
    form.grab().save(outputPath(QStringLiteral("CalcFieldDialog.png")));
    // A separate definition receives the result, so that it can be compared with the untouched
    // original.
    TCalcField stored;
    form.StoreField(stored);
    EXPECT_EQ(stored.DataType, ftString);
    EXPECT_EQ(stored.FieldSize, 20);
    EXPECT_EQ(stored.Expression, field.Expression);

    // Position 5 is the floating-point type. Choosing it disables the size edit and its label, and
    // the next store overwrites the type in the same definition.
    form.TypeCombo()->setCurrentIndex(5);
    EXPECT_FALSE(form.SizeEdit()->isEnabled()) << "only strings have a size";
    EXPECT_FALSE(form.SizeLabel()->isEnabled());
    form.StoreField(stored);
    EXPECT_EQ(stored.DataType, ftFloat);
}

// Positions are indexes into the type list, which follows its own order and not that of the type
// codes. A type missing from the list, such as ftBlob, gives 0 rather than -1, so the result can
// be used as an index directly.
TEST(CalcFieldDialog, TheTypesListAndItsPositions)
{
    EXPECT_EQ(CalcFieldTypePosition(ftInteger), 1);
    EXPECT_EQ(CalcFieldTypePosition(ftSmallint), 2);
    EXPECT_EQ(CalcFieldTypePosition(32), 11);
    EXPECT_EQ(CalcFieldTypePosition(ftBlob), 0);
}

} // namespace
