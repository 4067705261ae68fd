// The caption order: a small list by hand, large ones against a comparison
// sort; a caption's line: cases by hand, and every place of a break against
// the line joined a byte at a time.

#include "host/map/CaptionOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

struct Caption
{
    std::int32_t owner;
    std::int32_t index;
};

// Captions in increasing rows, as the calculation gathers them.
std::vector<WrittenCaption> written(const std::vector<Caption>& captions)
{
    std::vector<WrittenCaption> list;
    for (std::size_t row = 0; row < captions.size(); ++row) {
        list.push_back({captionOrderKey(captions[row].owner, captions[row].index), FeatureStore::Row(row)});
    }
    return list;
}

// The order by owner, index and row, compared one by one.
std::vector<FeatureStore::Row> comparedOrder(const std::vector<Caption>& captions)
{
    std::vector<FeatureStore::Row> rows(captions.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        rows[row] = FeatureStore::Row(row);
    }
    std::sort(rows.begin(), rows.end(), [&](FeatureStore::Row a, FeatureStore::Row b) {
        const Caption& x = captions[std::size_t(a)];
        const Caption& y = captions[std::size_t(b)];
        return std::tie(x.owner, x.index, a) < std::tie(y.owner, y.index, b);
    });
    return rows;
}

std::vector<FeatureStore::Row> sortedRows(const std::vector<Caption>& captions)
{
    std::vector<WrittenCaption> list = written(captions);
    sortCaptions(list);
    std::vector<FeatureStore::Row> rows;
    for (const WrittenCaption& caption : list) {
        rows.push_back(caption.row);
    }
    return rows;
}

} // namespace

TEST(CaptionOrderTest, CaptionsAreListedByOwnerThenIndexThenRow)
{
    struct OrderCase
    {
        const char* name;
        std::vector<Caption> captions;
    };
    const std::vector<OrderCase> cases = {
        {"None", {}},
        {"One", {{7, 0}}},
        {"InOrder", {{1, 0}, {1, 1}, {2, 0}, {300, 0}, {70000, 2}}},
        {"Reversed", {{70000, 2}, {300, 0}, {2, 0}, {1, 1}, {1, 0}}},
        {"SameOwnerAndIndexKeepRows", {{5, 1}, {3, 0}, {5, 1}, {5, 0}, {5, 1}}},
        {"KeysOfTheFirstRunAgainAfterIt", {{1, 0}, {2, 0}, {3, 0}, {2, 0}, {1, 0}, {3, 0}, {0, 0}, {4, 0}}},
        {"AllOfTheFirstRunBeforeTheRest", {{1, 0}, {2, 0}, {9, 0}, {10, 0}, {3, 0}}},
        {"NegativeOwnersAndIndexes", {{1, -1}, {-1, 5}, {0, 0}, {-70000, 0}, {1, INT32_MIN}, {-1, INT32_MAX}}},
        {"ExtremeOwners", {{INT32_MAX, 0}, {INT32_MIN, 0}, {0, INT32_MAX}, {0, INT32_MIN}, {INT32_MAX, -1}}},
        {"OwnersDifferingInTheirHighBytesOnly", {{0x01000000, 0}, {0x00010000, 0}, {0x00000100, 0}, {1, 0}}},
        {"IndexesDifferingInTheirHighBytesOnly", {{1, 0x01000000}, {1, 0x00010000}, {1, 0x00000100}, {1, 1}}},
    };
    for (const OrderCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sortedRows(row.captions), comparedOrder(row.captions));
    }
}

// Lists as large as a calculation makes, in orders the map may hold: random,
// nearly in order, and owners written in runs.
TEST(CaptionOrderTest, LargeListsSortAsComparingDoes)
{
    std::mt19937 random(39);
    for (int shape = 0; shape < 4; ++shape) {
        SCOPED_TRACE(shape);
        std::vector<Caption> captions;
        for (int i = 0; i < 200000; ++i) {
            switch (shape) {
            case 0:
                captions.push_back({std::int32_t(random()), std::int32_t(random() % 3) - 1});
                break;
            case 1:
                // In order but for one caption in a thousand.
                captions.push_back({i % 1000 == 999 ? std::int32_t(random() % 200000) : i, 0});
                break;
            case 2:
                // Nodes' captions after their pipes', two a pipe.
                captions.push_back({i < 100000 ? 100000 + i / 2 : i - 100000, i < 100000 ? i % 2 : 0});
                break;
            default:
                captions.push_back({std::int32_t(random() % 50), std::int32_t(random() % 4)});
            }
        }
        EXPECT_EQ(sortedRows(captions), comparedOrder(captions));
    }
}

namespace {

// captionLineText's line of text, written where the room it may use ends
// in guard bytes that must stay; the text in a block of its own size, so
// that a read past it shows under AddressSanitizer.
std::string captionLine(std::string_view text)
{
    const auto bytes = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), bytes.get());
    const std::size_t room = 2 * text.size();
    std::string buffer(room + 16, '#');
    const char* end = captionLineText(buffer.data(), std::string_view(bytes.get(), text.size()));
    EXPECT_LE(std::size_t(end - buffer.data()), room);
    EXPECT_EQ(buffer.substr(room), std::string(16, '#'));
    return buffer.substr(0, std::size_t(end - buffer.data()));
}

// The line a byte at a time: final breaks dropped, each other "; ".
std::string joinedByBytes(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            line += "; ";
        } else {
            line += text[i];
        }
    }
    return line;
}

struct LineCase
{
    const char* name;
    std::string_view text;
    std::string_view line;
};

} // namespace

TEST(CaptionOrderTest, ACaptionsLinesAreJoinedOnOneLine)
{
    const LineCase cases[] = {
        {"Empty", "", ""},
        {"OnlyBreaks", "\r\n\r\n\n", ""},
        {"OneLine", "dH=30 м", "dH=30 м"},
        {"ReturnsAsTheCalculationWrites", "dH=30 м\rZ=0 м\r", "dH=30 м; Z=0 м"},
        {"ReturnNewlinePairs", "Gп=36 т/ч\r\ndHп=0.1 м\r\n", "Gп=36 т/ч; dHп=0.1 м"},
        {"Newlines", "a\nb\n\n", "a; b"},
        {"ANewlineAndAReturnAreTwoBreaks", "a\n\rb", "a; ; b"},
        {"TwoReturnsAreTwoBreaks", "a\r\rb", "a; ; b"},
        {"LeadingBreaks", "\r\n\rabc", "; ; abc"},
        {"APairAcrossEightBytes", "1234567\r\n89", "1234567; 89"},
        {"BreaksInEveryByteOfAWord", "\r\r\r\r\r\r\r\rx", "; ; ; ; ; ; ; ; x"},
        {"NoBreakInLongText", "Потребитель 1234567, узел 89", "Потребитель 1234567, узел 89"},
    };
    for (const LineCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(captionLine(row.text), std::string(row.line));
    }
}

// Texts of every length up to 70 with breaks of every kind at every place,
// against the line joined a byte at a time.
TEST(CaptionOrderTest, EveryPlaceOfABreakJoinsAsByBytes)
{
    const std::string_view breaks[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n"};
    std::mt19937 random(40);
    for (std::size_t size = 0; size <= 70; ++size) {
        for (int trial = 0; trial < 200; ++trial) {
            std::string text;
            while (text.size() < size) {
                if (random() % 5 == 0) {
                    text += breaks[random() % std::size(breaks)];
                } else {
                    text += char('a' + random() % 26);
                }
            }
            text.resize(size);
            SCOPED_TRACE(testing::Message() << '"' << text << '"');
            ASSERT_EQ(captionLine(text), joinedByBytes(text));
        }
    }
}
