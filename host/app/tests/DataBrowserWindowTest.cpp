#include "host/app/DataBrowserWindow.h"

#include "host/core/Map.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/DataSets.h"
#include "tests/main/PictureCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A document of one ADO database on an SQLite file with a table of
// consumers' contracts, keyed by the attribute "Abonent" of the map's consumers.
class DataBrowserWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        const QString file = m_dir.filePath(QStringLiteral("contracts.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE contracts (Abonent INTEGER PRIMARY KEY, owner TEXT)")));
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO contracts VALUES (10, 'Школа'), (20, 'Больница')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make"));
        TDatabaseInterface document;
        auto* database = static_cast<TLinkedADODatabase*>(document.AddDatabase(TLinkedADODatabase::Class));
        database->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=%1").arg(file));
        auto* table = static_cast<TLinkedADOTable*>(database->RootFolder()->AddItem(TLinkedADOTable::Class));
        table->TableName = QStringLiteral("contracts");
        table->Name = QStringLiteral("Договоры");
        m_gdi = m_dir.filePath(QStringLiteral("contracts.gdi"));
        document.SaveToFile(m_gdi);

        m_map = makeComObject<Map>();
        FeatureStore& store = m_map->store();
        const QPointF place(0, 0);
        m_node = store.append(1, 153, 0, &place, 1);
        store.setAttribute(m_node, QStringLiteral("Abonent"), OleVariant(std::int32_t(20)));
        m_consumer = store.append(2, 127, 0, &place, 1);
        store.setAttribute(m_consumer, QStringLiteral("Abonent"), OleVariant(std::int32_t(20)));
    }

    QTemporaryDir m_dir;
    QString m_gdi;
    ComPtr<Map> m_map;
    FeatureStore::Row m_node = 0;
    FeatureStore::Row m_consumer = 0;
};

TEST_F(DataBrowserWindowTest, ShowsTheDatasetAndFollowsTheSelectedConsumer)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    ASSERT_TRUE(window.DataSet());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("owner"))->AsString(), QStringLiteral("Школа"));

    m_map->store().setSelected(m_node, true);
    EXPECT_FALSE(window.followSelection()) << "a plain node is not a consumer";
    m_map->store().setSelected(m_consumer, true);
    EXPECT_TRUE(window.followSelection());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("owner"))->AsString(), QStringLiteral("Больница"));
    EXPECT_FALSE(window.followSelection()) << "the same consumer is not looked up again";

    window.show();
    window.grab().save(outputPath(QStringLiteral("DataBrowserWindow.png")));
}

TEST_F(DataBrowserWindowTest, FollowsTheMapsSelectionWhenTheMapTellsOfIt)
{
    auto window = std::make_unique<DataBrowserWindow>(m_map.get());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window->openDocument(m_gdi)) << window->StatusText().toStdString();
    const auto owner = [&] { return window->DataSet()->FieldByName(QStringLiteral("owner"))->AsString(); };
    // Both rows in one step: the window follows once the step is done, without a timer.
    m_map->store().setSelected(m_node, true);
    m_map->store().setSelected(m_consumer, true);
    EXPECT_EQ(owner(), QStringLiteral("Школа")) << "not while the step runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(owner(), QStringLiteral("Больница"));

    window.reset();
    m_map->store().clearSelection(); // nobody to tell any more
    QCoreApplication::processEvents();
}

TEST_F(DataBrowserWindowTest, AnUnreadableDocumentSaysSo)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_FALSE(window.openDocument(m_dir.filePath(QStringLiteral("missing.gdi"))));
    EXPECT_FALSE(window.StatusText().isEmpty());
    EXPECT_FALSE(window.DataSet());
}

// The examples' subscribers (consumers.gdi over consumers.sqlite beside it),
// opened while the working folder is another one.
class ExampleSubscribers : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsXML();
        ASSERT_TRUE(m_documents.isValid() && m_elsewhere.isValid());
        m_gdi = m_documents.filePath(QStringLiteral("consumers.gdi"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMPLES_DIR "/consumers.gdi"), m_gdi));
        QFile sql(QStringLiteral(EXAMPLES_DIR "/consumers.sql"));
        ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("subscribers"));
            db.setDatabaseName(m_documents.filePath(QStringLiteral("consumers.sqlite")));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const QString& statement : QString::fromUtf8(sql.readAll()).split(QStringLiteral(";\n"))) {
                QString code;
                for (const QString& line : statement.split(u'\n')) {
                    code += line.startsWith(QStringLiteral("--")) ? QString() : line + u'\n';
                }
                if (!code.trimmed().isEmpty()) {
                    ASSERT_TRUE(q.exec(code)) << code.toStdString();
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("subscribers"));
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_elsewhere.path());

        m_map = makeComObject<Map>();
        const QPointF place(0, 0);
        m_consumer = m_map->store().append(8, 127, 0, &place, 1);
        m_map->store().setAttribute(m_consumer, QStringLiteral("Name"), OleVariant(QStringLiteral("ул. Садовая, 5")));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QTemporaryDir m_documents;
    QTemporaryDir m_elsewhere;
    QString m_previous;
    QString m_gdi;
    ComPtr<Map> m_map;
    FeatureStore::Row m_consumer = 0;
};

TEST_F(ExampleSubscribers, TheDatabaseBesideTheDocumentIsFoundFromAnotherFolder)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    m_map->store().setSelected(m_consumer, true);
    ASSERT_TRUE(window.followSelection());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("Договор"))->AsString(), QStringLiteral("ТС-0102"));
    window.resize(700, 300);
    window.show();
    window.grab().save(QStringLiteral("/tmp/DataBrowserWindow-subscribers.png"));
}

TEST_F(ExampleSubscribers, ARelativeSQLiteDataSourceIsTakenFromBesideTheDocument)
{
    TDatabaseInterface document;
    auto* database = static_cast<TLinkedADODatabase*>(document.AddDatabase(TLinkedADODatabase::Class));
    database->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=consumers.sqlite"));
    auto* table = static_cast<TLinkedADOTable*>(database->RootFolder()->AddItem(TLinkedADOTable::Class));
    table->TableName = QStringLiteral("Абоненты");
    table->Name = QStringLiteral("Абоненты");
    const QString gdi = m_documents.filePath(QStringLiteral("ado.gdi"));
    document.SaveToFile(gdi);

    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(gdi)) << window.StatusText().toStdString();
    m_map->store().setSelected(m_consumer, true);
    ASSERT_TRUE(window.followSelection());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("Абонент"))->AsString(), QStringLiteral("УК «Дом»"));
}

} // namespace
