/*
 * Exercises the parameter list of queries and stored procedures: its captions, the conversion of
 * typed values, its stored forms and its property page. Lists are filled through Params() or from
 * a query's text, then written and read back, loaded from hand-built legacy records, or shown as
 * property rows whose edits go back through ApplyProperty. The kind passed to the constructor,
 * lpkBDE, lpkADO or lpkNone, decides the stored layout, so the storage tests compare the kinds.
 * The last test covers the conversion of OLE dates.
 */
#include "sx/databases/LinkedParams.h"

#include "sx/base/SStreams.h"

#include "KindsFixture.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>

using namespace kinds;

namespace {

TEST(LinkedParams, NamesTypesAndDirections)
{
    const struct
    {
        int ordinal;
        // Ordinals that have no name, whether negative, past the named ones or 0, all give the
        // same "unknown" text instead of failing.
        const char* name;
    } types[] = {{0, "Неизвестный"}, {1, "Строка"}, {3, "32-битовое целое"}, {11, "Дата-время"},
        {24, "Строка в UniCode"}, {29, "Набор данных"}, {30, "Неизвестный"}, {48, "Неизвестный"}, {-1, "Неизвестный"}};
    for (const auto& t : types) {
        EXPECT_EQ(TLinkedParams::DataTypeName(t.ordinal), QString::fromUtf8(t.name)) << t.ordinal;
    }
    // With the direction hidden, an output parameter gets the same caption as an input one: the
    // number and a trailing space.
    TLinkedParams query(/*hideDirection=*/true, lpkBDE);
    query.Params().CreateParam(ftInteger, QStringLiteral("a"), ptInput);
    query.Params().CreateParam(ftInteger, QStringLiteral("b"), ptOutput);
    EXPECT_EQ(query.GroupCaption(0), QStringLiteral("Параметр 0 "));
    EXPECT_EQ(query.GroupCaption(1), QStringLiteral("Параметр 1 "));
    TLinkedParams proc(/*hideDirection=*/false, lpkBDE);
    // Parameters are created in the order of their directions, so the index passed to GroupCaption
    // below equals the direction. Direction 0 adds no word and leaves the trailing space.
    for (int direction : {0, 1, 2, 3, 4}) {
        proc.Params().CreateParam(ftInteger, QStringLiteral("p%1").arg(direction), TParamType(direction));
    }
    EXPECT_EQ(proc.GroupCaption(0), QStringLiteral("Параметр 0 "));
    EXPECT_EQ(proc.GroupCaption(1), QStringLiteral("Параметр 1 входной"));
    EXPECT_EQ(proc.GroupCaption(3), QStringLiteral("Параметр 3 входной/выходной"));
    EXPECT_EQ(proc.GroupCaption(4), QStringLiteral("Параметр 4 результат"));
}

TEST(LinkedParams, ValuesAreConvertedByTheParametersType)
{
    TLinkedParams list(/*hideDirection=*/true, lpkBDE);
    list.Params().CreateParam(ftString, QStringLiteral("p"), ptInput);
    list.SetParamType(0, 3);
    // The blanks around the number are dropped before conversion, so " 42 " becomes the integer
    // 42, while "x" is refused with an exception.
    list.SetParamValue(0, QStringLiteral(" 42 "));
    EXPECT_EQ(list.Params().Items(0).Value, QVariant(42));
    EXPECT_THROW(list.SetParamValue(0, QStringLiteral("x")), ELinkedDatabaseError);
    list.SetParamType(0, 2);
    // 40000 is a well-formed number, so this refusal comes from the narrower range of type 2.
    EXPECT_THROW(list.SetParamValue(0, QStringLiteral("40000")), ELinkedDatabaseError);
    list.SetParamType(0, 6);
    // The decimal separator is a comma here: "2,5" becomes 2.5.
    list.SetParamValue(0, QStringLiteral("2,5"));
    EXPECT_EQ(list.Params().Items(0).Value, QVariant(2.5));
    list.SetParamType(0, 7);
    // Setting a currency value is ignored without an exception. The 2.5 entered under the previous
    // type is still there, which also shows that changing the type did not clear it.
    list.SetParamValue(0, QStringLiteral("9"));
    EXPECT_EQ(list.Params().Items(0).Value, QVariant(2.5)) << "a currency value is not edited";
    list.SetParamType(0, 5);
    list.SetParamValue(0, QStringLiteral("TRUE"));
    EXPECT_EQ(list.Params().Items(0).Value, QVariant(true));
}

TEST(LinkedParams, StoredFormsOfBothKinds)
{
    for (TLinkedParamsKind kind : {lpkBDE, lpkADO}) {
        SCOPED_TRACE(int(kind));
        const bool bde = kind == lpkBDE;
        TLinkedParams list(/*hideDirection=*/false, kind);
        auto emptyStream = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
        list.SaveToPropertyStream(*emptyStream);
        emptyStream->Reset();
        EXPECT_TRUE(itemNames(*emptyStream).isEmpty()) << "an empty list writes nothing";

        list.Params().CreateParam(ftString, QStringLiteral("name"), ptInputOutput).Value = QStringLiteral("Насос");
        list.Params().CreateParam(ftInteger, QStringLiteral("qty"), ptInput).Value = 7;
        auto ps = written(list);
        // The two kinds use different section names, so a stream written by one is looked up here
        // under its own names.
        ASSERT_TRUE(ps->OpenSection(bde ? QStringLiteral("Params") : QStringLiteral("Parameters")));
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("Count"), 0), 2);
        // Sections are numbered from 0, so number 1 is the second parameter, "qty".
        ASSERT_TRUE(ps->OpenSection(bde ? QStringLiteral("Param_1") : QStringLiteral("Parameter_1")));
        // The direction is stored for the BDE kind and left out for ADO, which explains the
        // different directions after reading below.
        EXPECT_EQ(itemNames(*ps).contains(QStringLiteral("ParamType")), bde);
        EXPECT_EQ(ps->ReadString(QStringLiteral("Name"), QString()), QStringLiteral("qty"));
        // Two sections were opened above; the reset goes back to the start so that the list can
        // find its own section.
        ps->Reset();

        TLinkedParams read(/*hideDirection=*/false, kind);
        // Loading merges by name. "qty" is in both and takes the stored 7, "kept" is missing from
        // the stream and stays at 3, and "name" is created, which gives 3 parameters.
        read.Params().CreateParam(ftInteger, QStringLiteral("qty"), ptOutput).Value = 1;
        read.Params().CreateParam(ftInteger, QStringLiteral("kept"), ptInput).Value = 3;
        read.LoadFromPropertyStream(*ps);
        ASSERT_EQ(read.Count(), 3);
        EXPECT_EQ(read.Params().ParamByName(QStringLiteral("qty")).Value, QVariant(7));
        // "qty" was written as an input and is an output in this list. BDE takes the stored
        // direction, while ADO has none to read and keeps the output.
        EXPECT_EQ(read.Params().ParamByName(QStringLiteral("qty")).ParamType, bde ? ptInput : ptOutput);
        EXPECT_EQ(read.Params().ParamByName(QStringLiteral("kept")).Value, QVariant(3));
        const TParam& created = read.Params().ParamByName(QStringLiteral("name"));
        EXPECT_EQ(created.Value, QVariant(QStringLiteral("Насос")));
        EXPECT_EQ(created.ParamType, bde ? ptInputOutput : ptInput) << "an ADO parameter is created as an input";
    }
}

TEST(LinkedParams, OlderRecordsAndTheListWithoutACollection)
{
    TLinkedParams bde(/*hideDirection=*/true, lpkBDE);
    // count 1: "a", type 3, direction 1, variant tag 3 (int32) 42
    EXPECT_TRUE(readLegacy(bde, Record().i32(1).i32(1).str("a").i32(3).i32(1).i32(3).i32(42).bytes()));
    EXPECT_EQ(bde.Params().ParamByName(QStringLiteral("a")).Value, QVariant(42));
    TLinkedParams ado(/*hideDirection=*/true, lpkADO);
    // The fields are version 1, count 1, name "a", type 3, variant tag 3 and the value 7. Reading
    // a direction here would shift everything after it, and readLegacy also fails if bytes are
    // left over.
    EXPECT_TRUE(readLegacy(ado, Record().i32(1).i32(1).str("a").i32(3).i32(3).i32(7).bytes())); // no direction
    EXPECT_EQ(ado.Params().ParamByName(QStringLiteral("a")).Value, QVariant(7));
    TLinkedParams none(/*hideDirection=*/true, lpkNone);
    // Without a collection the record is a single zero, which has to be consumed in full.
    EXPECT_TRUE(readLegacy(none, Record().i32(0).bytes()));
    EXPECT_EQ(none.Count(), 0);
    TLinkedParams huge(/*hideDirection=*/true, lpkBDE);
    // The count claims 2147483647 parameters but the data stops after one name, so loading must
    // fail on the missing bytes.
    EXPECT_THROW(readLegacy(huge, Record().i32(1).i32(0x7fffffff).str("a").bytes()), EReadError)
        << "ends at the stream's end";
    TLinkedParams newer(/*hideDirection=*/true, lpkBDE);
    // The leading number is the record's version; 2 is refused before anything else is needed.
    EXPECT_THROW(readLegacy(newer, Record().i32(2).bytes()), EVersionMismatch);
}

TEST(LinkedParams, EveryParameterHasItsGroupAndTheValueRowFollowsTheType)
{
    InitializeDbDefs();
    // Parameters are taken from the query in order of appearance: "lo" gets index 0 and "hi" index
    // 1.
    auto list = TLinkedParams::OfQueryText(QStringLiteral("SELECT * FROM pumps WHERE a > :lo AND b < :hi"), lpkBDE);
    // Currency is chosen because its value row is read-only; the switch to an integer further down
    // has to make it editable.
    list->Params().Items(1).DataType = ftCurrency;
    TRootProperties page;
    list->FillProperties(page);
    ASSERT_EQ(page.Count(), 2);
    EXPECT_EQ(page.GetProperty(0)->Caption, QStringLiteral("Параметр 0 "));
    EXPECT_EQ(page.GetProperty(1)->Caption, QStringLiteral("Параметр 1 "));
    const TProperties& second = *page.GetProperty(1)->GetSubProperties();
    ASSERT_EQ(second.Count(), 3);
    EXPECT_EQ(second.GetProperty(0)->Caption, QStringLiteral("Имя"));
    EXPECT_EQ(second.GetProperty(0)->GetText(), QStringLiteral("hi"));
    EXPECT_TRUE(second.GetProperty(0)->IsReadOnly());
    EXPECT_EQ(second.GetProperty(1)->Caption, QStringLiteral("Тип данных"));
    EXPECT_TRUE(pageRow(page, dprParamValue, 1)->IsReadOnly()) << "a currency shows read-only";

    // The type row of the second parameter, then its value row as the new type shows it.
    auto* type = pageRowAs<TPropertyIntCombo>(page, dprParamType, 1);
    ASSERT_TRUE(type);
    // The combo's index is the ordinal of the data type.
    type->ItemIndex = ftInteger;
    EXPECT_TRUE(list->ApplyProperty(*type));
    // ApplyProperty changed the list, not the rows already built, so a new page is filled. The
    // cast below succeeds only if the value row has become an integer editor.
    TRootProperties again;
    list->FillProperties(again);
    auto* value = pageRowAs<TPropertyInteger>(again, dprParamValue, 1);
    ASSERT_TRUE(value);
    value->Value = 42;
    EXPECT_TRUE(list->ApplyProperty(*value));
    EXPECT_EQ(list->Params().Items(1).Value, QVariant(42));
    // The row's index, 1, selects the parameter to change, so "lo" must remain without a value.
    EXPECT_FALSE(list->Params().Items(0).Value.isValid()) << "the first keeps its value";
    EXPECT_FALSE(list->ApplyProperty(*again.GetProperty(0))) << "a group row is not a value";

    TLinkedParams procedure(/*hideDirection=*/false, lpkBDE);
    procedure.Params().CreateParam(ftInteger, QStringLiteral("n"), ptInput);
    TRootProperties procPage;
    procedure.FillProperties(procPage);
    EXPECT_EQ(procPage.GetProperty(0)->Caption, QStringLiteral("Параметр 0 входной"));
}

TEST(LinkedParams, StoredDatesOutsideTheAutomationRangeAreNoDates)
{
    // Day 0 of an OLE date is 30 December 1899, and -657434 is the earliest day, 1 January 100.
    EXPECT_EQ(FromOleVariant(OleVariant::date(0.0)).toDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(FromOleVariant(OleVariant::date(-657434.0)).toDateTime().date(), QDate(100, 1, 1));
    // The last valid day, 31 December 9999, is 2958465, so 2958466.5 lies just past the range.
    // NaN, the infinite value and the huge numbers must be caught before any conversion to whole
    // days.
    for (const double bad : {std::nan(""), 1e300, -1e300, HUGE_VAL, 2958466.5}) {
        const QVariant value = FromOleVariant(OleVariant::date(bad));
        EXPECT_TRUE(value.isNull()) << bad;
        // The result is a null that still has the date-time type, so code that looks at the type
        // goes on treating it as a date.
        EXPECT_EQ(value.metaType(), QMetaType::fromType<QDateTime>()) << bad;
    }
}

} // namespace
