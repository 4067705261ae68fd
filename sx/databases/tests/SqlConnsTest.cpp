/*
 * Checks how a connection opens, which names it may take and what closing does to its data sets.
 * Names are unique within a session, and a name or session cannot be changed while the connection
 * is open. The tests run on temporary SQLite files, except the login test, which needs a
 * PostgreSQL server that checks passwords and is skipped without one.
 */
#include "sx/databases/SqlConns.h"
#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <QSqlDatabase>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Turns the outcome of Open into a text, so that a test can compare messages. The marker for
// success cannot be mistaken for one of the expected errors.
QString openError(TSqlConnection& connection)
{
    try {
        connection.Open();
    } catch (const EDatabaseError& e) {
        return e.message();
    }
    return QStringLiteral("(opened)");
}

TEST(SqlConns, AMissingSQLiteFileIsNotMadeBehindTheUsersBack)
{
    TestDatabase db(Backend::SQLite);
    TSqlConnection connection;
    connection.DatabaseName = db.fileName();
    EXPECT_EQ(openError(connection), QStringLiteral("Файл базы данных '%1' не найден").arg(db.fileName()));
    EXPECT_FALSE(connection.Connected());
    // The refused attempt must not leave an empty file behind, which SQLite would otherwise create
    // on opening. Only CreateIfMissing allows that.
    EXPECT_FALSE(QFile::exists(db.fileName()));
    connection.CreateIfMissing = true;
    connection.Open();
    EXPECT_TRUE(connection.Connected());
}

TEST(SqlConns, ANameAnotherConnectionOfTheSessionHoldsIsRefused)
{
    // Counts are compared with this starting value, since Qt's list of connections is shared by
    // the whole process.
    const int qtConnections = QSqlDatabase::connectionNames().size();
    TSqlConnection first;
    first.SetConnectionName(QStringLiteral("_BDE_DATABASE_NO_9_"));
    TestDatabase db(Backend::SQLite);
    db.configure(first);
    first.Open();
    TSqlConnection second;
    EXPECT_THROW(second.SetConnectionName(QStringLiteral("_BDE_DATABASE_NO_9_")), EDatabaseError);
    EXPECT_THROW(first.SetConnectionName(QStringLiteral("other")), EDatabaseError) << "renamed while open";
    EXPECT_THROW(first.SetSessionName(QStringLiteral("other")), EDatabaseError) << "moved while open";

    // Another session may hold the name, open at the same time on the same file.
    TSqlConnection elsewhere;
    elsewhere.SetSessionName(QStringLiteral("Session_A"));
    elsewhere.SetConnectionName(QStringLiteral("_BDE_DATABASE_NO_9_"));
    db.configure(elsewhere);
    elsewhere.Open();
    EXPECT_TRUE(first.Connected());
    EXPECT_TRUE(elsewhere.Connected());
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), qtConnections + 2) << "a Qt connection each";
    // Moving into a session that holds the name is refused as well.
    TSqlConnection mover;
    mover.SetSessionName(QStringLiteral("Session_B"));
    mover.SetConnectionName(QStringLiteral("_BDE_DATABASE_NO_9_"));
    // The check has to run when the session changes too, not just when the name does. A refused
    // move leaves the connection in its old session.
    EXPECT_THROW(mover.SetSessionName(QStringLiteral("Session_A")), EDatabaseError);
    EXPECT_EQ(mover.SessionName(), QStringLiteral("Session_B"));
    first.Close();
    elsewhere.Close();
    // Closing also removes the Qt connections from the global list, although the TSqlConnection
    // objects still exist.
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), qtConnections);
}

TEST(SqlConns, TheLoginHookGivesUserAndPasswordOrRefuses)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    TSqlConnection connection;
    db.configure(connection);
    // The first attempt runs without a login prompt and so uses the stored password; it shows that
    // the server really checks it.
    connection.Password = QStringLiteral("wrong");
    const QString refused = openError(connection);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Не удалось подключиться к базе данных: "))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("password authentication failed"))) << refused.toStdString();

    connection.SetLoginPrompt(true);
    QStringList asked;
    // The hook receives the stored user and password as NAME=value lines, and what it leaves in
    // the list is used to log in instead.
    connection.OnLogin = [&](TSqlConnection&, QStringList& params) {
        asked = params;
        params = {QStringLiteral("USER NAME=tv"), QStringLiteral("PASSWORD=secret")};
    };
    connection.UserName = QStringLiteral("someone");
    connection.Open();
    EXPECT_EQ(asked, (QStringList {QStringLiteral("USER NAME=someone"), QStringLiteral("PASSWORD=wrong")}));
    connection.Close();
    // An exception from the hook leaves Open with its own text, without the prefix for failed
    // connections.
    connection.OnLogin = [](TSqlConnection&, QStringList&) { throw EDatabaseError(QStringLiteral("отказ")); };
    EXPECT_EQ(openError(connection), QStringLiteral("отказ"));
}

TEST(SqlConns, ClosingClosesTheDataSetsFirst)
{
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    makeTable(*connection, QStringLiteral("t"), QStringLiteral("id INTEGER PRIMARY KEY"));
    // Declared after the connection, so both queries are destroyed before it.
    TSqlQuery a;
    TSqlQuery b;
    for (TSqlQuery* q : {&a, &b}) {
        q->SetConnection(connection.get());
        q->SetSQL(QStringLiteral("SELECT * FROM t"));
        q->Open();
    }
    connection->Close();
    EXPECT_FALSE(a.Active());
    EXPECT_FALSE(b.Active());
    a.Open(); // a data set opens its connection
    EXPECT_TRUE(connection->Connected());
}

TEST(SqlConns, StoredProceduresNeedAServer)
{
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    try {
        // Even asking for the names is refused: an empty list would look like a server that merely
        // has no procedures.
        connection->StoredProcNames(false);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Хранимые процедуры не поддерживаются базой данных SQLite"));
    }
}

} // namespace
