// The twins of a browser configuration, driven through IDispatch.

#include "sx/databases/BrowserAuto.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Runs the call and gives back the message of the Exception it raises, or an empty string when it
// finishes. Callers compare with a full message text, so a call that wrongly succeeds fails the
// comparison. Exceptions of other types pass through to the test framework.
QString callFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

TEST(BrowserAuto, AModelGivesTheSameTwinAndADeadModelLeavesAQuietTwin)
{
    // The list is held by pointer so that the test can destroy it while the twin is still
    // referenced.
    auto items = std::make_unique<TBrowserItems>();
    TBrowserItem* item = items->Add();
    item->FieldName = QStringLiteral("qty");
    const ComPtr<IDispatch> twin = GetAutomationObject(*item);
    // The twin is compared by address: while one is alive, asking again for the item, or reaching
    // it through the list's Item, must hand out the same object and not a second one.
    EXPECT_EQ(GetAutomationObject(*item).get(), twin.get());
    EXPECT_EQ(oleGet(GetAutomationObject(*items).get(), QStringLiteral("Item"), {0}).toDispatch().get(), twin.get());

    // The item goes with its list, while the ComPtr keeps the twin alive. From here the twin
    // answers for nothing: reads give zero values, and writes are dropped without an error.
    items.reset();
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("FieldName")).toString(), QString());
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ColumnWidth")).toInt(), 0);
    EXPECT_FALSE(oleGet(twin.get(), QStringLiteral("Visible")).toBool());
    EXPECT_NO_THROW(olePut(twin.get(), QStringLiteral("FieldName"), "x"));
    EXPECT_FALSE(oleCall(twin.get(), QStringLiteral("Edit")).toBool());
}

TEST(BrowserAuto, TwinsOfDestroyedModelsAnswerTheZeroOfEachMembersType)
{
    auto items = std::make_unique<TBrowserItems>();
    const ComPtr<IDispatch> itemsTwin = GetAutomationObject(*items);
    // The twins are all taken before the reset, since nothing could be asked of the models
    // afterwards. The item and the field need no pointers of their own, because their containers
    // hold them.
    const ComPtr<IDispatch> itemTwin = GetAutomationObject(*items->Add());
    const ComPtr<IDispatch> fieldsTwin = GetAutomationObject(items->CalcFields());
    const ComPtr<IDispatch> fieldTwin = GetAutomationObject(*items->CalcFields().Add());
    items.reset();
    const QString empty;
    // A member that returns an object answers with a null IDispatch inside the variant, so a
    // script still receives a value of the object type.
    const OleVariant none {ComPtr<IDispatch>()};
    const struct
    {
        IDispatch* twin;
        const char* member;
        OleVariant answer;
    } rows[] = {{itemsTwin.get(), "Count", std::int32_t(0)}, {itemsTwin.get(), "Handle", std::int32_t(0)},
        {itemsTwin.get(), "CalcFields", none}, {fieldsTwin.get(), "Count", std::int32_t(0)},
        {itemTwin.get(), "FieldName", empty}, {itemTwin.get(), "FieldView", std::int32_t(0)},
        {itemTwin.get(), "Visible", false}, {itemTwin.get(), "ColumnWidth", std::int32_t(0)},
        {itemTwin.get(), "LookupInterfaceID", empty}, {fieldTwin.get(), "FieldName", empty},
        {fieldTwin.get(), "DataType", std::int32_t(0)}, {fieldTwin.get(), "FieldSize", std::int32_t(0)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        const OleVariant got = oleGet(row.twin, QString::fromLatin1(row.member));
        // The variant type is checked apart from the value: Visible has to answer a boolean false
        // and ColumnWidth a 32-bit zero, which a converting comparison could take for equal.
        EXPECT_EQ(got.vt(), row.answer.vt());
        EXPECT_TRUE(got == row.answer);
    }
    EXPECT_TRUE(oleCall(itemsTwin.get(), QStringLiteral("Edit")) == OleVariant(false));
}

TEST(BrowserAuto, ATwinDyingFirstLetsTheModelMakeAnother)
{
    TBrowserItems items;
    TBrowserItem* item = items.Add();
    {
        const ComPtr<IDispatch> twin = GetAutomationObject(*item);
        EXPECT_TRUE(item->Twin.Twin());
    }
    // The item holds no reference that keeps its twin alive. Once the last ComPtr is released at
    // the end of the block, the item's link is empty and the next request builds a new twin.
    EXPECT_FALSE(item->Twin.Twin());
    EXPECT_TRUE(GetAutomationObject(*item));
}

TEST(BrowserAuto, BinaryOptionsAreThreeBits)
{
    TBrowserItem item;
    const ComPtr<IDispatch> twin = GetAutomationObject(item);
    // A new item starts with all three bits set, 7. Clearing ShowText removes 2 and leaves 5.
    // Clearing ControlCharsAsDots then removes 4 and leaves 1, and setting ShowText again gives 1
    // + 2 = 3. Each put must leave the other two bits alone.
    ASSERT_EQ(item.BinaryOptions, 7);
    olePut(twin.get(), QStringLiteral("ShowText"), false);
    EXPECT_EQ(item.BinaryOptions, 5);
    EXPECT_TRUE(oleGet(twin.get(), QStringLiteral("ShowAddress")).toBool());
    EXPECT_FALSE(oleGet(twin.get(), QStringLiteral("ShowText")).toBool());
    olePut(twin.get(), QStringLiteral("ControlCharsAsDots"), false);
    olePut(twin.get(), QStringLiteral("ShowText"), true);
    EXPECT_EQ(item.BinaryOptions, 3);
}

TEST(BrowserAuto, InterfaceIdsAreRegistryTextsAndAMalformedOneChangesNothing)
{
    TBrowserItem item;
    const QUuid id(QStringLiteral("{6008000E-170B-11D7-A13A-0050BF5A903A}"));
    item.LookupInterfaceID = id;
    const ComPtr<IDispatch> twin = GetAutomationObject(item);
    // The text has braces and capital letters. QUuid's own toString writes small letters, so the
    // getter can't pass that on unchanged.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("LookupInterfaceID")).toString(),
        QStringLiteral("{6008000E-170B-11D7-A13A-0050BF5A903A}"));
    // The first text lacks the braces, the second is one digit short in its last group, and the
    // third is no identifier at all.
    for (const char* bad :
        {"6008000E-170B-11D7-A13A-0050BF5A903A", "{6008000E-170B-11D7-A13A-0050BF5A903}", "nonsense"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(callFailure([&] { olePut(twin.get(), QStringLiteral("LookupInterfaceID"), bad); }),
            QStringLiteral("Недопустимая строка класса"));
        // The text must be parsed in full before the property is assigned, so the old identifier
        // survives a failed put.
        EXPECT_EQ(item.LookupInterfaceID, id);
    }
    olePut(twin.get(), QStringLiteral("ComboInterfaceID"), "{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(item.ComboInterfaceID, QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000001}")));
}

TEST(BrowserAuto, ListsAreTextsOfLines)
{
    TBrowserItem item;
    item.RadioItems = {QStringLiteral("Сталь"), QStringLiteral("Чугун")};
    const ComPtr<IDispatch> twin = GetAutomationObject(item);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("RadioItems")).toString(), QStringLiteral("Сталь\r\nЧугун"));
    // Both kinds of line break are accepted in one text, and the break at the end doesn't add a
    // fourth, empty line.
    olePut(twin.get(), QStringLiteral("ComboItems"), "a\nb\r\nc\r\n");
    EXPECT_EQ(item.ComboItems, (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // An empty text means a list without lines, not a list with one empty line.
    olePut(twin.get(), QStringLiteral("RadioValues"), "");
    EXPECT_TRUE(item.RadioValues.isEmpty());
}

TEST(BrowserAuto, CodedPropertiesAreStoredInTheirByteAsGiven)
{
    TBrowserItem item;
    const ComPtr<IDispatch> twin = GetAutomationObject(item);
    // The value isn't range checked. The property keeps the low byte, so 300 becomes 300 - 256 =
    // 44.
    olePut(twin.get(), QStringLiteral("FieldView"), 300);
    EXPECT_EQ(item.FieldView, 44);
    olePut(twin.get(), QStringLiteral("Alignment"), 2);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Alignment")).toInt(), 2);
    olePut(twin.get(), QStringLiteral("MaxFloatValue"), 2.5);
    EXPECT_EQ(item.MaxFloatValue, 2.5);
}

TEST(BrowserAuto, ItemsAreAddedFoundAndReachedByIndex)
{
    TBrowserItems items;
    const ComPtr<IDispatch> twin = GetAutomationObject(items);
    const ComPtr<IDispatch> added = oleCall(twin.get(), QStringLiteral("Add")).toDispatch();
    olePut(added.get(), QStringLiteral("FieldName"), "Name");
    olePut(added.get(), QStringLiteral("DisplayName"), "Название");
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Count")).toInt(), 1);
    // The search by field name ignores case: "NAME" finds the item called "Name". The answer is
    // the very twin that Add returned.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("FindByFieldName"), {"NAME"}).toDispatch().get(), added.get());
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("FindByDisplayName"), {"Название"}).toDispatch().get(), added.get());
    // A search without a match answers a null object, while an index out of range raises an error,
    // as the next check shows with index 1 in a list of one.
    EXPECT_FALSE(oleGet(twin.get(), QStringLiteral("FindByFieldName"), {"qty"}).toDispatch());
    EXPECT_EQ(callFailure([&] { oleGet(twin.get(), QStringLiteral("Item"), {1}); }),
        QStringLiteral("Индекс списка слишком велик (1)"));
    EXPECT_GT(oleGet(twin.get(), QStringLiteral("Handle")).toInt(), 0);
}

TEST(BrowserAuto, CalculatedFieldsAreAddedEditedAndDeleted)
{
    TBrowserItems items;
    // The twin of the list is a temporary that is released at the end of this statement. The twin
    // of the calculated fields has to work without it.
    const ComPtr<IDispatch> fields
        = oleGet(GetAutomationObject(items).get(), QStringLiteral("CalcFields")).toDispatch();
    const ComPtr<IDispatch> total = oleCall(fields.get(), QStringLiteral("Add")).toDispatch();
    olePut(total.get(), QStringLiteral("FieldName"), "Total");
    olePut(total.get(), QStringLiteral("Expression"), "qty * price");
    olePut(total.get(), QStringLiteral("DataType"), 6);
    olePut(total.get(), QStringLiteral("FieldSize"), 12);
    ASSERT_EQ(items.CalcFields().Count(), 1);
    EXPECT_EQ(items.CalcFields().Items(0)->Expression, QStringLiteral("qty * price"));
    EXPECT_EQ(items.CalcFields().Items(0)->DataType, 6);
    EXPECT_EQ(oleGet(fields.get(), QStringLiteral("Item"), {0}).toDispatch().get(), total.get());
    // An index beyond the list raises and removes nothing, so the field at index 0 is still there
    // to be deleted next.
    EXPECT_EQ(callFailure([&] { oleCall(fields.get(), QStringLiteral("Delete"), {3}); }),
        QStringLiteral("Индекс списка слишком велик (3)"));
    // Deleting destroys the field although its twin is still held in total, which from then on
    // answers with empty values.
    oleCall(fields.get(), QStringLiteral("Delete"), {0});
    EXPECT_EQ(oleGet(fields.get(), QStringLiteral("Count")).toInt(), 0);
    EXPECT_EQ(oleGet(total.get(), QStringLiteral("FieldName")).toString(), QString()) << "the field is gone";
}

TEST(BrowserAuto, EditOpensTheDialogTheProgramSet)
{
    TBrowserItem item;
    const ComPtr<IDispatch> twin = GetAutomationObject(item);
    ASSERT_TRUE(EditBrowserItemDialog) << "the item editor by default";
    // The dialog is a global function shared by the whole program, so the editor found here is
    // kept and put back at the end. The checks in between are EXPECTs, which don't leave the test
    // when they fail.
    const auto editor = std::exchange(EditBrowserItemDialog, [](TBrowserItem& edited) {
        edited.DisplayName = QStringLiteral("edited");
        return true;
    });
    EXPECT_TRUE(oleCall(twin.get(), QStringLiteral("Edit")).toBool());
    // With no dialog set, Edit answers false instead of failing.
    EditBrowserItemDialog = nullptr;
    EXPECT_EQ(item.DisplayName, QStringLiteral("edited"));
    EXPECT_FALSE(oleCall(twin.get(), QStringLiteral("Edit")).toBool());
    EditBrowserItemDialog = editor;
}

} // namespace
