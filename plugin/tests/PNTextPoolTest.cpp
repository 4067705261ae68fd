#include "plugin/PNTextPool.h"

#include "platform/com/ComObj.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

QString repeated(const char16_t* unit, qsizetype count)
{
    return QString::fromUtf16(unit).repeated(count);
}

// Lengths around each storage's edges: none, inside the reference, the
// first in a block, a whole block, and one past it that needs a block of its own.
struct TextCase
{
    const char* name;
    QString text;
};

class TextPoolText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(TextPoolText, ComesBackAsItWasAddedAmongOthers)
{
    TTextPool pool;
    const TTextRef before = pool.add(u"перед");
    const TTextRef ref = pool.add(GetParam().text);
    const TTextRef after = pool.add(u"после");
    EXPECT_EQ(pool.text(ref), GetParam().text);
    EXPECT_EQ(pool.text(ref).isNull(), GetParam().text.isEmpty()) << "an empty text reads as a null one";
    EXPECT_TRUE(pool.equals(ref, GetParam().text));
    EXPECT_FALSE(pool.equals(ref, QString(GetParam().text + u'.')));
    EXPECT_EQ(pool.text(before), u"перед");
    EXPECT_EQ(pool.text(after), u"после");
    // Into a string that held a longer text, and one that held a shorter.
    QString into = QStringLiteral("прежний текст, длиннее прочих");
    pool.textInto(ref, into);
    EXPECT_EQ(into, GetParam().text);
    into = QStringLiteral("к");
    pool.textInto(ref, into);
    EXPECT_EQ(into, GetParam().text);
}

// What the tables print of a kept text: QString::toUtf8's bytes, a surrogate
// without its pair as "?".
TEST_P(TextPoolText, WritesTheUtf8OfTheText)
{
    TTextPool pool;
    const TTextRef ref = pool.add(GetParam().text);
    std::string written;
    TTextPool::writeUtf8(pool.bytes(ref), [&](std::string_view bytes) { written.append(bytes); });
    EXPECT_EQ(written, GetParam().text.toUtf8().toStdString());
}

INSTANTIATE_TEST_SUITE_P(PNTextPool, TextPoolText,
    testing::Values(TextCase {"Empty", QString()}, TextCase {"OneByte", QStringLiteral("1")},
        TextCase {"TwoBytes", QStringLiteral("-1")}, TextCase {"FourBytes", QStringLiteral("Уч")},
        TextCase {"Surrogates", QString::fromUcs4(U"\U0001F525")}, TextCase {"FiveBytes", QStringLiteral("Уч.")},
        TextCase {"LoneHigh", QString(QChar(0xD83D)) + u"ab"}, TextCase {"LoneLow", u"a" + QString(QChar(0xDC25))},
        TextCase {"OnlyALoneUnit", QString(QChar(0xDFFF))},
        TextCase {"Reversed", QString(QChar(0xDC25)) + QChar(0xD83D)},
        TextCase {"HangulBesideSurrogates", QStringLiteral("\uD7FF\uE000\uFFFF")},
        TextCase {"WholeBlock", repeated(u"ж", 32768)}, TextCase {"LongerThanABlock", repeated(u"ж", 32768) + u'a'},
        TextCase {"LongerThanTheStack", repeated(u"ю", 200)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PNTextPool, ShortTextsCostTheStoreNothing)
{
    TTextPool pool;
    for (const char16_t* text : {u"", u"1", u"-1", u"Уч", u"1234"}) {
        pool.release(pool.add(text));
    }
    EXPECT_EQ(pool.used(), 0u);
    EXPECT_EQ(pool.garbage(), 0u);
}

// Texts added later never move earlier ones, across many blocks of growing size.
TEST(PNTextPool, KeepsEveryTextWhileBlocksFill)
{
    TTextPool pool;
    std::vector<TTextRef> refs;
    for (int i = 0; i < 100000; ++i) {
        refs.push_back(pool.add(QStringLiteral("Узел %1").arg(i)));
    }
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(pool.text(refs[std::size_t(i)]), QStringLiteral("Узел %1").arg(i));
    }
}

// A name given from another name of the same store, or from itself, reads a
// text that the copy must not overwrite or lose.
TEST(PNTextPool, CopiesATextOfItsOwn)
{
    TTextPool pool;
    TTextRef ref = pool.add(u"Котельная");
    for (int i = 0; i < 1000; ++i) {
        ref = pool.addBytes(pool.bytes(ref));
    }
    EXPECT_EQ(pool.text(ref), u"Котельная");
    const TTextRef big = pool.add(repeated(u"ю", 70000));
    const TTextRef copy = pool.addBytes(pool.bytes(big));
    EXPECT_EQ(pool.text(copy), repeated(u"ю", 70000));
}

TEST(PNTextPool, CompactingKeepsTheLiveTextsAndDropsTheGarbage)
{
    TTextPool pool;
    std::vector<TTextRef> refs;
    for (int i = 0; i < 2000; ++i) {
        refs.push_back(pool.add(QStringLiteral("Участок %1").arg(i)));
    }
    refs.push_back(pool.add(u"1"));
    refs.push_back(TTextRef());
    for (int i = 0; i < 2000; i += 2) {
        pool.release(refs[std::size_t(i)]);
        refs[std::size_t(i)] = pool.add(QStringLiteral("У%1").arg(i));
    }
    EXPECT_GT(pool.garbage(), 0u);
    const std::size_t live = pool.used() - pool.garbage();

    pool.compact([&](auto&& move) {
        for (TTextRef& ref : refs) {
            move(ref);
        }
    });
    EXPECT_EQ(pool.garbage(), 0u);
    EXPECT_EQ(pool.used(), live);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(pool.text(refs[std::size_t(i)]),
            i % 2 ? QStringLiteral("Участок %1").arg(i) : QStringLiteral("У%1").arg(i));
    }
    EXPECT_EQ(pool.text(refs[2000]), u"1");
    EXPECT_TRUE(pool.text(refs[2001]).isNull());
}

// Rows of (live bytes, garbage bytes, references, worth compacting).
TEST(PNTextPool, CompactsOnlyWhenTheGarbageOutweighsTheVisit)
{
    struct Row
    {
        int live;
        int garbage;
        std::size_t refs;
        bool worth;
    };
    const Row rows[] = {
        {0, 4000, 0, false}, // too little garbage to bother
        {1000, 5000, 100, true},
        {6000, 5000, 0, false}, // less garbage than live text
        {100, 5000, 10000, false}, // visiting every reference costs more
        {100, 20000, 10000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.live << " live, " << row.garbage << " garbage, " << row.refs);
        TTextPool pool;
        if (row.live) {
            pool.add(repeated(u"a", row.live));
        }
        pool.release(pool.add(repeated(u"b", row.garbage)));
        EXPECT_EQ(pool.worthCompacting(row.refs), row.worth);
    }
}

// The map's texts as a loan gives them: bytes that move when the map adds
// texts (moveTexts), gone once the loan ends.
class TextsOnLoan final : public TComObject<IGraphTextLoan>
{
public:
    explicit TextsOnLoan(std::string texts)
        : m_texts(std::make_unique<std::string>(std::move(texts)))
    {
    }
    const char* TextBase() override { return m_texts ? m_texts->data() : nullptr; }
    std::uint64_t TextSize() override { return m_texts ? m_texts->size() : 0; }

    std::string_view text(std::size_t from, std::size_t size) const { return {m_texts->data() + from, size}; }
    // The same bytes elsewhere, the old ones spoilt and freed, so that a reference to them reads garbage.
    void moveTexts()
    {
        auto moved = std::make_unique<std::string>(*m_texts);
        std::fill(m_texts->begin(), m_texts->end(), '#');
        m_texts = std::move(moved);
    }
    void end() { m_texts.reset(); }

private:
    std::unique_ptr<std::string> m_texts;
};

// Where addLent keeps bytes: at their place in the loan's texts when they
// lie wholly there and are longer than a reference holds, else in the store.
TEST(PNTextPool, KeepsTheLoansTextsWhereTheyLieAndCopiesTheRest)
{
    const std::string texts = "Котельная №1|Узел|Участок 17";
    const ComPtr<TextsOnLoan> loan = makeComObject<TextsOnLoan>(texts);
    const std::string elsewhere = "Котельная №1";
    struct Case
    {
        const char* name;
        std::string_view bytes;
        bool borrowed;
    };
    const std::size_t pipe = texts.find("Участок");
    const Case cases[] = {
        {"first", loan->text(0, elsewhere.size()), true},
        {"last", loan->text(pipe, texts.size() - pipe), true},
        {"whole", loan->text(0, texts.size()), true},
        {"short", loan->text(0, 4), false},
        {"past the end", std::string_view(loan->TextBase() + pipe, texts.size() - pipe + 1), false},
        {"elsewhere", elsewhere, false},
    };
    TTextPool pool;
    EXPECT_FALSE(pool.borrows());
    const TTextRef before = pool.addLent(cases[0].bytes);
    EXPECT_FALSE(before.isBorrowed()) << "a store without a loan copies";
    ASSERT_TRUE(pool.borrow(loan));
    EXPECT_FALSE(pool.borrow(makeComObject<TextsOnLoan>(texts))) << "one loan at a time";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TTextRef ref = pool.addLent(c.bytes);
        EXPECT_EQ(ref.isBorrowed(), c.borrowed);
        EXPECT_EQ(ref.length(), c.bytes.size());
        EXPECT_EQ(pool.bytes(ref), std::string(c.bytes));
        EXPECT_EQ(pool.bytes(ref).data() == c.bytes.data(), c.borrowed);
    }
    EXPECT_EQ(pool.bytes(before), elsewhere);
}

// A borrowed text is found at its place however the loan's texts move; it is
// no garbage of the store's, compacting leaves it and the loan be, and
// endLoan makes it a copy before the loan's texts go.
TEST(PNTextPool, BorrowedTextsFollowTheLoanUntilEndLoanCopiesThem)
{
    const std::string texts = "Котельная №1|Участок 17";
    const ComPtr<TextsOnLoan> loan = makeComObject<TextsOnLoan>(texts);
    TTextPool pool;
    ASSERT_TRUE(pool.borrow(loan));
    const std::size_t bar = texts.find('|');
    std::vector<TTextRef> refs {pool.addLent(loan->text(0, bar)), pool.add(u"Узел собственный"),
        pool.addLent(loan->text(bar + 1, texts.size() - bar - 1))};
    const std::vector<std::string> expected {"Котельная №1", "Узел собственный", "Участок 17"};
    ASSERT_TRUE(refs[0].isBorrowed());
    ASSERT_TRUE(refs[2].isBorrowed());
    const auto forEach = [&](auto&& move) {
        for (TTextRef& ref : refs) {
            move(ref);
        }
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (std::size_t i = 0; i < refs.size(); ++i) {
            EXPECT_EQ(pool.bytes(refs[i]), expected[i]);
            EXPECT_EQ(pool.text(refs[i]), QString::fromStdString(expected[i]));
        }
    };

    loan->moveTexts();
    check("moved");
    const std::size_t used = pool.used();
    pool.release(pool.addLent(loan->text(0, bar)));
    EXPECT_EQ(pool.garbage(), 0u);
    EXPECT_EQ(pool.used(), used);
    pool.compact(forEach);
    EXPECT_TRUE(refs[0].isBorrowed());
    EXPECT_TRUE(pool.borrows());
    check("compacted");

    pool.endLoan(forEach);
    EXPECT_FALSE(pool.borrows());
    EXPECT_FALSE(refs[0].isBorrowed());
    EXPECT_FALSE(refs[2].isBorrowed());
    loan->moveTexts();
    loan->end();
    check("copied as the loan ended");
    EXPECT_FALSE(pool.addLent(expected[0]).isBorrowed());
}

} // namespace
