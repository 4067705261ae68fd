/*
 * Pins down what each database and dataset class reports about itself and how classes are listed,
 * looked up by name and turned into objects. The tables hold literal expected values, so a changed
 * caption, picture number or order in a class needs the same change in its row. Other tests build
 * real databases to check ids, default names and the sorted dataset list, and semicolon lists are
 * split and joined on their own. The last two fill a property page for each kind, compare its
 * group captions and save a picture through render, which needs a running Qt application with
 * widgets.
 */
#include "sx/databases/DbKinds.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/RemoteDbs.h"

#include "sx/editors/PrpTrees.h"
#include "tests/main/PictureCompare.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Keeps the order and any repeats of the list it is given, so comparing the result also checks the
// order in which kinds are offered.
QStringList names(const QList<const TLinkedItemClass*>& classes)
{
    QStringList list;
    for (const TLinkedItemClass* cls : classes) {
        list << cls->ClassName();
    }
    return list;
}

// Rows are matched to DatabaseKinds() by position, so the order of the table is itself part of the
// check. A new kind needs its row at the place where it is registered.
TEST(DbKinds, RegisterTheDatabaseKindsInTheirOrder)
{
    struct Row
    {
        const char* name;
        int image;
        const char* shortCaption;
        const char* longCaption;
        bool canImport;
        // Null where the kind has no query class. QString::fromLatin1 turns a null pointer into a
        // null string, which equals the QString() used for a missing class.
        const char* queryClass;
        const char* iid;
    };
    const Row rows[] = {
        {"TLinkedBDEDatabase", 1519, "BDE", "BDE-соединение", true, "TLinkedBDEQuery",
            "{60080018-170B-11D7-A13A-0050BF5A903A}"},
        {"TLinkedADODatabase", 1520, "ADO", "ADO-соединение", true, "TLinkedADOQuery",
            "{6008001C-170B-11D7-A13A-0050BF5A903A}"},
        {"TLinkedRDSDatabase", 1521, "RDS", "RDS-соединение", false, "TLinkedADOQuery",
            "{6008001E-170B-11D7-A13A-0050BF5A903A}"},
        {"TLinkedDCOMDatabase", 1523, "DCOM", "DCOM-соединение", false, nullptr,
            "{60080026-170B-11D7-A13A-0050BF5A903A}"},
        {"TLinkedSocketDatabase", 1527, "Socket", "Socket-соединение", false, nullptr,
            "{6008002A-170B-11D7-A13A-0050BF5A903A}"},
        {"TLinkedWebDatabase", 1526, "Web", "Web-соединение", false, nullptr, "{6008002C-170B-11D7-A13A-0050BF5A903A}"},
        {"TLinkedOLEnterpriseDatabase", 1525, "OLEnt", "OLEnterprise-соединение", false, nullptr,
            "{60080028-170B-11D7-A13A-0050BF5A903A}"},
    };
    const QList<const TLinkedDatabaseClass*> kinds = DatabaseKinds();
    // Fatal, because the loop runs over the kinds and indexes the rows with the same number; an
    // extra kind would otherwise read past the table.
    ASSERT_EQ(kinds.size(), int(std::size(rows)));
    for (int i = 0; i < kinds.size(); ++i) {
        const Row& row = rows[i];
        const TLinkedDatabaseClass& cls = *kinds[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cls.ClassName(), QString::fromLatin1(row.name));
        EXPECT_EQ(cls.GetImageIndex(), row.image);
        EXPECT_EQ(cls.GetCaption(false), QString::fromUtf8(row.shortCaption));
        EXPECT_EQ(cls.GetCaption(true), QString::fromUtf8(row.longCaption));
        EXPECT_EQ(cls.CanImport(), row.canImport);
        EXPECT_EQ(
            cls.GetQueryClass() ? cls.GetQueryClass()->ClassName() : QString(), QString::fromLatin1(row.queryClass));
        EXPECT_EQ(QString::fromLatin1(cls.automationIid), QString::fromLatin1(row.iid));
        // Dropping the leading T and putting "TC" in front gives the expected name:
        // "TLinkedBDEDatabase" becomes "TCLinkedBDEDatabase".
        EXPECT_EQ(QString::fromLatin1(cls.automationClass), QStringLiteral("TC") + cls.ClassName().mid(1));
        auto database = CreateLinkedDatabase(cls);
        EXPECT_EQ(database->ClassName(), cls.ClassName());
        // A new database is named after its short caption, so a BDE one starts out as "BDE".
        EXPECT_EQ(database->Name, cls.GetCaption(false));
    }
    // The abstract kinds keep their parent's identity and make nothing.
    for (const TLinkedDatabaseClass* abstract : {&TLinkedRemoteDatabase::Class, &TLinkedDispatchDatabase::Class}) {
        EXPECT_EQ(abstract->GetImageIndex(), 41);
        EXPECT_EQ(abstract->GetCaption(true), QStringLiteral("База данных"));
        EXPECT_THROW(CreateLinkedDatabase(*abstract), ELinkedDatabaseError);
    }
}

// The ADO kind offers four classes but RDS only the plain dataset. The four remote kinds share one
// client dataset class, and the base class offers nothing, so no dataset kind is common to all
// databases.
TEST(DbKinds, OfferTheDatasetKindsOfTheirClassAndAncestors)
{
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping, so the commas inside would split the macro's arguments.
    EXPECT_EQ(names(GetDatasetKinds(TLinkedBDEDatabase::Class)),
        (QStringList {"TLinkedBDETable", "TLinkedBDEQuery", "TLinkedBDEStoredProc"}));
    EXPECT_EQ(names(GetDatasetKinds(TLinkedADODatabase::Class)),
        (QStringList {"TLinkedADODataset", "TLinkedADOTable", "TLinkedADOQuery", "TLinkedADOStoredProc"}));
    EXPECT_EQ(names(GetDatasetKinds(TLinkedRDSDatabase::Class)), (QStringList {"TLinkedADODataset"}));
    for (const TLinkedDatabaseClass* remote : {&TLinkedDCOMDatabase::Class, &TLinkedSocketDatabase::Class,
             &TLinkedWebDatabase::Class, &TLinkedOLEnterpriseDatabase::Class}) {
        EXPECT_EQ(names(GetDatasetKinds(*remote)), (QStringList {"TLinkedClientDataset"}));
    }
    EXPECT_TRUE(GetDatasetKinds(TLinkedDatabase::Class).isEmpty());
}

// Unlike the lists offered to a database, this table also covers the two classes that cannot be
// created, since they answer the same class queries.
TEST(DbKinds, DatasetKindsAnswerTheirClassQueries)
{
    struct Row
    {
        const TLinkedItemClass* cls;
        int image;
        const char* caption;
        bool usesSql;
        // The BDE rows expect 2; the ADO rows and the client dataset expect 1.
        int filter;
        const char* iid;
    };
    const Row rows[] = {
        {&TLinkedBDEDataset::Class, 427, "Набор данных", false, 2, "{6008002E-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedBDETable::Class, 427, "Таблица", false, 2, "{60080030-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedBDEQuery::Class, 428, "Запрос", true, 2, "{60080032-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedBDEStoredProc::Class, 404, "Хранимая процедура", false, 2, "{60080034-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedADOCustomDataset::Class, 427, "Набор данных", false, 1, "{60080036-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedADODataset::Class, 403, "Набор данных", false, 1, "{60080038-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedADOTable::Class, 427, "Таблица", false, 1, "{60080048-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedADOQuery::Class, 428, "Запрос", true, 1, "{6008003A-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedADOStoredProc::Class, 404, "Хранимая процедура", false, 1, "{6008003C-170B-11D7-A13A-0050BF5A903A}"},
        {&TLinkedClientDataset::Class, 403, "Набор данных", false, 1, "{60080046-170B-11D7-A13A-0050BF5A903A}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cls->className);
        EXPECT_EQ(row.cls->GetImageIndex(), row.image);
        EXPECT_EQ(row.cls->GetCaption(), QString::fromUtf8(row.caption));
        EXPECT_EQ(row.cls->UsesSQL(), row.usesSql);
        EXPECT_EQ(row.cls->FilterSupport(), row.filter);
        EXPECT_EQ(QString::fromLatin1(row.cls->automationIid), QString::fromLatin1(row.iid));
        // Compares two truth values, so it checks both ways: these two classes must have no create
        // function, and every other row must have one.
        EXPECT_EQ(row.cls->create == nullptr,
            row.cls == &TLinkedBDEDataset::Class || row.cls == &TLinkedADOCustomDataset::Class);
    }
}

// The lookup is case-sensitive, and classes that only serve as bases are not found. A folder class
// is found by name even though no database kind lists it among its datasets.
TEST(DbKinds, FindClassesByTheirExactStoredNames)
{
    EXPECT_EQ(FindDatabaseClass(QStringLiteral("TLinkedSocketDatabase")), &TLinkedSocketDatabase::Class);
    EXPECT_EQ(FindDatabaseClass(QStringLiteral("tlinkedsocketdatabase")), nullptr);
    EXPECT_EQ(FindDatabaseClass(QStringLiteral("TLinkedRemoteDatabase")), nullptr)
        << "registered only as a pair's database";
    EXPECT_EQ(FindItemClass(QStringLiteral("TLinkedClientDataset")), &TLinkedClientDataset::Class);
    EXPECT_EQ(FindItemClass(QStringLiteral("TLinkedDatabaseFolder")), &TLinkedDatabaseFolder::Class);
    EXPECT_EQ(FindItemClass(QStringLiteral("TLinkedBDEDataset")), nullptr);
}

// Ids run through the whole database, folders included: the table gets 1, the folder 2 and the
// query inside that folder 3. Names are numbered by caption instead, so the folder with id 2 is
// still "Папка 1".
TEST(DbKinds, ItemsTakeTheSmallestFreeIdAndName)
{
    auto database = CreateLinkedDatabase(TLinkedADODatabase::Class);
    TLinkedDatabaseFolder* root = database->RootFolder();
    TLinkedDatabaseItem* first = root->AddItem(TLinkedADOTable::Class);
    TLinkedDatabaseFolder* folder = root->AddFolder();
    TLinkedDatabaseItem* second = folder->AddItem(TLinkedADOQuery::Class);
    EXPECT_EQ(first->ID, 1);
    EXPECT_EQ(first->Name, QStringLiteral("Таблица 1"));
    EXPECT_EQ(folder->ID, 2);
    EXPECT_EQ(folder->Name, QStringLiteral("Папка 1"));
    EXPECT_EQ(second->ID, 3);
    EXPECT_EQ(database->FindItemById(1), first) << "the root folder is not compared";
    // The table in the root and the query in the subfolder both count; the folder itself does not.
    EXPECT_EQ(database->GetDatasets().size(), 2u);
}

// Five tables are spread over the root and one folder. "НАСОСЫ" and "ТРУБЫ" repeat earlier names
// but for case and drop out, which leaves "Arm", "Насосы" and "трубы" in that order, whichever
// folder they are in.
TEST(DbKinds, DatasetsAreListedByNameAndANameAgainButForCaseIsLeftOut)
{
    auto database = CreateLinkedDatabase(TLinkedADODatabase::Class);
    TLinkedDatabaseFolder* root = database->RootFolder();
    // Writes Name directly after AddItem, replacing the generated one; that is how the test gets
    // names that differ only in case.
    auto add = [](TLinkedDatabaseFolder* folder, const char* name) {
        TLinkedDatabaseItem* item = folder->AddItem(TLinkedADOTable::Class);
        item->Name = QString::fromUtf8(name);
        return item;
    };
    TLinkedDatabaseItem* pumps = add(root, "Насосы");
    TLinkedDatabaseFolder* folder = root->AddFolder();
    TLinkedDatabaseItem* pipes = add(folder, "трубы");
    add(root, "НАСОСЫ");
    TLinkedDatabaseItem* valves = add(folder, "Arm");
    add(folder, "ТРУБЫ");
    const std::vector<TLinkedDataset*> listed = database->GetDatasets();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], valves);
    EXPECT_EQ(listed[1], pumps) << "the first met of names equal but for case";
    EXPECT_EQ(listed[2], pipes);
}

// A semicolon inside double quotes does not split, and the quotes stay in the piece: a;"b;c";d
// gives three pieces, the middle one still quoted. Joining adds no quotes of its own, even around
// a piece with a space, and an empty list gives an empty string.
TEST(DbKinds, SplitAtSemicolonsKeepsQuotedOnes)
{
    EXPECT_EQ(SplitAtSemicolons(QStringLiteral("a;b")), (QStringList {"a", "b"}));
    EXPECT_EQ(SplitAtSemicolons(QStringLiteral("a;\"b;c\";d")), (QStringList {"a", "\"b;c\"", "d"}));
    EXPECT_EQ(JoinWithSemicolons({"PATH=x", "USER NAME=y"}), QStringLiteral("PATH=x;USER NAME=y"));
    EXPECT_EQ(JoinWithSemicolons({}), QString());
}

// ---------------------------------------------------------------------------
// The pages of every kind, in a property tree as the user sees them

QStringList groupCaptions(const TProperties& rows)
{
    QStringList list;
    for (int i = 0; i < rows.Count(); ++i) {
        list << rows.GetProperty(i)->Caption;
    }
    return list;
}

// Shows the page in a tree, every group open, and keeps a picture of it.
void render(const QString& name, const std::function<void(TProperties&)>& fill)
{
    QWidget window;
    window.resize(440, 620);
    // Made with new but never deleted here: the window is its parent and destroys it when the
    // function ends.
    auto* tree = new TPropertyTree(&window);
    tree->setGeometry(0, 0, 440, 620);
    tree->Properties()->BeginUpdate();
    fill(*tree->Properties());
    tree->Properties()->EndUpdate(false);
    window.show();
    // The first round of events lets the shown window be laid out before the column width is set,
    // and the second lets that change take effect before the picture is grabbed.
    QCoreApplication::processEvents();
    tree->SetSourceWidth(200);
    QCoreApplication::processEvents();
    // Only the saving is checked; the picture is not compared with an earlier one here, so changed
    // drawing does not fail the test.
    EXPECT_TRUE(window.grab().save(outputPath(QStringLiteral("Page-%1.png").arg(name))));
}

// The expected lists fix both the captions and their order, with the common group first. The four
// remote kinds have a server group between the common one and their own.
TEST(DbKinds, EveryDatabaseKindShowsItsGroupsAfterTheCommonOne)
{
    InitializeDbDefs();
    struct Case
    {
        const TLinkedDatabaseClass* cls;
        QStringList groups;
    };
    const Case cases[] = {
        {&TLinkedBDEDatabase::Class, {"Общие", "BDE", "Параметры"}},
        {&TLinkedADODatabase::Class, {"Общие", "Параметры ADO", "Параметры"}},
        {&TLinkedRDSDatabase::Class, {"Общие", "RDS"}},
        {&TLinkedDCOMDatabase::Class, {"Общие", "Сервер", "DCOM"}},
        {&TLinkedSocketDatabase::Class, {"Общие", "Сервер", "Socket"}},
        {&TLinkedWebDatabase::Class, {"Общие", "Сервер", "Web"}},
        {&TLinkedOLEnterpriseDatabase::Class, {"Общие", "Сервер", "OLEnterprise"}},
    };
    TDatabaseInterface document;
    for (const Case& c : cases) {
        TLinkedDatabase* database = document.AddDatabase(*c.cls);
        // BDE and ADO databases get sample settings so that their pages have something to show;
        // kinds matching neither cast are shown as they were created.
        if (auto* bde = dynamic_cast<TLinkedBDEDatabase*>(database)) {
            bde->SetParamsText(QStringLiteral("PATH=/srv/heat/pumps.db;USER NAME=operator"));
        } else if (auto* ado = dynamic_cast<TLinkedADODatabase*>(database)) {
            ado->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=/srv/heat/pumps.db"));
        }
        // The page is filled twice: into a bare list to compare the captions, and again into the
        // tree for the picture.
        TRootProperties page;
        database->FillProperties(page);
        EXPECT_EQ(groupCaptions(page), c.groups) << c.cls->className;
        render(c.cls->ClassName(), [&](TProperties& rows) { database->FillProperties(rows); });
    }
}

// Every dataset page starts with the two groups in common, followed by those of its own kind. For
// the ADO rows the caption "Набор данных" therefore appears twice in a row, once from the common
// part and once from the ADO groups.
TEST(DbKinds, EveryDatasetKindShowsItsGroupsAfterTheDatasetOnes)
{
    InitializeDbDefs();
    struct Case
    {
        const TLinkedDatabaseClass* database;
        const TLinkedItemClass* cls;
        QStringList groups;
    };
    const QStringList common {"Общие", "Набор данных"};
    // The two query rows expect one group for each marker in the text set below: :lo gives
    // "Параметр 0 " and :hi gives "Параметр 1 ". The space at the end belongs to the caption, and
    // the comparison fails without it.
    const Case cases[] = {
        {&TLinkedBDEDatabase::Class, &TLinkedBDETable::Class, common + QStringList {"BDE", "Таблица"}},
        {&TLinkedBDEDatabase::Class, &TLinkedBDEQuery::Class,
            common + QStringList {"BDE", "Запрос SQL", "Параметр 0 ", "Параметр 1 "}},
        {&TLinkedBDEDatabase::Class, &TLinkedBDEStoredProc::Class, common + QStringList {"BDE", "Хранимая процедура"}},
        {&TLinkedADODatabase::Class, &TLinkedADODataset::Class, common + QStringList {"Набор данных", "Команда"}},
        {&TLinkedADODatabase::Class, &TLinkedADOTable::Class, common + QStringList {"Набор данных", "Таблица"}},
        {&TLinkedADODatabase::Class, &TLinkedADOQuery::Class,
            common + QStringList {"Набор данных", "Запрос", "Параметр 0 ", "Параметр 1 "}},
        {&TLinkedADODatabase::Class, &TLinkedADOStoredProc::Class,
            common + QStringList {"Набор данных", "Хранимая процедура"}},
        {&TLinkedDCOMDatabase::Class, &TLinkedClientDataset::Class, common + QStringList {"Клиентский набор"}},
    };
    TDatabaseInterface document;
    for (const Case& c : cases) {
        TLinkedDatabase* database = document.AddDatabase(*c.database);
        // The cast is unchecked, so each row must name a class derived from TLinkedDataset; a
        // folder class would not do here.
        auto* dataset = static_cast<TLinkedDataset*>(database->RootFolder()->AddItem(*c.cls));
        // Only classes that answer yes to UsesSQL get the text, so just the query rows end up with
        // parameter groups.
        if (dataset->UsesSQL()) {
            dataset->SetSQL(QStringLiteral("SELECT * FROM pumps WHERE power > :lo AND power < :hi"));
        }
        TRootProperties page;
        dataset->FillProperties(page);
        EXPECT_EQ(groupCaptions(page), c.groups) << c.cls->className;
        render(c.cls->ClassName(), [&](TProperties& rows) { dataset->FillProperties(rows); });
    }
}

} // namespace
