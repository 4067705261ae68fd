/*
 * Runs the open and close cycle that connections share and implements it over Qt Sql. The base
 * class turns a request to change state into the virtual connect or disconnect step and closes the
 * bound data sets first when closing. The Qt Sql connection carries two names: a changeable one,
 * checked against the live components of the same session, and a fixed one under which Qt
 * registers the link. Connecting registers that link and disconnecting removes it, so the settings
 * are read afresh on each opening. The table and function lists go through the open link and raise
 * an error without one.
 */
#include "sx/databases/SqlConns.h"

#include "sx/databases/SqlDataSets.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <mutex>

void RaiseNoStoredProcs()
{
    throw EDatabaseError(QStringLiteral("Хранимые процедуры не поддерживаются базой данных SQLite"));
}

// ---------------------------------------------------------------------------
// TCustomConnection

TCustomConnection::TCustomConnection(QObject* parent)
    : QObject(parent)
{
}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool value)
{
    // Asking for the current state does nothing, so no signal is emitted twice for one change.
    if (value == GetConnected()) {
        return;
    }
    if (value) {
        // If this throws, the signal below is not emitted.
        DoConnect();
        Q_EMIT AfterConnect();
        return;
    }
    // Iterates over a copy, because a data set that unregisters itself while closing would
    // invalidate iterators into the member list.
    const std::vector<TDataSet*> dataSets = m_dataSets;
    for (auto it = dataSets.rbegin(); it != dataSets.rend(); ++it) {
        (*it)->Close();
    }
    DoDisconnect();
    Q_EMIT AfterDisconnect();
}

void TCustomConnection::RegisterClient(TDataSet* dataSet)
{
    // A repeated registration is ignored, so one erase fully undoes it and closing visits each
    // data set once.
    if (std::find(m_dataSets.begin(), m_dataSets.end(), dataSet) == m_dataSets.end()) {
        m_dataSets.push_back(dataSet);
    }
}

void TCustomConnection::UnregisterClient(TDataSet* dataSet)
{
    std::erase(m_dataSets, dataSet);
}

// ---------------------------------------------------------------------------
// TSqlConnection

namespace {

QString nextConnectionName()
{
    // The counter alone keeps names distinct between components, since Qt learns a name only when
    // the connection opens. The check below skips names that other code has already registered
    // with Qt.
    static std::atomic<int> counter {0};
    for (;;) {
        const QString name = QStringLiteral("TSqlConnection_%1").arg(++counter);
        if (!QSqlDatabase::contains(name)) {
            return name;
        }
    }
}

// The live components, for the uniqueness of names within a session. Never
// destroyed: a connection held by a static object dies after this file's
// statics would, and must still find the list.
struct LiveConnections
{
    std::mutex mutex;
    std::vector<const TSqlConnection*> list;
};

LiveConnections& liveConnections()
{
    static auto* live = new LiveConnections;
    return *live;
}

// The asking component is left out, so its own entry is no conflict. The comparison is
// case-sensitive: "Main" and "main" can coexist in one session. The lock is held for the whole
// scan, and a dying component takes itself off the list under the same lock, so the pointers stay
// valid here.
bool nameTaken(const TSqlConnection& asking, const QString& session, const QString& name)
{
    LiveConnections& live = liveConnections();
    const std::lock_guard lock(live.mutex);
    return std::any_of(live.list.begin(), live.list.end(), [&](const TSqlConnection* other) {
        return other != &asking && other->SessionName() == session && other->ConnectionName() == name;
    });
}

[[noreturn]] void raiseNameTaken(const QString& name)
{
    throw EDatabaseError(QStringLiteral("Имя соединения '%1' уже используется").arg(name));
}

} // namespace

// The Qt name copies the generated connection name, which relies on m_connectionName being
// declared before m_qtName. Later renames change only the former.
TSqlConnection::TSqlConnection(QObject* parent)
    : TCustomConnection(parent)
    , DriverName(QStringLiteral("QSQLITE"))
    , m_connectionName(nextConnectionName())
    , m_qtName(m_connectionName)
{
    LiveConnections& live = liveConnections();
    const std::lock_guard lock(live.mutex);
    live.list.push_back(this);
}

TSqlConnection::~TSqlConnection()
{
    {
        // Leaves the list before teardown starts, so a name check cannot meet a half-destroyed
        // component. The inner scope releases the lock before data sets are touched.
        LiveConnections& live = liveConnections();
        const std::lock_guard lock(live.mutex);
        std::erase(live.list, this);
    }
    const std::vector<TDataSet*> dataSets = DataSets();
    for (auto it = dataSets.rbegin(); it != dataSets.rend(); ++it) {
        // A data set may outlive its connection (a script holds it): it must
        // not reach the freed connection when it opens again or dies.
        if (auto* sqlDataSet = qobject_cast<TSqlDataSet*>(*it)) {
            sqlDataSet->SetConnection(nullptr);
        } else {
            (*it)->Close();
        }
    }
    // Must happen here, as the base destructor can no longer reach this override. Called directly,
    // it emits no AfterDisconnect.
    DoDisconnect();
}

void TSqlConnection::SetConnectionName(const QString& name)
{
    if (name == m_connectionName) {
        return;
    }
    if (m_open) {
        throw EDatabaseError(QStringLiteral("Операция невозможна: соединение открыто"));
    }
    // An empty name is kept (opening then fails).
    if (!name.isEmpty() && nameTaken(*this, m_sessionName, name)) {
        raiseNameTaken(name);
    }
    m_connectionName = name;
}

void TSqlConnection::SetSessionName(const QString& name)
{
    if (name == m_sessionName) {
        return;
    }
    if (m_open) {
        throw EDatabaseError(QStringLiteral("Операция невозможна: соединение открыто"));
    }
    // The current name is checked against the target session, since it may be free in the old one
    // and held in the new one.
    if (!m_connectionName.isEmpty() && nameTaken(*this, name, m_connectionName)) {
        raiseNameTaken(m_connectionName);
    }
    m_sessionName = name;
}

bool TSqlConnection::GetConnected() const
{
    return m_open;
}

bool TSqlConnection::IsSQLite() const
{
    return DriverName.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0;
}

void TSqlConnection::DoConnect()
{
    if (m_connectionName.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Не задано имя базы данных"));
    }
    if (!QSqlDatabase::isDriverAvailable(DriverName)) {
        throw EDatabaseError(QStringLiteral("Драйвер базы данных '%1' недоступен").arg(DriverName));
    }
    if (IsSQLite()) {
        if (DatabaseName.isEmpty()) {
            throw EDatabaseError(QStringLiteral("Не задан файл базы данных"));
        }
        // The driver would make an empty file in place of a missing one.
        if (!CreateIfMissing && DatabaseName != QLatin1String(":memory:") && !QFileInfo(DatabaseName).isFile()) {
            throw EDatabaseError(QStringLiteral("Файл базы данных '%1' не найден").arg(DatabaseName));
        }
    }
    // Login answers go into local copies, so the stored properties stay unchanged and the next
    // opening starts from them again.
    QString userName = UserName;
    QString password = Password;
    if (LoginPrompt() && OnLogin) {
        QStringList params {QStringLiteral("USER NAME=") + userName, QStringLiteral("PASSWORD=") + password};
        OnLogin(*this, params);
        for (const QString& line : params) {
            // Splits at the first equals sign, so "PASSWORD=a=b" yields "a=b". A line without one
            // counts as a name with an empty value, while a removed line keeps the stored value.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const QString name = line.left(eq < 0 ? line.size() : eq);
            const QString value = eq < 0 ? QString() : line.mid(eq + 1);
            if (name.compare(QLatin1String("USER NAME"), Qt::CaseInsensitive) == 0) {
                userName = value;
            } else if (name.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0) {
                password = value;
            }
        }
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DriverName, m_qtName);
        db.setDatabaseName(DatabaseName);
        db.setHostName(HostName);
        db.setPort(Port);
        db.setUserName(userName);
        db.setPassword(password);
        QString options = ConnectOptions;
        // A timeout already present in the options wins. Otherwise "a=1" becomes
        // "a=1;connect_timeout=10", and empty options become just "connect_timeout=10".
        if (!IsSQLite() && !options.contains(QLatin1String("connect_timeout"))) {
            // A server that does not answer must not hold the user's thread for long.
            options += QStringLiteral("%1connect_timeout=10").arg(options.isEmpty() ? QString() : QStringLiteral(";"));
        }
        db.setConnectOptions(options);
        if (!db.open()) {
            const QString text = db.lastError().text();
            // The handle must let go of the connection before its name is removed, because Qt
            // expects no live copies at that point. Removal also frees the name for another
            // attempt.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_qtName);
            throw EDatabaseError(QStringLiteral("Не удалось подключиться к базе данных: %1").arg(text));
        }
    }
    m_open = true;
}

void TSqlConnection::DoDisconnect()
{
    // Nothing is registered before the first opening or after a failed one, which lets the
    // destructor call this in any state.
    if (!QSqlDatabase::contains(m_qtName)) {
        m_open = false;
        return;
    }
    {
        // Passing false stops Qt from opening the connection during the lookup. The scope ends the
        // handle before the removal below.
        QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_qtName);
    m_open = false;
}

// The result shares the component's link, so callers should drop it, and queries made from it,
// before the connection closes.
QSqlDatabase TSqlConnection::Database() const
{
    if (!m_open) {
        throw EDatabaseError(QStringLiteral("Соединение с базой данных не открыто"));
    }
    return QSqlDatabase::database(m_qtName, false);
}

QStringList TSqlConnection::TableNames(bool systemTables) const
{
    const QSqlDatabase db = Database();
    QStringList names = db.tables(QSql::Tables);
    if (systemTables) {
        names += db.tables(QSql::SystemTables);
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList TSqlConnection::StoredProcNames(bool systemProcs) const
{
    // Tested before the link is requested, so SQLite gives this error even while closed. The query
    // below reads PostgreSQL's catalog.
    if (IsSQLite()) {
        RaiseNoStoredProcs();
    }
    QSqlQuery query(Database());
    const QString sql = systemProcs
        ? QStringLiteral("SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                         "WHERE p.prokind = 'f' ORDER BY 1")
        : QStringLiteral("SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                         "WHERE p.prokind = 'f' AND n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY 1");
    QStringList names;
    if (!query.exec(sql)) {
        throw EDatabaseError(query.lastError().text());
    }
    while (query.next()) {
        names.append(query.value(0).toString());
    }
    // Overloads and equal names in different schemas return one row each; the list keeps a single
    // entry in the server's sort order.
    names.removeDuplicates();
    return names;
}
