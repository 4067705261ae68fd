// The feature columns: rows, classes and schemas, attribute values and
// texts, positions, captions and their owners, selection and recorders.

#include "host/map/FeatureStore.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

class FeatureStoreTest : public ::testing::Test
{
protected:
    FeatureStore::Row add(std::int32_t id, std::int32_t kind = 153)
    {
        const QPointF place(id, 0);
        return m_store.append(id, kind, 0, &place, 1);
    }

    FeatureStore m_store;
};

TEST_F(FeatureStoreTest, SelectionWatchersAreToldOfEachChangeUntilTheyLetGo)
{
    const FeatureStore::Row a = add(1, 127);
    const FeatureStore::Row b = add(2, 127);
    int told = 0;
    std::shared_ptr<void> watch = m_store.watchSelection([&] { ++told; });
    const struct
    {
        const char* step;
        std::function<void()> change;
        int told;
    } steps[] = {{"SelectOne", [&] { m_store.setSelected(a, true); }, 1},
        {"SelectAnother", [&] { m_store.setSelected(b, true); }, 2}, {"Clear", [&] { m_store.clearSelection(); }, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(told, step.told);
    }
    watch.reset();
    m_store.setSelected(a, true);
    EXPECT_EQ(told, 3) << "let go";

    auto store = std::make_unique<FeatureStore>();
    std::shared_ptr<void> outliving = store->watchSelection([&] { ++told; });
    store.reset();
    outliving.reset(); // after the store died: nothing to reach
    EXPECT_EQ(told, 3);
}

TEST_F(FeatureStoreTest, RowsOfOneNameOrderShareASchemaAndKeepTheirOwnValues)
{
    const FeatureStore::Row a = add(1);
    const FeatureStore::Row b = add(2);
    for (const auto& [row, value] : {std::pair {a, 1.5}, std::pair {b, 2.5}}) {
        m_store.setAttribute(row, QStringLiteral("Z"), OleVariant(value));
        m_store.setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Узел %1").arg(value)));
    }
    EXPECT_EQ(m_store.attribute(a, QStringLiteral("Z")), OleVariant(1.5));
    EXPECT_EQ(m_store.attribute(b, QStringLiteral("Z")), OleVariant(2.5));
    EXPECT_EQ(m_store.attribute(b, QStringLiteral("Name")), OleVariant(QStringLiteral("Узел 2.5")));
    EXPECT_EQ(m_store.attributeCount(a), 2);
    EXPECT_EQ(m_store.name(m_store.attributeName(a, 1)), QStringLiteral("Name"));
    EXPECT_TRUE(m_store.attribute(a, QStringLiteral("Q")).isEmpty());
}

// A row whose value run is not the last moves it to the end to grow; the
// rows after it keep theirs.
TEST_F(FeatureStoreTest, ANameTextChangedInPlaceIsLookedUpAgain)
{
    const FeatureStore::Row a = add(1);
    m_store.setAttribute(a, QStringLiteral("Z"), OleVariant(1.0));
    m_store.setAttribute(a, QStringLiteral("H"), OleVariant(2.0));
    // One buffer asked as two names in turn: the answer follows the text,
    // not where the text lies.
    QString asked = QStringLiteral("Z");
    asked.detach();
    const QChar* where = asked.constData();
    EXPECT_EQ(m_store.findName(asked), m_store.findName(QStringLiteral("Z")));
    asked[0] = QLatin1Char('H');
    ASSERT_EQ(asked.constData(), where);
    EXPECT_EQ(m_store.findName(asked), m_store.findName(QStringLiteral("H")));
    EXPECT_EQ(m_store.attribute(a, asked), OleVariant(2.0));
    asked[0] = QLatin1Char('Q');
    EXPECT_EQ(m_store.findName(asked), -1);
    // A name missing once is found as soon as a row uses it.
    m_store.setAttribute(a, QStringLiteral("Q"), OleVariant(3.0));
    EXPECT_GE(m_store.findName(asked), 0);
    EXPECT_EQ(m_store.attribute(a, asked), OleVariant(3.0));
    asked[0] = QLatin1Char('R');
    EXPECT_EQ(m_store.findName(asked), -1);
    asked[0] = QLatin1Char('H');
    EXPECT_EQ(m_store.attribute(a, asked), OleVariant(2.0));
}

TEST_F(FeatureStoreTest, AnAttributeAddedToAnEarlierRowLeavesTheLaterRowsAlone)
{
    const FeatureStore::Row a = add(1);
    const FeatureStore::Row b = add(2);
    m_store.setAttribute(a, QStringLiteral("D"), OleVariant(100.0));
    m_store.setAttribute(b, QStringLiteral("D"), OleVariant(200.0));
    m_store.setAttribute(a, QStringLiteral("L"), OleVariant(5.0));
    m_store.setAttribute(b, QStringLiteral("K"), OleVariant(0.5));
    EXPECT_EQ(m_store.attribute(a, QStringLiteral("D")), OleVariant(100.0));
    EXPECT_EQ(m_store.attribute(a, QStringLiteral("L")), OleVariant(5.0));
    EXPECT_EQ(m_store.attribute(b, QStringLiteral("D")), OleVariant(200.0));
    EXPECT_EQ(m_store.attribute(b, QStringLiteral("K")), OleVariant(0.5));
    EXPECT_TRUE(m_store.attribute(b, QStringLiteral("L")).isEmpty());
}

// Whatever type a value is given in is the type it is read back in.
TEST_F(FeatureStoreTest, ValuesKeepTheirVariantTypes)
{
    const FeatureStore::Row row = add(1);
    const OleVariant values[] = {OleVariant(), OleVariant::null(), OleVariant(true), OleVariant(2.25),
        OleVariant(std::int32_t(-7)), OleVariant(QStringLiteral("текст")), OleVariant(std::int16_t(3)),
        OleVariant(QList<OleVariant> {OleVariant(1.0), OleVariant(QStringLiteral("a"))}), OleVariant::date(40000)};
    for (const OleVariant& value : values) {
        SCOPED_TRACE(value.vt());
        m_store.setAttribute(row, QStringLiteral("V"), value);
        const OleVariant read = m_store.attribute(row, QStringLiteral("V"));
        EXPECT_EQ(read.vt(), value.vt());
        EXPECT_EQ(read, value);
    }
    EXPECT_EQ(m_store.attributeCount(row), 1);
}

// Values are held in as few units as keep their bits: each comes back
// bit for bit, whichever way the value before it in the same place was held,
// and the row's other values and the next row's stay as they were.
TEST_F(FeatureStoreTest, ValuesComeBackBitForBitHoweverTheyAreHeld)
{
    const double reals[] = {0.0, -0.0, 1.0, -1.0, 0.5, 105.5, 106.99, 0.645, -0.001, 0.0005, 0.1, 1400, 1e-300,
        536870911, -536870912, 536870912, 53687091.15, 1e300, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
    std::vector<OleVariant> values;
    for (const double real : reals) {
        values.emplace_back(real);
    }
    for (const std::int32_t integer : {0, 1, -1, 2147483647, -2147483647 - 1}) {
        values.emplace_back(integer);
    }
    values.emplace_back(QString());
    values.emplace_back(QStringLiteral("текст"));
    values.emplace_back(false);
    values.emplace_back(true);
    values.emplace_back(OleVariant::null());
    const FeatureStore::Row row = add(1);
    const FeatureStore::Row next = add(2);
    m_store.setAttribute(row, QStringLiteral("A"), OleVariant(0.25));
    m_store.setAttribute(row, QStringLiteral("V"), OleVariant(7.0));
    m_store.setAttribute(row, QStringLiteral("B"), OleVariant(QStringLiteral("после")));
    m_store.setAttribute(next, QStringLiteral("V"), OleVariant(1e-300));
    for (const OleVariant& before : values) {
        for (const OleVariant& value : values) {
            m_store.setAttribute(row, QStringLiteral("V"), before);
            m_store.setAttribute(row, QStringLiteral("V"), value);
            const OleVariant read = m_store.attribute(row, QStringLiteral("V"));
            if (read.vt() != value.vt()
                || (value.vt() == varDouble ? std::bit_cast<std::uint64_t>(read.toDouble())
                            != std::bit_cast<std::uint64_t>(value.toDouble())
                                            : read != value)) {
                ADD_FAILURE() << "after " << before.toString().toStdString() << ": " << value.toString().toStdString()
                              << " came back as " << read.toString().toStdString();
            }
        }
    }
    EXPECT_EQ(m_store.attribute(row, QStringLiteral("A")), OleVariant(0.25));
    EXPECT_EQ(m_store.attribute(row, QStringLiteral("B")), OleVariant(QStringLiteral("после")));
    EXPECT_EQ(m_store.attribute(next, QStringLiteral("V")), OleVariant(1e-300));
    EXPECT_EQ(m_store.attributeCount(row), 3);
    EXPECT_EQ(m_store.name(m_store.attributeName(row, 1)), QStringLiteral("V"));
}

// The reader gives cells as they are: each comes back with its bits.
TEST_F(FeatureStoreTest, CellsGivenAtOnceComeBackAsGiven)
{
    const FeatureStore::Row row = add(1);
    const std::uint16_t names[] = {m_store.nameId(QStringLiteral("Z")), m_store.nameId(QStringLiteral("D")),
        m_store.nameId(QStringLiteral("N")), m_store.nameId(QStringLiteral("E")), m_store.nameId(QStringLiteral("T"))};
    const AttributeCell cells[] = {{AttributeCell::Real, std::bit_cast<std::uint64_t>(-106.99)},
        {AttributeCell::Real, std::bit_cast<std::uint64_t>(1e300)}, {AttributeCell::Null, 0}, {AttributeCell::Empty, 0},
        m_store.textCell("Уч. 1")};
    m_store.setAttributes(row, names, cells);
    ASSERT_EQ(m_store.attributeCount(row), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(m_store.attributeName(row, k), names[k]);
        EXPECT_EQ(m_store.attributeCell(row, k).type, cells[k].type);
        EXPECT_EQ(m_store.attributeCell(row, k).cell, cells[k].cell);
    }
    EXPECT_EQ(m_store.textOf(m_store.attributeCell(row, 4)), "Уч. 1");
}

// A reader of every attribute of a row gets each as attributeName and
// attributeCell give it, in order; a real kept as a short decimal comes with
// its unit (a 30-bit mantissa over 10 to the power of the low two bits),
// which gives the very same double, and every other cell with none.
TEST_F(FeatureStoreTest, EveryAttributeOfARowComesInOrderWithAShortDecimalsUnit)
{
    const FeatureStore::Row bare = add(1);
    const FeatureStore::Row row = add(2);
    const double reals[] = {0.25, -106.99, 1e300, 7, 0.001, -536870911, 536870912, 0.1 + 0.2, 1400.5};
    for (std::size_t k = 0; k < std::size(reals); ++k) {
        m_store.setAttribute(row, QStringLiteral("R%1").arg(k), OleVariant(reals[k]));
    }
    m_store.setAttribute(row, QStringLiteral("I"), OleVariant(std::int32_t(-5)));
    m_store.setAttribute(row, QStringLiteral("T"), OleVariant(QStringLiteral("текст")));
    m_store.setAttribute(row, QStringLiteral("B"), OleVariant(true));
    m_store.setAttribute(row, QStringLiteral("N"), OleVariant::null());

    int calls = 0;
    m_store.forEachAttribute(bare, [&](std::uint16_t, const AttributeCell&) { ++calls; });
    EXPECT_EQ(calls, 0);
    int k = 0;
    int decimals = 0;
    m_store.forEachAttribute(row, [&](std::uint16_t name, const AttributeCell& cell) {
        ASSERT_LT(k, m_store.attributeCount(row));
        EXPECT_EQ(name, m_store.attributeName(row, k));
        const AttributeCell alone = m_store.attributeCell(row, k);
        EXPECT_EQ(cell.type, alone.type);
        EXPECT_EQ(cell.cell, alone.cell);
        EXPECT_EQ(cell.decimal, alone.decimal);
        if (cell.decimal != 0) {
            ++decimals;
            EXPECT_EQ(cell.type, AttributeCell::Real);
            const auto mantissa = static_cast<std::int32_t>(cell.decimal) >> 2;
            const double scales[] = {1, 10, 100, 1000};
            EXPECT_EQ(std::bit_cast<std::uint64_t>(mantissa / scales[cell.decimal & 3]), cell.cell);
        }
        ++k;
    });
    EXPECT_EQ(k, m_store.attributeCount(row));
    // 0.25, -106.99, 7, 0.001, -536870911 and 1400.5; not 1e300, 2^29 nor 0.1 + 0.2.
    EXPECT_EQ(decimals, 6);
}

// More schemas than the recent steps between them have slots, taken in
// turn: a step found in a slot another step took must not be taken for it.
TEST_F(FeatureStoreTest, RowsOfManyNameOrdersInTurnKeepTheirOwnSchemas)
{
    constexpr int Names = 24;
    std::vector<std::uint16_t> ids;
    for (int k = 0; k < Names; ++k) {
        ids.push_back(m_store.nameId(QStringLiteral("A%1").arg(k)));
    }
    struct Written
    {
        FeatureStore::Row row;
        std::vector<std::uint16_t> names;
        std::vector<AttributeCell> cells;
    };
    std::vector<Written> rows;
    for (int round = 0; round < 3; ++round) {
        for (int first = 0; first < Names; ++first) {
            for (int length = 1; length <= 12; ++length) {
                Written written {add(int(rows.size()) + 1), {}, {}};
                for (int k = 0; k < length; ++k) {
                    written.names.push_back(ids[std::size_t((first + k * (length % 5 + 1)) % Names)]);
                    // Narrow, decimal and wide cells, so that the steps differ in how values are held too.
                    const double value = k % 3 == 0 ? double(k) : k % 3 == 1 ? k + 0.25 : k * 1e300;
                    written.cells.push_back({AttributeCell::Real, std::bit_cast<std::uint64_t>(value)});
                }
                // Names given twice are the reader's to merge: each name once here.
                std::vector<std::uint16_t> seen;
                std::vector<AttributeCell> kept;
                for (std::size_t k = 0; k < written.names.size(); ++k) {
                    if (std::find(seen.begin(), seen.end(), written.names[k]) == seen.end()) {
                        seen.push_back(written.names[k]);
                        kept.push_back(written.cells[k]);
                    }
                }
                written.names = seen;
                written.cells = kept;
                m_store.setAttributes(written.row, written.names, written.cells);
                rows.push_back(std::move(written));
            }
        }
    }
    for (const Written& written : rows) {
        SCOPED_TRACE(written.row);
        ASSERT_EQ(m_store.attributeCount(written.row), int(written.names.size()));
        for (int k = 0; k < int(written.names.size()); ++k) {
            EXPECT_EQ(m_store.attributeName(written.row, k), written.names[std::size_t(k)]);
            EXPECT_EQ(m_store.attributeCell(written.row, k).cell, written.cells[std::size_t(k)].cell);
        }
    }
}

TEST_F(FeatureStoreTest, ATextRewrittenNoLongerStaysInItsPlace)
{
    const FeatureStore::Row row = add(1, 20);
    m_store.setCaption(row, 0, FeatureStore::NoRow, 0);
    m_store.setCaptionText(row, u"dH=12.5 м\rZ=100 м");
    const std::size_t used = m_store.memoryUse();
    m_store.setCaptionText(row, u"?");
    m_store.setCaptionText(row, u"dH=1.25 м\rZ=100 м");
    EXPECT_EQ(m_store.captionText(row), QStringLiteral("dH=1.25 м\rZ=100 м"));
    EXPECT_EQ(m_store.textWriteCount(row), 3);
    EXPECT_EQ(m_store.memoryUse(), used);
    // Beyond the old length the text goes to the end, in room for itself
    // alone; surrogate pairs survive.
    m_store.setCaptionText(row, u"longer than before \U0001F525 and more");
    EXPECT_EQ(m_store.captionText(row), QStringLiteral("longer than before \U0001F525 and more"));
    const std::size_t grown = m_store.memoryUse();
    const char* at = m_store.captionTextUtf8(row).data();
    // The next calculation's text of the same length takes the same place.
    m_store.setCaptionText(row, u"?");
    m_store.setCaptionText(row, u"longer than before \U0001F525 and less");
    EXPECT_EQ(m_store.captionText(row), QStringLiteral("longer than before \U0001F525 and less"));
    EXPECT_EQ(m_store.captionTextUtf8(row).data(), at);
    EXPECT_EQ(m_store.memoryUse(), grown);
    // One a byte longer moves again.
    m_store.setCaptionText(row, u"longer than before \U0001F525 and more!");
    EXPECT_EQ(m_store.captionText(row), QStringLiteral("longer than before \U0001F525 and more!"));
    EXPECT_NE(m_store.captionTextUtf8(row).data(), at);
}

// A caption text that outgrows its place leaves the place to a later text
// of its length up to half as much again, the smallest such place first, a
// place once: the sizes on either side of the lists' 64-size words included.
struct FreedPlaceCase
{
    const char* name;
    std::vector<int> freed;
    // The lengths of texts written in turn into new captions, and the size of
    // the freed place each takes (0: none, at the pool's end).
    std::vector<std::pair<int, int>> taken;
};

class FreedPlaceCases : public testing::TestWithParam<FreedPlaceCase>
{
};

TEST_P(FreedPlaceCases, ATextTakesTheSmallestFreedPlaceWithinHalfAgain)
{
    const FreedPlaceCase& c = GetParam();
    FeatureStore store;
    std::int32_t id = 0;
    const auto caption = [&](int length) {
        const QPointF place(++id, 0);
        const FeatureStore::Row row = store.append(id, 20, 0, &place, 1);
        store.setCaption(row, 0, FeatureStore::NoRow, 0);
        store.setCaptionText(row, QString(length, u'a'));
        return row;
    };
    const auto offset = [&](FeatureStore::Row row) { return store.captionTextUtf8(row).data() - store.textBase(); };
    // Where each freed place lies, by its size. The text that frees it is
    // too long for any freed place.
    std::vector<std::pair<int, std::ptrdiff_t>> places;
    std::vector<FeatureStore::Row> freeing;
    for (const int size : c.freed) {
        freeing.push_back(caption(size));
        places.emplace_back(size, offset(freeing.back()));
    }
    for (const FeatureStore::Row row : freeing) {
        store.setCaptionText(row, QString(200, u'b'));
    }
    for (const auto& [length, size] : c.taken) {
        SCOPED_TRACE(length);
        const FeatureStore::Row row = caption(length);
        const std::ptrdiff_t at = offset(row);
        const auto found = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.second == at; });
        EXPECT_EQ(found == places.end() ? 0 : found->first, size);
        if (found != places.end()) {
            places.erase(found);
        }
        EXPECT_EQ(store.captionText(row), QString(length, u'a'));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FreedPlaceCases,
    testing::Values(FreedPlaceCase {"exact", {20}, {{20, 20}}},
        FreedPlaceCase {"smallestAbove", {25, 22, 30}, {{20, 22}, {20, 25}, {20, 30}, {20, 0}}},
        FreedPlaceCase {"beyondHalfAgain", {31}, {{20, 0}}},
        FreedPlaceCase {"acrossTheWords", {70, 64}, {{60, 64}, {60, 70}, {60, 0}}},
        FreedPlaceCase {"lastOfTheFirstWord", {63, 127}, {{50, 63}, {50, 0}}},
        FreedPlaceCase {"largest", {127}, {{100, 127}}}, FreedPlaceCase {"smallest", {8}, {{6, 8}}},
        FreedPlaceCase {"tooShortForAPlace", {8}, {{5, 0}}},
        FreedPlaceCase {"oneSizeTwice", {40, 40}, {{40, 40}, {40, 40}, {40, 0}}},
        FreedPlaceCase {"aPlaceOnce", {40}, {{40, 40}, {40, 0}}}),
    [](const testing::TestParamInfo<FreedPlaceCase>& info) { return std::string(info.param.name); });

// A holder of places in the pool (a network's names) finds its bytes while
// its loan is out, however texts are rewritten and the pool grows; an
// attribute text rewritten no longer takes its old place again once no loan
// is out. Each loan's holder is told once as the store goes, before its
// bytes do; a loan let go is told nothing.
TEST_F(FeatureStoreTest, LentTextsKeepTheirPlacesAndTheHoldersAreToldBeforeTheStoreGoes)
{
    auto store = std::make_unique<FeatureStore>();
    const QPointF place(0, 0);
    const FeatureStore::Row row = store->append(1, 153, 0, &place, 1);
    const QString name = QStringLiteral("Узел на углу");
    store->setAttribute(row, QStringLiteral("Name"), OleVariant(name));
    const std::string_view lent = store->textOf(store->attributeCell(row, 0));
    const std::size_t offset = std::size_t(lent.data() - store->textBase());
    std::string copied;
    int told = 0;
    // The store as it goes: the unique_ptr holds none by then.
    const FeatureStore* going = store.get();
    std::shared_ptr<void> loan = store->lendTexts([&] {
        ++told;
        copied.assign(going->textBase() + offset, lent.size());
    });
    int toldLetGo = 0;
    store->lendTexts([&] { ++toldLetGo; }).reset();

    const auto held = [&] { return std::string(store->textBase() + offset, lent.size()); };
    store->setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Узел")));
    EXPECT_EQ(held(), name.toStdString()) << "a shorter text takes new bytes while lent";
    EXPECT_EQ(store->attribute(row, QStringLiteral("Name")).toString(), QStringLiteral("Узел"));
    // New texts until the pool has moved (or a megabyte of them).
    const char* base = store->textBase();
    for (int i = 0; store->textBase() == base && i < 100000; ++i) {
        store->setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Узел %1").arg(i)));
    }
    EXPECT_EQ(held(), name.toStdString());
    EXPECT_EQ(told, 0);

    store.reset();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(copied, name.toStdString());
    EXPECT_EQ(toldLetGo, 0);
    loan.reset();
}

TEST_F(FeatureStoreTest, AnAttributeTextRewrittenNoLongerTakesItsPlaceOnceNoLoanIsOut)
{
    const FeatureStore::Row row = add(1);
    m_store.setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Узел на углу")));
    const char* at = m_store.textOf(m_store.attributeCell(row, 0)).data();
    m_store.lendTexts([] {}).reset();
    m_store.setAttribute(row, QStringLiteral("Name"), OleVariant(QStringLiteral("Узел")));
    EXPECT_EQ(m_store.textOf(m_store.attributeCell(row, 0)).data(), at);
    EXPECT_EQ(m_store.attribute(row, QStringLiteral("Name")).toString(), QStringLiteral("Узел"));
}

// A caption's text goes into the pool as UTF-8: lone surrogates become
// U+FFFD, pairs four bytes, and a text longer than the room the writer makes
// ahead comes through whole.
TEST_F(FeatureStoreTest, ACaptionTextIsKeptAsItsUtf8)
{
    const QString longText = QString(300, QChar(u'ж')) + QStringLiteral("end");
    const QByteArray longUtf8 = longText.toUtf8();
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string fire = "\xF0\x9F\x94\xA5";
    const struct
    {
        const char* name;
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"G=12.5", "G=12.5"},
        {"Cyrillic and a carriage return", u"Gп=1,234 т/ч\rdHп=0,5 м\r", "Gп=1,234 т/ч\rdHп=0,5 м\r"},
        {"three-byte characters", u"€ ≈ ∑", "€ ≈ ∑"},
        {"a surrogate pair", u"more \U0001F525!", "more " + fire + "!"},
        {"a lone high surrogate at the end", u"a\xD83D", "a" + replacement},
        {"a lone high surrogate before text",
            u"\xD83D"
            u"ab",
            replacement + "ab"},
        {"a lone low surrogate", u"x\xDC25y", "x" + replacement + "y"},
        {"two highs and a low", u"\xD83D\xD83D\xDD25", replacement + fire},
        {"longer than the writer's first room", longText.toStdU16String(),
            std::string(longUtf8.constData(), std::size_t(longUtf8.size()))},
        {"the last character U+FFFF", u"\xFFFF", "\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureStore::Row row = add(static_cast<std::int32_t>(m_store.size()) + 1, 20);
        m_store.setCaption(row, 0, FeatureStore::NoRow, 0);
        m_store.setCaptionText(row, QString::fromStdU16String(c.text));
        EXPECT_EQ(m_store.captionTextUtf8(row), c.utf8);
    }
}

// A caption's record holds a text of up to 65534 bytes and 255 bytes of
// room past it; longer texts, and texts written over much longer ones, come
// back whole whatever the record held, with the caption's index and counts,
// read from a map's text or written on it.
TEST_F(FeatureStoreTest, CaptionTextsPastTheRecordComeBackWhole)
{
    const auto text = [](std::size_t length, char c) { return std::string(length, c); };
    const struct
    {
        const char* name;
        std::vector<std::string> texts;
    } cases[] = {
        {"the longest the record holds", {text(65534, 'a'), "?", text(65534, 'b')}},
        {"one byte past it", {text(65535, 'a'), "?", text(65535, 'b'), text(10, 'c')}},
        {"far past it, then short, then long again", {text(200000, 'a'), "?", text(70000, 'b'), text(200001, 'c')}},
        {"short over a long place, then as long as it", {text(300, 'a'), "?", text(300, 'b'), text(256, 'c')}},
        {"short, then long", {"?", text(65535, 'x')}},
        {"empty between long", {text(80000, 'a'), "", text(80000, 'b')}},
    };
    for (const bool read : {false, true}) {
        for (const std::int32_t index : {2, 70000}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(
                    std::string(c.name) + (read ? ", read" : ", written") + ", index " + std::to_string(index));
                FeatureStore store;
                const QPointF place(0, 0);
                const FeatureStore::Row owner = store.append(1, 153, 0, &place, 1);
                const FeatureStore::Row row = store.append(2, 20, 0, &place, 1);
                // A neighbour written in turn, so that freed places are taken again.
                const FeatureStore::Row other = store.append(3, 20, 0, &place, 1);
                store.setCaption(row, 1, owner, index);
                store.setCaption(other, 0, FeatureStore::NoRow, 0);
                int writes = 0;
                for (const std::string& t : c.texts) {
                    if (read && writes == 0) {
                        store.setCaptionTextUtf8(row, t);
                    } else {
                        store.writeCaptionTextUtf8(row, t);
                    }
                    ++writes;
                    store.writeCaptionTextUtf8(
                        other, std::to_string(writes) + std::string(std::size_t(writes) * 7, 'n'));
                    ASSERT_EQ(store.captionTextUtf8(row), t);
                    EXPECT_EQ(store.textWriteCount(row), writes);
                }
                EXPECT_EQ(store.captionIndex(row), index);
                EXPECT_EQ(store.captionOwnerId(row), 1);
                EXPECT_EQ(store.caption(owner, index), row);
                EXPECT_EQ(
                    store.captionTextUtf8(other), std::to_string(writes) + std::string(std::size_t(writes) * 7, 'n'));
            }
        }
    }
}

// Rows added in turn of more classes than the store recalls without its
// table each keep their own kind, layer and caption flag.
TEST_F(FeatureStoreTest, RowsOfClassesInTurnKeepTheirOwnClass)
{
    const struct
    {
        std::int32_t kind;
        std::uint16_t layer;
        bool caption;
    } classes[] = {
        {153, 0, false}, {20, 0, true}, {153, 1, false}, {21, 1, true}, {22, 1, true}, {127, 2, false}, {20, 2, true}};
    std::vector<FeatureStore::Row> rows;
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : classes) {
            const QPointF place(double(rows.size()), 0);
            const FeatureStore::Row row
                = m_store.append(static_cast<std::int32_t>(rows.size()) + 1, c.kind, c.layer, &place, 1);
            if (c.caption) {
                m_store.setCaption(row, 0, FeatureStore::NoRow, 0);
            }
            rows.push_back(row);
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& c = classes[i % std::size(classes)];
        SCOPED_TRACE(i);
        EXPECT_EQ(m_store.kind(rows[i]), c.kind);
        EXPECT_EQ(m_store.layerSlot(rows[i]), c.layer);
        EXPECT_EQ(m_store.isCaption(rows[i]), c.caption);
    }
}

// A caption whose text outgrows its place moves to the end of the pool; a
// later text that fits the place it left, not much smaller, goes there
// (before the moved text), the rest to the end (after it). Every text stays
// as written.
TEST_F(FeatureStoreTest, APlaceACaptionLeftTakesALaterTextThatFits)
{
    // The first text takes 19 bytes.
    const QString first = QStringLiteral("dH=12,5 м\rZ=100 м");
    const QString moved = QStringLiteral("dH=12,34 м\rZ=105,5 м");
    const struct
    {
        const char* name;
        QString later;
        bool inTheLeftPlace;
    } cases[] = {
        {"as long", QStringLiteral("dH=9,99 м\rZ=100 м"), true},
        {"shorter by a third", QStringLiteral("dH=1 м\rZ=10 м"), true},
        {"too short", QStringLiteral("Z=1 м"), false},
        {"a byte too long", QStringLiteral("dH=9,999 м\rZ=100 м"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureStore store;
        const QPointF place(0, 0);
        const FeatureStore::Row a = store.append(1, 20, 0, &place, 1);
        const FeatureStore::Row b = store.append(2, 20, 0, &place, 1);
        for (const FeatureStore::Row row : {a, b}) {
            store.setCaption(row, 0, FeatureStore::NoRow, 0);
        }
        store.setCaptionText(a, first);
        ASSERT_EQ(store.captionTextUtf8(a).size(), 19u);
        store.setCaptionText(a, QStringLiteral("?"));
        store.setCaptionText(a, moved);
        store.setCaptionText(b, c.later);
        EXPECT_EQ(store.captionText(a), moved);
        EXPECT_EQ(store.captionText(b), c.later);
        EXPECT_EQ(store.captionTextUtf8(b).data() < store.captionTextUtf8(a).data(), c.inTheLeftPlace);
        // Written again, each keeps its text and its place.
        const char* aAt = store.captionTextUtf8(a).data();
        const char* bAt = store.captionTextUtf8(b).data();
        store.setCaptionText(a, QStringLiteral("?"));
        store.setCaptionText(b, QStringLiteral("?"));
        store.setCaptionText(a, moved);
        store.setCaptionText(b, c.later);
        EXPECT_EQ(store.captionText(a), moved);
        EXPECT_EQ(store.captionText(b), c.later);
        EXPECT_EQ(store.captionTextUtf8(a).data(), aAt);
        EXPECT_EQ(store.captionTextUtf8(b).data(), bAt);
    }
}

TEST_F(FeatureStoreTest, AnOwnerListsItsCaptionsInTheOrderTheyWereLinked)
{
    const FeatureStore::Row owner = add(1);
    const FeatureStore::Row other = add(2);
    const FeatureStore::Row first = add(3, 20);
    const FeatureStore::Row second = add(4, 20);
    m_store.setCaption(second, 1, owner, 1);
    m_store.setCaption(first, 1, owner, 0);
    std::vector<FeatureStore::Row> listed;
    m_store.forEachCaption(owner, [&](FeatureStore::Row row) { listed.push_back(row); });
    EXPECT_EQ(listed, (std::vector<FeatureStore::Row> {second, first}));
    EXPECT_EQ(m_store.caption(owner, 0), first);
    // Moved to another owner, a caption leaves the first one's list.
    m_store.setCaption(second, 2, other, 0);
    EXPECT_EQ(m_store.caption(owner, 1), FeatureStore::NoRow);
    EXPECT_EQ(m_store.caption(other, 0), second);
    EXPECT_EQ(m_store.captionOwnerId(second), 2);
}

// Owner ids and indexes that the caption's record cannot hold lie beside
// it, and stay right when the caption is linked again.
TEST_F(FeatureStoreTest, CaptionsKeepOwnerIdsAndIndexesTheRecordCannotHold)
{
    struct LinkCase
    {
        const char* name;
        std::int32_t ownerId;
        bool ownerRow;
        std::int32_t index;
    };
    const LinkCase cases[] = {
        {"OwnerRow", 1, true, 0},
        {"MissingOwner", 42, false, 0},
        {"NoOwner", 0, false, 3},
        {"IdOtherThanTheOwnerRows", 99, true, 1},
        {"LargestNarrowIndex", 1, true, 65534},
        {"IndexPastTheRecord", 1, true, 65535},
        {"NegativeIndex", 1, true, -1},
        {"LargestIndex", -7, false, 2147483647},
    };
    for (const LinkCase& link : cases) {
        SCOPED_TRACE(link.name);
        FeatureStore store;
        const QPointF place(0, 0);
        const FeatureStore::Row owner = store.append(1, 153, 0, &place, 1);
        const FeatureStore::Row other = store.append(2, 153, 0, &place, 1);
        const FeatureStore::Row row = store.append(3, 20, 0, &place, 1);
        store.setCaption(row, link.ownerId, link.ownerRow ? owner : FeatureStore::NoRow, link.index);
        EXPECT_TRUE(store.isCaption(row));
        EXPECT_EQ(store.captionOwnerId(row), link.ownerId);
        EXPECT_EQ(store.captionIndex(row), link.index);
        EXPECT_EQ(store.caption(owner, link.index), link.ownerRow ? row : FeatureStore::NoRow);
        // Linked to an owner that fits the record again.
        store.setCaption(row, 2, other, 0);
        EXPECT_EQ(store.captionOwnerId(row), 2);
        EXPECT_EQ(store.captionIndex(row), 0);
        EXPECT_EQ(store.caption(other, 0), row);
        EXPECT_EQ(store.caption(owner, link.index), FeatureStore::NoRow);
    }
}

// A caption finds its owner at the end of the owner's list: whichever
// caption leaves the list, the others still name their owner and keep
// their order.
TEST_F(FeatureStoreTest, CaptionsLeavingAnyPlaceOfTheListLeaveTheRestInOrder)
{
    for (int leaving = 0; leaving < 3; ++leaving) {
        SCOPED_TRACE(leaving);
        FeatureStore store;
        const QPointF place(0, 0);
        const FeatureStore::Row owner = store.append(10, 153, 0, &place, 1);
        const FeatureStore::Row other = store.append(11, 153, 0, &place, 1);
        std::vector<FeatureStore::Row> captions;
        for (std::int32_t k = 0; k < 3; ++k) {
            captions.push_back(store.append(20 + k, 20, 0, &place, 1));
            store.setCaption(captions.back(), 10, owner, k);
        }
        store.setCaption(captions[std::size_t(leaving)], 11, other, 0);
        std::vector<FeatureStore::Row> expected = captions;
        expected.erase(expected.begin() + leaving);
        std::vector<FeatureStore::Row> listed;
        store.forEachCaption(owner, [&](FeatureStore::Row row) { listed.push_back(row); });
        EXPECT_EQ(listed, expected);
        for (const FeatureStore::Row row : expected) {
            EXPECT_EQ(store.captionOwnerId(row), 10);
        }
        EXPECT_EQ(store.captionOwnerId(captions[std::size_t(leaving)]), 11);
        EXPECT_EQ(store.caption(other, 0), captions[std::size_t(leaving)]);
        // Back again, last in the list; then without an owner.
        store.setCaption(captions[std::size_t(leaving)], 10, owner, leaving);
        listed.clear();
        store.forEachCaption(owner, [&](FeatureStore::Row row) { listed.push_back(row); });
        expected.push_back(captions[std::size_t(leaving)]);
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(store.caption(other, 0), FeatureStore::NoRow);
        store.setCaption(expected.front(), 0, FeatureStore::NoRow, 0);
        EXPECT_EQ(store.captionOwnerId(expected.front()), 0);
        EXPECT_EQ(store.caption(owner, store.captionIndex(expected[1])), expected[1]);
        EXPECT_EQ(store.captionOwnerId(expected.back()), 10);
    }
}

// Counts past what the record holds go on beside it.
TEST_F(FeatureStoreTest, CaptionCountsGoOnPastTheRecord)
{
    const FeatureStore::Row owner = add(1);
    const FeatureStore::Row row = add(2, 20);
    m_store.setCaption(row, 1, owner, 0);
    for (int k = 0; k < 300; ++k) {
        m_store.setCaptionText(row, QString::number(k));
        m_store.countArrange(row);
        if (k == 253 || k == 254 || k == 255) {
            EXPECT_EQ(m_store.textWriteCount(row), k + 1);
            EXPECT_EQ(m_store.arrangeCount(row), k + 1);
        }
    }
    EXPECT_EQ(m_store.textWriteCount(row), 300);
    EXPECT_EQ(m_store.arrangeCount(row), 300);
    EXPECT_EQ(m_store.captionText(row), QStringLiteral("299"));
    EXPECT_EQ(m_store.captionOwnerId(row), 1);
    EXPECT_EQ(m_store.caption(owner, 0), row);
}

// A caption may own captions, and a row that owns some may become a caption.
TEST_F(FeatureStoreTest, ACaptionMayOwnCaptions)
{
    const FeatureStore::Row owner = add(1);
    const FeatureStore::Row first = add(2, 20);
    const FeatureStore::Row second = add(3, 20);
    const FeatureStore::Row third = add(4, 20);
    m_store.setCaption(second, 1, owner, 0);
    m_store.setCaption(third, 1, owner, 1);
    // The owner becomes a caption itself and keeps its captions.
    m_store.setCaption(owner, 0, FeatureStore::NoRow, 0);
    EXPECT_EQ(m_store.caption(owner, 1), third);
    // A caption gets a caption, and gives it up to another owner.
    m_store.setCaption(first, 3, second, 5);
    EXPECT_EQ(m_store.caption(second, 5), first);
    m_store.setCaption(first, 4, third, 5);
    EXPECT_EQ(m_store.caption(second, 5), FeatureStore::NoRow);
    EXPECT_EQ(m_store.caption(third, 5), first);
    std::vector<FeatureStore::Row> listed;
    m_store.forEachCaption(owner, [&](FeatureStore::Row row) { listed.push_back(row); });
    EXPECT_EQ(listed, (std::vector<FeatureStore::Row> {second, third}));
    EXPECT_EQ(m_store.captionOwnerId(first), 4);
    EXPECT_EQ(m_store.captionIndex(first), 5);
}

TEST_F(FeatureStoreTest, PointsGrowOutOfPlaceAndShrinkInPlace)
{
    const FeatureStore::Row a = add(1);
    const FeatureStore::Row b = add(2);
    const QList<QPointF> line {{0, 0}, {3, 4}, {6, 0}};
    m_store.setPoints(a, FeatureShape::Line, line.constData(), line.size());
    EXPECT_EQ(m_store.shape(a), FeatureShape::Line);
    EXPECT_EQ(m_store.points(a), line);
    EXPECT_EQ(m_store.points(b), QList<QPointF> {QPointF(2, 0)});
    EXPECT_DOUBLE_EQ(m_store.distanceTo(a, QPointF(3, 0)), 2.4);
    EXPECT_EQ(m_store.anchor(a), QPointF(3, 4));
    m_store.setPoints(a, FeatureShape::None, nullptr, 0);
    EXPECT_EQ(m_store.shape(a), FeatureShape::None);
    EXPECT_TRUE(std::isinf(m_store.distanceTo(a, QPointF())));
}

// Ids that count up from the first row's need no column; the first id out
// of step lists them all, and each row keeps its own.
TEST_F(FeatureStoreTest, IdsOutOfStepKeepTheirRows)
{
    struct IdCase
    {
        const char* name;
        std::vector<std::int32_t> ids;
    };
    const IdCase cases[] = {
        {"CountingUp", {5, 6, 7, 8}},
        {"NegativeFirst", {-2, -1, 0, 1}},
        {"GapAfterTwo", {1, 2, 10, 11, 12}},
        {"SecondOutOfStep", {3, 1, 2}},
        {"UpToTheLargest", {2147483646, 2147483647, -2147483647 - 1}},
    };
    for (const IdCase& row : cases) {
        SCOPED_TRACE(row.name);
        FeatureStore store;
        for (const std::int32_t id : row.ids) {
            const QPointF place(id, 0);
            store.append(id, 153, 0, &place, 1);
        }
        ASSERT_EQ(store.size(), qsizetype(row.ids.size()));
        for (std::size_t k = 0; k < row.ids.size(); ++k) {
            EXPECT_EQ(store.id(FeatureStore::Row(k)), row.ids[k]);
            EXPECT_EQ(store.points(FeatureStore::Row(k)), QList<QPointF> {QPointF(row.ids[k], 0)});
        }
    }
}

// Positions are held as whole numbers where that gives the same doubles
// back, else as doubles: either way they come back bit for bit, and a run
// that changes how it is held leaves its neighbours alone.
TEST_F(FeatureStoreTest, PositionsComeBackBitForBitHoweverTheyAreHeld)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<QList<QPointF>> runs {
        {{0, 0}, {25, -3}},
        {{12.5, 4}, {729262.5, 7638035.25}},
        {{0.1, 0.3}, {2.675, 1.005}},
        {{0.0001, -0.0001}, {214748.3647, -214748.3648}},
        {{1e-5, 1}},
        {{2147483647, -2147483648.0}},
        {{2147483648.0, 0}},
        {{-0.0, 1}},
        {{1, -0.0}},
        {{nan, 1}},
        {{1, inf}},
        {{0.1 + 0.2, 5}},
        {{1.0 / 3, 1}},
        {{7638035.12, 7638035.1}, {5, 6}, {729262.53, 1e9}},
        {{123456.789, 0.5}},
        {},
    };
    auto same = [](const PointSpan& held, const QList<QPointF>& given) {
        if (held.size() != given.size()) {
            return false;
        }
        for (qsizetype i = 0; i < given.size(); ++i) {
            const QPointF p = held.at(i);
            if (std::bit_cast<std::uint64_t>(p.x()) != std::bit_cast<std::uint64_t>(given[i].x())
                || std::bit_cast<std::uint64_t>(p.y()) != std::bit_cast<std::uint64_t>(given[i].y())) {
                return false;
            }
        }
        return true;
    };
    std::vector<QList<QPointF>> expected;
    for (const QList<QPointF>& run : runs) {
        m_store.append(std::int32_t(expected.size()) + 1, 36, 0, run.constData(), run.size());
        expected.push_back(run);
    }
    // Every row takes every other run in turn: in place, moved, shrunk.
    for (std::size_t turn = 1; turn < runs.size(); ++turn) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const QList<QPointF>& run = runs[(k + turn) % runs.size()];
            m_store.setPoints(FeatureStore::Row(k), run.size() >= 2 ? FeatureShape::Line : FeatureShape::Point,
                run.constData(), run.size());
            expected[k] = run;
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_TRUE(same(m_store.points(FeatureStore::Row(k)), expected[k])) << "turn " << turn << ", row " << k;
        }
    }

    // Numbers as maps write them, and any bits at all.
    std::uint64_t state = 88172645463325252ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    static constexpr double Powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    QList<QPointF> many;
    for (int i = 0; i < 100000; ++i) {
        const auto whole = static_cast<std::int64_t>(next() % 20000000000ull) - 10000000000ll;
        const double decimal = double(whole) / Powers[next() % 7];
        const double anyBits = std::bit_cast<double>(next());
        many.append(i % 5 == 4 ? QPointF(anyBits, decimal) : QPointF(decimal, double(whole % 100000) / 100));
    }
    for (qsizetype i = 0; i < many.size(); ++i) {
        const QPointF one = many[i];
        const FeatureStore::Row row = m_store.append(1000 + std::int32_t(i), 1, 0, &one, 1);
        if (!same(m_store.points(row), {one})) {
            ADD_FAILURE() << "(" << one.x() << ", " << one.y() << ") came back as (" << m_store.points(row).at(0).x()
                          << ", " << m_store.points(row).at(0).y() << ")";
            break;
        }
    }
    // Whole numbers take half the room of doubles.
    FeatureStore whole;
    FeatureStore doubles;
    for (std::int32_t i = 0; i < 1000; ++i) {
        const QPointF a(i, 2 * i);
        const QPointF b(i + 1.0 / 3, 2 * i);
        whole.append(i + 1, 1, 0, &a, 1);
        doubles.append(i + 1, 1, 0, &b, 1);
    }
    EXPECT_LT(whole.memoryUse() + 4000, doubles.memoryUse());
}

// The scale a run is held at is the fewest decimals, up to four, that give
// every number back bit for bit when the first number's decimals hold the
// rest; doubles otherwise. Numbers of every count of decimals, near whole
// and near halves at the finest scale, at the 32-bit bounds and of any bits.
TEST(PointSpanScale, TheFewestDecimalsThatHoldEveryNumber)
{
    static constexpr double Powers[] = {1, 10, 100, 1000, 10000};
    const auto heldAt = [](double v, int k) {
        const double scaled = v * Powers[k - 1];
        if (!(std::fabs(scaled) <= 2147483647.0)) {
            return false;
        }
        const auto whole = static_cast<std::int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        return std::bit_cast<std::uint64_t>(whole / Powers[k - 1]) == std::bit_cast<std::uint64_t>(v);
    };
    // Every number searched from the scale the numbers before it needed.
    const auto searched = [&](const std::vector<QPointF>& points) -> std::uint8_t {
        int scale = 1;
        for (const QPointF& p : points) {
            for (const double v : {p.x(), p.y()}) {
                while (!heldAt(v, scale)) {
                    if (++scale > 5) {
                        return PointSpan::Doubles;
                    }
                }
            }
        }
        for (const QPointF& p : points) {
            if (!heldAt(p.x(), scale) || !heldAt(p.y(), scale)) {
                return PointSpan::Doubles;
            }
        }
        return std::uint8_t(scale);
    };
    std::uint64_t state = 20261217;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const auto number = [&]() -> double {
        const auto whole = static_cast<std::int64_t>(next() % 4294967296ull) - 2147483648ll;
        switch (next() % 6) {
        case 0:
            return std::bit_cast<double>(next());
        case 1:
            // Near a whole number or a half of the finest scale.
            return (double(whole % 2000000000) + (next() % 2 ? 0.5 : 0.0)) / 10000
                + double(std::int64_t(next() % 201) - 100) * 1e-6;
        case 2:
            return double(whole) / Powers[next() % 5] * (next() % 2 ? 1.0 : 1.0 + 1e-15);
        default:
            return double(whole) / Powers[next() % 5];
        }
    };
    int doubles = 0;
    for (int i = 0; i < 300000; ++i) {
        std::vector<QPointF> points(std::size_t(1 + next() % 3));
        // Half the runs of one count of decimals, as maps mostly are.
        const bool even = next() % 2 == 0;
        const double power = Powers[next() % 5];
        for (QPointF& p : points) {
            if (even) {
                p = QPointF(double(std::int32_t(next())) / power, double(std::int32_t(next())) / power);
            } else {
                p = QPointF(number(), next() % 4 == 0 ? double(std::int32_t(next())) : number());
            }
        }
        const std::uint8_t scale = PointSpan::scaleFor(points.data(), qsizetype(points.size()));
        doubles += scale == PointSpan::Doubles;
        if (scale != searched(points)) {
            ADD_FAILURE() << "(" << points[0].x() << ", " << points[0].y() << ") and " << points.size() - 1
                          << " more: scale " << int(scale) << ", the search's " << int(searched(points));
            break;
        }
    }
    // Both ways taken many times.
    EXPECT_GT(doubles, 50000);
    EXPECT_LT(doubles, 250000);
    for (const double v : {2147483647.0, -2147483648.0, 214748.3647, -214748.3648, 0.0, -0.0, 1e-300, 2.2e9, 1e300}) {
        const QPointF p(v, 1);
        EXPECT_EQ(PointSpan::scaleFor(&p, 1), searched({p})) << v;
    }
}

// Runs changed in every way keep every row's positions: the last row's run
// grows where it ends, others move, and rows added after a moved run start
// after it.
TEST_F(FeatureStoreTest, PointRunsChangedInEveryOrderKeepEveryRowsPositions)
{
    std::vector<QList<QPointF>> expected;
    auto addRow = [&](std::int32_t id, const QList<QPointF>& points) {
        m_store.append(id, 36, 0, points.constData(), points.size());
        expected.push_back(points);
    };
    auto set = [&](FeatureStore::Row row, const QList<QPointF>& points) {
        m_store.setPoints(
            row, points.size() >= 2 ? FeatureShape::Line : FeatureShape::Point, points.constData(), points.size());
        expected[std::size_t(row)] = points;
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(m_store.size(), qsizetype(expected.size()));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const auto row = FeatureStore::Row(k);
            EXPECT_EQ(m_store.points(row), expected[k]) << "row " << k;
            const FeatureShape shape = expected[k].isEmpty() ? FeatureShape::None
                : expected[k].size() >= 2                    ? FeatureShape::Line
                                                             : FeatureShape::Point;
            EXPECT_EQ(m_store.shape(row), shape) << "row " << k;
        }
    };
    addRow(1, {{0, 0}});
    addRow(2, {{1, 1}, {2, 2}});
    addRow(3, {});
    check("read");
    set(2, {{3, 3}, {4, 4}, {5, 5}});
    check("the last row grows where it ends");
    set(0, {{6, 6}, {7, 7}});
    check("the first row moves to the end");
    addRow(4, {{8, 8}});
    check("a row after the moved run");
    set(3, {});
    check("the last row loses its positions");
    addRow(5, {{9, 9}, {10, 10}});
    set(1, {{11, 11}});
    set(0, {{12, 12}});
    check("runs shrink in place");
    set(1, {{13, 13}, {14, 14}, {15, 15}});
    addRow(6, {{16, 16}});
    check("a row after a moved run that had moved before");
    EXPECT_EQ(m_store.anchor(4), QPointF(9.5, 9.5));
}

// Every 65535 kinds and more: the rows past the narrow classes keep theirs.
TEST_F(FeatureStoreTest, RowsOfManyKindsAndLayersKeepTheirOwn)
{
    constexpr std::int32_t rows = 70000;
    for (std::int32_t k = 0; k < rows; ++k) {
        const QPointF place(k, 0);
        m_store.append(k + 1, 1000 + k, std::uint16_t(k % 7), &place, 1);
    }
    m_store.setLayerSlot(rows - 1, 65535);
    m_store.setLayerSlot(3, 65534);
    m_store.setSelected(63, true);
    m_store.setSelected(64, true);
    m_store.setSelected(rows - 1, true);
    for (std::int32_t k = 0; k < rows; ++k) {
        const std::uint16_t slot = k == rows - 1 ? 65535 : k == 3 ? 65534 : std::uint16_t(k % 7);
        if (m_store.kind(k) != 1000 + k || m_store.layerSlot(k) != slot || m_store.id(k) != k + 1
            || m_store.isSelected(k) != (k == 63 || k == 64 || k == rows - 1)
            || m_store.points(k) != QList<QPointF> {QPointF(k, 0)}) {
            ADD_FAILURE() << "row " << k << ": kind " << m_store.kind(k) << ", layer " << m_store.layerSlot(k);
            break;
        }
    }
    // A wide row given an attribute keeps its kind and layer.
    m_store.setAttribute(rows - 2, QStringLiteral("Z"), OleVariant(1.5));
    EXPECT_EQ(m_store.kind(rows - 2), 1000 + rows - 2);
    EXPECT_EQ(m_store.attribute(rows - 2, QStringLiteral("Z")), OleVariant(1.5));
    m_store.clearSelection();
    EXPECT_FALSE(m_store.isSelected(rows - 1));
    EXPECT_FALSE(m_store.isSelected(64));
}

// What a recorder hears: the attribute with its old value once it changed,
// the caption before it changes; nothing for a write of the value held.
struct HeardChanges : FeatureStore::Recorder
{
    void attributeChanged(FeatureStore::Row row, const QString& name, const OleVariant& old) override
    {
        heard.append(QStringLiteral("%1 %2 was %3").arg(row).arg(name, old.toString()));
    }
    void captionChanging(FeatureStore::Row row) override
    {
        heard.append(QStringLiteral("%1 text was %2").arg(row).arg(store->captionText(row)));
    }
    const FeatureStore* store = nullptr;
    QStringList heard;
};

TEST_F(FeatureStoreTest, ARecorderHearsEveryChangeWithWhatWasThereAndNoWriteOfTheSame)
{
    const FeatureStore::Row node = add(1);
    m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.5));
    const FeatureStore::Row label = add(2, 20);
    m_store.setCaption(label, 1, node, 0);
    m_store.setCaptionText(label, u"dH=1 м");
    HeardChanges recorder;
    recorder.store = &m_store;
    m_store.setRecorder(&recorder);
    m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.5));
    m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(2.5));
    m_store.setAttribute(node, QStringLiteral("Name"), OleVariant(QStringLiteral("ТК-1")));
    m_store.setCaptionText(label, u"dH=1 м");
    m_store.setCaptionText(label, u"?");
    m_store.setRecorder(nullptr);
    m_store.setCaptionText(label, u"dH=2 м");
    EXPECT_EQ(recorder.heard,
        QStringList(
            {QStringLiteral("0 Z was 1.5"), QStringLiteral("0 Name was "), QStringLiteral("1 text was dH=1 м")}));
}

TEST_F(FeatureStoreTest, ACaptionPutBackTakesItsStateToo)
{
    const FeatureStore::Row node = add(1);
    const FeatureStore::Row label = add(2, 20);
    m_store.setCaption(label, 1, node, 0);
    m_store.setCaptionText(label, u"dH=1 м");
    EXPECT_EQ(m_store.captionState(label), FeatureStore::CaptionState::Written);
    m_store.setAttribute(node, QStringLiteral("Z"), OleVariant(1.0));
    EXPECT_EQ(m_store.captionState(label), FeatureStore::CaptionState::Stale);
    m_store.setCaptionText(label, u"dH=2 м");
    for (const auto state :
        {FeatureStore::CaptionState::Read, FeatureStore::CaptionState::Stale, FeatureStore::CaptionState::Written}) {
        m_store.restoreCaptionText(label, "dH=3 м", state);
        EXPECT_EQ(m_store.captionState(label), state);
        EXPECT_EQ(m_store.captionText(label), QStringLiteral("dH=3 м"));
    }
}

// Where prepareCaptionRows says the rows and texts it made room for go is
// where they go: caption rows of a point each and their texts, as many as it
// was told, fill its ranges from their starts, and no column moves meanwhile
// (a thread makes those pages while the rows come).
TEST(FeatureStoreCaptionRowsTest, CaptionRowsAndTextsGoWhereTheirRoomWasMade)
{
    struct Case
    {
        const char* name;
        bool settled;
        bool listedIds;
        int rows;
    };
    for (const Case& c : {Case {"read", false, false, 100}, Case {"settled", true, false, 100},
             Case {"settled, ids listed", true, true, 100}, Case {"settled, many", true, false, 5000}}) {
        SCOPED_TRACE(c.name);
        FeatureStore store;
        for (int k = 0; k < 1000; ++k) {
            const QPointF line[2] = {QPointF(k, 0), QPointF(k + 1, 0)};
            store.append(c.listedIds ? 2 * k + 1 : k + 1, 36, 0, line, 2);
        }
        if (c.settled) {
            store.squeeze();
        }
        const std::string text = "Gп=1,234 т/ч\rdHп=0,5678 м\r";
        const std::size_t textBytes = text.size() * std::size_t(c.rows);
        using Range = std::pair<const void*, std::size_t>;
        std::vector<Range> before;
        store.prepareCaptionRows(std::size_t(c.rows), textBytes, [&](Range range) { before.push_back(range); });
        for (int k = 0; k < c.rows; ++k) {
            // A place the whole numbers of no scale hold.
            const QPointF place(k / 3.0, 1 / 7.0);
            const FeatureStore::Row row = store.append(c.listedIds ? 100000 + k : 1001 + k, 21, 0, &place, 1);
            store.setCaption(row, store.id(k % 1000), k % 1000, 0);
            store.writeCaptionTextUtf8(row, text);
        }
        std::vector<Range> after;
        store.prepareCaptionRows(0, 0, [&](Range range) { after.push_back(range); });
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(i);
            const auto start = reinterpret_cast<std::uintptr_t>(before[i].first);
            const auto end = reinterpret_cast<std::uintptr_t>(after[i].first);
            EXPECT_GT(before[i].second, 0u);
            EXPECT_GE(end, start);
            EXPECT_LE(end, start + before[i].second);
        }
    }
}

} // namespace
