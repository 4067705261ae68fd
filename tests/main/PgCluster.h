#pragma once

// A throw-away PostgreSQL cluster for the tests of any executable: the first
// test that asks for it starts it (initdb into a temporary folder, the server
// listening only on a Unix socket in that folder, password authentication);
// it is stopped and removed when the test program ends. Run as root, the
// server runs as the "postgres" user (or "nobody") through runuser, as the
// server requires. Where no server binaries exist, instance() answers null
// and failure() says why, so that tests skip with the reason.
//
// Connect with the socket folder as host name, Port, User and Password, to
// the database "postgres".

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PgCluster
{
public:
    static constexpr const char* User = "tv";
    static constexpr const char* Password = "secret";
    static constexpr int Port = 5432;

    // The one cluster of the process, started on first use; none when it cannot be.
    static PgCluster* instance();
    // Why there is none.
    static QString& failure();

    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    QString socketDir() const { return m_dir.path(); }

    // Stops the server at once, as a crash would.
    void kill();
    // Starts it again after kill; true when it runs.
    bool start();
    void stop();

private:
    PgCluster();

    static QString findBin();
    QString dataDir() const;
    QString pgCtl() const;
    // Runs a command of the server's binaries, as the server's user when root.
    bool runAs(QStringList command);

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_user;
    QString m_lastOutput;
    bool m_running = false;
};
