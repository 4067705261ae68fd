/*
 * Keeps depots as rows of one SQL table and presents them through the directory and stream classes
 * that callers use for any depot. SqlDepot opens a connection of its own and shares a Session with
 * the SqlDepotDir and SqlDepotStream objects it leads to, which turn calls into prepared queries
 * keyed by row id. TDBDepot, TDBDepotDir and TDBStream wrap these for callers: a stream's bytes
 * are loaded when it is opened and go back to the row when it is freed. A writable depot works
 * inside a transaction that Flush commits and starts anew, so a stream has to be freed before
 * Commit or Close for its bytes to be included.
 */
#include "sx/base/DBDepots.h"

#include "sx/base/FileUtils.h"
#include "sx/base/PrpStrms.h"

#include <QBuffer>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <vector>

namespace {

// The settings live in a function-local static, built with the struct's defaults on first use, so
// code running during start-up can call this before or after SetDepotDatabase.
TDepotDatabase& database()
{
    static TDepotDatabase db;
    return db;
}

[[noreturn]] void raiseSql(const QSqlError& error)
{
    throw EDepotServiceError(QStringLiteral("Ошибка хранилища документов в базе данных: %1").arg(error.text()));
}

[[noreturn]] void raiseService(const QString& message)
{
    throw EDepotServiceError(message);
}

int kindOfData(const QByteArray& data)
{
    // QBuffer wants a non-const array; the read-only mode keeps the bytes unchanged despite the
    // cast.
    QBuffer buffer(const_cast<QByteArray*>(&data));
    buffer.open(QIODevice::ReadOnly);
    return FindPropertyStreamClass(buffer, QString()) ? dikPropertyStream : dikStream;
}

// The connection and the depot a service object works on.
struct Session
{
    QString connection;
    QString depot; // upper case
    bool readOnly = false;

    // Prepares a statement with "?" placeholders and leaves running it to exec, because the caller
    // has to bind its values in between, in the order of the placeholders. The false argument
    // keeps Qt from opening a closed connection on its own.
    QSqlQuery query(const QString& text) const
    {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        if (!q.prepare(text)) {
            raiseSql(q.lastError());
        }
        return q;
    }
    static void exec(QSqlQuery& q)
    {
        if (!q.exec()) {
            raiseSql(q.lastError());
        }
    }
    // Called at the start of the directory operations that change rows, before they run a query.
    // Streams don't call it: SetData returns quietly instead, because it runs whenever a stream is
    // freed, even one that was only read.
    void checkWritable() const
    {
        if (readOnly) {
            raiseService(QStringLiteral("Хранилище открыто только для чтения"));
        }
    }
};

// Reads and writes the data column of one row. It holds no bytes itself, so GetData queries the
// table each time.
class SqlDepotStream final : public IDepotStream
{
public:
    SqlDepotStream(std::shared_ptr<Session> session, qint64 id)
        : m_session(std::move(session))
        , m_id(id)
    {
    }
    QByteArray GetData() override
    {
        auto q = m_session->query(QStringLiteral("SELECT data FROM depot_items WHERE id = ?"));
        q.addBindValue(m_id);
        Session::exec(q);
        // A row that has been deleted meanwhile gives an empty array, the same as an empty stream.
        return q.next() ? q.value(0).toByteArray() : QByteArray();
    }
    void SetData(const QByteArray& data) override
    {
        if (m_session->readOnly) {
            return; // a stream of a read-only depot gives its bytes back unchanged
        }
        auto q = m_session->query(QStringLiteral("UPDATE depot_items SET data = ?, kind = ? WHERE id = ?"));
        // A null QByteArray would be bound as SQL NULL; the empty literal stores zero bytes
        // instead.
        q.addBindValue(data.isNull() ? QByteArray("") : data);
        // The kind is worked out again from the new bytes and stored with them, so that a listing
        // can tell property streams from plain ones without loading any data.
        q.addBindValue(kindOfData(data));
        q.addBindValue(m_id);
        Session::exec(q);
    }
    void Close() override { }

private:
    std::shared_ptr<Session> m_session;
    qint64 m_id;
};

// A directory is only its row id, -1 for the root; its elements are the rows with that id as
// parent. The listing is cached in each object, and changes made through the same object drop it.
class SqlDepotDir final : public IDepotDir
{
public:
    SqlDepotDir(std::shared_ptr<Session> session, qint64 id)
        : m_session(std::move(session))
        , m_id(id)
    {
    }

    std::unique_ptr<IDepotDir> CreateDir(const QString& name) override
    {
        return std::make_unique<SqlDepotDir>(m_session, create(name, dikDir));
    }
    std::unique_ptr<IDepotDir> OpenDir(const QString& name, bool createIfMissing, bool raiseIfMissing) override
    {
        const qint64 id = open(name, dikDir, createIfMissing, raiseIfMissing);
        // find gives the row id or -1, and ids of real rows are not negative, so a negative value
        // stands for "not found" here and in OpenStream.
        return id < 0 ? nullptr : std::make_unique<SqlDepotDir>(m_session, id);
    }
    std::unique_ptr<IDepotStream> CreateStream(const QString& name) override
    {
        return std::make_unique<SqlDepotStream>(m_session, create(name, dikStream));
    }
    std::unique_ptr<IDepotStream> OpenStream(const QString& name, bool createIfMissing, bool raiseIfMissing) override
    {
        const qint64 id = open(name, dikStream, createIfMissing, raiseIfMissing);
        return id < 0 ? nullptr : std::make_unique<SqlDepotStream>(m_session, id);
    }
    int GetItemCount() override
    {
        list();
        return static_cast<int>(m_items.size());
    }
    void GetItem(int index, QString& name, int& kind) override
    {
        list();
        // An index out of range is answered with an empty name and dikNone, not with an error.
        if (index < 0 || index >= static_cast<int>(m_items.size())) {
            name.clear();
            kind = dikNone;
            return;
        }
        name = m_items[static_cast<size_t>(index)].first;
        kind = m_items[static_cast<size_t>(index)].second;
    }
    bool DeleteItem(const QString& name) override
    {
        // A read-only depot raises here even when the name does not exist, unlike the file depot,
        // which answers false.
        m_session->checkWritable();
        const qint64 id = find(name, -1);
        if (id < 0) {
            return false;
        }
        // Deletes the element and everything below it. The recursion starts with the element's id
        // and adds the rows whose parent is already in the set: for a directory 7 holding stream 8
        // and directory 9, which holds stream 10, it collects 7, 8, 9 and 10. The CAST gives the
        // parameter the type of the id column, which PostgreSQL requires both halves of the union
        // to share. The walk ends because a row's parent is set at insertion and not changed
        // afterwards.
        auto q = m_session->query(QStringLiteral("WITH RECURSIVE sub(id) AS (SELECT CAST(? AS BIGINT) UNION ALL "
                                                 "SELECT i.id FROM depot_items i JOIN sub ON i.parent = sub.id) "
                                                 "DELETE FROM depot_items WHERE id IN (SELECT id FROM sub)"));
        q.addBindValue(id);
        Session::exec(q);
        m_listed = false;
        return true;
    }
    bool RenameItem(const QString& oldName, const QString& newName) override
    {
        m_session->checkWritable();
        const qint64 id = find(oldName, -1);
        const qint64 other = find(newName, -1);
        // The new name may belong to the element itself, so changing only its case, "report" to
        // "Report", is allowed; a name held by another element is refused.
        if (id < 0 || (other >= 0 && other != id)) {
            return false;
        }
        // Children refer to their directory by id, so renaming a directory touches this one row.
        // Name and ukey must change together, since lookups go by ukey.
        auto q = m_session->query(QStringLiteral("UPDATE depot_items SET name = ?, ukey = ? WHERE id = ?"));
        q.addBindValue(newName);
        q.addBindValue(newName.toUpper());
        q.addBindValue(id);
        Session::exec(q);
        m_listed = false;
        return true;
    }
    void Close() override { }

private:
    // The element's id, -1 when there is none (of that kind, when kind >= 0).
    qint64 find(const QString& name, int kind) const
    {
        // Names are compared through their upper-case form, so "Data" finds an element stored as
        // "DATA".
        auto q = m_session->query(
            QStringLiteral("SELECT id, kind FROM depot_items WHERE depot = ? AND parent = ? AND ukey = ?"));
        q.addBindValue(m_session->depot);
        q.addBindValue(m_id);
        q.addBindValue(name.toUpper());
        Session::exec(q);
        if (!q.next()) {
            return -1;
        }
        const int found = q.value(1).toInt();
        // Only directory against stream matters here. A row of kind 3 passes when kind 2 is asked
        // for, since neither is a directory; a row of kind 1 does not, and counts as missing.
        if (kind >= 0 && (found == dikDir) != (kind == dikDir)) {
            return -1;
        }
        return q.value(0).toLongLong();
    }
    // Makes a new empty element and returns its id. An element with the same name is deleted
    // first, whatever its kind and with all its contents, which keeps ukey unique within the
    // directory: the index on the table does not enforce that.
    qint64 create(const QString& name, int kind)
    {
        m_session->checkWritable();
        DeleteItem(name);
        auto q = m_session->query(QStringLiteral(
            "INSERT INTO depot_items (depot, parent, name, ukey, kind, data) VALUES (?, ?, ?, ?, ?, ?)"));
        q.addBindValue(m_session->depot);
        q.addBindValue(m_id);
        q.addBindValue(name);
        q.addBindValue(name.toUpper());
        q.addBindValue(kind);
        q.addBindValue(QByteArray(""));
        Session::exec(q);
        m_listed = false;
        // Where the driver reports no id for the insert, the new row is looked up by its name,
        // which is unique after the delete above.
        return q.lastInsertId().isValid() ? q.lastInsertId().toLongLong() : find(name, kind);
    }
    // Since find treats an element of the other kind as missing, createIfMissing replaces it:
    // opening a stream "X" where a directory "X" exists deletes that directory and its contents.
    // createIfMissing is tested first, so raiseIfMissing has no effect beside it.
    qint64 open(const QString& name, int kind, bool createIfMissing, bool raiseIfMissing)
    {
        const qint64 id = find(name, kind);
        if (id >= 0) {
            return id;
        }
        if (createIfMissing) {
            return create(name, kind);
        }
        if (raiseIfMissing) {
            raiseService(QStringLiteral("Элемент \"%1\" не найден").arg(name));
        }
        return -1;
    }
    // One query lists the directory; GetItem then answers from it.
    void list()
    {
        if (m_listed) {
            return;
        }
        // Ordering by id lists the elements in the order they were created. An element that is
        // created again gets a new id and so moves to the end, while a rename keeps its place.
        auto q = m_session->query(
            QStringLiteral("SELECT name, kind FROM depot_items WHERE depot = ? AND parent = ? ORDER BY id"));
        q.setForwardOnly(true);
        q.addBindValue(m_session->depot);
        q.addBindValue(m_id);
        Session::exec(q);
        m_items.clear();
        while (q.next()) {
            m_items.emplace_back(q.value(0).toString(), q.value(1).toInt());
        }
        // Set only after all rows are read, so a query that raises leaves the listing to be
        // fetched again.
        m_listed = true;
    }

    std::shared_ptr<Session> m_session;
    qint64 m_id;
    bool m_listed = false;
    std::vector<std::pair<QString, int>> m_items;
};

// Owns the session; a null m_session means that no depot is open. Directories and streams share
// the Session object, but Close removes the connection it names, so they are of use only while the
// depot is open.
class SqlDepot final : public IDepot
{
public:
    ~SqlDepot() override { Close(); }

    void Flush() override
    {
        // Does nothing when closed or read-only, because connect starts a transaction only for a
        // writable depot.
        if (m_session && !m_session->readOnly) {
            QSqlDatabase db = QSqlDatabase::database(m_session->connection, false);
            if (!db.commit()) {
                raiseSql(db.lastError());
            }
            // The commit ended the transaction, so the next one starts at once and later changes
            // are again held together until the next Flush.
            db.transaction();
        }
    }
    std::unique_ptr<IDepotDir> GetRoot() override
    {
        if (!m_session) {
            raiseService(QStringLiteral("Документ не открыт"));
        }
        // No row stands for the root; -1 is simply the parent id that its elements carry.
        return std::make_unique<SqlDepotDir>(m_session, -1);
    }
    void Verify() override
    {
        if (!m_session) {
            raiseService(QStringLiteral("Документ не открыт"));
        }
    }
    void Create(const QString& name) override
    {
        // connect comes first because it makes the session and the table that the delete needs.
        // The delete also removes the marker row, which markExisting then writes afresh; both run
        // inside the transaction that connect began.
        connect(name, false);
        auto q = m_session->query(QStringLiteral("DELETE FROM depot_items WHERE depot = ?"));
        q.addBindValue(m_session->depot);
        Session::exec(q);
        markExisting();
    }
    void Open(const QString& name, bool readOnly, bool createIfMissing, bool& created) override
    {
        connect(name, readOnly);
        created = false;
        // A depot without elements still exists, so the test looks for its marker row and not for
        // rows in general.
        auto q = m_session->query(QStringLiteral("SELECT COUNT(*) FROM depot_items WHERE depot = ? AND parent = -2"));
        q.addBindValue(m_session->depot);
        Session::exec(q);
        if (q.next() && q.value(0).toInt() > 0) {
            return;
        }
        if (!createIfMissing || readOnly) {
            // Copied because Close drops the session that holds the name, and the message still
            // needs it.
            const QString depot = m_session->depot;
            Close();
            raiseService(QStringLiteral("Документ %1 не найден").arg(depot));
        }
        markExisting();
        created = true;
    }
    void Close() override
    {
        if (!m_session) {
            return;
        }
        const QString connection = m_session->connection;
        {
            // The inner block ends the life of this handle before removeDatabase runs; Qt expects
            // no QSqlDatabase object of a connection to be left when the connection is removed.
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            if (!m_session->readOnly) {
                db.commit();
            }
            db.close();
        }
        m_session.reset();
        QSqlDatabase::removeDatabase(connection);
    }

private:
    // A depot exists when its marker row (parent -2) does.
    void markExisting()
    {
        auto q = m_session->query(QStringLiteral(
            "INSERT INTO depot_items (depot, parent, name, ukey, kind, data) VALUES (?, -2, '', '', 0, NULL)"));
        q.addBindValue(m_session->depot);
        Session::exec(q);
    }

    // Opens the connection, makes the table where it is missing and begins the transaction. An
    // earlier session is closed first, so a service object holds one depot at a time.
    void connect(const QString& name, bool readOnly)
    {
        Close();
        static std::atomic<int> counter {0};
        // Qt finds connections by name, so the counter gives each one a name of its own and
        // several depots can be open side by side.
        const QString connection = QStringLiteral("TorrevaneDepot%1").arg(++counter);
        const TDepotDatabase& settings = database();
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, connection);
        // Searching from position 1 skips the leading colon. In ":Docs:/tmp/a.sqlite" the second
        // colon is at 5, so the database is "/tmp/a.sqlite"; ":Docs" has none and takes the
        // configured database name.
        const qsizetype second = name.indexOf(u':', 1);
        QString file = second > 0 ? name.mid(second + 1) : settings.databaseName;
        if (settings.driver == QStringLiteral("QSQLITE") && file.isEmpty()) {
            const QString folder = GetSpecialFolderPath(CSIDL_APPDATA, true) + QStringLiteral("Brennovik/");
            // SQLite creates a missing database file but not its folder.
            QDir().mkpath(folder);
            file = folder + QStringLiteral("Depots.sqlite");
        }
        db.setDatabaseName(file);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setUserName(settings.userName);
        db.setPassword(settings.password);
        m_session = std::make_shared<Session>();
        m_session->connection = connection;
        m_session->depot = ExtractDBDepotName(name).toUpper();
        m_session->readOnly = readOnly;
        if (!db.open()) {
            // The error is copied and the handle emptied before removeDatabase, which expects the
            // connection to be out of use by then.
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            m_session.reset();
            QSqlDatabase::removeDatabase(connection);
            raiseSql(error);
        }
        const bool sqlite = settings.driver == QStringLiteral("QSQLITE");
        QSqlQuery q(db);
        // The two databases differ only in how they spell a self-numbering key and a byte column.
        // IF NOT EXISTS lets these statements run at each connect, for read-only depots as well,
        // before the transaction starts.
        const QString create = QStringLiteral(
            "CREATE TABLE IF NOT EXISTS depot_items (id %1, depot TEXT NOT NULL, parent BIGINT NOT NULL, "
            "name TEXT NOT NULL, ukey TEXT NOT NULL, kind INTEGER NOT NULL, data %2)")
                                   .arg(sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                               : QStringLiteral("BIGSERIAL PRIMARY KEY"),
                                       sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
        if (!q.exec(create)
            || !q.exec(
                QStringLiteral("CREATE INDEX IF NOT EXISTS depot_items_name ON depot_items (depot, parent, ukey)"))) {
            const QSqlError error = q.lastError();
            Close();
            raiseSql(error);
        }
        if (!readOnly) {
            db.transaction();
        }
    }

    std::shared_ptr<Session> m_session;
};

// ---------------------------------------------------------------------------
// The adapter

// A stream's bytes in memory, written back whole when it is freed.
class TDBStream final : public QBuffer
{
public:
    explicit TDBStream(std::unique_ptr<IDepotStream> stream)
        : m_stream(std::move(stream))
    {
        m_data = m_stream->GetData();
        // setBuffer has no effect on an open QBuffer, so it comes before open. The buffer works
        // directly on m_data, which therefore always holds the current bytes.
        setBuffer(&m_data);
        open(QIODevice::ReadWrite);
    }
    // The bytes go back even when nothing was written, since no change flag is kept; SetData drops
    // them for a read-only depot.
    ~TDBStream() override
    {
        close();
        try {
            m_stream->SetData(m_data);
            m_stream->Close();
        } catch (const Exception&) {
            // A destructor cannot report; the depot's next Commit reports a broken service.
        }
    }

private:
    std::unique_ptr<IDepotStream> m_stream;
    QByteArray m_data;
};

// Passes the calls on to the service's directory and wraps what it returns in the classes callers
// expect. A null from the service becomes false here, with the caller's pointer already emptied.
class TDBDepotDir final : public TDepotDir
{
public:
    explicit TDBDepotDir(std::unique_ptr<IDepotDir> dir)
        : m_dir(std::move(dir))
    {
    }
    ~TDBDepotDir() override
    {
        try {
            m_dir->Close();
        } catch (const Exception&) {
            // Closing a directory only drops the service's hold on it.
        }
    }

    std::unique_ptr<TDepotDir> CreateDir(const QString& name) override
    {
        // Clears the name before creating, so a new element starts empty. SqlDepotDir::create
        // deletes as well and then finds nothing left.
        m_dir->DeleteItem(name);
        return std::make_unique<TDBDepotDir>(m_dir->CreateDir(name));
    }
    bool OpenDir(
        const QString& name, std::unique_ptr<TDepotDir>& dir, bool createIfMissing, bool raiseIfMissing) override
    {
        dir.reset();
        auto found = m_dir->OpenDir(name, createIfMissing, raiseIfMissing);
        if (!found) {
            return false;
        }
        dir = std::make_unique<TDBDepotDir>(std::move(found));
        return true;
    }
    std::unique_ptr<QIODevice> CreateStream(const QString& name) override
    {
        m_dir->DeleteItem(name);
        return std::make_unique<TDBStream>(m_dir->CreateStream(name));
    }
    bool OpenStream(
        const QString& name, std::unique_ptr<QIODevice>& stream, bool createIfMissing, bool raiseIfMissing) override
    {
        stream.reset();
        auto found = m_dir->OpenStream(name, createIfMissing, raiseIfMissing);
        if (!found) {
            return false;
        }
        stream = std::make_unique<TDBStream>(std::move(found));
        return true;
    }
    int GetItemCount() override { return m_dir->GetItemCount(); }
    void GetItem(int index, QString& name, int& kind) override { m_dir->GetItem(index, name, kind); }
    bool DeleteItem(const QString& name) override { return m_dir->DeleteItem(name); }
    bool RenameItem(const QString& oldName, const QString& newName) override
    {
        return m_dir->RenameItem(oldName, newName);
    }

private:
    std::unique_ptr<IDepotDir> m_dir;
};

} // namespace

// Takes effect with the next connect; a depot that is already open keeps the settings it was
// opened with.
void SetDepotDatabase(const TDepotDatabase& settings)
{
    database() = settings;
}

// The reference is to the live settings, so a later SetDepotDatabase shows through it.
const TDepotDatabase& DepotDatabase()
{
    return database();
}

std::unique_ptr<IDepot> CreateDepotService()
{
    return std::make_unique<SqlDepot>();
}

TDBDepot::TDBDepot()
    : m_service(CreateDepotService())
{
}

TDBDepot::~TDBDepot()
{
    try {
        Close();
    } catch (const Exception&) {
        // A destructor cannot report; callers that care close first.
    }
}

TDepotDir* TDBDepot::GetRoot()
{
    return m_root.get();
}

// The table has no place for a class id, so reading and writing one both raise.
QUuid TDBDepot::ReadClassID()
{
    throw EStorageException(QStringLiteral("Операция не поддерживается хранилищем в базе данных"));
}

void TDBDepot::WriteClassID(const QUuid&)
{
    throw EStorageException(QStringLiteral("Операция не поддерживается хранилищем в базе данных"));
}

// Needs an open service: GetRoot raises otherwise, and the callers then close the service again.
void TDBDepot::attachRoot()
{
    m_root = std::make_unique<TDBDepotDir>(m_service->GetRoot());
}

// The backup flag is ignored. The old depot's rows are deleted within the transaction, and the
// change becomes lasting with the next Flush.
void TDBDepot::CreateNew(const QString& name, bool)
{
    Close();
    m_service->Create(name);
    try {
        attachRoot();
    } catch (...) {
        Close();
        throw;
    }
    // Set last, so that after a failure the name stays empty, as in a closed depot.
    m_fileName = name;
    m_readOnly = false;
}

void TDBDepot::Open(const QString& name, bool readOnly, bool createIfMissing, bool* created)
{
    Close();
    bool made = false;
    m_service->Open(name, readOnly, createIfMissing, made);
    try {
        attachRoot();
    } catch (...) {
        Close();
        throw;
    }
    if (created) {
        *created = made;
    }
    m_fileName = name;
    m_readOnly = readOnly;
}

void TDBDepot::SaveAs(const QString&)
{
}

void TDBDepot::Commit()
{
    // Flush passes silently over a closed service; Verify raises, so committing without an open
    // depot is reported.
    m_service->Verify();
    m_service->Flush();
}

void TDBDepot::Close()
{
    // Flushing comes first: if the commit fails, the exception leaves name, root and session as
    // they were. On a service that was not opened it does nothing, so Close may be called
    // repeatedly.
    m_service->Flush();
    m_fileName.clear();
    m_readOnly = true;
    m_root.reset();
    m_service->Close();
}
