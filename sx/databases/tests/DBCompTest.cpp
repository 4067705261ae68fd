/*
 * Tests four combo boxes that form a chain from document to database to dataset to field. A choice
 * in one box decides what the next one lists, so most tests choose in an early box and look at the
 * later ones. The fixture links the boxes and gives the first one its list of documents; the
 * fields come from opening the chosen dataset on a SQLite table. Other tests cover empty lines,
 * duplicate names, failing datasets and the destruction of a linked box.
 */
#include "sx/databases/DBComp.h"

#include "BrowserFixture.h"
#include "tests/main/PictureCompare.h"

#include <QDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace browsertest;

namespace {

// Gives the texts in display order, the empty line included, so that one comparison checks
// content, order and count.
QStringList lines(const QComboBox& box)
{
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) {
        texts << box.itemText(i);
    }
    return texts;
}

// Two documents: "Сети" with the databases "Основная" (Id 1) and "Архив"
// (Id 2), "Справочники" with "Справочная" (Id 1); the main database holds
// the datasets of the tables "pumps" and "kinds".
class ChainedSelectors : public testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(m_db);
        auto connection = m_db.connect();
        makeTable(*connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, photo BLOB, qty INTEGER"));
        makeTable(*connection, QStringLiteral("kinds"), QStringLiteral("kid INTEGER PRIMARY KEY, title TEXT"));
        m_docs = std::make_unique<BrowserDocuments>(m_db);
        m_docs->document->SetName(QStringLiteral("Сети"));
        m_docs->database->Name = QStringLiteral("Основная");
        // This database gets no datasets. Its Id has no counterpart in the second document, which
        // the test of switching documents depends on.
        m_archive = m_docs->document->AddDatabase(TLinkedADODatabase::Class);
        m_archive->Name = QStringLiteral("Архив");
        m_pumps = m_docs->table(QStringLiteral("pumps"));
        m_pumps->Name = QStringLiteral("Насосы");
        m_kinds = m_docs->table(QStringLiteral("kinds"));
        m_kinds->Name = QStringLiteral("Виды");
        m_other = std::make_unique<TDatabaseInterface>(&m_docs->list);
        // A document of its own identity, so that the two can be told apart by Id. Its single
        // database has the same Id as the main one, 1.
        m_other->Id = QUuid(QStringLiteral("{0b7e7f4a-52a5-4d43-9a3c-6c1a0e9f1b22}"));
        m_other->SetName(QStringLiteral("Справочники"));
        m_otherDatabase = m_other->AddDatabase(TLinkedADODatabase::Class);
        m_otherDatabase->Name = QStringLiteral("Справочная");
        m_docs->list.known << m_other.get();

        // A text for "none" adds an empty line at index 0, so the real entries start at index 1.
        // The field box gets no such line.
        m_interfaces.SetNoneText(QStringLiteral("(Прямое задание)"));
        m_databases.SetNoneText(QStringLiteral("(Прямое задание)"));
        m_datasets.SetNoneText(QStringLiteral("(Не задан)"));
        m_interfaces.SetDatabaseSelector(&m_databases);
        m_databases.SetDatasetSelector(&m_datasets);
        m_datasets.SetDataFieldSelector(&m_fields);
        // Given last, when the links and the empty lines are already in place.
        m_interfaces.SetInterfaceList(&m_docs->list);
    }

    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<BrowserDocuments> m_docs;
    std::unique_ptr<TDatabaseInterface> m_other;
    TLinkedDatabase* m_archive = nullptr;
    TLinkedDatabase* m_otherDatabase = nullptr;
    TLinkedDataset* m_pumps = nullptr;
    TLinkedDataset* m_kinds = nullptr;
    // The boxes are destroyed from the last of the chain to the first, so each one outlives the
    // box it points to and relies on being unlinked when that box goes.
    TInterfaceSelector m_interfaces;
    TDatabaseSelector m_databases;
    TDataSetSelector m_datasets;
    TDataFieldSelector m_fields;
};

TEST_F(ChainedSelectors, TheCurrentDocumentAndDatabaseCarryTheirSuffix)
{
    m_interfaces.SetCurrentInterface(m_docs->document.get());
    EXPECT_EQ(lines(m_interfaces),
        QStringList({QStringLiteral("(Прямое задание)"), QStringLiteral("Сети (текущий интерфейс)"),
            QStringLiteral("Справочники")}));
    // Choosing the document also fills the database box, which the lines below rely on.
    m_interfaces.SelectInterface(m_docs->document.get());
    EXPECT_EQ(m_interfaces.GetSelectedInterface(), m_docs->document.get());
    // The untyped form of the selection is the object's address as an integer.
    EXPECT_EQ(m_interfaces.GetSelectedObject(), reinterpret_cast<quintptr>(m_docs->document.get()));
    m_databases.SetCurrentDatabase(m_archive);
    // The databases stand in the order they were added and not by name; the suffix goes to the
    // current one, whether or not it is selected.
    EXPECT_EQ(lines(m_databases),
        QStringList({QStringLiteral("(Прямое задание)"), QStringLiteral("Основная"),
            QStringLiteral("Архив (текущая база данных)")}));
    m_databases.SelectDatabase(m_archive);
    EXPECT_EQ(m_databases.GetSelectedDatabase(), m_archive);
    EXPECT_EQ(m_databases.GetSelectedDatabaseId(), m_archive->Id);
}

// On a change of document the database box looks for the Id it had before. Id 1 exists in both
// documents and carries over; Id 2 does not and falls back to the empty line.
TEST_F(ChainedSelectors, AnotherDocumentKeepsTheDatabaseOfTheSameId)
{
    m_interfaces.SelectInterface(m_docs->document.get());
    m_databases.SelectDatabaseById(1);
    ASSERT_EQ(m_databases.GetSelectedDatabase(), m_docs->database);
    // Datasets are sorted by name, as the pumps were added before the kinds.
    EXPECT_EQ(lines(m_datasets),
        QStringList({QStringLiteral("(Не задан)"), QStringLiteral("Виды"), QStringLiteral("Насосы")}));
    m_datasets.SelectDatasetById(m_pumps->ID);
    EXPECT_EQ(m_fields.Dataset(), m_pumps);

    // The user picks the other document: its database of Id 1 is chosen.
    m_interfaces.setCurrentIndex(2);
    // QComboBox emits activated only when the user chooses, not on setCurrentIndex, so the test
    // sends the signal itself. Index 2 is the second document, after the empty line and the first
    // one.
    Q_EMIT m_interfaces.activated(2);
    EXPECT_EQ(m_databases.GetSelectedDatabase(), m_otherDatabase);
    EXPECT_EQ(m_datasets.Database(), m_otherDatabase);
    // The new database has no datasets, so the choice of pumps is lost, and the field box at the
    // end of the chain loses its dataset as well.
    EXPECT_EQ(m_datasets.GetSelectedDataset(), nullptr);
    EXPECT_EQ(m_datasets.currentIndex(), 0);
    EXPECT_EQ(m_fields.Dataset(), nullptr);

    // Back, with the archive chosen: the other document has no Id 2.
    m_interfaces.SelectInterface(m_docs->document.get());
    m_databases.SelectDatabase(m_archive);
    m_interfaces.SelectInterface(m_other.get());
    // The empty line reads as Id 0, and the dataset box is left without a database.
    EXPECT_EQ(m_databases.currentIndex(), 0);
    EXPECT_EQ(m_databases.GetSelectedDatabaseId(), 0);
    EXPECT_EQ(m_datasets.Database(), nullptr);
}

// Without an empty line there is nothing to fall back to, so an unknown Id leaves index -1 and a
// selected object of 0.
TEST_F(ChainedSelectors, WithoutAnEmptyLineAMissingIdentitySelectsNothing)
{
    m_databases.SetNoneText(QString());
    m_interfaces.SelectInterface(m_docs->document.get());
    m_databases.SelectDatabaseById(77);
    EXPECT_EQ(m_databases.currentIndex(), -1);
    EXPECT_EQ(m_databases.GetSelectedObject(), 0u);
    // The document box still has its empty line, so null selects index 0. The database box has
    // neither a document nor an empty line and ends with no lines at all.
    m_interfaces.SelectInterface(nullptr);
    EXPECT_EQ(m_interfaces.currentIndex(), 0);
    EXPECT_EQ(m_databases.count(), 0);
}

// The dataset added first keeps the line, and its Id selects it as before; the twin with the
// capital letters gets no line of its own.
TEST_F(ChainedSelectors, NamesThatDifferOnlyInCaseAppearOnce)
{
    auto* twin = m_docs->table(QStringLiteral("kinds"));
    twin->Name = QStringLiteral("ВИДЫ");
    m_interfaces.SelectInterface(m_docs->document.get());
    m_databases.SelectDatabase(m_docs->database);
    EXPECT_EQ(lines(m_datasets),
        QStringList({QStringLiteral("(Не задан)"), QStringLiteral("Виды"), QStringLiteral("Насосы")}));
    m_datasets.SelectDatasetById(m_kinds->ID);
    EXPECT_EQ(m_datasets.GetSelectedDataset(), m_kinds);
    EXPECT_EQ(m_datasets.GetSelectedDatasetId(), m_kinds->ID);
}

// Of the four table fields the blob is left out by the box itself and qty by the handler, which
// leaves id and name.
TEST_F(ChainedSelectors, FieldsSkipBlobsAndWhatTheFilterRefuses)
{
    m_fields.OnFieldFilterEvent
        = [](QObject*, TField* field, bool& accept) { accept = field->FieldName() != QLatin1String("qty"); };
    // Set while the box has no dataset, so the name is kept as text first and matched only when
    // the lines arrive.
    m_fields.SetFieldName(QStringLiteral("NAME"));
    m_fields.SetDataset(m_pumps);
    EXPECT_EQ(lines(m_fields), QStringList({QStringLiteral("id"), QStringLiteral("name")}));
    // Each line carries the type of its field as data.
    EXPECT_EQ(m_fields.itemData(1).value<quintptr>(), quintptr(ftString));
    // The kept text selects its line ignoring case and stays as typed.
    EXPECT_EQ(m_fields.currentIndex(), 1);
    EXPECT_EQ(m_fields.GetFieldName(), QStringLiteral("NAME"));
}

// The text survives both cases: a name the dataset does not have selects no line, and a dataset
// that fails to open leaves the box without lines.
TEST_F(ChainedSelectors, AFieldSelectorOverADatasetThatCannotOpenKeepsTheTypedName)
{
    auto* broken = m_docs->table(QStringLiteral("no_such_table"));
    m_fields.SetDataset(m_pumps);
    m_fields.SetFieldName(QStringLiteral("typed_name"));
    EXPECT_EQ(m_fields.currentIndex(), -1);
    m_fields.SetDataset(broken);
    EXPECT_EQ(m_fields.count(), 0);
    EXPECT_EQ(m_fields.GetFieldName(), QStringLiteral("typed_name"));
}

// A box does not own the next one, so it must forget it when it is destroyed; otherwise the later
// choice would reach a dead object.
TEST_F(ChainedSelectors, DestroyingTheNextSelectorUnlinksIt)
{
    auto databases = std::make_unique<TDatabaseSelector>();
    // Replaces the fixture's database box as the next one, so that the test can destroy it at a
    // chosen moment.
    m_interfaces.SetDatabaseSelector(databases.get());
    EXPECT_EQ(m_interfaces.DatabaseSelector(), databases.get());
    databases.reset();
    EXPECT_EQ(m_interfaces.DatabaseSelector(), nullptr);
    // Choosing still works without a next selector.
    m_interfaces.SelectInterface(m_other.get());
    EXPECT_EQ(m_interfaces.GetSelectedInterfaceId(), m_other->Id);
}

// Makes a picture of the whole chain with a choice in each box.
TEST_F(ChainedSelectors, Render)
{
    m_interfaces.SetCurrentInterface(m_docs->document.get());
    m_interfaces.SelectInterface(m_docs->document.get());
    m_databases.SelectDatabase(m_docs->database);
    m_datasets.SelectDatasetById(m_pumps->ID);
    m_fields.SetFieldName(QStringLiteral("name"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    for (QWidget* box : std::initializer_list<QWidget*> {&m_interfaces, &m_databases, &m_datasets, &m_fields}) {
        // The layout makes the window the parent of each box.
        layout->addWidget(box);
    }
    window.resize(320, 150);
    EXPECT_TRUE(window.grab().save(outputPath(QStringLiteral("ChainedSelectors.png"))));
    // The window gives the boxes back before it ends.
    for (QWidget* box : std::initializer_list<QWidget*> {&m_interfaces, &m_databases, &m_datasets, &m_fields}) {
        // A widget deletes its children, and these boxes are members of the fixture, so without
        // this they would be destroyed twice.
        box->setParent(nullptr);
    }
}

} // namespace
