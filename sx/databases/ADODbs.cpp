#include "sx/databases/ADODbs.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/ADODatasets.h"

QList<TConnectionStringPart> ConnectionStringParts(const QString& text)
{
    QList<TConnectionStringPart> parts;
    if (text.trimmed().isEmpty()) {
        return parts;
    }
    QStringList pieces = text.split(QLatin1Char(';'));
    if (pieces.back().isEmpty()) {
        pieces.removeLast();
    }
    for (const QString& piece : pieces) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        parts.append(eq < 0 ? TConnectionStringPart {piece, QString()}
                            : TConnectionStringPart {piece.left(eq), piece.mid(eq + 1)});
    }
    return parts;
}

QString ReplaceConnectionStringPart(const QString& text, int index, const QString& name, const QString& value)
{
    QStringList pieces = text.split(QLatin1Char(';'));
    if (index < 0 || index >= pieces.size()) {
        return text;
    }
    pieces[index] = name + QLatin1Char('=') + value;
    return pieces.join(QLatin1Char(';'));
}

// ---------------------------------------------------------------------------
// TLinkedADODatabase

const TLinkedDatabaseClass TLinkedADODatabase::Class = {"TLinkedADODatabase", &TLinkedDatabase::Class, 1520, "ADO",
    "ADO-соединение", true, &TLinkedADOQuery::Class, "TCLinkedADODatabase", "{6008001C-170B-11D7-A13A-0050BF5A903A}",
    [](TDatabaseInterface* owner) -> std::unique_ptr<TLinkedDatabase> {
        return std::make_unique<TLinkedADODatabase>(owner);
    }};

TLinkedADODatabase::TLinkedADODatabase(TDatabaseInterface* owner)
    : TLinkedDatabase(Class, owner)
{
    SetConnection(std::make_unique<TSqlConnection>());
}

void TLinkedADODatabase::SetConnectionString(const QString& value)
{
    forcedReconnect([&] { m_connectionString = value; });
}

void TLinkedADODatabase::ApplyConnectionPart(int index, const QString& name, const QString& value)
{
    Disconnect();
    try {
        SetConnectionString(ReplaceConnectionStringPart(m_connectionString, index, name, value));
    } catch (const Exception&) {
        // The row keeps its text; the state shows what went wrong.
    }
}

void TLinkedADODatabase::applySettings()
{
    const QList<TConnectionStringPart> parts = ConnectionStringParts(m_connectionString);
    if (parts.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Строка подключения не задана"));
    }
    const auto value = [&](std::initializer_list<const char*> names) {
        for (const TConnectionStringPart& part : parts) {
            for (const char* name : names) {
                if (part.name.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                    return part.value.trimmed();
                }
            }
        }
        return QString();
    };
    const QString provider = value({"Provider"});
    TSqlConnection& c = Component();
    if (provider.isEmpty() || provider.contains(QLatin1String("SQLite"), Qt::CaseInsensitive)) {
        c.DriverName = QStringLiteral("QSQLITE");
        c.DatabaseName = value({"Data Source"});
        c.HostName.clear();
    } else if (provider.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)
        || provider.contains(QLatin1String("PGSQL"), Qt::CaseInsensitive)) {
        c.DriverName = QStringLiteral("QPSQL");
        c.HostName = value({"Data Source", "Server", "Host"});
        c.DatabaseName = value({"Initial Catalog", "Database"});
    } else {
        throw EDatabaseError(QStringLiteral("Поставщик '%1' не найден").arg(provider));
    }
    const QString port = value({"Port"});
    c.Port = port.isEmpty() ? -1 : port.toInt();
    c.UserName = value({"User ID", "UID"});
    c.Password = value({"Password", "PWD"});
}

void TLinkedADODatabase::SetConnected(bool value)
{
    if (value && !GetConnected()) {
        try {
            applySettings();
        } catch (const EDatabaseError& e) {
            recordConnectError(e.message());
            return;
        }
    }
    TLinkedDatabase::SetConnected(value);
}

QList<TImportGroup> TLinkedADODatabase::ImportGroups()
{
    // A list the provider cannot give stays empty; the others are still offered.
    const auto listed = [](const std::function<QStringList()>& list) {
        try {
            return list();
        } catch (const Exception&) {
            return QStringList();
        }
    };
    const QStringList tables = listed([&] { return Component().TableNames(false); });
    QStringList system = listed([&] { return Component().TableNames(true); });
    for (const QString& name : tables) {
        system.removeAll(name);
    }
    const QStringList procs = listed([&] { return Component().StoredProcNames(false); });
    return {{QStringLiteral("Таблицы"), 427, tables}, {QStringLiteral("Системные таблицы"), 427, system},
        {QStringLiteral("Хранимые процедуры"), 428, procs}};
}

const TLinkedItemClass* TLinkedADODatabase::ImportClass(bool procedure) const
{
    return procedure ? &TLinkedADOStoredProc::Class : &TLinkedADOTable::Class;
}

void TLinkedADODatabase::ImportedItem(TLinkedDatabaseItem& item, const QString& name)
{
    if (auto* table = dynamic_cast<TLinkedADOTable*>(&item)) {
        table->TableName = name;
    } else if (auto* proc = dynamic_cast<TLinkedADOStoredProc*>(&item)) {
        proc->SetProcedureName(name);
    }
}

void TLinkedADODatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabase::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("ConnectionString"), m_connectionString, QString());
}

void TLinkedADODatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabase::LoadFromPropertyStream(stream);
    TLoadingScope loading(*this);
    SetConnectionString(stream.ReadString(QStringLiteral("ConnectionString"), QString()));
}

void TLinkedADODatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDatabase::LoadFromStream(stream);
    SetConnectionString(ReadAnsiString(stream));
}

// ---------------------------------------------------------------------------
// TLinkedRDSDatabase

const TLinkedDatabaseClass TLinkedRDSDatabase::Class = {"TLinkedRDSDatabase", &TLinkedDatabase::Class, 1521, "RDS",
    "RDS-соединение", false, &TLinkedADOQuery::Class, "TCLinkedRDSDatabase", "{6008001E-170B-11D7-A13A-0050BF5A903A}",
    [](TDatabaseInterface* owner) -> std::unique_ptr<TLinkedDatabase> {
        return std::make_unique<TLinkedRDSDatabase>(owner);
    }};

TLinkedRDSDatabase::TLinkedRDSDatabase(TDatabaseInterface* owner)
    : TLinkedDatabase(Class, owner)
{
    SetConnection(std::make_unique<TRemoteConnection>(QStringLiteral("RDS")));
}

void TLinkedRDSDatabase::SetComputerName(const QString& value)
{
    forcedReconnect([&] { Component().ComputerName = value; });
}

void TLinkedRDSDatabase::SetServerName(const QString& value)
{
    forcedReconnect([&] { Component().ServerName = value; });
}

void TLinkedRDSDatabase::SetInternetTimeout(std::int32_t value)
{
    forcedReconnect([&] { Component().InternetTimeout = value; });
}

void TLinkedRDSDatabase::SaveToPropertyStream(TPropertyStream& stream) const
{
    TLinkedDatabase::SaveToPropertyStream(stream);
    stream.WriteString(QStringLiteral("ComputerName"), ComputerName(), QString());
    stream.WriteString(QStringLiteral("ServerName"), ServerName(), QString());
    stream.WriteInteger(QStringLiteral("InternetTimeout"), InternetTimeout(), 0);
}

void TLinkedRDSDatabase::LoadFromPropertyStream(TPropertyStream& stream)
{
    TLinkedDatabase::LoadFromPropertyStream(stream);
    TLoadingScope loading(*this);
    SetComputerName(stream.ReadString(QStringLiteral("ComputerName"), QString()));
    SetServerName(stream.ReadString(QStringLiteral("ServerName"), QString()));
    SetInternetTimeout(stream.ReadInteger(QStringLiteral("InternetTimeout"), 0));
}

void TLinkedRDSDatabase::LoadFromStream(QIODevice& stream)
{
    TLoadingScope loading(*this);
    ReadStreamVersion(stream, 1, ClassName());
    TLinkedDatabase::LoadFromStream(stream);
    SetComputerName(ReadAnsiString(stream));
    SetServerName(ReadAnsiString(stream));
    SetInternetTimeout(ReadInteger(stream));
}
