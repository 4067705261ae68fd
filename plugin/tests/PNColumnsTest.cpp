#include "plugin/PNColumns.h"

#include "platform/registry/Registry.h"
#include "plugin/PipeNets.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

constexpr std::size_t Page = TPartColumn<double>::PageSize;

std::vector<double> valuesOf(const TPartColumn<double>& column)
{
    std::vector<double> values;
    for (std::size_t i = 0; i < column.size(); ++i) {
        values.push_back(column[i]);
    }
    return values;
}

TPartColumn<double> counting(std::size_t count)
{
    TPartColumn<double> column;
    for (std::size_t i = 0; i < count; ++i) {
        column.push_back(double(i));
    }
    return column;
}

// Rows taken out at the start, inside and at the ends of pages: the rows
// after move up across the page bounds, and a page emptied goes.
TEST(PNColumnsTest, ErasingARowMovesTheRestUpAcrossPages)
{
    const std::size_t count = 2 * Page + 1;
    for (const std::size_t row : {std::size_t(0), Page - 1, Page, 2 * Page - 1, 2 * Page}) {
        SCOPED_TRACE(row);
        TPartColumn<double> column = counting(count);
        column.erase(row);
        std::vector<double> expected(count);
        std::iota(expected.begin(), expected.end(), 0.0);
        expected.erase(expected.begin() + std::ptrdiff_t(row));
        EXPECT_EQ(valuesOf(column), expected);
        // The third page held one row; it goes with it.
        EXPECT_LT(column.memoryUse(), counting(count).memoryUse());
        column.push_back(-1);
        EXPECT_EQ(column[count - 1], -1);
    }
}

TEST(PNColumnsTest, APageGoesWithItsLastRow)
{
    TPartColumn<double> column = counting(Page + 1);
    const std::size_t twoPages = column.memoryUse();
    column.erase(Page);
    EXPECT_EQ(column.size(), Page);
    EXPECT_LT(column.memoryUse(), twoPages);
    // A fresh row comes zeroed on a fresh page, not with what the old one held.
    column.push_back(0.5);
    column.erase(0);
    EXPECT_EQ(column[Page - 1], 0.5);
}

TEST(PNColumnsTest, PermutingGivesEachRowItsNewPlace)
{
    const std::size_t count = Page + 7;
    TPartColumn<double> column = counting(count);
    std::vector<std::int32_t> order(count);
    // Reversed: every row crosses to the other page or to the other end of its own.
    for (std::size_t k = 0; k < count; ++k) {
        order[k] = std::int32_t(count - 1 - k);
    }
    column.permute(order);
    ASSERT_EQ(column.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(column[k], double(count - 1 - k)) << k;
    }
}

TEST(PNColumnsTest, AValueStaysWhereItIsWhileTheColumnGrows)
{
    TPartColumn<double> column;
    column.push_back(1);
    double& first = column[0];
    for (std::size_t i = 1; i < 3 * Page; ++i) {
        column.push_back(double(i));
    }
    first = 42;
    EXPECT_EQ(column[0], 42);
    EXPECT_EQ(&first, &column[0]);
}

class PNColumnsNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        m_net = makeComObject<TPipeNet>();
    }

    // A node with its height and heads.
    TPipeNetNode* node(double height)
    {
        TPipeNetNode* added = m_net->NewNode();
        added->Height() = height;
        added->SupplyHead() = height + 100;
        added->ReturnHead() = height + 50;
        return added;
    }

    ComPtr<TPipeNet> m_net;
};

// The numbers belong to the part, not to the place: ordering the nodes,
// taking parts out and adding new ones keep each part's own.
TEST_F(PNColumnsNetTest, APartKeepsItsNumbersWhenTheNetworkIsReorderedOrThinned)
{
    TPipeNetNode* leaf = node(3);
    TPipeNetNode* middle = node(2);
    TPipeNetNode* source = node(1);
    TPipeNetNode* apart = node(9);
    TPipeNetRib* upper = m_net->NewRib(source, middle, false);
    TPipeNetRib* lower = m_net->NewRib(middle, leaf, false);
    upper->SetD(0.2);
    upper->K() = 0.0005;
    upper->SetLength(40);
    lower->SetD(0.1);
    lower->IsPump() = true;
    lower->SetLength(10);

    m_net->OrderFromSource(source);
    ASSERT_EQ(m_net->Node(0), source);
    ASSERT_EQ(m_net->Node(3), apart);
    for (const auto& [part, height] : {std::pair {source, 1.0}, {middle, 2.0}, {leaf, 3.0}, {apart, 9.0}}) {
        EXPECT_EQ(part->Height(), height);
        EXPECT_EQ(part->SupplyHead(), height + 100);
        EXPECT_EQ(m_net->NodeColumns().ReturnHead[std::size_t(part->Index())], height + 50);
    }

    m_net->RemoveNode(middle);
    EXPECT_EQ(m_net->NodeCount(), 3);
    EXPECT_EQ(m_net->RibCount(), 0);
    EXPECT_EQ(leaf->Height(), 3);
    EXPECT_EQ(apart->SupplyHead(), 109);

    TPipeNetNode* added = m_net->NewNode();
    EXPECT_EQ(added->Height(), 0);
    EXPECT_FALSE(added->HeightSet());
    TPipeNetRib* fresh = m_net->NewRib(added, leaf, false);
    EXPECT_EQ(fresh->GetD(), 0);
    EXPECT_EQ(fresh->K(), 0);
    EXPECT_FALSE(fresh->IsPump());
}

TEST_F(PNColumnsNetTest, TakingARibOutLeavesTheOthersTheirNumbers)
{
    TPipeNetNode* a = node(1);
    TPipeNetNode* b = node(2);
    TPipeNetNode* c = node(3);
    TPipeNetRib* first = m_net->NewRib(a, b, false);
    TPipeNetRib* second = m_net->NewRib(b, c, false);
    TPipeNetRib* third = m_net->NewRib(a, c, false);
    first->SupplyFlow() = 1;
    second->SupplyFlow() = 2;
    third->SupplyFlow() = 3;
    third->R() = 7;
    m_net->RemoveRib(second);
    EXPECT_EQ(first->SupplyFlow(), 1);
    EXPECT_EQ(third->SupplyFlow(), 3);
    EXPECT_EQ(third->R(), 7);
    EXPECT_EQ(m_net->RibColumns().SupplyFlow.size(), 2u);
}

// A node's ribs and a rib's ends are kept as positions in the network: they
// must follow the parts when parts before them go or the nodes are ordered.
TEST_F(PNColumnsNetTest, LinksFollowThePartsTheyName)
{
    TPipeNetNode* early = node(0);
    TPipeNetNode* a = node(1);
    TPipeNetNode* b = node(2);
    TPipeNetNode* c = node(3);
    TPipeNetRib* gone = m_net->NewRib(early, a, false);
    TPipeNetRib* ab = m_net->NewRib(a, b, false);
    TPipeNetRib* cb = m_net->NewRib(c, b, false);

    m_net->OrderFromSource(c);
    EXPECT_EQ(m_net->Node(0), c);
    EXPECT_EQ(cb->NodeFrom(), c);
    EXPECT_EQ(cb->NodeTo(), b);
    EXPECT_EQ(ab->OtherEnd(b), a);
    EXPECT_EQ(b->Ribs().toVector(), (std::vector<TPipeNetRib*> {ab, cb}));

    m_net->RemoveRib(gone);
    EXPECT_EQ(a->Ribs().toVector(), (std::vector<TPipeNetRib*> {ab}));
    EXPECT_EQ(c->Ribs().toVector(), (std::vector<TPipeNetRib*> {cb}));
    EXPECT_EQ(b->Rib(1), cb);

    m_net->RemoveNode(early);
    EXPECT_EQ(ab->NodeFrom(), a);
    EXPECT_EQ(ab->NodeTo(), b);
    EXPECT_EQ(cb->NodeFrom(), c);
    EXPECT_EQ(m_net->FindRibBetween(b, c), cb);
    EXPECT_EQ(c->NearNode(0), b);

    m_net->RemoveNode(a);
    EXPECT_EQ(b->Ribs().toVector(), (std::vector<TPipeNetRib*> {cb}));
    EXPECT_EQ(cb->NodeTo(), b);
}

TEST_F(PNColumnsNetTest, ClearingTheNetworkEmptiesItsColumns)
{
    m_net->NewRib(node(1), node(2), false);
    m_net->Clear();
    EXPECT_EQ(m_net->NodeColumns().Height.size(), 0u);
    EXPECT_EQ(m_net->RibColumns().HalfD.size(), 0u);
    EXPECT_EQ(m_net->NewNode()->Height(), 0);
}

} // namespace
