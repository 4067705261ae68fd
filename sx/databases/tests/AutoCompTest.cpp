// Scripts' wrappers of data sets and fields, driven through IDispatch as a
// script drives them, over a real SQLite table.

#include "sx/databases/AutoComp.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Puts three records behind a wrapper, chosen so that lookups can go wrong: Alpha and alphabet
// differ in case and length, qty 3 belongs to records 1 and 3, and South to records 2 and 3. The
// table reads them in id order, so a test can count on standing on record 1 after opening and on
// record 3 after Last.
class AutoCompTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeAutoComp();
        m_connection = m_db.connect();
        makeTable(*m_connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, maker TEXT"));
        execAll(*m_connection,
            {QStringLiteral("INSERT INTO pumps VALUES (1, 'Alpha', 3, 'North')"),
                QStringLiteral("INSERT INTO pumps VALUES (2, 'Beta', 5, 'South')"),
                QStringLiteral("INSERT INTO pumps VALUES (3, 'alphabet', 3, 'South')"),
                QStringLiteral("CREATE INDEX pumps_qty ON pumps (qty)")});
        m_table = std::make_unique<TSqlTable>();
        m_table->SetConnection(m_connection.get());
        m_table->SetTableName(QStringLiteral("pumps"));
        m_table->SetIndexFieldNames(QStringLiteral("id"));
        m_table->Open();
    }
    // A test may have finalized the registry. Starting it again here, while m_table still exists,
    // lets the members be destroyed with a registry in place.
    void TearDown() override { InitializeAutoComp(); }

    ComPtr<IDispatch> table() { return DataSetWrapper(m_table.get()); }

    // Members are destroyed from the last to the first: the table goes before its connection, and
    // the connection before the database.
    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
    std::unique_ptr<TSqlTable> m_table;
};

// Gives the text of the exception the call raises, or an empty string when it raises none, so
// comparing with an expected text also fails if nothing was thrown.
QString wrapperFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

// Both routes lead to the field name: Fields counts from zero, so 1 is the second column, and
// FindField ignores case. Equal pointers mean that the second request got the wrapper already
// held, not a new one.
TEST_F(AutoCompTest, TheSameFieldGivesTheSameWrapperAndADeadFieldAnswersGoneValues)
{
    ComPtr<IDispatch> dataSet = table();
    const ComPtr<IDispatch> first = oleGet(dataSet.get(), QStringLiteral("Fields"), {1}).toDispatch();
    const ComPtr<IDispatch> again = oleCall(dataSet.get(), QStringLiteral("FindField"), {"NAME"}).toDispatch();
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(oleGet(first.get(), QStringLiteral("FieldName")).toString(), QStringLiteral("name"));
    EXPECT_EQ(oleGet(first.get(), QStringLiteral("AsString")).toString(), QStringLiteral("Alpha"));
    EXPECT_FALSE(oleGet(first.get(), QStringLiteral("IsNull")).toBool());

    // Fields die with every closing of their data set.
    m_table->Close();
    EXPECT_EQ(oleGet(first.get(), QStringLiteral("FieldName")).toString(), QString());
    EXPECT_TRUE(oleGet(first.get(), QStringLiteral("IsNull")).toBool());
    EXPECT_TRUE(oleGet(first.get(), QStringLiteral("ReadOnly")).toBool());
    EXPECT_TRUE(oleGet(first.get(), QStringLiteral("Value")).isNull());
    EXPECT_NO_THROW(olePut(first.get(), QStringLiteral("AsString"), "ignored"));
    EXPECT_NO_THROW(oleCall(first.get(), QStringLiteral("Clear")));
}

TEST_F(AutoCompTest, ADestroyedDataSetLeavesAWrapperThatAnswersGoneValues)
{
    ComPtr<IDispatch> dataSet = table();
    EXPECT_EQ(oleGet(dataSet.get(), QStringLiteral("RecordCount")).toInt(), 3);
    // The wrapper outlives its data set from here on. Its answers must let a script's loop end:
    // Eof turns true and Next does nothing, so a loop running until Eof stops.
    m_table.reset();
    EXPECT_EQ(oleGet(dataSet.get(), QStringLiteral("RecordCount")).toInt(), 0);
    EXPECT_TRUE(oleGet(dataSet.get(), QStringLiteral("Eof")).toBool());
    EXPECT_TRUE(oleGet(dataSet.get(), QStringLiteral("IsEmpty")).toBool());
    EXPECT_FALSE(oleCall(dataSet.get(), QStringLiteral("Locate"), {"id", 1, false, false}).toBool());
    EXPECT_NO_THROW(oleCall(dataSet.get(), QStringLiteral("Next")));
}

// What a member of a wrapper without its component answers.
struct GoneAnswer
{
    const char* member;
    OleVariant answer;
};

// Reads each member and compares its variant type apart from its value, because a script can tell
// an integer 0 from a false or an empty string. The trace names the member whose row failed.
void expectGoneAnswers(IDispatch* wrapper, std::initializer_list<GoneAnswer> rows)
{
    for (const GoneAnswer& row : rows) {
        SCOPED_TRACE(row.member);
        const OleVariant got = oleGet(wrapper, QString::fromLatin1(row.member));
        EXPECT_EQ(got.vt(), row.answer.vt());
        EXPECT_TRUE(got == row.answer);
    }
}

TEST_F(AutoCompTest, WrappersOfDestroyedComponentsAnswerTheZeroOfEachMembersType)
{
    ComPtr<IDispatch> dataSet = table();
    const ComPtr<IDispatch> field = oleGet(dataSet.get(), QStringLiteral("Fields"), {1}).toDispatch();
    m_table.reset();
    const QString empty;
    // An object variant that holds no object. LookupDataSet answers it, and its type differs from
    // the Null that Value answers.
    const OleVariant none {ComPtr<IDispatch>()};
    // Some answers are not a plain zero: a missing data set counts as empty and as standing at
    // both ends, so IsEmpty, Bof and Eof are true.
    expectGoneAnswers(dataSet.get(),
        {{"FieldCount", std::int32_t(0)}, {"RecordCount", std::int32_t(0)}, {"RecNo", std::int32_t(0)},
            {"IsEmpty", true}, {"IsSequenced", false}, {"Bof", true}, {"Eof", true}, {"CanModify", false},
            {"Bookmark", empty}, {"Filter", empty}, {"Filtered", false}, {"Active", false}, {"IndexNames", empty},
            {"IndexName", empty}});
    expectGoneAnswers(field.get(),
        {{"FieldName", empty}, {"DisplayName", empty}, {"DataType", std::int32_t(0)}, {"Alignment", std::int32_t(0)},
            {"DefaultExpression", empty}, {"DisplayWidth", std::int32_t(0)}, {"LookupDataSet", none},
            {"LookupCache", false}, {"ReadOnly", true}, {"Required", true}, {"Visible", true},
            {"Value", OleVariant::null()}, {"AsString", empty}, {"AsInteger", std::int32_t(0)}, {"AsBoolean", false},
            {"IsNull", true}, {"Lookup", false}, {"Calculated", false}, {"CanModify", false},
            {"Size", std::int32_t(0)}});
}

TEST_F(AutoCompTest, AWrapperOfTheOtherKindIsAnInvalidCast)
{
    ComPtr<IDispatch> dataSet = table();
    // m_table already has a live wrapper as a data set, and asking for the same component as a
    // field must raise instead of handing that wrapper over.
    EXPECT_THROW(GetComponentWrapper(TComponentKind::Field, m_table.get(), false), EInvalidCast);
}

TEST_F(AutoCompTest, WithoutRegistryNoWrapperIsHandedOut)
{
    ComPtr<IDispatch> dataSet = table();
    // From here to TearDown there is no registry. A real component and a null one fail with the
    // same text, and dataSet, though still held, has lost its component even while m_table is
    // alive and open.
    FinalizeAutoComp();
    EXPECT_EQ(wrapperFailure([&] { DataSetWrapper(m_table.get()); }),
        QStringLiteral("Интерфейс к объекту не может быть получен"));
    EXPECT_EQ(wrapperFailure([&] { GetComponentWrapper(TComponentKind::DataSet, nullptr, false); }),
        QStringLiteral("Интерфейс к объекту не может быть получен"));
    // The registry let the wrapper go: it answers as for a destroyed data set.
    EXPECT_EQ(oleGet(dataSet.get(), QStringLiteral("FieldCount")).toInt(), 0);
}

// The second request does not ask for ownership, yet gets the same wrapper, which still owns the
// table. Its temporary pointer ends with the statement, so closing the block drops the last
// reference; the table is deleted with the wrapper and the QPointer turns null.
TEST_F(AutoCompTest, AnOwningWrapperFreesItsDataSet)
{
    QPointer<TSqlTable> owned = new TSqlTable;
    {
        ComPtr<IDispatch> wrapper = DataSetWrapper(owned.data(), /*owns=*/true);
        EXPECT_EQ(DataSetWrapper(owned.data()).get(), wrapper.get());
    }
    EXPECT_TRUE(owned.isNull());
}

struct LocateCase
{
    const char* name;
    const char* keyFields;
    std::vector<OleVariant> values;
    bool caseInsensitive;
    bool partialKey;
    bool found;
    std::int32_t id; // the record the cursor stands on afterwards
};

class Locating : public AutoCompTest, public testing::WithParamInterface<LocateCase>
{
};

TEST_P(Locating, ReturnsWhatTheDataSetFound)
{
    const LocateCase& row = GetParam();
    ComPtr<IDispatch> dataSet = table();
    // Starting on record 3 shows two things: a failed search leaves the cursor there, and a
    // successful one can go back to an earlier record.
    oleCall(dataSet.get(), QStringLiteral("Last"));
    const OleVariant values = row.values.size() == 1
        ? row.values.front()
        : OleVariant(QList<OleVariant>(row.values.begin(), row.values.end()));
    EXPECT_EQ(oleCall(dataSet.get(), QStringLiteral("Locate"),
                  {QString::fromLatin1(row.keyFields), values, row.caseInsensitive, row.partialKey})
                  .toBool(),
        row.found);
    EXPECT_EQ(m_table->FieldByName(QStringLiteral("id"))->AsInteger(), row.id);
}

// qty 3 with South skips record 1, which has qty 3 but North, and gives 3. qty 5 with North fails
// because record 2 holds South. The partial key alpha, with case respected, matches only alphabet;
// ALP without case matches Alpha first and gives 1. The names become parts of test names, so they
// have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(AutoComp, Locating,
    testing::Values(LocateCase {"OneField", "name", {"Beta"}, false, false, true, 2},
        LocateCase {"TwoFields", "qty;maker", {3, "South"}, false, false, true, 3},
        LocateCase {"TwoFieldsOneDiffers", "qty;maker", {5, "North"}, false, false, false, 3},
        LocateCase {"CaseInsensitive", "name", {"BETA"}, true, false, true, 2},
        LocateCase {"PartialKey", "name", {"alpha"}, false, true, true, 3},
        LocateCase {"PartialWithoutCase", "name", {"ALP"}, true, true, true, 1},
        LocateCase {"NotFound", "name", {"Gamma"}, true, true, false, 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AutoCompTest, ABookmarkTextComesBackToItsRecord)
{
    ComPtr<IDispatch> dataSet = table();
    oleCall(dataSet.get(), QStringLiteral("Next"));
    const QString mark = oleGet(dataSet.get(), QStringLiteral("Bookmark")).toString();
    // Hex digits only, whatever bytes the key holds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]+$")).match(mark).hasMatch()) << mark.toStdString();
    oleCall(dataSet.get(), QStringLiteral("Last"));
    olePut(dataSet.get(), QStringLiteral("Bookmark"), mark);
    EXPECT_EQ(m_table->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("Beta"));
    olePut(dataSet.get(), QStringLiteral("Bookmark"), QString());
    EXPECT_EQ(m_table->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("Beta"))
        << "an empty text moves nowhere";
}

TEST_F(AutoCompTest, ABookmarkTextWithOtherCharactersIsRefused)
{
    ComPtr<IDispatch> dataSet = table();
    const QString mark = oleGet(dataSet.get(), QStringLiteral("Bookmark")).toString();
    oleCall(dataSet.get(), QStringLiteral("Last"));
    // The three texts are a good mark with one digit too many, a good beginning followed by
    // letters that are not hex digits, and a text without a single hex digit. Each has to be
    // refused without moving the cursor, which stays on record 3.
    for (const QString& bad :
        QStringList {mark + QStringLiteral("0"), mark.left(2) + QStringLiteral("zz"), QStringLiteral("Привет")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(olePut(dataSet.get(), QStringLiteral("Bookmark"), bad), EOleException);
        EXPECT_EQ(m_table->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
    }
}

TEST_F(AutoCompTest, FieldsAreFoundByDisplayNameIgnoringCase)
{
    m_table->FieldByName(QStringLiteral("qty"))->SetDisplayLabel(QStringLiteral("Quantity"));
    ComPtr<IDispatch> dataSet = table();
    const ComPtr<IDispatch> field
        = oleCall(dataSet.get(), QStringLiteral("FieldByDisplayName"), {"QUANTITY"}).toDispatch();
    ASSERT_TRUE(field);
    EXPECT_EQ(oleGet(field.get(), QStringLiteral("FieldName")).toString(), QStringLiteral("qty"));
    EXPECT_EQ(oleGet(field.get(), QStringLiteral("DisplayName")).toString(), QStringLiteral("Quantity"));
    // The search goes by the display label, so the field name qty no longer matches; the answer is
    // an empty object, not an exception.
    EXPECT_FALSE(oleCall(dataSet.get(), QStringLiteral("FieldByDisplayName"), {"qty"}).toDispatch());
}

TEST_F(AutoCompTest, AnEditThroughTheWrappersIsPosted)
{
    ComPtr<IDispatch> dataSet = table();
    const ComPtr<IDispatch> qty = oleCall(dataSet.get(), QStringLiteral("FindField"), {"qty"}).toDispatch();
    oleCall(dataSet.get(), QStringLiteral("Edit"));
    olePut(qty.get(), QStringLiteral("AsInteger"), 42);
    oleCall(dataSet.get(), QStringLiteral("Post"));
    oleCall(dataSet.get(), QStringLiteral("Refresh"));
    // The wrapper fetched before Edit is still used after Refresh: refreshing reads the records
    // again without the field dying as it does on Close.
    EXPECT_EQ(oleGet(qty.get(), QStringLiteral("Value")).toInt(), 42);
    // RecNo counts from one, and assigning it moves the cursor: 3 leads to the record with id 3.
    EXPECT_EQ(oleGet(dataSet.get(), QStringLiteral("RecNo")).toInt(), 1);
    olePut(dataSet.get(), QStringLiteral("RecNo"), 3);
    EXPECT_EQ(m_table->FieldByName(QStringLiteral("id"))->AsInteger(), 3);
}

TEST_F(AutoCompTest, IndexesAreThoseOfATableOnly)
{
    ComPtr<IDispatch> dataSet = table();
    EXPECT_EQ(oleGet(dataSet.get(), QStringLiteral("IndexNames")).toString(), QStringLiteral("pumps_qty"));
    olePut(dataSet.get(), QStringLiteral("IndexName"), "pumps_qty");
    EXPECT_EQ(oleGet(dataSet.get(), QStringLiteral("IndexName")).toString(), QStringLiteral("pumps_qty"));

    // A query gets a wrapper just as a table does, but the index names need a table behind it. The
    // query is declared before its wrapper and so outlives it.
    TSqlQuery query;
    query.SetConnection(m_connection.get());
    query.SetSQL(QStringLiteral("SELECT * FROM pumps"));
    ComPtr<IDispatch> wrapper = DataSetWrapper(&query);
    const QString error = wrapperFailure([&] { oleGet(wrapper.get(), QStringLiteral("IndexNames")); });
    EXPECT_EQ(error, QStringLiteral("Недопустимое приведение типа"));
}

// The table has four fields, numbered 0 to 3, so 4 is the first index outside.
TEST_F(AutoCompTest, AnIndexOutsideTheFieldsIsAListError)
{
    ComPtr<IDispatch> dataSet = table();
    EXPECT_EQ(wrapperFailure([&] { oleGet(dataSet.get(), QStringLiteral("Fields"), {4}); }),
        QStringLiteral("Индекс списка слишком велик (4)"));
}

} // namespace
