#include "plugin/PNColumns.h"

#include "platform/registry/Registry.h"
#include "plugin/PipeNets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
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

// A coded column holds a byte a row while it has at most 256 distinct
// values, told apart by their bits, and turns plain at the 257th; through
// either its rows come back as they were written, and erasing, permuting
// and keeping rows treat both alike.
struct CodedCase
{
    const char* name;
    std::size_t distinct; // values cycled through, row by row
    std::size_t rows;
    bool plain;
};

class PNCodedColumnTest : public testing::TestWithParam<CodedCase>
{
};

double codedValue(std::size_t k)
{
    // Among them values that compare equal or unequal to themselves but differ in their bits.
    static const double special[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(), 1.0 / 3.0};
    return k < std::size(special) ? special[k] : 0.001 * double(k);
}

std::vector<std::uint64_t> bitsOf(const TCodedColumn& column)
{
    std::vector<std::uint64_t> bits;
    for (std::size_t i = 0; i < column.size(); ++i) {
        bits.push_back(std::bit_cast<std::uint64_t>(column[i]));
    }
    return bits;
}

TEST_P(PNCodedColumnTest, RowsComeBackBitForBitCodedOrPlain)
{
    const CodedCase& c = GetParam();
    TCodedColumn column;
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 0; i < c.rows; ++i) {
        column.push_back(0);
        // Written as the build writes a part's value: a row made, then set.
        column[i] = codedValue(i % c.distinct);
        expected.push_back(std::bit_cast<std::uint64_t>(codedValue(i % c.distinct)));
    }
    EXPECT_EQ(column.plain(), c.plain);
    EXPECT_EQ(bitsOf(column), expected);
    if (!c.plain) {
        // 0, written first by every row, and the values.
        EXPECT_LE(column.valueCount(), c.distinct + 1);
        EXPECT_LT(column.memoryUse(), c.rows * sizeof(double) / 2 + 4 * Page);
    }

    column.erase(1);
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(bitsOf(column), expected);

    std::vector<std::int32_t> order(column.size());
    std::iota(order.rbegin(), order.rend(), 0);
    column.permute(order);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(bitsOf(column), expected);

    std::vector<std::int32_t> kept;
    std::vector<std::uint64_t> keptBits;
    for (std::size_t i = 0; i < column.size(); i += 3) {
        kept.push_back(std::int32_t(i));
        keptBits.push_back(expected[i]);
    }
    column.keepRows(kept);
    EXPECT_EQ(bitsOf(column), keptBits);

    // A copy through a Ref, and a row written again.
    if (column.size() >= 2) {
        column[0] = column[1];
        keptBits[0] = keptBits[1];
        column[1] = 42.5;
        keptBits[1] = std::bit_cast<std::uint64_t>(42.5);
        EXPECT_EQ(bitsOf(column), keptBits);
    }

    column.clear();
    EXPECT_EQ(column.size(), 0u);
    EXPECT_FALSE(column.plain());
}

INSTANTIATE_TEST_SUITE_P(PNColumns, PNCodedColumnTest,
    testing::Values(CodedCase {"OneValue", 1, 3 * Page + 5, false}, CodedCase {"SpecialValues", 6, 100, false},
        CodedCase {"AsManyAsCodes", 256, 2 * Page, false}, CodedCase {"OneTooMany", 257, 2 * Page, true},
        CodedCase {"EveryRowItsOwn", 2 * Page, 2 * Page, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A value a row of a coded column is given after it turned plain is kept as well.
TEST(PNColumnsTest, ACodedColumnTurnedPlainTakesNewRows)
{
    TCodedColumn column;
    for (int i = 0; i < 300; ++i) {
        column.push_back(i);
    }
    ASSERT_TRUE(column.plain());
    column.push_back(-1.5);
    EXPECT_EQ(column.size(), 301u);
    EXPECT_EQ(column[299], 299);
    EXPECT_EQ(column[300], -1.5);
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

// A column of zeros is left as it is; one value other than zero anywhere,
// even a zero of the other sign or in the last row of a page begun, makes
// the column move. Rows past the last, on a page left over, count for nothing.
TEST(PNColumnsTest, AColumnOfZerosStaysAndAnyOtherValueMoves)
{
    const std::size_t count = 2 * Page + 3;
    const std::size_t places[] = {count, 0, Page - 1, Page, count - 1};
    for (const std::size_t place : places) {
        for (const double value : {5.5, -0.0}) {
            SCOPED_TRACE(testing::Message() << place << ", " << value);
            TPartColumn<double> column;
            column.reserve(count + Page);
            for (std::size_t k = 0; k < count; ++k) {
                column.push_back(k == place ? value : 0.0);
            }
            std::vector<std::int32_t> order(count);
            for (std::size_t k = 0; k < count; ++k) {
                order[k] = std::int32_t(count - 1 - k);
            }
            column.permute(order);
            for (std::size_t k = 0; k < count; ++k) {
                const double expected = count - 1 - k == place ? value : 0.0;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(column[k]), std::bit_cast<std::uint64_t>(expected)) << k;
            }
        }
    }
}

// Columns permuted one after another hand their old pages on: the second
// takes the first's, and each holds its own values in the new order.
TEST(PNColumnsTest, ColumnsPermutedInTurnShareTheirPages)
{
    const std::size_t count = 3 * Page + 11;
    TPartColumn<double> first = counting(count);
    TPartColumn<double> second;
    for (std::size_t k = 0; k < count; ++k) {
        second.push_back(-double(k) - 0.5);
    }
    std::vector<std::int32_t> order(count);
    for (std::size_t k = 0; k < count; ++k) {
        order[k] = std::int32_t((k * 7919) % count);
    }
    std::vector<std::unique_ptr<double[]>> spare;
    first.permute(order, spare);
    ASSERT_EQ(spare.size(), 4u);
    const double* handedOn = spare.back().get();
    second.permute(order, spare);
    EXPECT_EQ(spare.size(), 4u);
    bool reused = false;
    second.forEachPage(0, [&](const void* page, std::size_t) { reused = reused || page == handedOn; });
    EXPECT_TRUE(reused);
    for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(first[k], double(order[k])) << k;
        ASSERT_EQ(second[k], -double(order[k]) - 0.5) << k;
    }
}

// Rows kept at the start, across page bounds and at the end, the others
// dropped: the kept ones close up in their order and the emptied pages go.
TEST(PNColumnsTest, KeepingRowsClosesThemUpInTheirOrder)
{
    const std::size_t count = 2 * Page + 3;
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> kept;
    };
    std::vector<std::int32_t> allButFirst(count - 1);
    std::iota(allButFirst.begin(), allButFirst.end(), 1);
    const Case cases[] = {
        {"none", {}},
        {"the first alone", {0}},
        {"every row",
            [] {
                std::vector<std::int32_t> all(count);
                std::iota(all.begin(), all.end(), 0);
                return all;
            }()},
        {"all but the first", allButFirst},
        {"across page bounds",
            {1, std::int32_t(Page - 1), std::int32_t(Page), std::int32_t(2 * Page), std::int32_t(count - 1)}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TPartColumn<double> column = counting(count);
        column.keepRows(row.kept);
        std::vector<double> expected;
        for (const std::int32_t kept : row.kept) {
            expected.push_back(double(kept));
        }
        EXPECT_EQ(valuesOf(column), expected);
        std::size_t pages = 0;
        column.forEachPage(0, [&](const void*, std::size_t) { ++pages; });
        EXPECT_EQ(pages, (row.kept.size() + Page - 1) / Page);
        column.push_back(-1);
        EXPECT_EQ(column[row.kept.size()], -1);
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

// Pages made ahead hold the rows pushed later; those left over go back.
TEST(PNColumnsTest, ReservedPagesTakeTheRowsAndThoseLeftOverGoBack)
{
    TPartColumn<double> column = counting(5);
    column.reserve(3 * Page + 1);
    std::vector<const void*> pages;
    column.forEachPage(0, [&](const void* start, std::size_t bytes) {
        EXPECT_EQ(bytes, Page * sizeof(double));
        pages.push_back(start);
    });
    ASSERT_EQ(pages.size(), 4u);
    std::size_t fromSecond = 0;
    column.forEachPage(Page + 3, [&](const void*, std::size_t) { ++fromSecond; });
    EXPECT_EQ(fromSecond, 3u);
    for (std::size_t i = 5; i < Page + 10; ++i) {
        column.push_back(double(i));
    }
    EXPECT_EQ(&column[Page], pages[1]);
    EXPECT_EQ(valuesOf(column), valuesOf(counting(Page + 10)));
    column.releaseSpare();
    std::size_t kept = 0;
    column.forEachPage(0, [&](const void*, std::size_t) { ++kept; });
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(valuesOf(column), valuesOf(counting(Page + 10)));
    // Past the reserved pages the column grows a page at a time again.
    for (std::size_t i = Page + 10; i < 2 * Page + 1; ++i) {
        column.push_back(double(i));
    }
    EXPECT_EQ(valuesOf(column), valuesOf(counting(2 * Page + 1)));
    TPartColumn<double> empty;
    empty.reserve(10);
    empty.releaseSpare();
    std::size_t none = 0;
    empty.forEachPage(0, [&](const void*, std::size_t) { ++none; });
    EXPECT_EQ(none, 0u);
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

// A build that reserves its parts' room fills it as it would have grown, and
// what it left unused goes; the ranges to make ahead cover the room only.
TEST_F(PNColumnsNetTest, ReservedRoomIsFilledAsGrownRoomAndTheRestGoes)
{
    TPipeNetNode* first = node(1);
    m_net->reserveParts(5000, 3000);
    std::size_t ranges = 0;
    std::size_t bytes = 0;
    m_net->forEachSpareRange([&](const void*, std::size_t size) {
        ++ranges;
        bytes += size;
    });
    EXPECT_GT(ranges, 15u);
    // Two node pages a column, a rib page, and blocks for the parts at least.
    EXPECT_GE(bytes, 5000 * (4 * sizeof(double) + 1) + 3000 * (9 * sizeof(double) + 1) + 8000 * 40);
    std::vector<TPipeNetNode*> nodes {first};
    for (int i = 1; i < 4000; ++i) {
        nodes.push_back(node(i + 1));
    }
    for (int i = 1; i < 2500; ++i) {
        TPipeNetRib* rib = m_net->NewRib(nodes[std::size_t(i - 1)], nodes[std::size_t(i)], true);
        rib->SetLength(i);
    }
    m_net->releaseSpare();
    m_net->OrderFromSource(first);
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(nodes[std::size_t(i)]->Height(), i + 1) << i;
        ASSERT_EQ(nodes[std::size_t(i)]->Tag(), i < 2500 ? QStringLiteral("1") : QString()) << i;
    }
    for (int i = 1; i < 2500; ++i) {
        ASSERT_EQ(m_net->Rib(i - 1)->Length(), i);
    }
    TPipeNetNode* late = node(7);
    EXPECT_EQ(late->Height(), 7);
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
