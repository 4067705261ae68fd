#include "plugin/PNPumps.h"

#include "platform/registry/Registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

QString quotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString engineMessage(const QSqlError& error)
{
    const QString database = error.databaseText().trimmed();
    return database.isEmpty() ? error.driverText().trimmed() : database;
}

QString settingsKey()
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromUtf16(PumpSettingsRegistryKey);
}

// Where the user chooses the catalogue's database, for a message that ends with it.
QString databaseSetting()
{
    return QStringLiteral("Базу каталога задаёт поле «Каталог БД:» окна «Настройки» (параметр «DatabaseName» "
                          "раздела реестра %1).")
        .arg(settingsKey());
}

QString tableSetting()
{
    return QStringLiteral("Таблицу каталога задаёт параметр «PumpTableName» раздела реестра %1.").arg(settingsKey());
}

// A failure of the catalogue: what went wrong in Russian, the engine's own
// text in parentheses for whoever looks further, then the setting to change.
[[noreturn]] void raiseCatalogueError(const QString& what, const QSqlError& error, const QString& setting)
{
    const QString engine = engineMessage(error);
    throw EPumpTableError(
        what + (engine.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(engine)) + QStringLiteral(". ") + setting);
}

// SQLite's result code for a file that is no database.
constexpr int sqliteNotADatabase = 26;

bool isServerUrl(const QString& databaseName)
{
    return databaseName.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || databaseName.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

double littleEndianDouble(const char* bytes)
{
    std::uint64_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return std::bit_cast<double>(qFromLittleEndian(raw));
}

// One connection of Qt Sql for one reading of the table; the name is unique so
// that networks never share a connection, and it is removed when the reading ends.
class PumpConnection
{
public:
    explicit PumpConnection(const TPumpDatabase& location)
        : m_name(QStringLiteral("TorrevanePumps-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        if (!QSqlDatabase::isDriverAvailable(location.driver)) {
            throw EPumpTableError(QStringLiteral("Драйвер базы данных %1 не установлен: база данных %2 недоступна. %3")
                                      .arg(location.driver, location.displayName, databaseSetting()));
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(location.driver, m_name);
        db.setDatabaseName(location.databaseName);
        db.setHostName(location.hostName);
        db.setPort(location.port);
        db.setUserName(location.userName);
        db.setPassword(location.password);
        db.setConnectOptions(location.connectOptions);
        if (!db.open()) {
            if (location.driver == u"QPSQL") {
                raiseCatalogueError(QStringLiteral("Сервер каталога насосов %1 недоступен").arg(location.displayName),
                    db.lastError(), databaseSetting());
            }
            raiseCatalogueError(QFileInfo::exists(location.databaseName)
                    ? QStringLiteral("Файл каталога насосов %1 не открывается").arg(location.displayName)
                    : QStringLiteral("Файл каталога насосов %1 не найден").arg(location.displayName),
                db.lastError(), databaseSetting());
        }
    }
    ~PumpConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    PumpConnection(const PumpConnection&) = delete;
    PumpConnection& operator=(const PumpConnection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

} // namespace

TPumpTableSettings& PumpTableSettings()
{
    static TPumpTableSettings settings;
    return settings;
}

void ReadPumpTableSettings()
{
    const Registry& registry = Registry::instance();
    const QString key = QString::fromUtf16(PumpSettingsRegistryKey);
    TPumpTableSettings& settings = PumpTableSettings();
    settings.DatabaseName = registry.readString(RegistryRoot::CurrentUser, key, QStringLiteral("DatabaseName"));
    settings.PumpTableName = registry.readString(
        RegistryRoot::CurrentUser, key, QStringLiteral("PumpTableName"), QString::fromUtf16(DefaultPumpTableName));
}

TPumpDatabase PumpDatabaseFor(const QString& databaseName)
{
    TPumpDatabase location;
    if (!isServerUrl(databaseName)) {
        location.driver = QStringLiteral("QSQLITE");
        location.databaseName
            = QFileInfo(QDir(databaseName), QString::fromUtf16(PumpDatabaseFileName)).absoluteFilePath();
        // The catalogue is only read: a missing file must fail rather than appear empty.
        location.connectOptions = QStringLiteral("QSQLITE_OPEN_READONLY");
        location.displayName = QDir::toNativeSeparators(location.databaseName);
        return location;
    }

    const QUrl url(databaseName, QUrl::StrictMode);
    location.driver = QStringLiteral("QPSQL");
    location.displayName = url.isValid() ? url.toDisplayString(QUrl::RemovePassword) : QString();
    if (!url.isValid() || url.path(QUrl::FullyDecoded).count(QLatin1Char('/')) > 1) {
        throw EPumpTableError(QStringLiteral("Неверный адрес сервера базы данных: %1. %2")
                                  .arg(QUrl(databaseName).toDisplayString(QUrl::RemovePassword), databaseSetting()));
    }
    location.hostName = url.host(QUrl::FullyDecoded);
    location.port = url.port(-1);
    location.userName = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    location.databaseName = url.path(QUrl::FullyDecoded).mid(1);
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        options.append(key + QLatin1Char('=') + value);
    }
    location.connectOptions = options.join(QLatin1Char(';'));
    return location;
}

TPumpsData::TPumpsData(TPipeNet* owner)
    : m_owner(owner)
{
}

TPumpsData::~TPumpsData() = default;

std::shared_ptr<TPumpFactor> TPumpsData::AddPump(const QString& name)
{
    std::int32_t largest = 0;
    for (const auto& pump : m_pumps) {
        largest = std::max(largest, pump->ID);
    }
    auto pump = std::make_shared<TPumpFactor>();
    pump->Name = name;
    pump->ID = largest + 1;
    m_pumps.push_back(pump);
    return pump;
}

std::shared_ptr<TPumpFactor> TPumpsData::PumpAt(int index) const
{
    if (index < 0 || index >= PumpCount()) {
        throw EPumpTableError(QStringLiteral("Индекс списка вне границ (%1)").arg(index));
    }
    return m_pumps[static_cast<std::size_t>(index)];
}

void TPumpsData::Clear()
{
    m_pumps.clear();
}

void TPumpsData::LoadFromTable()
{
    const TPumpTableSettings& settings = PumpTableSettings();
    LoadFromTable(settings.DatabaseName, settings.PumpTableName);
}

void TPumpsData::LoadFromTable(const QString& databaseName, const QString& tableName)
{
    Clear();
    const TPumpDatabase location = PumpDatabaseFor(databaseName);
    const PumpConnection connection(location);
    {
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT * FROM ") + quotedIdentifier(tableName))) {
            const QSqlError error = query.lastError();
            if (location.driver == u"QSQLITE" && error.nativeErrorCode().toInt() == sqliteNotADatabase) {
                raiseCatalogueError(
                    QStringLiteral("Файл %1 не является базой данных каталога насосов").arg(location.displayName),
                    error, databaseSetting());
            }
            if (!connection.database().tables().contains(tableName, Qt::CaseInsensitive)) {
                raiseCatalogueError(QStringLiteral("В базе данных %1 нет таблицы каталога насосов «%2»")
                                        .arg(location.displayName, tableName),
                    error, tableSetting());
            }
            raiseCatalogueError(QStringLiteral("Таблица каталога насосов «%1» в базе данных %2 не читается")
                                    .arg(tableName, location.displayName),
                error, tableSetting());
        }

        const QSqlRecord fields = query.record();
        auto field = [&](const char* name) {
            const int index = fields.indexOf(QLatin1String(name));
            if (index < 0) {
                throw EPumpTableError(QStringLiteral("Поле \"%1\" не найдено в таблице \"%2\" базы данных %3. %4")
                                          .arg(QLatin1String(name), tableName, location.displayName, tableSetting()));
            }
            return index;
        };
        const int nameField = field("Name");
        const int idField = field("ID");
        const int apprxField = field("Apprx");
        const int pointCountField = field("PointCount");
        const int dataField = field("Data");
        const int pminField = field("Pmin");
        const int pmaxField = field("Pmax");
        const int qminField = field("Qmin");
        const int qmaxField = field("Qmax");

        while (query.next()) {
            const std::shared_ptr<TPumpFactor> pump = AddPump(query.value(nameField).toString());
            pump->ID = query.value(idField).toInt();
            pump->Apprx = static_cast<std::uint8_t>(query.value(apprxField).toInt());

            // A value shorter than its count gives only the pairs it holds.
            const QByteArray data = query.value(dataField).toByteArray();
            constexpr qsizetype pairSize = 2 * sizeof(double);
            const qsizetype count
                = std::clamp<qsizetype>(query.value(pointCountField).toLongLong(), 0, data.size() / pairSize);
            for (qsizetype i = 0; i < count; ++i) {
                const char* pair = data.constData() + i * pairSize;
                AddPoint(*pump, littleEndianDouble(pair), littleEndianDouble(pair + sizeof(double)));
            }

            pump->Pmin = query.value(pminField).toDouble();
            pump->Pmax = query.value(pmaxField).toDouble();
            pump->Qmin = query.value(qminField).toDouble();
            pump->Qmax = query.value(qmaxField).toDouble();
        }
        if (query.lastError().isValid()) {
            raiseCatalogueError(QStringLiteral("Таблица каталога насосов «%1» в базе данных %2 прочитана не до конца")
                                    .arg(tableName, location.displayName),
                query.lastError(), tableSetting());
        }
    }
}

void TPumpsData::AddPoint(TPumpFactor& pump, double q, double h)
{
    if (pump.PointCount >= MaxPumpPoints) {
        return;
    }
    const int count = std::max(pump.PointCount, 0);
    int at = 0;
    while (at < count && pump.Q[at] < q) {
        ++at;
    }
    for (int i = count; i > at; --i) {
        pump.Q[i] = pump.Q[i - 1];
        pump.H[i] = pump.H[i - 1];
    }
    pump.Q[at] = q;
    pump.H[at] = h;
    if (q > pump.Qmax) {
        pump.Qmax = q;
    }
    if (q < pump.Qmin || count == 0) {
        pump.Qmin = q;
    }
    pump.PointCount = count + 1;
    pump.Modified = true;
}

double TPumpsData::PumpHead(const TPumpFactor& pump, double q)
{
    if (!(pump.Qmin < q && q < pump.Qmax)) {
        return 0;
    }
    if (pump.Apprx != 0) {
        return 0;
    }
    const int count = std::clamp(pump.PointCount, 0, MaxPumpPoints);
    int i = 0;
    while (i < count && pump.Q[i] < q) {
        ++i;
    }
    if (i == 0 || i == count) {
        return 0;
    }
    return pump.H[i - 1] + (pump.H[i] - pump.H[i - 1]) / (pump.Q[i] - pump.Q[i - 1]) * (q - pump.Q[i - 1]);
}
