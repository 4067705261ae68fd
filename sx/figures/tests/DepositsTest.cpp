/*
 * Exercises a depository, an ordered list of named variant values, along three routes. The first
 * tests call it directly, the next ones pass it through a memory property stream holding a Count
 * item and numbered Name_ and Value_ items, and the last ones reach it by late-bound calls on its
 * automation object. The stream tests either save and reload or write the items by hand, to give
 * the loader input that saving would not produce. Expected positions matter throughout, because
 * entries are addressed by index as well as by name.
 */
#include "FigureFixture.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/figures/Deposits.h"

#include <gtest/gtest.h>

namespace {

// Counts calls of the protected Changed hook, so a test can see how often the list reported a
// change.
class TCountingDepository final : public TDepository
{
public:
    int changes = 0;

protected:
    void Changed() override { ++changes; }
};

TEST(Depository, NamesAreCaseSensitiveAndKeepTheirOrder)
{
    TCountingDepository depository;
    depository.SetValueByName(QStringLiteral("Длина"), 1);
    depository.SetValueByName(QStringLiteral("длина"), 2);
    depository.SetValueByName(QStringLiteral("Ширина"), 3);
    // This name is already at index 0, so the value is replaced in place and the count stays 3.
    // Changed still fires, which makes four notifications for four calls.
    depository.SetValueByName(QStringLiteral("Длина"), 10);
    EXPECT_EQ(depository.GetCount(), 3);
    EXPECT_EQ(depository.IndexOfName(QStringLiteral("длина")), 1);
    EXPECT_EQ(depository.IndexOfName(QStringLiteral("ДЛИНА")), -1);
    EXPECT_EQ(depository.GetName(0), QStringLiteral("Длина"));
    EXPECT_EQ(depository.GetValue(0).toInt(), 10);
    EXPECT_EQ(depository.changes, 4);
    // An unknown name gives an empty variant, while a bad index throws, as the next test shows.
    EXPECT_TRUE(depository.GetValueByName(QStringLiteral("Нет")).isEmpty());
}

TEST(Depository, BadIndexRaisesTheListError)
{
    TDepository depository;
    try {
        depository.GetValue(3);
        // Reached only when nothing was thrown; FAIL then ends the test.
        FAIL();
    } catch (const EListError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Индекс списка слишком велик (3)"));
    }
}

TEST(Depository, SavedEntriesLoadBackInOrderAndEmptyValuesAreDropped)
{
    TDepository depository;
    depository.SetValueByName(QStringLiteral("a"), 1.5);
    depository.SetValueByName(QStringLiteral("b"), QStringLiteral("текст"));
    // An empty value is a real entry in memory and is included in the saved Count of 4. Loading
    // leaves it out, so "d" moves from index 3 to index 2.
    depository.SetValueByName(QStringLiteral("c"), OleVariant());
    depository.SetValueByName(QStringLiteral("d"), true);
    std::unique_ptr<TPropertyStream> stream
        = CreateMemoryPropertyStream(QStringLiteral("Depository"), &PropertyStreamOldClass());
    depository.SaveToStream(*stream);
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("Count"), 0), 4);

    TCountingDepository loaded;
    // Loading must replace the contents: had "old" survived, the count below would be 4 instead of
    // 3.
    loaded.SetValueByName(QStringLiteral("old"), 1);
    loaded.LoadFromStream(*stream);
    ASSERT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(loaded.GetName(0), QStringLiteral("a"));
    EXPECT_EQ(loaded.GetValue(0).toDouble(), 1.5);
    EXPECT_EQ(loaded.GetValue(1).toString(), QStringLiteral("текст"));
    EXPECT_EQ(loaded.GetName(2), QStringLiteral("d"));
    EXPECT_TRUE(loaded.GetValue(2).toBool());
}

TEST(Depository, MissingNameItemSkipsThatEntryOnly)
{
    std::unique_ptr<TPropertyStream> stream
        = CreateMemoryPropertyStream(QStringLiteral("Depository"), &PropertyStreamOldClass());
    stream->WriteInteger(QStringLiteral("Count"), 2, 0);
    stream->WriteString(QStringLiteral("Name_0"), QStringLiteral("x"), QString());
    WriteVariantItem(*stream, QStringLiteral("Value_0"), 7);
    // Value_1 has no Name_1 beside it, so its 8 is passed over while entry 0 still loads.
    WriteVariantItem(*stream, QStringLiteral("Value_1"), 8);
    TDepository depository;
    depository.LoadFromStream(*stream);
    ASSERT_EQ(depository.GetCount(), 1);
    EXPECT_EQ(depository.GetValue(0).toInt(), 7);
}

TEST(Depository, EntriesAreReadInIndexOrderWhateverTheCount)
{
    std::unique_ptr<TPropertyStream> stream
        = CreateMemoryPropertyStream(QStringLiteral("Depository"), &PropertyStreamOldClass());
    // A count no document of this size can hold, and scattered indexes.
    stream->WriteInteger(QStringLiteral("Count"), 2000000000, 0);
    // Written first but expected last: the order comes from the number in the item name, not from
    // the order of writing.
    stream->WriteString(QStringLiteral("Name_1999999999"), QStringLiteral("last"), QString());
    WriteVariantItem(*stream, QStringLiteral("Value_1999999999"), 9);
    stream->WriteString(QStringLiteral("Name_5"), QStringLiteral("first"), QString());
    WriteVariantItem(*stream, QStringLiteral("Value_5"), 5);
    stream->WriteString(QStringLiteral("Name_05"), QStringLiteral("not an index"), QString());
    // Repeats the name of entry 5. The earlier entry wins on loading, so the value stays 5, unlike
    // SetValueByName, where a later value replaces the earlier one.
    stream->WriteString(QStringLiteral("Name_6"), QStringLiteral("first"), QString());
    WriteVariantItem(*stream, QStringLiteral("Value_6"), 6);
    TDepository depository;
    depository.LoadFromStream(*stream);
    ASSERT_EQ(depository.GetCount(), 2);
    EXPECT_EQ(depository.GetName(0), QStringLiteral("first"));
    EXPECT_EQ(depository.GetValue(0).toInt(), 5);
    EXPECT_EQ(depository.GetName(1), QStringLiteral("last"));
}

class DepositoryTwinTest : public testing::Test
{
protected:
    // Declared before the depository, so the factories are registered before a twin can be asked
    // for and go away after the depository does.
    FiguresFactories factories;
    TDepository depository;
};

TEST_F(DepositoryTwinTest, KeysAreNamesForStringsAndIndexesOtherwise)
{
    ComPtr<IDepository> twin = depository.GetAutomationObject();
    // Asking again while the twin is held gives the same object, not a second one.
    EXPECT_EQ(depository.GetAutomationObject().get(), twin.get());
    olePut(twin.get(), QStringLiteral("Value"), 5, {QStringLiteral("Глубина")});
    olePut(twin.get(), QStringLiteral("Value"), 6, {QStringLiteral("Диаметр")});
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Value"), {QStringLiteral("Диаметр")}).toInt(), 6);
    // A real key counts as an index for Value: 1.0 reads the second entry, which holds 6.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Value"), {1.0}).toInt(), 6);
    EXPECT_TRUE(oleGet(twin.get(), QStringLiteral("Value"), {QStringLiteral("Нет")}).isEmpty());
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Name"), {0}).toString(), QStringLiteral("Глубина"));
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("IndexOf"), {QStringLiteral("Диаметр")}).toInt(), 1);
    EXPECT_TRUE(oleCall(twin.get(), QStringLiteral("Exists"), {QStringLiteral("Глубина")}).toBool());

    // For Delete a real is a name, not an index.
    oleCall(twin.get(), QStringLiteral("Delete"), {1.0});
    EXPECT_EQ(depository.GetCount(), 2);
    oleCall(twin.get(), QStringLiteral("Delete"), {QStringLiteral("Нет")});
    EXPECT_EQ(depository.GetCount(), 2);
    // An integer is an index here, so the first entry goes and the second moves down to index 0.
    oleCall(twin.get(), QStringLiteral("Delete"), {0});
    EXPECT_EQ(depository.GetName(0), QStringLiteral("Диаметр"));
    oleCall(twin.get(), QStringLiteral("Clear"));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Count")).toInt(), 0);
}

TEST_F(DepositoryTwinTest, TwinOutlivingItsDepositoryAnswersTheDefaults)
{
    auto owned = std::make_unique<TDepository>();
    owned->SetValueByName(QStringLiteral("a"), 1);
    ComPtr<IDepository> twin = owned->GetAutomationObject();
    // The twin is still referenced, so it outlives the depository and has to answer from then on
    // without reaching into it.
    owned.reset();
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Count")).toInt(), 0);
    EXPECT_EQ(oleCall(twin.get(), QStringLiteral("IndexOf"), {QStringLiteral("a")}).toInt(), -1);
    EXPECT_TRUE(oleGet(twin.get(), QStringLiteral("Value"), {QStringLiteral("a")}).isEmpty());
}

} // namespace
