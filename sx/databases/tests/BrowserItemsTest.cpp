/*
 * Checks how the configuration of a browser is stored and loaded, and how its items form captions,
 * value lists and the choice of a link variant. Storage tests either save to an XML property
 * stream in memory and load it back, or build the older binary form field by field with the
 * helpers below, whose order has to match what the loader reads. Tests on data open a pumps table
 * on each back end and give it to the items through a TestBrowser. Tests that change a global
 * stream format put it back through a scope guard.
 */
#include "sx/databases/BrowserItems.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/base/SStreams.h"

#include "BrowserFixture.h"
#include "KindsFixture.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace browsertest;
using kinds::Record;

namespace {

// The owner that the binary loader is given. Neither value is null or zero, so a reference filled
// in from the owner can be told from one left as it was in the record.
const QUuid OwnerInterface(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
constexpr int OwnerDatabase = 7;

// Gives the eight bytes of a double in little-endian order on any host, as the binary record holds
// them.
QByteArray doubleBytes(double value)
{
    char b[8];
    qToLittleEndian(value, b);
    return QByteArray(b, 8);
}

// A link record of version 3 with a null interface and database 0.
void legacyLink(Record& r, const char* condition, std::int32_t datasetId)
{
    // The sixteen zero bytes are the null interface and the 0 after them is the database. The
    // loader replaces both with the owner's, but the dataset number stays as written.
    r.i32(3).str(condition).raw(QByteArray(16, '\0')).i32(0).i32(datasetId).str("KEY");
    r.str("").i32(0).str("").str("");
}

// An item record of the version with defaults for what the tests do not read.
void legacyItem(Record& r, std::int32_t version, const char* field, std::uint8_t view, int variants = 0)
{
    r.i32(version).str(field).byte(view).str("Caption").str("").str("");
    r.byte(1).byte(0).byte(1); // Required, ReadOnly, Visible
    // The button text came with version 2 and the button number with version 3. The fields have no
    // tags, so a loader that read one of them from an older record would take every later field
    // from the wrong place.
    if (version > 1) {
        r.str("Button");
    }
    if (version > 2) {
        r.i32(42);
    }
    // The last of these three numbers becomes ColumnWidth, 90.
    r.i32(150).i32(150).i32(90);
    legacyLink(r, "", 5);
    r.i32(variants);
    for (int i = 0; i < variants; ++i) {
        // Each variant gets a dataset number of its own, 6 for the first and 7 for the second, so
        // a test can tell which one it has read.
        legacyLink(r, "qty > 1", 6 + i);
    }
    r.str("Arial").i32(9).i32(-1).byte(0).byte(1).byte(1); // font, Alignment right
    r.str("").str("0.00").str("");
    r.byte(0).byte(0).byte(1).i32(100).i32(-5).byte(0); // skipped, RangeCheck, Max, Min, skipped
    // The largest and the smallest float, then the precision 6, two skipped values' worth of care
    // aside: the text is passed over and the last byte, 2, is DateTimeStyle.
    r.raw(doubleBytes(2.5)).raw(doubleBytes(-2.5)).i32(6).str("skipped").byte(2);
    r.str("Y").str("N");
    // Null interface, database 0, dataset 3 and field "name", then a count of two and the lines.
    // They are out of alphabetical order on purpose of the check that loading keeps the stored
    // order.
    r.raw(QByteArray(16, '\0')).i32(0).i32(3).str("name").i32(2).str("b").str("a"); // Combo
    r.raw(QByteArray(16, '\0')).i32(0).i32(0).str("").str("").i32(0).i32(1).str("T").i32(1).str("V"); // Radio
    // The database number here is -1 where the other references have 0, which covers the rule that
    // any number below 1 is replaced by the owner's.
    r.raw(QByteArray(16, '\0')).i32(-1).i32(4).str("id").str("name").str("p1;p2"); // Lookup
    // The last byte of the record is SubMode, 4. Reading it correctly shows that nothing before it
    // was skipped or read twice.
    r.byte(1).i32(200).byte(1).byte(0).byte(1).byte(3).byte(0).byte(0).byte(1).i32(16).byte(7).byte(0).byte(4);
}

// Wraps the items in a whole configuration: the list's version and count, the items, then the
// version and count of the calculated fields with one field. The callback has to write exactly as
// many items as count says, or the calculated fields are read from the wrong position.
QByteArray legacyItems(const std::function<void(Record&)>& items, std::int32_t count)
{
    Record r;
    r.i32(1).i32(count);
    items(r);
    r.i32(1).i32(1).i32(2).str("Total").byte(6).str("qty * 2").i32(0); // one calculated field
    return r.bytes();
}

void loadLegacy(TBrowserItems& items, const QByteArray& bytes)
{
    QBuffer buffer;
    // QBuffer takes new data only while it is closed, so this comes before open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    items.LoadFromStream(buffer, OwnerInterface, OwnerDatabase);
    // A loader that stops early can still have filled the properties correctly, so the end of the
    // data is checked as well.
    EXPECT_TRUE(buffer.atEnd()) << "bytes left after the configuration";
}

std::unique_ptr<TPropertyStream> roundTrip(const TBrowserItems& items)
{
    auto ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    items.SaveToPropertyStream(*ps);
    // Goes back to the start, so that the caller can read what was just written.
    ps->Reset();
    return ps;
}

// Lists the names in the section that is open at the moment, in stored order. GetItemInfo returns
// false past the last entry, which ends the loop.
QStringList sectionItemNames(TPropertyStream& ps)
{
    QStringList names;
    std::uint8_t type = 0;
    QString name;
    for (int i = 0; ps.GetItemInfo(i, type, name); ++i) {
        names << name;
    }
    return names;
}

} // namespace

TEST(BrowserItems, ANewItemWritesOnlyItsLinkAndItsEmptyLists)
{
    TBrowserItems items;
    items.Add();
    auto ps = roundTrip(items);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Item_0")));
    // Properties at their default value are left out. The nested DefaultLink section is listed
    // along with the plain items, and the three lists are written even when they are empty.
    EXPECT_EQ(sectionItemNames(*ps),
        (QStringList {QStringLiteral("DefaultLink"), QStringLiteral("ComboItems"), QStringLiteral("RadioItems"),
            QStringLiteral("RadioValues")}));
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("DefaultLink")));
    // The fallback of -1 tells a stored zero from a missing entry: if the number had not been
    // written, -1 would come back.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("LinkDatabaseID"), -1), 0);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("LinkDatasetID"), -1), 0);
    // Two sections are open, DefaultLink inside Item_0. Both are closed because CalcFields lies
    // beside Item_0, not in it.
    ps->CloseSection();
    ps->CloseSection();
    EXPECT_TRUE(ps->OpenSection(QStringLiteral("CalcFields"))) << "written also when empty";
}

TEST(BrowserItems, EveryStoredPropertySurvivesARoundTrip)
{
    TBrowserItems items;
    TBrowserItem* item = items.Add();
    item->FieldName = QStringLiteral("qty");
    item->FieldView = fvDropDownList;
    item->DisplayName = QStringLiteral("Количество");
    item->Required = true;
    item->Visible = false;
    item->ColumnWidth = 120;
    // The first variant stays empty and the second is filled, so an empty variant has to keep its
    // place in the list.
    item->MultiLinks.resize(2);
    item->MultiLinks[1].Condition = QStringLiteral("qty > 3");
    item->MultiLinks[1].LinkInterfaceID = OwnerInterface;
    item->MaxFloatValue = 12.5;
    item->RadioItems = QStringList {QStringLiteral("Да"), QStringLiteral("Нет")};
    item->RadioValues = QStringList {QStringLiteral("1"), QStringLiteral("0")};
    item->LookupInterfaceID = OwnerInterface;
    // A new item has 7 here. Zero is therefore a value that must be written; if it were left out
    // as a default, loading would bring 7 back.
    item->BinaryOptions = 0;
    item->SubMode = 4;
    TCalcField* calc = items.CalcFields().Add();
    calc->FieldName = QStringLiteral("Total");
    calc->DataType = ftFloat;
    calc->Expression = QStringLiteral("qty * 2");

    auto ps = roundTrip(items);
    TBrowserItems read;
    read.LoadFromPropertyStream(*ps);
    ASSERT_EQ(read.Count(), 1);
    // The loaded configuration is saved and loaded once more, so a property that loads well but is
    // lost on the next save is noticed too.
    auto again = roundTrip(read);
    TBrowserItems twice;
    twice.LoadFromPropertyStream(*again);
    const TBrowserItem& back = *twice.Items(0);
    EXPECT_EQ(back.FieldName, item->FieldName);
    EXPECT_EQ(back.FieldView, fvDropDownList);
    EXPECT_EQ(back.DisplayName, item->DisplayName);
    EXPECT_TRUE(back.Required);
    EXPECT_FALSE(back.Visible);
    EXPECT_EQ(back.ColumnWidth, 120);
    ASSERT_EQ(back.MultiLinks.size(), 2u);
    EXPECT_EQ(back.MultiLinks[1].Condition, QStringLiteral("qty > 3"));
    EXPECT_EQ(back.MultiLinks[1].LinkInterfaceID, OwnerInterface);
    EXPECT_EQ(back.MaxFloatValue, 12.5);
    EXPECT_EQ(back.RadioItems, item->RadioItems);
    EXPECT_EQ(back.RadioValues, item->RadioValues);
    EXPECT_EQ(back.LookupInterfaceID, OwnerInterface);
    EXPECT_EQ(back.BinaryOptions, 0);
    EXPECT_EQ(back.SubMode, 4);
    ASSERT_EQ(twice.CalcFields().Count(), 1);
    EXPECT_EQ(twice.CalcFields().Items(0)->Expression, QStringLiteral("qty * 2"));
    EXPECT_EQ(twice.CalcFields().Items(0)->DataType, ftFloat);
}

TEST(BrowserItems, AMissingItemSectionAddsNothing)
{
    auto ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    ps->WriteInteger(QStringLiteral("Count"), 3, 0);
    // The count says three but Item_1 is absent. The loader passes over the gap, and f2 moves up
    // to index 1 with no empty item in between.
    for (int i : {0, 2}) {
        ps->BeginSection(QStringLiteral("Item_%1").arg(i));
        ps->WriteString(QStringLiteral("FieldName"), QStringLiteral("f%1").arg(i), QString());
        ps->CloseSection();
    }
    ps->Reset();
    TBrowserItems items;
    items.LoadFromPropertyStream(*ps);
    ASSERT_EQ(items.Count(), 2);
    EXPECT_EQ(items.Items(1)->FieldName, QStringLiteral("f2"));
}

TEST(BrowserItems, AStoredCountBeyondTheSectionsPresentIsRefused)
{
    // Of the items' count and of a variant list's: read in part, the
    // configuration would lose on its next save what the count left out.
    for (const std::int32_t items : {2147483647, 1}) {
        // With the huge number the items' own count is refused. With 1 that count is true, so the
        // error has to come from the variant list inside Item_0.
        SCOPED_TRACE(items);
        auto ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
        ps->WriteInteger(QStringLiteral("Count"), items, 0);
        ps->BeginSection(QStringLiteral("Item_0"));
        ps->BeginSection(QStringLiteral("MultiLinks"));
        ps->WriteInteger(QStringLiteral("Count"), 2147483647, 0);
        ps->CloseSection();
        ps->CloseSection();
        ps->Reset();
        TBrowserItems read;
        EXPECT_THROW(read.LoadFromPropertyStream(*ps), EStoredCountError);
    }
}

TEST(BrowserItems, OlderListKeysFillTheComboProperties)
{
    auto ps = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    ps->WriteInteger(QStringLiteral("Count"), 1, 0);
    ps->BeginSection(QStringLiteral("Item_0"));
    // All the entries here carry the List names and none the Combo names, so the Combo properties
    // can be filled from nowhere else.
    ps->WriteGUID(QStringLiteral("ListInterfaceID"), OwnerInterface);
    ps->WriteInteger(QStringLiteral("ListDatabaseID"), 3, 0);
    ps->WriteInteger(QStringLiteral("ListDatasetID"), 9, 0);
    ps->WriteString(QStringLiteral("ListField"), QStringLiteral("name"), QString());
    const QStringList list {QStringLiteral("a"), QStringLiteral("b")};
    WriteStringsItem(*ps, QStringLiteral("ListItems"), &list);
    ps->CloseSection();
    ps->Reset();
    TBrowserItems items;
    items.LoadFromPropertyStream(*ps);
    const TBrowserItem& item = *items.Items(0);
    EXPECT_EQ(item.ComboInterfaceID, OwnerInterface);
    EXPECT_EQ(item.ComboDatabaseID, 3);
    EXPECT_EQ(item.ComboDatasetID, 9);
    EXPECT_EQ(item.ComboField, QStringLiteral("name"));
    EXPECT_EQ(item.ComboItems, list);
}

TEST(BrowserItems, AssignCopiesEveryItemAndCalculatedField)
{
    TBrowserItems source;
    source.Add()->FieldName = QStringLiteral("a");
    source.AddSeparator(QStringLiteral("Группа"));
    source.CalcFields().Add()->FieldName = QStringLiteral("c");
    TBrowserItems copy;
    // The copy starts with an item of its own. Assign has to replace it, which gives two items and
    // not three.
    copy.Add();
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(0)->FieldName, QStringLiteral("a"));
    EXPECT_EQ(copy.Items(1)->DisplayName, QStringLiteral("Группа"));
    EXPECT_EQ(copy.Items(1)->FieldView, fvSeparator);
    // No variant has been selected on the copied item, so it holds the marker for that and not a
    // variant's index.
    EXPECT_EQ(copy.Items(0)->SelectedVariant(), TBrowserItem::VariantNotEvaluated);
    ASSERT_EQ(copy.CalcFields().Count(), 1);
    // A copied item has to belong to the new list. If it still pointed to the source, it would be
    // left with a dead owner once the source was gone.
    EXPECT_EQ(copy.Items(0)->Owner(), &copy);
}

// --- The older binary form

TEST(BrowserItemsLegacy, VersionsDecideTheButtonProperties)
{
    const struct
    {
        const char* name;
        std::int32_t version;
        const char* buttonText;
        std::int32_t buttonData;
    } cases[] = {{"Version1", 1, "", 0}, {"Version2", 2, "Button", 0}, {"Version3", 3, "Button", 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBrowserItems items;
        loadLegacy(items, legacyItems([&](Record& r) { legacyItem(r, c.version, "qty", fvInteger); }, 1));
        ASSERT_EQ(items.Count(), 1);
        const TBrowserItem& item = *items.Items(0);
        EXPECT_EQ(item.ButtonText, QString::fromLatin1(c.buttonText));
        EXPECT_EQ(item.ButtonData, c.buttonData);
        // These fields follow the button properties in the record, so they also show that each
        // version was read with the right length.
        EXPECT_EQ(item.ColumnWidth, 90);
        EXPECT_EQ(item.Alignment, 1);
        EXPECT_EQ(item.MinIntValue, -5);
        EXPECT_EQ(item.MinFloatValue, -2.5);
        EXPECT_EQ(item.Precision, 6);
        EXPECT_EQ(item.DateTimeStyle, 2);
        EXPECT_EQ(item.TimeView, 1) << "not in the record";
        EXPECT_EQ(item.ComboItems, (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
        EXPECT_EQ(item.LookupParams, QStringLiteral("p1;p2"));
        EXPECT_EQ(item.SubMode, 4);
        ASSERT_EQ(items.CalcFields().Count(), 1);
        EXPECT_EQ(items.CalcFields().Items(0)->Expression, QStringLiteral("qty * 2"));
    }
}

TEST(BrowserItemsLegacy, NullReferencesTakeTheOwnersDocumentAndDatabase)
{
    TBrowserItems items;
    loadLegacy(items, legacyItems([](Record& r) { legacyItem(r, 3, "qty", fvLookupCombo, 2); }, 1));
    const TBrowserItem& item = *items.Items(0);
    EXPECT_EQ(item.DefaultLink.LinkInterfaceID, OwnerInterface);
    EXPECT_EQ(item.DefaultLink.LinkDatabaseID, OwnerDatabase);
    ASSERT_EQ(item.MultiLinks.size(), 2u);
    EXPECT_EQ(item.MultiLinks[1].LinkInterfaceID, OwnerInterface);
    EXPECT_EQ(item.MultiLinks[1].LinkDatabaseID, OwnerDatabase);
    // The second variant was written with 6 + 1 = 7. The dataset number is kept while the
    // interface and database around it are replaced.
    EXPECT_EQ(item.MultiLinks[1].LinkDatasetID, 7);
    EXPECT_EQ(item.ComboInterfaceID, OwnerInterface);
    EXPECT_EQ(item.RadioDatabaseID, OwnerDatabase);
    EXPECT_EQ(item.LookupDatabaseID, OwnerDatabase) << "an Id below 1 is replaced";
    EXPECT_EQ(item.LookupInterfaceID, OwnerInterface);
}

TEST(BrowserItemsLegacy, ARadioGroupTakesItsListsFromTheComboOnes)
{
    TBrowserItems items;
    loadLegacy(items, legacyItems([](Record& r) { legacyItem(r, 3, "kind", fvRadioGroup); }, 1));
    const TBrowserItem& item = *items.Items(0);
    // The record has dataset 0 and the lines T and V for the radio group, yet the combo's dataset
    // 3, field and lines are what counts. The one combo field serves for both the texts and the
    // values.
    EXPECT_EQ(item.RadioDatasetID, 3);
    EXPECT_EQ(item.RadioItemsField, QStringLiteral("name"));
    EXPECT_EQ(item.RadioValuesField, QStringLiteral("name"));
    EXPECT_EQ(item.RadioItems, item.ComboItems);
    EXPECT_EQ(item.RadioValues, item.ComboItems);
}

TEST(BrowserItemsLegacy, BadRecordsRaise)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* names; // the object the version error names, empty for a read error
    } cases[] = {
        {"NewerList", Record().i32(2).i32(0).bytes(), "элементы просмотра"},
        {"NewerItem", Record().i32(1).i32(1).i32(4).raw(QByteArray(200, '\0')).bytes(), "элемент просмотра"},
        {"NewerCalcFields", Record().i32(1).i32(0).i32(2).i32(0).bytes(), "вычисляемые поля"},
        {"HugeItemCount", Record().i32(1).i32(2147483647).bytes(), ""},
        {"HugeCalcCount", Record().i32(1).i32(0).i32(1).i32(2147483647).bytes(), ""},
        {"Truncated", legacyItems([](Record& r) { legacyItem(r, 3, "qty", fvInteger); }, 1).left(150), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(c.bytes);
        buffer.open(QIODevice::ReadOnly);
        TBrowserItems items;
        try {
            items.LoadFromStream(buffer, OwnerInterface, OwnerDatabase);
            ADD_FAILURE() << "no error";
        } catch (const EVersionMismatch& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.names))) << e.message().toStdString();
            // Any message contains an empty text, so the check above passes for a case that
            // expects a read error. This one fails it.
            EXPECT_STRNE(c.names, "");
        } catch (const EStreamError&) {
            EXPECT_STREQ(c.names, "");
        }
    }
}

TEST(BrowserItemsLegacy, APropertyStreamInPlaceOfTheOlderFormIsReadAsOne)
{
    // The application registers its formats at load; the test registers the one it writes.
    const bool registered = RegisteredPropertyStreamClasses().contains(&PropertyStreamXMLClass());
    if (!registered) {
        RegisterPropertyStreamClass(PropertyStreamXMLClass());
    }
    // The list of formats is shared by the whole process. The guard removes the format if this
    // test added it and leaves one that was registered before.
    auto unregister = qScopeGuard([registered] {
        if (!registered) {
            UnregisterPropertyStreamClass(PropertyStreamXMLClass());
        }
    });
    TBrowserItems items;
    items.Add()->FieldName = QStringLiteral("qty");
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The property stream lives in its own block, so it is finished with the buffer before the
        // buffer is rewound and read.
        auto ps = OpenPropertyStreamOnStream(buffer, QString(), false, &PropertyStreamXMLClass());
        items.SaveToPropertyStream(*ps);
    }
    buffer.seek(0);
    TBrowserItems read;
    // The call is the same as for the binary form. The loader has to recognize from the content
    // that a property stream is there instead.
    read.LoadFromStream(buffer, OwnerInterface, OwnerDatabase);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.Items(0)->FieldName, QStringLiteral("qty"));
}

// --- Captions and names

TEST(BrowserItems, PresentableNames)
{
    // A name all in capitals keeps the first one and gets small letters after it: NAME_1 becomes
    // Name_1 and ID becomes Id. A plain small-letter name gets a capital, but name_1 stays as it
    // is, and so does a name of mixed case such as OrderID.
    const struct
    {
        const char* name;
        const char* presentable;
    } cases[] = {{"NAME_1", "Name_1"}, {"name", "Name"}, {"name_1", "name_1"}, {"Name", "Name"}, {"OrderID", "OrderID"},
        {"ID", "Id"}, {"", ""}, {"НАЗВАНИЕ", "Название"}};
    for (const auto& c : cases) {
        EXPECT_EQ(PresentableFieldName(QString::fromUtf8(c.name)), QString::fromUtf8(c.presentable)) << c.name;
    }
}

TEST(BrowserItems, CaptionsInTheFourStyles)
{
    // The logical name is the column name if there is one, then the display name, then the
    // presentable form of the field name. A separator has no field name, so each style shown for
    // it gives the display name alone, without empty brackets.
    const struct
    {
        const char* name;
        const char* fieldName;
        const char* displayName;
        const char* columnName;
        TDisplayLabelStyle style;
        const char* caption;
    } cases[] = {
        {"Logical", "QTY", "Количество", "", lsLogical, "Количество"},
        {"ColumnFirst", "QTY", "Количество", "Кол.", lsLogical, "Кол."},
        {"PresentableFallback", "QTY", "", "", lsLogical, "Qty"},
        {"Physical", "QTY", "Количество", "", lsPhysical, "QTY"},
        {"LogicalPhysical", "QTY", "Количество", "", lsLogicalPhysical, "Количество (QTY)"},
        {"PhysicalLogical", "QTY", "Количество", "", lsPhysicalLogical, "QTY (Количество)"},
        {"SeparatorPhysical", "", "Группа", "", lsPhysical, "Группа"},
        {"SeparatorLogicalPhysical", "", "Группа", "", lsLogicalPhysical, "Группа"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBrowserItem item;
        item.FieldName = QString::fromUtf8(c.fieldName);
        item.DisplayName = QString::fromUtf8(c.displayName);
        item.ColumnName = QString::fromUtf8(c.columnName);
        EXPECT_EQ(item.Caption(c.style), QString::fromUtf8(c.caption));
    }
}

TEST(BrowserItems, FixedValueLists)
{
    TBrowserItem item;
    item.ComboItems = QStringList {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")};
    // The text values come out sorted and without repeats: b, a, b gives a, b.
    EXPECT_EQ(item.GetTextValues(), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    item.RadioValues = QStringList {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("9")};
    item.RadioItems = QStringList {QStringLiteral("Да"), QStringLiteral("Нет")};
    QStringList texts;
    QStringList values;
    item.GetListValues(texts, values);
    // There are three values but two texts, so the third value, 9, stands as its own text. Here
    // the order of the lists is kept.
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("9")}));
    EXPECT_EQ(values, item.RadioValues);
    // A dataset number switches the item from the fixed lines to the dataset, and the lines in
    // ComboItems are no longer used.
    item.ComboDatasetID = 4;
    EXPECT_TRUE(item.GetTextValues().isEmpty()) << "a dataset list without a browser stays empty";
}

TEST(BrowserItems, AnItemWithoutVariantsOrBrowserSelectsTheDefaultLink)
{
    TBrowserItem item;
    item.MultiLinks.resize(1);
    item.MultiLinks[0].Condition = QStringLiteral("1 = 1");
    // Without a browser there is no row to test a condition on, so even one that is true of every
    // row doesn't select its variant.
    EXPECT_EQ(item.SelectVariant(), TBrowserItem::DefaultLinkVariant);
}

// --- With a data set

class BrowserItemsOnData : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(m_db);
        auto connection = m_db.connect();
        makeTable(*connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, kind INTEGER"));
        execAll(*connection,
            {QStringLiteral("INSERT INTO pumps VALUES (1, 'Wilo', 3, 1)"),
                QStringLiteral("INSERT INTO pumps VALUES (2, 'Grundfos', 5, 2)"),
                QStringLiteral("INSERT INTO pumps VALUES (3, 'Wilo', 7, 3)")});
        // The documents come after the table has been made, because the dataset opened below reads
        // it.
        m_docs = std::make_unique<BrowserDocuments>(m_db);
        m_pumps = m_docs->table(QStringLiteral("pumps"));
        m_dataSet.reset(m_pumps->OpenDataSet(nullptr));
        ASSERT_TRUE(m_dataSet) << m_pumps->GetStatusText().toStdString();
        m_browser.interfaces = &m_docs->list;
        m_browser.linked = m_pumps;
        m_browser.dataSet = m_dataSet.get();
    }

    // Members are destroyed from the last to the first, so the data set closes before the
    // documents it came from, and those go before the database. The order of these declarations
    // has to stay.
    TestDatabase m_db {GetParam()};
    std::unique_ptr<BrowserDocuments> m_docs;
    // Made in the database's root folder by the documents, and not owned here.
    TLinkedADOTable* m_pumps = nullptr;
    std::unique_ptr<TDataSet> m_dataSet;
    TestBrowser m_browser;
};

TEST_P(BrowserItemsOnData, FillingGroupsVisibleAndInvisibleFields)
{
    TBrowserItems items(&m_browser);
    // Given no data set, the list takes the browser's. The five items are one heading and the four
    // fields.
    items.FillFromDataset(nullptr);
    ASSERT_EQ(items.Count(), 5);
    EXPECT_EQ(items.Items(0)->DisplayName, QStringLiteral("Основные атрибуты"));
    EXPECT_EQ(items.Items(1)->DisplayName, QStringLiteral("Id"));
    EXPECT_EQ(items.Items(2)->FieldView, fvString);
    EXPECT_EQ(items.Items(3)->FieldView, fvInteger);

    // With qty hidden there are two headings. The first is followed by id, name and kind, so the
    // second is at index 4 and qty at 5. Filling replaces the earlier items, and the item for the
    // hidden field is itself visible.
    m_dataSet->FieldByName(QStringLiteral("qty"))->SetVisible(false);
    items.FillFromDataset(m_dataSet.get());
    ASSERT_EQ(items.Count(), 6);
    EXPECT_EQ(items.Items(4)->DisplayName, QStringLiteral("Дополнительные атрибуты"));
    EXPECT_EQ(items.Items(5)->FieldName, QStringLiteral("qty"));
    EXPECT_TRUE(items.Items(5)->Visible);
}

TEST_P(BrowserItemsOnData, SynchronizingKeepsSeparatorsAndDropsGoneFields)
{
    TBrowserItems items;
    items.AddSeparator(QStringLiteral("Группа"));
    items.Add()->FieldName = QStringLiteral("NAME");
    items.Add()->FieldName = QStringLiteral("dropped");
    items.Synchronize(m_dataSet.get());
    QStringList names;
    for (int i = 0; i < items.Count(); ++i) {
        names << items.Items(i)->FieldName;
    }
    // The separator stays first and NAME matches the field name in spite of its case, keeping its
    // own spelling. The item without a field is dropped, and the fields that had no item are added
    // at the end in the order of the data set.
    EXPECT_EQ(names,
        (QStringList {
            QString(), QStringLiteral("NAME"), QStringLiteral("id"), QStringLiteral("qty"), QStringLiteral("kind")}));
}

TEST_P(BrowserItemsOnData, ValueListsFromAnotherDataset)
{
    TBrowserItems items(&m_browser);
    TBrowserItem* item = items.Add();
    // The interface and database are left unset here, and the dataset is still found through the
    // browser. The radio properties below name all three.
    item->ComboDatasetID = m_pumps->ID;
    item->ComboField = QStringLiteral("name");
    EXPECT_EQ(item->GetTextValues(), (QStringList {QStringLiteral("Grundfos"), QStringLiteral("Wilo")}));

    item->RadioInterfaceID = m_docs->document->Id;
    item->RadioDatabaseID = m_docs->database->Id;
    item->RadioDatasetID = m_pumps->ID;
    item->RadioItemsField = QStringLiteral("name");
    item->RadioValuesField = QStringLiteral("id");
    QStringList texts;
    QStringList values;
    item->GetListValues(texts, values);
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Grundfos"), QStringLiteral("Wilo")}));
    // Wilo occurs in rows 1 and 3. The text is listed once, with the value 1 from the first of
    // them.
    EXPECT_EQ(values, (QStringList {QStringLiteral("2"), QStringLiteral("1")})) << "the first Wilo's value";

    // The lists still hold the results of the previous call, so an unknown field has to clear them
    // and not just add nothing.
    item->RadioValuesField = QStringLiteral("missing");
    item->GetListValues(texts, values);
    EXPECT_TRUE(texts.isEmpty());
}

TEST_P(BrowserItemsOnData, TheFirstConditionThatHoldsSelectsTheVariant)
{
    TBrowserItems items(&m_browser);
    TBrowserItem* item = items.Add();
    item->MultiLinks.resize(3);
    item->MultiLinks[0].Condition = QStringLiteral("qty > 4");
    item->MultiLinks[1].Condition = QStringLiteral("kind = 1");
    item->MultiLinks[2].Condition = QStringLiteral("qty > 0");
    m_dataSet->First();
    // The first row has qty 3 and kind 1: qty > 4 fails and kind = 1 holds, which gives 1. The
    // third condition holds too but comes later. In the second row qty is 5, so the first
    // condition wins.
    EXPECT_EQ(item->SelectVariant(), 1);
    m_dataSet->Next();
    EXPECT_EQ(item->SelectVariant(), 0);
    item->MultiLinks.resize(1);
    m_dataSet->First();
    // With qty > 4 as the one condition left, the first row matches nothing and -1 stands for the
    // default link. SelectedVariant then repeats the stored result.
    EXPECT_EQ(item->SelectVariant(), -1);
    EXPECT_EQ(item->SelectedVariant(), -1);
}

TEST_P(BrowserItemsOnData, ADatasetKeepsItsConfigurationInItsDocument)
{
    TBrowserItem* item = m_pumps->BrowserItems().Add();
    item->FieldName = QStringLiteral("qty");
    item->DefaultLink.Condition = QStringLiteral("qty > 1");
    m_pumps->BrowserItems().CalcFields().Add()->FieldName = QStringLiteral("Twice");
    // The application chooses the default format at load; the test names one.
    const TPropertyStreamClass* before = DefaultPropertyStreamClass();
    // Copying the document goes through the default format, so it must be set before CreateCopy.
    // The guard puts the previous one back however the test ends.
    SetDefaultPropertyStreamClass(&PropertyStreamXMLClass());
    auto restore = qScopeGuard([before] { SetDefaultPropertyStreamClass(before); });
    auto copy = TDatabaseInterface::CreateCopy(*m_docs->document);
    // The dataset is looked up in the copy by the number of the original, so the copy has to keep
    // the numbers as well as the configuration.
    auto* dataset = dynamic_cast<TLinkedDataset*>(copy->Databases(0)->FindItemById(m_pumps->ID));
    ASSERT_TRUE(dataset);
    ASSERT_EQ(dataset->BrowserItems().Count(), 1);
    EXPECT_EQ(dataset->BrowserItems().Items(0)->DefaultLink.Condition, QStringLiteral("qty > 1"));
    EXPECT_EQ(dataset->BrowserItems().CalcFields().Count(), 1);
}

// Runs each test on data once per back end and names the runs after the back end instead of a bare
// index.
INSTANTIATE_TEST_SUITE_P(BrowserItems, BrowserItemsOnData, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });
