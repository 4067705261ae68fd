/*
 * Drives TBrowser over real tables on SQLite and PostgreSQL, both as a grid and as a record tree,
 * and then checks AssignLookupParams on its own. The fixture creates the tables, wraps them in
 * linked datasets and links the pumps to the browser. A test adds items and settings and calls
 * show(), which copies the items to the dataset, opens it and refreshes the browser. Items have to
 * be complete before show(); the expectations then read the grid, the tree or the fields of
 * m_dataSet, which share one current record.
 */
#include "sx/databases/Browsers.h"

#include "sx/databases/DBPrpTrees.h"
#include "sx/databases/SqlDataSets.h"

#include "BrowserFixture.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace browsertest;

namespace {

// Each test runs once per backend. The members are destroyed in reverse order, so the browser goes
// before the source, the data set, the documents and the database it draws on; keep that order
// when adding a member.
class BrowserOnData : public testing::TestWithParam<Backend>
{
protected:
    // Runs before each test, so every test starts from three fresh pump rows and a browser without
    // items.
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(m_db);
        auto connection = m_db.connect();
        makeTable(*connection, QStringLiteral("kinds"), QStringLiteral("kid INTEGER PRIMARY KEY, title TEXT"));
        makeTable(*connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, kid INTEGER, flag TEXT, note TEXT"));
        // The rows cover the cases the tests need. The quantity is 1, 0, 1 for the two radio
        // texts, the flag is Y, N, NULL for the three check states, and the first pump refers to
        // kind 2, so a lookup that simply took the first kind would be noticed.
        execAll(*connection,
            {QStringLiteral("INSERT INTO kinds VALUES (1, 'Центробежный')"),
                QStringLiteral("INSERT INTO kinds VALUES (2, 'Вихревой')"),
                QStringLiteral("INSERT INTO pumps VALUES (1, 'Wilo', 1, 2, 'Y', 'старый')"),
                QStringLiteral("INSERT INTO pumps VALUES (2, 'Grundfos', 0, 1, 'N', NULL)"),
                QStringLiteral("INSERT INTO pumps VALUES (3, 'Wilo', 1, 1, NULL, NULL)")});
        m_docs = std::make_unique<BrowserDocuments>(m_db);
        m_kinds = m_docs->table(QStringLiteral("kinds"));
        m_pumps = m_docs->table(QStringLiteral("pumps"));
        m_browser.SetInterfaceList(&m_docs->list);
        m_browser.SetLinkedDataset(m_pumps);
        m_browser.resize(640, 200);
    }

    // Opens the pumps with the browser's items prepared on them and shows them.
    void show()
    {
        // The linked dataset has its own item collection. It must receive the items before the
        // open, because labels, read-only states and lookup fields are put on the data set while
        // it is opened.
        m_pumps->BrowserItems().Assign(m_browser.BrowserItems());
        m_dataSet.reset(m_pumps->OpenDataSet(nullptr, true));
        // ASSERT needs a function that returns void, and it leaves only show(). Tests that go on
        // to use the grid or the tree pointer check it again where it matters.
        ASSERT_TRUE(m_dataSet) << m_pumps->GetStatusText().toStdString();
        m_source.SetDataSet(m_dataSet.get());
        m_browser.SetDataSource(&m_source);
        m_browser.Refresh();
    }

    // Adds an item to the browser's own collection and returns it, so that a test can set the
    // remaining properties on it. The order of the calls is the order of the columns or rows.
    // Captions are Cyrillic and need UTF-8; the field names are plain ASCII, for which Latin-1 is
    // enough.
    TBrowserItem* item(const char* field, std::uint8_t view, const char* caption)
    {
        TBrowserItem* made = m_browser.BrowserItems().Add();
        made->FieldName = QString::fromLatin1(field);
        made->FieldView = view;
        made->DisplayName = QString::fromUtf8(caption);
        return made;
    }

    // Writes a separator as "|", so that one list comparison checks the titles and the places of
    // the separators together. Needs the grid that show() creates.
    QStringList titles() const
    {
        QStringList list;
        for (const TColumn& column : m_browser.Grid()->Columns()) {
            list << (column.Separator ? QStringLiteral("|") : column.Title);
        }
        return list;
    }

    // Gives the displayed text, not the stored value. Both indexes start at 0 and a separator
    // counts as a column: with a separator in column 1, the next field is column 2.
    QString cell(int row, int column) const
    {
        return m_browser.Grid()->GridModel()->index(row, column).data().toString();
    }

    // GetParam() can be used in a member initializer because googletest sets the parameter before
    // it constructs the fixture.
    TestDatabase m_db {GetParam()};
    std::unique_ptr<BrowserDocuments> m_docs;
    TLinkedADOTable* m_kinds = nullptr;
    TLinkedADOTable* m_pumps = nullptr;
    std::unique_ptr<TDataSet> m_dataSet;
    TDataSource m_source;
    TBrowser m_browser;
};

// Six table fields give six columns in table order, titled by the field name with a capital first
// letter. The generated columns must not leak into the item collection, which stays at 0.
TEST_P(BrowserOnData, WithoutItemsEveryFieldIsAColumnAndNoItemIsKept)
{
    show();
    // PostgreSQL reports the key as NOT NULL, so its title marks it required.
    const QString id = GetParam() == Backend::PostgreSQL ? QStringLiteral("Id ®") : QStringLiteral("Id");
    EXPECT_EQ(titles(),
        (QStringList {id, QStringLiteral("Name"), QStringLiteral("Qty"), QStringLiteral("Kid"), QStringLiteral("Flag"),
            QStringLiteral("Note")}))
        << "the leading separator gives no column";
    EXPECT_EQ(m_browser.BrowserItems().Count(), 0);
    EXPECT_EQ(cell(0, 1), QStringLiteral("Wilo"));
}

// Ten items give five columns. The leading separator, one of the two neighbouring separators, the
// link, the item without a matching field and the invisible item are dropped. The required item
// gets its mark in the title.
TEST_P(BrowserOnData, ColumnsFollowTheItems)
{
    item("", fvSeparator, "Начало");
    item("name", fvString, "Название")->Required = true;
    item("", fvSeparator, "Первая");
    item("", fvSeparator, "Вторая");
    TBrowserItem* qty = item("qty", fvDropDownList, "Исправен");
    qty->RadioItems = QStringList {QStringLiteral("Да"), QStringLiteral("Нет")};
    // Values pair with texts by position: a stored 1 is found at index 0 and shown as the first
    // text, a stored 0 at index 1 as the second.
    qty->RadioValues = QStringList {QStringLiteral("1"), QStringLiteral("0")};
    TBrowserItem* kind = item("kid", fvLookupCombo, "Тип");
    // The lookup source is named by three identities, those of the dataset, its document and its
    // database. The first pump has kid 2, which the key field finds in the second kind, so the
    // cell shows that title instead of the number.
    kind->LookupDatasetID = m_kinds->ID;
    kind->LookupInterfaceID = m_docs->document->Id;
    kind->LookupDatabaseID = m_docs->database->Id;
    kind->LookupKeyField = QStringLiteral("kid");
    kind->LookupListField = QStringLiteral("title");
    kind->ColumnWidth = 130;
    TBrowserItem* flag = item("flag", fvCheckBox, "Отметка");
    // The third pump has a NULL flag, which equals neither value, so its box is expected partially
    // checked rather than unchecked.
    flag->ValueChecked = QStringLiteral("Y");
    flag->ValueUnchecked = QStringLiteral("N");
    item("note", fvLink, "Связь");
    item("gone", fvString, "Нет поля");
    item("id", fvInteger, "Скрытый")->Visible = false;
    show();

    EXPECT_EQ(titles(),
        (QStringList {QStringLiteral("Название ®"), QStringLiteral("|"), QStringLiteral("Исправен"),
            QStringLiteral("Тип"), QStringLiteral("Отметка")}));
    EXPECT_EQ(cell(0, 2), QStringLiteral("Да"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("Нет"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("Вихревой"));
    // The drop-down is as long as the lookup table, which has two kinds.
    EXPECT_EQ(m_browser.Grid()->Columns()[3].DropDownRows, 2);
    EXPECT_EQ(m_browser.Grid()->GridModel()->index(0, 4).data(Qt::CheckStateRole), Qt::Checked);
    EXPECT_EQ(m_browser.Grid()->GridModel()->index(2, 4).data(Qt::CheckStateRole), Qt::PartiallyChecked);
    // The required mark belongs to the column title only; the field's label stays the plain
    // caption.
    EXPECT_EQ(m_dataSet->FieldByName(QStringLiteral("name"))->DisplayLabel(), QStringLiteral("Название"));
    EXPECT_TRUE(m_dataSet->FieldByName(QStringLiteral("lookup_title_kid"))) << "the lookup field of the item";

    m_browser.show();
    const QImage shot = m_browser.grab().toImage();
    shot.save(outputPath(QStringLiteral("BrowserGrid_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
    EXPECT_FALSE(shot.isNull());

    // The user's width goes back into the item.
    m_browser.Grid()->horizontalHeader()->resizeSection(3, 150);
    EXPECT_EQ(kind->ColumnWidth, 150);
}

// The row count is the number of entries, capped at eight: 15 entries give 8, 3 give 3 and none
// give 0.
TEST_P(BrowserOnData, PickListsShowAtMostEightRows)
{
    const struct
    {
        const char* name;
        int entries;
        int rows;
    } cases[] = {{"Long", 15, 8}, {"Short", 3, 3}, {"Empty", 0, 0}};
    for (const auto& c : cases) {
        // All three items name the same field. Each still gets its own column, and without
        // separators the column index equals the index of the case.
        TBrowserItem* made = item("name", fvString, c.name);
        for (int i = 0; i < c.entries; ++i) {
            made->ComboItems << QStringLiteral("v%1").arg(i);
        }
    }
    show();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_browser.Grid()->Columns()[std::size_t(i)].DropDownRows, cases[i].rows) << cases[i].name;
    }
}

TEST_P(BrowserOnData, AReadOnlyBrowserEditsNothing)
{
    // Set before show(), so that both the new grid and the fields of the opened data set take it
    // over.
    m_browser.SetReadOnly(true);
    item("name", fvString, "Название");
    show();
    EXPECT_EQ(m_browser.Grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(m_browser.Grid()->Options(), DefaultDBGridOptions & ~dgEditing) << "the grid is made without editing";
    EXPECT_TRUE(m_dataSet->FieldByName(QStringLiteral("name"))->ReadOnly());
    // These options clear only the indicator. Editing must still come out as 0 afterwards, because
    // the browser's read-only state applies to later options as well.
    m_browser.SetGridOptions(DefaultDBGridOptions & ~dgIndicator);
    EXPECT_TRUE(m_browser.Grid()->verticalHeader()->isHidden()) << "passed to the grid that exists";
    EXPECT_EQ(m_browser.Grid()->Options() & dgEditing, 0);
}

// In the list style a separator becomes a group and the items after it become its rows. The texts
// come from the current record, here the first pump.
TEST_P(BrowserOnData, TheListStyleShowsTheRecordAsRows)
{
    item("", fvSeparator, "Основное");
    item("name", fvString, "Название");
    TBrowserItem* qty = item("qty", fvDropDownList, "Исправен");
    qty->RadioItems = QStringList {QStringLiteral("Да"), QStringLiteral("Нет")};
    qty->RadioValues = QStringList {QStringLiteral("1"), QStringLiteral("0")};
    // Unlike the item in the grid test, this one names no lookup dataset, and it gives no row.
    item("kid", fvLookupCombo, "Тип");
    item("flag", fvCheckBox, "Отметка");
    item("note", fvMemo, "Примечание")->Visible = false;
    m_browser.Style = bsList;
    show();
    TDBPropertyTree* tree = m_browser.Tree();
    ASSERT_TRUE(tree);
    TTreeProperties* rows = tree->Properties();
    ASSERT_EQ(rows->Count(), 1);
    TProperty* group = rows->GetProperty(0);
    EXPECT_EQ(group->Caption, QStringLiteral("Основное"));
    TProperties* children = group->GetSubProperties();
    ASSERT_EQ(children->Count(), 3) << "no row for the lookup, none for the hidden memo";
    EXPECT_EQ(children->GetProperty(0)->GetText(), QStringLiteral("Wilo"));
    EXPECT_EQ(children->GetProperty(1)->GetText(), QStringLiteral("Да"));

    m_browser.show();
    tree->expandAll();
    const QImage shot = m_browser.grab().toImage();
    shot.save(outputPath(QStringLiteral("BrowserList_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));

    // Choosing the second text stores the second value.
    auto* combo = dynamic_cast<TPropertyIntCombo*>(children->GetProperty(1));
    ASSERT_TRUE(combo);
    // Index 1 is the second text, whose paired value is "0", so the quantity of the first pump
    // goes from 1 to 0.
    combo->ItemIndex = 1;
    tree->AutoPost = true;
    tree->DoPropertyChange(combo, false);
    EXPECT_EQ(m_dataSet->FieldByName(QStringLiteral("qty"))->AsInteger(), 0);

    tree->SetShowHiddenItems(true);
    // The rows are fetched again through the tree instead of from children, as showing hidden
    // items may rebuild them. The memo joins the three earlier rows and makes four.
    EXPECT_EQ(tree->Properties()->GetProperty(0)->GetSubProperties()->Count(), 4);
}

// The suffix is appended exactly as given, so " =" brings its own space and an empty suffix leaves
// the bare caption. Only field rows take it, not groups.
TEST_P(BrowserOnData, TheListsFieldRowsEndWithTheCaptionSuffix)
{
    item("", fvSeparator, "Основное");
    item("name", fvString, "Название");
    item("qty", fvInteger, "Количество");
    m_browser.Style = bsList;
    const struct
    {
        const char* suffix;
        const char* name;
        const char* qty;
    } cases[]
        = {{":", "Название:", "Количество:"}, {" =", "Название =", "Количество ="}, {"", "Название", "Количество"}};
    for (const auto& c : cases) {
        // Adds the suffix to the failure messages, since the three passes share the same
        // expectations.
        SCOPED_TRACE(c.suffix);
        // Set before show(), whose refresh builds the rows with their captions. Each pass opens
        // the data set anew and fetches the rows again.
        m_browser.CaptionSuffix = QString::fromUtf8(c.suffix);
        show();
        TTreeProperties* rows = m_browser.Tree()->Properties();
        ASSERT_EQ(rows->Count(), 1);
        EXPECT_EQ(rows->GetProperty(0)->Caption, QStringLiteral("Основное")) << "a group takes no suffix";
        TProperties* children = rows->GetProperty(0)->GetSubProperties();
        ASSERT_EQ(children->Count(), 2);
        EXPECT_EQ(children->GetProperty(0)->Caption, QString::fromUtf8(c.name));
        EXPECT_EQ(children->GetProperty(1)->Caption, QString::fromUtf8(c.qty));
    }
}

// Follows the width of the caption column through its stages: the default of 120, a new position
// set from code, and a change made in the tree itself, which a later resize must leave alone.
TEST_P(BrowserOnData, TheCaptionColumnOfTheListIsListDelimiterPosWide)
{
    item("name", fvString, "Название");
    m_browser.Style = bsList;
    show();
    ASSERT_TRUE(m_browser.Tree());
    EXPECT_EQ(m_browser.ListDelimiterPos(), 120);
    m_browser.show();
    EXPECT_EQ(m_browser.Tree()->SourceWidth(), 120) << "given once the tree has its width";
    m_browser.SetListDelimiterPos(200);
    EXPECT_EQ(m_browser.Tree()->SourceWidth(), 200);
    m_browser.Tree()->SetSourceWidth(150); // the user drags the divider
    // A browser that applied its own position again on every resize would put the divider back to
    // 200 here.
    m_browser.resize(600, 200);
    // Lets events still pending after the resize arrive first; otherwise the check could pass
    // before anything had a chance to move the divider.
    QApplication::processEvents();
    EXPECT_EQ(m_browser.Tree()->SourceWidth(), 150) << "a width once given is the user's to change";
    m_browser.grab().save(
        outputPath(QStringLiteral("BrowserListDelimiter_%1.png").arg(QString::fromLatin1(backendName(GetParam())))));
}

TEST_P(BrowserOnData, TheGridIsOfTheClassRegisteredUnderGridClassName)
{
    // The factory gets the browser and the parent widget, and the grid it returns belongs to that
    // parent. The object name marks the grid so that the test can tell which factory made it.
    RegisterBrowserGridClass(QStringLiteral("TMarkedGrid"), [](TBrowser* browser, QWidget* parent) {
        auto* grid = new TBrowserGrid(browser, parent);
        grid->setObjectName(QStringLiteral("TMarkedGrid"));
        return grid;
    });
    // The registration outlives the test, so it is removed by registering an empty function. The
    // guard does this even when an ASSERT below returns early.
    auto unregister = qScopeGuard([] { RegisterBrowserGridClass(QStringLiteral("TMarkedGrid"), {}); });
    item("name", fvString, "Название");
    m_browser.GridClassName = QStringLiteral("tmarkedgrid");
    show();
    ASSERT_TRUE(m_browser.Grid());
    EXPECT_EQ(m_browser.Grid()->objectName(), QStringLiteral("TMarkedGrid")) << "names compare ignoring case";
    EXPECT_EQ(cell(0, 0), QStringLiteral("Wilo"));

    // A name nobody registered falls back to the standard grid instead of leaving the browser
    // without one. This second browser shares the fixture's source, so it needs no data set of its
    // own.
    TBrowser other;
    other.GridClassName = QStringLiteral("TNoSuchGrid");
    other.SetDataSource(&m_source);
    other.Refresh();
    ASSERT_TRUE(other.Grid());
    EXPECT_EQ(other.Grid()->objectName(), QStringLiteral("TBrowserGrid"));
}

// Needs neither a fixture nor data: the answers depend only on comparing the current settings with
// their defaults.
TEST(Browser, SettingsAreStoredOnlyWhenTheyDifferFromTheirDefaults)
{
    TBrowser browser;
    EXPECT_FALSE(browser.IsGridClassNameStored());
    EXPECT_FALSE(browser.IsCaptionSuffixStored());
    browser.GridClassName = QStringLiteral("tbrowsergrid");
    EXPECT_FALSE(browser.IsGridClassNameStored()) << "ignoring case";
    browser.GridClassName = QStringLiteral("TMarkedGrid");
    EXPECT_TRUE(browser.IsGridClassNameStored());
    browser.CaptionSuffix = QStringLiteral(" =");
    EXPECT_TRUE(browser.IsCaptionSuffixStored());
}

// Field names match ignoring case, so both items mean the same field. Label and alignment come
// from the first, and the read-only flag of the second is ignored. Columns are made per item, so
// there are still two, each with its own title.
TEST_P(BrowserOnData, OnlyTheFirstItemOfAFieldIsApplied)
{
    item("name", fvString, "Первое")->Alignment = 1;
    item("NAME", fvString, "Второе")->ReadOnly = true;
    show();
    TField* name = m_dataSet->FieldByName(QStringLiteral("name"));
    EXPECT_EQ(name->DisplayLabel(), QStringLiteral("Первое"));
    EXPECT_EQ(name->Alignment, 1);
    EXPECT_FALSE(name->ReadOnly());
    EXPECT_EQ(titles(), (QStringList {QStringLiteral("Первое"), QStringLiteral("Второе")})) << "both are columns";
}

TEST_P(BrowserOnData, ARecordTreeWithoutItemsShowsEveryDataField)
{
    show();
    TDBPropertyTree tree;
    TDataSource source;
    source.SetDataSet(m_dataSet.get());
    // Set before the tree gets its source, so that the rows are built from the read-only field.
    // Rows follow the field order, so row 2 is the quantity and row 1 the name.
    m_dataSet->FieldByName(QStringLiteral("qty"))->SetReadOnly(true);
    tree.SetDataSource(&source);
    TTreeProperties* rows = tree.Properties();
    ASSERT_EQ(rows->Count(), 6) << "one row a field, no groups";
    EXPECT_EQ(rows->GetProperty(1)->GetText(), QStringLiteral("Wilo"));
    EXPECT_TRUE(rows->GetProperty(2)->IsReadOnly()) << "a read-only field gives a read-only row";
    EXPECT_FALSE(rows->GetProperty(1)->IsReadOnly());
    m_dataSet->Next();
    // The rows are fetched again after the move rather than through the earlier pointer, which may
    // be out of date by then.
    EXPECT_EQ(tree.Properties()->GetProperty(1)->GetText(), QStringLiteral("Grundfos")) << "it follows the record";
    tree.resize(360, 160);
    tree.show();
    tree.grab().save(outputPath(QStringLiteral("DBPropertyTree.png")));
}

// The generator puts the backend's name into the test name in place of an index, so a failure
// shows at once which database it came from.
INSTANTIATE_TEST_SUITE_P(Browsers, BrowserOnData, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });

// --- Parameters of lookups

class LookupParams : public testing::Test
{
protected:
    // Opening leaves the table on its first record, with a = 10 and b = 20. The second record
    // changes a and has NULL in b, which lets one step test a new value and a null together.
    void SetUp() override
    {
        m_connection = m_db.connect();
        makeTable(*m_connection, QStringLiteral("t"), QStringLiteral("id INTEGER PRIMARY KEY, a INTEGER, b INTEGER"));
        execAll(*m_connection,
            {QStringLiteral("INSERT INTO t VALUES (1, 10, 20)"), QStringLiteral("INSERT INTO t VALUES (2, 11, NULL)")});
        m_table.SetConnection(m_connection.get());
        m_table.SetTableName(QStringLiteral("t"));
        m_table.Open();
        // The output parameter sits between the inputs on purpose. Field names are dealt out to
        // the other parameters only, so "a;missing;b" gives a to p1, the missing field to p2 and b
        // to p3.
        m_params.CreateParam(ftInteger, QStringLiteral("p1"), ptUnknown);
        m_params.CreateParam(ftInteger, QStringLiteral("out"), ptOutput);
        m_params.CreateParam(ftInteger, QStringLiteral("p2"), ptInput);
        m_params.CreateParam(ftInteger, QStringLiteral("p3"), ptInput);
    }

    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
    TSqlTable m_table;
    TParams m_params;
};

// Covers how the field list is matched to the parameters and what the result means: true when a
// parameter changed, false when the same record is assigned a second time.
TEST_F(LookupParams, AMissingFieldGivesNoValueNotThePreviousOne)
{
    EXPECT_TRUE(AssignLookupParams(m_params, QStringLiteral("a;missing;b"), m_table));
    EXPECT_EQ(m_params.Items(0).Value.toInt(), 10);
    EXPECT_EQ(m_params.Items(0).ParamType, ptInput) << "a parameter without a type becomes an input";
    EXPECT_FALSE(m_params.Items(1).Value.isValid()) << "outputs take nothing";
    EXPECT_FALSE(m_params.Items(2).Value.isValid()) << "the missing field must not pass on the value of a";
    EXPECT_EQ(m_params.Items(3).Value.toInt(), 20);

    EXPECT_FALSE(AssignLookupParams(m_params, QStringLiteral("a;missing;b"), m_table)) << "nothing changed";
    m_table.Next();
    // On the second record p1 goes from 10 to 11, which makes the result true. Field b is NULL
    // there, so p3 keeps the 20 of the first record.
    EXPECT_TRUE(AssignLookupParams(m_params, QStringLiteral("a;missing;b"), m_table));
    EXPECT_EQ(m_params.Items(0).Value.toInt(), 11);
    EXPECT_EQ(m_params.Items(3).Value.toInt(), 20) << "a null value is not taken";
}

} // namespace
