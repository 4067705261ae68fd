/*
 * Sets up a private PostgreSQL server in a temporary folder and drives it with the server's own
 * command line tools. The constructor goes step by step from finding the binaries to starting the
 * server, and returns at the first step it finds failed, with the reason in failure(). instance()
 * turns that outcome into a pointer or null. The commands go through runAs, which keeps their
 * output for those messages.
 */
#include "tests/main/PgCluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <pwd.h>
#include <unistd.h>

PgCluster* PgCluster::instance()
{
    // A static is initialised once, so a failed start is not tried again and later calls answer
    // null at once. Its destruction at program end stops the server.
    static std::unique_ptr<PgCluster> cluster = [] {
        // Uses new because the constructor is private and std::make_unique could not reach it.
        auto made = std::unique_ptr<PgCluster>(new PgCluster);
        return made->m_running ? std::move(made) : nullptr;
    }();
    if (!cluster && failure().isEmpty()) {
        failure() = QStringLiteral("PostgreSQL could not be started");
    }
    return cluster.get();
}

QString& PgCluster::failure()
{
    static QString text;
    return text;
}

PgCluster::PgCluster()
    : m_dir(QDir::tempPath() + QStringLiteral("/tvpg-XXXXXX"))
{
    m_bin = findBin();
    if (m_bin.isEmpty()) {
        failure() = QStringLiteral("no PostgreSQL server binaries (initdb) found");
        return;
    }
    if (!m_dir.isValid()) {
        failure() = QStringLiteral("no temporary folder");
        return;
    }
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw) {
            pw = getpwnam("nobody");
        }
        if (!pw) {
            failure() = QStringLiteral("running as root and no unprivileged user to run the server");
            return;
        }
        m_user = QString::fromLocal8Bit(pw->pw_name);
        // QTemporaryDir makes a folder only its owner can enter, so the server's user has to own
        // it.
        if (chown(m_dir.path().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
            failure() = QStringLiteral("cannot give the temporary folder to the server's user");
            return;
        }
    }
    QFile pwfile(m_dir.filePath(QStringLiteral("pw")));
    if (!pwfile.open(QIODevice::WriteOnly) || pwfile.write(Password) < 0) {
        failure() = QStringLiteral("cannot write the password file");
        return;
    }
    // Closing flushes the password to disk before initdb reads it.
    pwfile.close();
    // As root, the file belongs to root while initdb runs as m_user, who must be able to read it.
    pwfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    if (!runAs({QDir(m_bin).filePath(QStringLiteral("initdb")), QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
            QString::fromLatin1(User), QStringLiteral("--pwfile=%1").arg(pwfile.fileName()), QStringLiteral("-A"),
            QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
            QStringLiteral("--no-sync")})) {
        failure() = QStringLiteral("initdb failed: ") + m_lastOutput;
        return;
    }
    if (!start()) {
        failure() = QStringLiteral("pg_ctl start failed: ") + m_lastOutput;
    }
}

PgCluster::~PgCluster()
{
    stop();
}

// Leaves m_running as it is; start() and stop() are what change it.
void PgCluster::kill()
{
    runAs({pgCtl(), QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
        QStringLiteral("stop")});
}

bool PgCluster::start()
{
    // An empty listen_addresses turns TCP off, and -k puts the socket into the temporary folder.
    // The port then only names the socket file, so the fixed number does not clash with another
    // server on the machine. With -w the command returns only once the server is ready or has
    // failed to start.
    m_running
        = runAs({pgCtl(), QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
            QStringLiteral("-o"), QStringLiteral("-k %1 -c listen_addresses= -p %2 -F").arg(m_dir.path()).arg(Port),
            QStringLiteral("-w"), QStringLiteral("start")});
    return m_running;
}

void PgCluster::stop()
{
    if (m_running) {
        kill();
        m_running = false;
    }
}

QString PgCluster::findBin()
{
    // The newest installed server version first.
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compared as numbers, 16 comes before 9, which descending text order would reverse. A name
    // that is not a whole number, such as 9.6, counts as 0 and goes to the end.
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : entries) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb"))) {
            return bin;
        }
    }
    // Without a versioned folder, the folder of the initdb on the PATH is used, and pg_ctl is
    // taken from there too.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).path();
}

QString PgCluster::dataDir() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString PgCluster::pgCtl() const
{
    return QDir(m_bin).filePath(QStringLiteral("pg_ctl"));
}

bool PgCluster::runAs(QStringList command)
{
    QProcess process;
    QString program = command.takeFirst();
    if (!m_user.isEmpty()) {
        command.prepend(program);
        // The "--" ends runuser's own options, so that a following -D reaches the server's tool.
        command = QStringList {QStringLiteral("-u"), m_user, QStringLiteral("--")} + command;
        program = QStringLiteral("runuser");
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    // m_user can enter this folder, which may not hold for the caller's current one.
    process.setWorkingDirectory(m_dir.path());
    process.start(program, command);
    process.waitForFinished(120000);
    m_lastOutput = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
