#include "plugin/PNPumps.h"

#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<double, double>> points(const TPumpFactor& pump)
{
    std::vector<std::pair<double, double>> result;
    for (int i = 0; i < pump.PointCount; ++i) {
        result.emplace_back(pump.Q[i], pump.H[i]);
    }
    return result;
}

QByteArray pairsData(const std::vector<std::pair<double, double>>& pairs)
{
    QByteArray data;
    for (const auto& [q, h] : pairs) {
        for (double value : {q, h}) {
            const auto raw = qToLittleEndian(std::bit_cast<std::uint64_t>(value));
            data.append(reinterpret_cast<const char*>(&raw), sizeof raw);
        }
    }
    return data;
}

// A pump database in a temporary folder, written through a connection of its own.
class PumpDatabase
{
public:
    PumpDatabase()
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("PNPumpsTestWriter"));
        m_db.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("torrevane.sqlite")));
        m_db.open();
    }
    ~PumpDatabase()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("PNPumpsTestWriter"));
    }

    QString folder() const { return m_dir.path(); }

    void exec(const QString& statement)
    {
        QSqlQuery query(m_db);
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }

    void createTable(const QString& quotedName,
        const QString& fields = QStringLiteral("\"Name\" TEXT, \"ID\" INTEGER, \"Apprx\" INTEGER, "
                                               "\"PointCount\" INTEGER, \"Data\" BLOB, \"Pmin\" REAL, "
                                               "\"Pmax\" REAL, \"Qmin\" REAL, \"Qmax\" REAL"))
    {
        exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quotedName, fields));
    }

    void insert(const QString& quotedName, const QString& name, int id, int apprx, int pointCount, const QVariant& data,
        double pmin, double pmax, double qmin, double qmax)
    {
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("INSERT INTO %1 (\"Name\", \"ID\", \"Apprx\", \"PointCount\", \"Data\", "
                                     "\"Pmin\", \"Pmax\", \"Qmin\", \"Qmax\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                          .arg(quotedName));
        for (const QVariant& value : {QVariant(name), QVariant(id), QVariant(apprx), QVariant(pointCount), data,
                 QVariant(pmin), QVariant(pmax), QVariant(qmin), QVariant(qmax)}) {
            query.addBindValue(value);
        }
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

private:
    QTemporaryDir m_dir;
    QSqlDatabase m_db;
};

QString loadError(TPumpsData& pumps, const QString& databaseName, const QString& tableName)
{
    try {
        pumps.LoadFromTable(databaseName, tableName);
    } catch (const EPumpTableError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(PNPumpsTest, PointsAreKeptInFlowOrder)
{
    TPumpFactor pump;
    TPumpsData::AddPoint(pump, 3, 30);
    TPumpsData::AddPoint(pump, 1, 10);
    TPumpsData::AddPoint(pump, 2, 20);
    EXPECT_EQ(points(pump), (std::vector<std::pair<double, double>> {{1, 10}, {2, 20}, {3, 30}}));
    EXPECT_EQ(pump.PointCount, 3);
    EXPECT_TRUE(pump.Modified);
    EXPECT_EQ(pump.Qmin, 1);
    EXPECT_EQ(pump.Qmax, 3);
}

TEST(PNPumpsTest, PointOfEqualFlowGoesBeforeTheExistingOne)
{
    TPumpFactor pump;
    TPumpsData::AddPoint(pump, 1, 10);
    TPumpsData::AddPoint(pump, 2, 20);
    TPumpsData::AddPoint(pump, 2, 25);
    EXPECT_EQ(points(pump), (std::vector<std::pair<double, double>> {{1, 10}, {2, 25}, {2, 20}}));
}

TEST(PNPumpsTest, ThirteenthPointLeavesTheCurveUnchanged)
{
    TPumpFactor pump;
    for (int i = 1; i <= 12; ++i) {
        TPumpsData::AddPoint(pump, i, 100 - i);
    }
    const auto before = points(pump);
    pump.Modified = false;
    TPumpsData::AddPoint(pump, 0.5, 200);
    EXPECT_EQ(points(pump), before);
    EXPECT_EQ(pump.PointCount, 12);
    EXPECT_FALSE(pump.Modified);
    EXPECT_EQ(pump.Qmin, 1);
}

TEST(PNPumpsTest, FirstPointSetsTheLowerBoundWhateverItWas)
{
    // The upper bound only grows from its zero start; the lower one is taken from the first point.
    TPumpFactor pump;
    TPumpsData::AddPoint(pump, -2, 5);
    EXPECT_EQ(pump.Qmin, -2);
    EXPECT_EQ(pump.Qmax, 0);
    TPumpFactor other;
    TPumpsData::AddPoint(other, 4, 5);
    EXPECT_EQ(other.Qmin, 4);
    EXPECT_EQ(other.Qmax, 4);
}

TEST(PNPumpsTest, HeadFollowsTheCurveInsideItsOpenRange)
{
    TPumpFactor pump;
    TPumpsData::AddPoint(pump, 1, 40);
    TPumpsData::AddPoint(pump, 3, 30);
    TPumpsData::AddPoint(pump, 5, 10);
    struct Case
    {
        double q;
        double head;
    };
    const Case cases[] = {
        {1, 0}, // at Qmin
        {5, 0}, // at Qmax
        {0.5, 0},
        {6, 0},
        {2, 35},
        {1.5, 37.5},
        {3, 30}, // a point's own flow interpolates from the point before it
        {4.5, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TPumpsData::PumpHead(pump, c.q), c.head) << "q = " << c.q;
    }
}

TEST(PNPumpsTest, HeadIsZeroOutsideThePointsAndForReservedApproximations)
{
    TPumpFactor pump;
    TPumpsData::AddPoint(pump, 2, 40);
    TPumpsData::AddPoint(pump, 4, 20);
    pump.Qmin = 0;
    pump.Qmax = 10;
    EXPECT_EQ(TPumpsData::PumpHead(pump, 1), 0); // before the first point
    EXPECT_EQ(TPumpsData::PumpHead(pump, 5), 0); // after the last point
    EXPECT_EQ(TPumpsData::PumpHead(pump, 3), 30);
    for (std::uint8_t apprx : {1, 2, 7}) {
        pump.Apprx = apprx;
        EXPECT_EQ(TPumpsData::PumpHead(pump, 3), 0) << "Apprx " << int(apprx);
    }
    EXPECT_EQ(TPumpsData::PumpHead(TPumpFactor(), 0), 0);
}

TEST(PNPumpsTest, AddPumpNumbersAfterTheLargestId)
{
    TPumpsData pumps(nullptr);
    EXPECT_EQ(pumps.AddPump(QStringLiteral("A"))->ID, 1);
    EXPECT_EQ(pumps.AddPump(QStringLiteral("B"))->ID, 2);
    pumps.PumpAt(0)->ID = 7;
    const auto c = pumps.AddPump(QStringLiteral("C"));
    EXPECT_EQ(c->ID, 8);
    EXPECT_EQ(c->Name, QStringLiteral("C"));
    EXPECT_EQ(c->PointCount, 0);
    EXPECT_EQ(pumps.PumpCount(), 3);
    EXPECT_EQ(pumps.PumpAt(2), c);
}

TEST(PNPumpsTest, PumpAtOutOfRangeRaises)
{
    TPumpsData pumps(nullptr);
    pumps.AddPump(QStringLiteral("A"));
    for (int index : {-1, 1}) {
        try {
            pumps.PumpAt(index);
            ADD_FAILURE() << "no error for " << index;
        } catch (const EPumpTableError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Индекс списка вне границ (%1)").arg(index));
        }
    }
}

TEST(PNPumpsTest, LoadFromTableReadsEachRecordWithItsOwnCurve)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"d_Pumps\""));
    // Written by hand from the layout: (1, 40), (3, 30), (5, 10) as little-endian doubles.
    const QByteArray first = QByteArray::fromHex("000000000000f03f"
                                                 "0000000000004440"
                                                 "0000000000000840"
                                                 "0000000000003e40"
                                                 "0000000000001440"
                                                 "0000000000002440");
    db.insert(QStringLiteral("\"d_Pumps\""), QStringLiteral("Насос 1"), 12, 0, 3, first, 0.1, 0.9, 0.5, 6);
    db.insert(
        QStringLiteral("\"d_Pumps\""), QStringLiteral("Насос 2"), 4, 1, 2, pairsData({{8, 2}, {2, 8}}), 1.5, 2.5, 2, 8);

    TPumpsData pumps(nullptr);
    pumps.AddPump(QStringLiteral("replaced"));
    pumps.LoadFromTable(db.folder(), QStringLiteral("d_Pumps"));
    ASSERT_EQ(pumps.PumpCount(), 2);

    const auto a = pumps.PumpAt(0);
    EXPECT_EQ(a->Name, QStringLiteral("Насос 1"));
    EXPECT_EQ(a->ID, 12);
    EXPECT_EQ(a->Apprx, 0);
    EXPECT_EQ(points(*a), (std::vector<std::pair<double, double>> {{1, 40}, {3, 30}, {5, 10}}));
    EXPECT_EQ(a->Pmin, 0.1);
    EXPECT_EQ(a->Pmax, 0.9);
    // The table's range replaces the one the points gave.
    EXPECT_EQ(a->Qmin, 0.5);
    EXPECT_EQ(a->Qmax, 6);
    EXPECT_EQ(TPumpsData::PumpHead(*a, 2), 35);

    const auto b = pumps.PumpAt(1);
    EXPECT_EQ(b->Name, QStringLiteral("Насос 2"));
    EXPECT_EQ(b->ID, 4);
    EXPECT_EQ(b->Apprx, 1);
    EXPECT_EQ(points(*b), (std::vector<std::pair<double, double>> {{2, 8}, {8, 2}}));
    EXPECT_EQ(b->Qmin, 2);
    EXPECT_EQ(b->Qmax, 8);
}

TEST(PNPumpsTest, DataShorterThanItsCountGivesOnlyThePairsItHolds)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"d_Pumps\""));
    const QByteArray twoAndAHalf = pairsData({{1, 10}, {2, 20}}) + pairsData({{3, 30}}).left(12);
    db.insert(QStringLiteral("\"d_Pumps\""), QStringLiteral("short"), 1, 0, 12, twoAndAHalf, 0, 0, 0, 0);
    db.insert(QStringLiteral("\"d_Pumps\""), QStringLiteral("null"), 2, 0, 3,
        QVariant(QMetaType(QMetaType::QByteArray)), 0, 0, 0, 0);
    db.insert(QStringLiteral("\"d_Pumps\""), QStringLiteral("negative"), 3, 0, -4, pairsData({{1, 10}}), 0, 0, 0, 0);
    std::vector<std::pair<double, double>> fourteen;
    for (int i = 1; i <= 14; ++i) {
        fourteen.emplace_back(i, 50 - i);
    }
    db.insert(QStringLiteral("\"d_Pumps\""), QStringLiteral("long"), 4, 0, 14, pairsData(fourteen), 0, 0, 0, 0);

    TPumpsData pumps(nullptr);
    pumps.LoadFromTable(db.folder(), QStringLiteral("d_Pumps"));
    ASSERT_EQ(pumps.PumpCount(), 4);
    EXPECT_EQ(points(*pumps.PumpAt(0)), (std::vector<std::pair<double, double>> {{1, 10}, {2, 20}}));
    EXPECT_EQ(pumps.PumpAt(1)->PointCount, 0);
    EXPECT_EQ(pumps.PumpAt(2)->PointCount, 0);
    EXPECT_EQ(pumps.PumpAt(3)->PointCount, 12);
    EXPECT_EQ(pumps.PumpAt(3)->Q[11], 12);
}

TEST(PNPumpsTest, TableNameIsQuotedAsAnIdentifier)
{
    PumpDatabase db;
    const QString name = QStringLiteral("Насосы \"новые\"; DROP TABLE x");
    db.createTable(QStringLiteral("\"Насосы \"\"новые\"\"; DROP TABLE x\""));
    db.insert(QStringLiteral("\"Насосы \"\"новые\"\"; DROP TABLE x\""), QStringLiteral("N"), 5, 0, 1,
        pairsData({{1, 2}}), 0, 0, 0, 0);
    TPumpsData pumps(nullptr);
    pumps.LoadFromTable(db.folder(), name);
    ASSERT_EQ(pumps.PumpCount(), 1);
    EXPECT_EQ(pumps.PumpAt(0)->ID, 5);
}

TEST(PNPumpsTest, FieldsAreFoundByNameInAnyOrderAndCase)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"d_Pumps\""),
        QStringLiteral("qmax REAL, qmin REAL, pmax REAL, pmin REAL, data BLOB, pointcount INTEGER, "
                       "apprx INTEGER, id INTEGER, name TEXT, extra TEXT"));
    db.exec(QStringLiteral("INSERT INTO \"d_Pumps\" VALUES (9, 1, 4, 3, x'000000000000f03f0000000000000040', 1, 0, "
                           "6, 'lower', 'x')"));
    TPumpsData pumps(nullptr);
    pumps.LoadFromTable(db.folder(), QStringLiteral("d_Pumps"));
    ASSERT_EQ(pumps.PumpCount(), 1);
    const auto pump = pumps.PumpAt(0);
    EXPECT_EQ(pump->Name, QStringLiteral("lower"));
    EXPECT_EQ(pump->ID, 6);
    EXPECT_EQ(points(*pump), (std::vector<std::pair<double, double>> {{1, 2}}));
    EXPECT_EQ(pump->Pmin, 3);
    EXPECT_EQ(pump->Pmax, 4);
    EXPECT_EQ(pump->Qmin, 1);
    EXPECT_EQ(pump->Qmax, 9);
}

const QString databaseSetting = QStringLiteral(
    "Базу каталога задаёт поле «Каталог БД:» окна «Настройки» (параметр «DatabaseName» раздела реестра "
    "HKEY_CURRENT_USER\\Software\\Brennovik\\Torrevane\\Settings\\Names).");
const QString tableSetting = QStringLiteral("Таблицу каталога задаёт параметр «PumpTableName» раздела реестра "
                                            "HKEY_CURRENT_USER\\Software\\Brennovik\\Torrevane\\Settings\\Names.");

QString sqliteFile(const QString& folder)
{
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("torrevane.sqlite")));
}

TEST(PNPumpsTest, MissingTableNamesTheDatabaseAndTheSettingAndEmptiesTheCatalogue)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"other\""));
    TPumpsData pumps(nullptr);
    pumps.AddPump(QStringLiteral("old"));
    EXPECT_EQ(loadError(pumps, db.folder(), QStringLiteral("d_Pumps")),
        QStringLiteral("В базе данных %1 нет таблицы каталога насосов «d_Pumps» (no such table: d_Pumps). ")
                .arg(sqliteFile(db.folder()))
            + tableSetting);
    EXPECT_EQ(pumps.PumpCount(), 0);
}

TEST(PNPumpsTest, MissingFieldRaisesNamingTheField)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"d_Pumps\""),
        QStringLiteral("\"Name\" TEXT, \"ID\" INTEGER, \"Apprx\" INTEGER, \"PointCount\" INTEGER, \"Data\" BLOB, "
                       "\"Pmax\" REAL, \"Qmin\" REAL, \"Qmax\" REAL"));
    TPumpsData pumps(nullptr);
    EXPECT_EQ(loadError(pumps, db.folder(), QStringLiteral("d_Pumps")),
        QStringLiteral("Поле \"Pmin\" не найдено в таблице \"d_Pumps\" базы данных %1. ").arg(sqliteFile(db.folder()))
            + tableSetting);
}

TEST(PNPumpsTest, MissingDatabaseRaisesAndCreatesNoFile)
{
    QTemporaryDir dir;
    TPumpsData pumps(nullptr);
    const QString missingFolder = QDir(dir.path()).filePath(QStringLiteral("none"));
    for (const QString& folder : {dir.path(), missingFolder}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(loadError(pumps, folder, QStringLiteral("d_Pumps")),
            QStringLiteral("Файл каталога насосов %1 не найден (unable to open database file). ")
                    .arg(sqliteFile(folder))
                + databaseSetting);
        EXPECT_FALSE(QFile::exists(sqliteFile(folder)));
    }
}

TEST(PNPumpsTest, FileThatIsNoDatabaseRaisesNamingIt)
{
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(QStringLiteral("torrevane.sqlite")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    TPumpsData pumps(nullptr);
    EXPECT_EQ(loadError(pumps, dir.path(), QStringLiteral("d_Pumps")),
        QStringLiteral("Файл %1 не является базой данных каталога насосов (file is not a database). ")
                .arg(sqliteFile(dir.path()))
            + databaseSetting);
}

TEST(PNPumpsTest, LoadFromTableUsesTheProcessWideSettings)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"Каталог\""));
    db.insert(QStringLiteral("\"Каталог\""), QStringLiteral("K"), 3, 0, 0, QByteArray(), 0, 0, 0, 0);

    Registry::useMemoryStore();
    const TPumpTableSettings saved = PumpTableSettings();
    ReadPumpTableSettings();
    EXPECT_EQ(PumpTableSettings().DatabaseName, QString());
    EXPECT_EQ(PumpTableSettings().PumpTableName, QStringLiteral("d_Pumps"));

    const QString key = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Names");
    Registry::instance().writeString(RegistryRoot::CurrentUser, key, QStringLiteral("DatabaseName"), db.folder());
    Registry::instance().writeString(
        RegistryRoot::CurrentUser, key, QStringLiteral("PumpTableName"), QStringLiteral("Каталог"));
    ReadPumpTableSettings();
    TPumpsData pumps(nullptr);
    pumps.LoadFromTable();
    PumpTableSettings() = saved;
    ASSERT_EQ(pumps.PumpCount(), 1);
    EXPECT_EQ(pumps.PumpAt(0)->Name, QStringLiteral("K"));
}

TEST(PNPumpsTest, ReloadLeavesPumpsHeldElsewhereIntact)
{
    PumpDatabase db;
    db.createTable(QStringLiteral("\"d_Pumps\""));
    db.insert(QStringLiteral("\"d_Pumps\""), QStringLiteral("P"), 1, 0, 1, pairsData({{1, 2}}), 0, 0, 0, 3);
    TPumpsData pumps(nullptr);
    pumps.LoadFromTable(db.folder(), QStringLiteral("d_Pumps"));
    const std::shared_ptr<TPumpFactor> held = pumps.PumpAt(0);
    pumps.LoadFromTable(db.folder(), QStringLiteral("d_Pumps"));
    EXPECT_NE(pumps.PumpAt(0), held);
    EXPECT_EQ(held->Name, QStringLiteral("P"));
    EXPECT_EQ(held->Qmax, 3);
}

TEST(PNPumpsTest, FolderNamesTheSqliteFileOpenedReadOnly)
{
    const TPumpDatabase location = PumpDatabaseFor(QStringLiteral("/data/catalogues"));
    EXPECT_EQ(location.driver, QStringLiteral("QSQLITE"));
    EXPECT_EQ(location.databaseName, QStringLiteral("/data/catalogues/torrevane.sqlite"));
    EXPECT_EQ(location.connectOptions, QStringLiteral("QSQLITE_OPEN_READONLY"));
    EXPECT_EQ(
        PumpDatabaseFor(QString()).databaseName, QDir::current().absoluteFilePath(QStringLiteral("torrevane.sqlite")));
}

TEST(PNPumpsTest, ServerUrlGivesThePsqlConnection)
{
    const TPumpDatabase location = PumpDatabaseFor(QStringLiteral(
        "postgresql://heat%20user:p%40ss@db.example.org:5433/catalogue?sslmode=require&connect_timeout=5"));
    EXPECT_EQ(location.driver, QStringLiteral("QPSQL"));
    EXPECT_EQ(location.hostName, QStringLiteral("db.example.org"));
    EXPECT_EQ(location.port, 5433);
    EXPECT_EQ(location.userName, QStringLiteral("heat user"));
    EXPECT_EQ(location.password, QStringLiteral("p@ss"));
    EXPECT_EQ(location.databaseName, QStringLiteral("catalogue"));
    EXPECT_EQ(location.connectOptions, QStringLiteral("sslmode=require;connect_timeout=5"));
    EXPECT_FALSE(location.displayName.contains(QStringLiteral("p%40ss")));
    EXPECT_FALSE(location.displayName.contains(QStringLiteral("p@ss")));

    const TPumpDatabase bare = PumpDatabaseFor(QStringLiteral("POSTGRES://localhost/pumps"));
    EXPECT_EQ(bare.driver, QStringLiteral("QPSQL"));
    EXPECT_EQ(bare.hostName, QStringLiteral("localhost"));
    EXPECT_EQ(bare.port, -1);
    EXPECT_EQ(bare.userName, QString());
    EXPECT_EQ(bare.databaseName, QStringLiteral("pumps"));
    EXPECT_EQ(bare.connectOptions, QString());
}

TEST(PNPumpsTest, MalformedServerUrlRaises)
{
    for (const char* url : {"postgresql://host:port/db", "postgresql://host/db/extra"}) {
        EXPECT_THROW(PumpDatabaseFor(QString::fromLatin1(url)), EPumpTableError) << url;
    }
}

TEST(PNPumpsTest, ServerWithoutItsDriverFailsClearly)
{
    TPumpsData pumps(nullptr);
    const QString message
        = loadError(pumps, QStringLiteral("postgresql://heat:secret@127.0.0.1:1/catalogue"), QStringLiteral("d_Pumps"));
    EXPECT_NE(message, QStringLiteral("<no error>"));
    EXPECT_FALSE(message.contains(QStringLiteral("secret")));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        EXPECT_EQ(message,
            QStringLiteral("Драйвер базы данных QPSQL не установлен: база данных "
                           "postgresql://heat@127.0.0.1:1/catalogue недоступна. ")
                + databaseSetting);
    } else {
        // No server listens there: where it tried, the engine's message, and the setting.
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("Сервер каталога насосов postgresql://heat@127.0.0.1:1/catalogue недоступен (")))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("). ") + databaseSetting)) << message.toStdString();
    }
}
